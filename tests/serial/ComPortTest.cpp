// The serial port over a pseudo-terminal: settings, exclusive use, the read
// time-outs, a line that hangs up, and Close while a read waits.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ComPortMap.h"
#include "serial/ComPort.h"
#include "support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Port numbers of 10 and above: a name like "COM12:" needs more than six
// characters.
constexpr unsigned kPort = 12;

class ComPortOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_TRUE(BindComPort(kPort, pty.slavePath().c_str()));
    }
    void TearDown() override { BindComPort(kPort, nullptr); }

    bool OpenNmea(CComPort& port) { return port.Open(kPort, 4800, 0, 8, 0); }

    testsupport::PtyPair pty;
};

TEST(ComPortMap, UnboundNumbersNameTheConventionalDevice) {
    EXPECT_EQ(ComPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortPath(12), "/dev/ttyS11");
    EXPECT_EQ(ComPortPath(0), "");  // COM0 has no conventional device
    ASSERT_TRUE(BindComPort(0, "/dev/pts/77"));
    ASSERT_TRUE(BindComPort(12, "/dev/ttyUSB0"));
    EXPECT_EQ(ComPortPath(0), "/dev/pts/77");
    EXPECT_EQ(ComPortPath(12), "/dev/ttyUSB0");
    ASSERT_TRUE(BindComPort(12, nullptr));
    ASSERT_TRUE(BindComPort(0, ""));
    EXPECT_EQ(ComPortPath(12), "/dev/ttyS11");
    EXPECT_EQ(ComPortPath(0), "");
}

struct SettingCase {
    const char* legend;
    unsigned baud, parity, byteSize, stopBits;
    bool opens;
    tcflag_t frame;  // expected c_cflag bits of size, parity and stop bits
};

tcflag_t FrameMask() {
    tcflag_t mask = CSIZE | PARENB | PARODD | CSTOPB;
#ifdef CMSPAR
    mask |= CMSPAR;
#endif
    return mask;
}

TEST_F(ComPortOnPty, AppliesSupportedSettingsAndRefusesTheOthers) {
    // The pseudo-terminal driver keeps 8 data bits without parity whatever it
    // is asked; Open must report such a setting as not taken instead of
    // running with a frame nobody asked for.
    const SettingCase cases[] = {
        {"NMEA default 4800 8N1", 4800, 0, 8, 0, true, CS8},
        {"9600 8N2", 9600, 0, 8, 2, true, CS8 | CSTOPB},
        {"115200 8N1", 115200, 0, 8, 0, true, CS8},
        {"300 8N1", 300, 0, 8, 0, true, CS8},
        {"7 data bits, not taken by the driver", 9600, 0, 7, 0, false, 0},
        {"odd parity, not taken by the driver", 4800, 1, 8, 0, false, 0},
        {"even parity, not taken by the driver", 4800, 2, 8, 0, false, 0},
        {"mark parity, not taken (or no CMSPAR)", 4800, 3, 8, 0, false, 0},
        {"space parity, not taken (or no CMSPAR)", 4800, 4, 8, 0, false, 0},
        {"no such parity code", 4800, 5, 8, 0, false, 0},
        {"baud rate zero (never set)", 0, 0, 0, 0, false, 0},
        {"Windows-only rate 14400", 14400, 0, 8, 0, false, 0},
        {"4 data bits", 4800, 0, 4, 0, false, 0},
        {"9 data bits", 4800, 0, 9, 0, false, 0},
        {"1.5 stop bits", 4800, 0, 8, 1, false, 0},
        {"stop-bits code 3", 4800, 0, 8, 3, false, 0},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.legend);
        CComPort port;
        ASSERT_EQ(port.Open(kPort, c.baud, c.parity, c.byteSize, c.stopBits), c.opens);
        EXPECT_EQ(port.IsOpen(), c.opens);
        if (c.opens) {
            termios tio;
            ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
            EXPECT_EQ(tio.c_cflag & FrameMask(), c.frame);
            EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw
            EXPECT_TRUE(port.Close());
        }
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST_F(ComPortOnPty, IsExclusiveUntilClosed) {
    CComPort first, second;
    ASSERT_TRUE(OpenNmea(first));
    EXPECT_FALSE(OpenNmea(second));
    EXPECT_FALSE(second.IsOpen());
    // Reopening the open port with other settings changes nothing.
    EXPECT_TRUE(first.Open(kPort, 9600, 2, 7, 2));
    termios tio;
    ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & FrameMask(), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));

    EXPECT_TRUE(first.Close());
    EXPECT_TRUE(first.Close());  // closing a closed port is fine
    EXPECT_TRUE(OpenNmea(second));
    EXPECT_FALSE(OpenNmea(first));
    EXPECT_TRUE(second.Close());
    EXPECT_TRUE(OpenNmea(first));  // a port may be opened again after Close
    EXPECT_TRUE(first.Close());
}

