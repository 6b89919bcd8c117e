// A pseudo-terminal that plays a serial GPS receiver for any program that
// reads one (gpsd, a navigation program): the tool writes NMEA to the master
// side, and LINK, a symbolic link to the slave side, is the device the
// program opens.
#pragma once

#include <string>

namespace teskgps {

class VirtualReceiver {
public:
    VirtualReceiver() = default;
    // Removes the link (when it still leads to this receiver) and closes the
    // pseudo-terminal: a program reading it sees the line hang up.
    ~VirtualReceiver();
    VirtualReceiver(const VirtualReceiver&) = delete;
    VirtualReceiver& operator=(const VirtualReceiver&) = delete;

    // Makes the pseudo-terminal (raw, 4800 baud as a receiver's line) and the
    // symbolic link `link` to its slave. An existing `link` is replaced only
    // when it is a symbolic link whose target is gone (left by a run that was
    // killed); anything else there is refused. False with a one-line reason.
    bool Open(const std::string& link, std::string& error);
    const std::string& slavePath() const { return slave_; }

    // Sends `bytes` as a receiver does: never waiting for the reader. Bytes
    // the reader has not taken by the next call are dropped, as on a line
    // nobody reads, so a program that opens the device late or pauses gets
    // current sentences, not a backlog. What the program writes to the
    // device is read and dropped.
    void Write(const std::string& bytes);
    // Whether the reader took every byte written (true without a reader's
    // line on Windows).
    bool Taken() const;
    // Before the last write is followed by the hang-up (which drops what the
    // reader has not read): waits until the reader took every byte, 2 s at
    // most. False when a stop signal came first (os/StopSignals.h).
    bool WaitUntilRead() const;

private:
    // The pseudo-terminal, raw at 4800 baud, and the descriptor that holds its
    // slave open (POSIX). False with a one-line reason.
    bool OpenTerminal(std::string& error);

    int master_ = -1;
    int slaveHold_ = -1;  // keeps the line up while the reading program reopens it
    std::string slave_;
    std::string link_;
};

}  // namespace teskgps
