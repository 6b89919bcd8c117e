// A pseudo-terminal pair standing in for a serial receiver: the test writes
// what the receiver would send to the master side, and the library opens the
// slave side through its ordinary serial backend.
#pragma once

#include <string>

namespace testsupport {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    // Writes all of `bytes` to the master side; false on failure.
    bool Send(const std::string& bytes);
    // Reads what the master side has received within `waitMs`.
    std::string Receive(int waitMs);
    // Closes the master side: the slave sees the line hang up, as when a USB
    // receiver is unplugged.
    void CloseMaster();
    // Starts watching for a program (another process too) to open the slave.
    // Call it before starting that program: the serial backend flushes the
    // queues as the last step of its open, which the master sees in packet
    // mode only if packet mode was on before the flush.
    void WatchForOpen();
    // True once the program watched for has opened the slave, within
    // `timeoutMs`, so nothing sent from then on is discarded. Reads the master
    // meanwhile: call it before sending, with nothing written by the slave's
    // user. Ends the watch either way.
    bool WaitUntilOpened(int timeoutMs);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    bool watching_ = false;
};

}  // namespace testsupport