// A user killed while it held the port leaves no exclusive flag on the tty
// (the advisory lock goes with it); a flag that some other program left behind
// is cleared by the next user that can open the tty.
TEST_F(ComPortOnPty, SetsNoExclusiveFlagAndClearsAStaleOne) {
#ifdef TIOCGEXCL
    if (geteuid() != 0) GTEST_SKIP() << "only root opens a tty whose exclusive flag is set";
    ASSERT_EQ(ioctl(pty.slave(), TIOCEXCL), 0);
    CComPort port;
    ASSERT_TRUE(OpenNmea(port));
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    CComPort second;
    EXPECT_FALSE(OpenNmea(second)) << "the lock alone keeps a second user out";
    EXPECT_TRUE(port.Close());
    (void)ioctl(pty.slave(), TIOCNXCL);
#else
    GTEST_SKIP() << "TIOCGEXCL unknown here";
#endif
}

TEST_F(ComPortOnPty, MissingDevicesDoNotOpen) {
    CComPort port;
    EXPECT_FALSE(port.Open(0, 4800, 0, 8, 0));  // COM0 unbound
    ASSERT_TRUE(BindComPort(kPort, "/nonexistent/tty"));
    EXPECT_FALSE(OpenNmea(port));
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComPortOnPty, ReadAndWriteFailOnAClosedPort) {
    CComPort port;
    char buffer[8];
    unsigned long n = 99;
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &n));
    EXPECT_FALSE(port.Write("x", 1, &n));
}

TEST_F(ComPortOnPty, WriteReachesTheReceiver) {
    CComPort port;
    ASSERT_TRUE(OpenNmea(port));
    unsigned long written = 0;
    ASSERT_TRUE(port.Write("$PSRF100,1*00\r\n", 15, &written));
    EXPECT_EQ(written, 15u);
    EXPECT_EQ(pty.Receive(500), "$PSRF100,1*00\r\n");
    port.Close();
}

// The three ways a read ends. Elapsed times are checked against the bound
// the time-out promises, with wide margins on the other side.
TEST_F(ComPortOnPty, ReadEndsWhenFullAfterAnIdleGapOrAtTheTotalTimeout) {
    CComPort port;
    ASSERT_TRUE(OpenNmea(port));
    std::vector<char> buffer(600);
    unsigned long got = 0;

    // Full: returns as soon as `size` bytes are there, long before the
    // 400 + 100 ms time-out.
    const std::string full(400, 'F');
    ASSERT_TRUE(pty.Send(full));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = Clock::now();
    ASSERT_TRUE(port.Read(buffer.data(), 400, &got));
    EXPECT_LT(MsSince(start), 400);
    EXPECT_EQ(got, 400u);
    EXPECT_EQ(std::string(buffer.data(), 400), full);

    // Idle gap: 100 ms after the last byte, long before 512 + 100 ms.
    ASSERT_TRUE(pty.Send("$GPRMC"));
    std::fill(buffer.begin(), buffer.end(), 0x55);
    start = Clock::now();
    ASSERT_TRUE(port.Read(buffer.data(), 512, &got));
    const long gapMs = MsSince(start);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer.data(), 6), "$GPRMC");
    EXPECT_GE(gapMs, 100);
    EXPECT_LT(gapMs, 500);
    for (std::size_t i = 6; i < 512; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    EXPECT_EQ(buffer[512], 0x55);  // only `size` bytes are touched

    // Nothing comes: true with no bytes after size + 100 ms, buffer zeroed.
    std::fill(buffer.begin(), buffer.end(), 0x55);
    start = Clock::now();
    ASSERT_TRUE(port.Read(buffer.data(), 50, &got));
    const long idleMs = MsSince(start);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(idleMs, 150);
    EXPECT_LT(idleMs, 1000);
    for (std::size_t i = 0; i < 50; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    port.Close();
}

TEST_F(ComPortOnPty, AVanishedDeviceFailsOnlyAfterTheTimeout) {
    CComPort port;
    ASSERT_TRUE(OpenNmea(port));
    ASSERT_TRUE(pty.Send("$GPGLL"));
    char buffer[32];
    unsigned long got = 0;
    ASSERT_TRUE(port.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "$GPGLL");
    pty.CloseMaster();
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        EXPECT_FALSE(port.Read(buffer, sizeof buffer, &got));
        EXPECT_GE(MsSince(start), 132);  // 32 + 100 ms: a retry at once cannot spin
        EXPECT_EQ(got, 0u);
    }
    const auto start = Clock::now();
    EXPECT_TRUE(port.Close());
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(ComPortOnPty, CloseEndsARunningRead) {
    CComPort port;
    ASSERT_TRUE(OpenNmea(port));
    char buffer[512];
    unsigned long got = 99;
    bool result = false;
    long readMs = 0;
    std::thread reader([&] {
        const auto start = Clock::now();
        result = port.Read(buffer, sizeof buffer, &got);
        readMs = MsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(port.Close());
    reader.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(readMs, 400);  // well before the 612 ms time-out
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
