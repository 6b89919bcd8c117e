// The Win32 serial backend on two COM ports joined back to back: under Wine,
// scripts/wine-com-pair.sh links a pseudo-terminal pair into the Wine prefix
// as COM5 and COM21 (one end) and COM22 (the other end, the receiver's side
// here). Both names of a port, absent ports, an idle read, and Close while
// the reader thread is inside a read.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "serial/ComPort.h"

namespace {

constexpr unsigned kPort = 21;    // opened as "\\.\COM21"
constexpr unsigned kLowPort = 5;  // opened as "COM5:", the same device
constexpr unsigned kAbsent = 23;  // no such port

// The receiver's end of the pair, opened with the plain comm API.
class ReceiverEnd {
public:
    ReceiverEnd() {
        handle_ =
            CreateFileA("\\\\.\\COM22", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~ReceiverEnd() {
        if (ok()) CloseHandle(handle_);
    }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Send(const std::string& bytes) {
        DWORD written = 0;
        return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

private:
    HANDLE handle_;
};

class Win32ComPortOnPair : public ::testing::Test {
protected:
    void SetUp() override {
        if (!receiver.ok())
            GTEST_SKIP() << "no COM22: this test runs on the port pair of scripts/wine-com-pair.sh";
    }
    ReceiverEnd receiver;
};

// Reads until `want` bytes have come or a read brings nothing.
std::string ReadUpTo(CComPort& port, std::size_t want) {
    std::string bytes;
    char buffer[512];
    unsigned long got = 0;
    while (bytes.size() < want && port.Read(buffer, sizeof buffer, &got) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

TEST_F(Win32ComPortOnPair, OpensByEitherNameAndReadsWhatTheReceiverSends) {
    for (unsigned number : {kLowPort, kPort}) {
        SCOPED_TRACE("COM" + std::to_string(number));
        CComPort port;
        ASSERT_TRUE(port.Open(number, 4800, 0, 8, 0));
        const std::string sentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
        ASSERT_TRUE(receiver.Send(sentence));
        EXPECT_EQ(ReadUpTo(port, sentence.size()), sentence);
        EXPECT_TRUE(port.Close());
    }
}

// (Exclusive use is the driver's: Windows refuses a second open of a port,
// Wine's serial driver does not, so it is not tested here.)
TEST_F(Win32ComPortOnPair, AbsentPortsDoNotOpenAndAClosedPortReopens) {
    CComPort absent;
    EXPECT_FALSE(absent.Open(kAbsent, 4800, 0, 8, 0));
    EXPECT_FALSE(absent.IsOpen());
    unsigned long got = 7;
    char buffer[8];
    EXPECT_FALSE(absent.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);

    CComPort port;
    ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
    EXPECT_TRUE(port.Close());
    EXPECT_TRUE(port.Close());  // twice: true twice
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &got));
    ASSERT_TRUE(port.Open(kPort, 9600, 0, 8, 0));
    EXPECT_TRUE(port.Close());
}

TEST_F(Win32ComPortOnPair, AnIdleReadBringsNoBytesAndAZeroBuffer) {
    CComPort port;
    ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    unsigned long got = 99;
    EXPECT_TRUE(port.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    EXPECT_TRUE(port.Close());
}

// Close on the application's thread while the reader thread waits inside a
// read (an idle line: the read would last its 612 ms): Close waits until the
// read has left the handle, and the read returns true with no bytes. A handle
// closed under the read made it fail instead (the driver saw an invalid
// handle, and a reused handle number could be read). Three rounds, since
// the reader may not have entered its read when Close comes; then the read
// does not start and returns false, which is right too.
TEST_F(Win32ComPortOnPair, CloseWaitsForTheReadThatIsRunning) {
    int readsThatRan = 0;
    for (int round = 0; round < 3; ++round) {
        CComPort port;
        ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
        std::mutex lock;
        std::condition_variable changed;
        bool reading = false;
        bool result = false;
        unsigned long got = 99;
        char buffer[512];
        std::thread reader([&] {
            {
                std::lock_guard<std::mutex> guard(lock);
                reading = true;
            }
            changed.notify_all();
            result = port.Read(buffer, sizeof buffer, &got);
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return reading; });
        }
        EXPECT_TRUE(port.Close());
        EXPECT_FALSE(port.IsOpen());
        reader.join();
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
        if (result) ++readsThatRan;
        // The handle is gone: the port opens again at once, for exclusive use.
        CComPort again;
        EXPECT_TRUE(again.Open(kPort, 4800, 0, 8, 0));
        EXPECT_TRUE(again.Close());
    }
    EXPECT_GT(readsThatRan, 0) << "no read that was running when Close came returned true";
}

}  // namespace
