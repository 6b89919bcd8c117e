// tesk-gps live on a pseudo-terminal: the test plays the receiver on the
// master side while the tool reads the slave side as its serial device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nmea/NmeaParser.h"
#include "platform/ComPortMap.h"
#include "serial/ComPort.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

const std::string kTool = TESK_GPS_TOOL;

class Pty {
public:
    Pty() {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        path = name;
        termios tio;
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    bool ok() const { return master >= 0; }

    // True once a program holds the slave open for exclusive use (the serial
    // backend sets the tty's exclusive flag last, after flushing the queues),
    // so nothing sent from now on is discarded.
    bool WaitUntilOpened(int timeoutMs) const {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            int exclusive = 0;
            if (::ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool Send(const std::string& bytes) const {
        return ::write(master, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    int master = -1, slave = -1;
    std::string path;
};

// The tool as a child process whose outputs go to files.
class Child {
public:
    Child(const std::vector<std::string>& args, const testsupport::TempDir& dir)
        : outPath(dir.file("stdout")), errPath(dir.file("stderr")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Wait();
        }
    }
    // Exit status, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return testsupport::ReadFile(outPath); }
    std::string Err() const { return testsupport::ReadFile(errPath); }

    pid_t pid = -1;
    std::string outPath, errPath;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(text.substr(start, lf - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A receiver's sentences from a corpus log: no comments, CR LF endings, up to
// and including the `epochs`-th GGA.
std::vector<std::string> ReceiverLines(const std::string& log, std::size_t epochs) {
    std::vector<std::string> out;
    std::size_t seen = 0;
    for (std::string line : Lines(log)) {
        if (seen == epochs) break;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line + "\r\n");
        if (line.compare(0, 6, "$GPGGA") == 0) ++seen;
    }
    return out;
}

// Sends bursts of whole lines with pauses longer than the port's idle
// time-out, so each burst reaches the receiver as one chunk (or two as one,
// when the reader runs late: still within one 512-byte read).
void SendPaced(const Pty& pty, const std::vector<std::string>& lines) {
    std::string burst;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == lines.size() || (!burst.empty() && burst.size() + lines[i].size() > 250)) {
            ASSERT_TRUE(pty.Send(burst));
            burst.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(170));
        }
        if (i < lines.size()) burst += lines[i];
    }
}

// The number after "key": in a JSON line.
double Number(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return -12345.0;
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

TEST(LiveTool, PrintsOneEpochPerGgaWithTheDecodersRecordAndLogsTheStream) {
    Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string dir = testsupport::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "corpus not available";
    const auto lines = ReceiverLines(testsupport::ReadFile(dir + "/gpsd/navika-100-fix.log"), 6);

    // What the decoder makes of the same sentences, epoch by epoch, and which
    // of them it accepts (those go to the log).
    CNmeaParser::ClearGsvAccumulator();
    CNmeaParser parser;
    std::vector<_GPS_Data> epochs;
    std::string accepted;
    _GPS_Data w;
    ClearToZero(w);
    for (const std::string& line : lines) {
        if (!parser.ParseSentence(line.c_str(), 82, 0, w)) {
            ClearToZero(w);
            continue;
        }
        accepted += line;
        if (line.compare(0, 6, "$GPGGA") == 0) {
            epochs.push_back(w);
            ClearToZero(w);
        }
    }
    ASSERT_EQ(epochs.size(), 6u);

    testsupport::TempDir tmp;
    const std::string log = tmp.file("drive.nmea");
    Child tool({kTool, "live", "--device", pty.path, "--epochs", "6", "--log", log}, tmp);
    ASSERT_TRUE(pty.WaitUntilOpened(5000)) << tool.Err();
    SendPaced(pty, lines);
    ASSERT_EQ(tool.Wait(), 0) << tool.Err();

    std::vector<std::string> epochLines;
    for (const std::string& line : Lines(tool.Out())) {
        if (line.find("\"event\":1001") != std::string::npos) {
            epochLines.push_back(line);
        } else {
            EXPECT_TRUE(line == "{\"event\":1002,\"name\":\"GPS_EVENT_MOVED\"}" ||
                        line == "{\"event\":1004,\"name\":\"GPS_EVENT_NOFIX\"}")
                << line;
        }
    }
    ASSERT_EQ(epochLines.size(), epochs.size()) << tool.Out();
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        SCOPED_TRACE("epoch " + std::to_string(i) + ": " + epochLines[i]);
        const std::string& j = epochLines[i];
        const _GPS_Data& e = epochs[i];
        ASSERT_EQ(j.rfind("{\"event\":1001,\"name\":\"GPS_EVENT_EPOCH\",\"record\":{", 0), 0u);
        ASSERT_NE(e.valid, 0);  // this log has a fix throughout
        EXPECT_EQ(Number(j, "flags"), e.flags);
        EXPECT_EQ(Number(j, "year"), e.date.year);
        EXPECT_EQ(Number(j, "day"), e.date.day);
        EXPECT_EQ(Number(j, "hour"), e.time.hour);
        EXPECT_EQ(Number(j, "second"), e.time.second);
        EXPECT_EQ(Number(j, "satsUsed"), e.satsUsed);
        EXPECT_EQ(Number(j, "longitude"), e.longitude);
        EXPECT_EQ(Number(j, "latitude"), e.latitude);
        EXPECT_EQ(Number(j, "speed"), e.speed);
        EXPECT_EQ(Number(j, "altitude"), e.altitude);
        EXPECT_EQ(Number(j, "course"), e.course);
        EXPECT_EQ(Number(j, "hdop"), e.hdop);
        EXPECT_EQ(Number(j, "inView"), e.satellites.inView);
        EXPECT_NE(j.find("\"moveState\":\"MOVESTATE_"), std::string::npos);
        EXPECT_NE(j.find("\"headingState\":\"HEADINGSTATE_"), std::string::npos);
    }
    EXPECT_EQ(testsupport::ReadFile(log), accepted);
}

TEST(LiveTool, StopsOnSignalsAndAfterSecondsLosingNoLoggedLine) {
    Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string gga =
        testsupport::NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    for (int sig : {SIGINT, SIGTERM, 0}) {
        SCOPED_TRACE(sig == 0 ? "--seconds" : strsignal(sig));
        testsupport::TempDir tmp;
        const std::string log = tmp.file("log.nmea");
        std::vector<std::string> args = {kTool,      "live", "--device", pty.path,
                                         "--format", "text", "--log",    log};
        if (sig == 0) args.insert(args.end(), {"--seconds", "1.5"});
        Child tool(args, tmp);
        ASSERT_TRUE(pty.WaitUntilOpened(5000)) << tool.Err();
        SendPaced(pty, {gga, gga});
        if (sig != 0) ::kill(tool.pid, sig);
        ASSERT_EQ(tool.Wait(), 0) << tool.Err();
        const auto out = Lines(tool.Out());
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[0], "1002 GPS_EVENT_MOVED");
        EXPECT_EQ(out[1].rfind("1001 GPS_EVENT_EPOCH 12:35:19Z lon=11.51666", 0), 0u) << out[1];
        EXPECT_NE(out[1].find(" lat=48.1173 alt=545.4 speed=0 course=0 sats=8 MOVESTATE_"),
                  std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(log), gga + gga);
    }
}

// True once `pid` has ended, waiting without a timed sleep (a process file
// descriptor becomes readable when it ends); false after `timeoutMs`.
bool Ends(pid_t pid, int timeoutMs) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, timeoutMs) == 1;
    ::close(fd);
    return ended;
}

TEST(LiveTool, AFailedWriteEndsTheRunWithTheReason) {
    Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    testsupport::TempDir tmp;
    // A full device of the test's own when it can make one (a tool that
    // replaced its output could not harm the system's).
    std::string full = tmp.file("full");
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
    const std::string gga =
        testsupport::NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    // No epoch or time limit: only the failed write can end it.
    Child tool({kTool, "live", "--device", pty.path, "--out", full}, tmp);
    ASSERT_TRUE(pty.WaitUntilOpened(5000)) << tool.Err();
    SendPaced(pty, {gga, gga});
    ASSERT_TRUE(Ends(tool.pid, 30000)) << "still running 30 s after its output failed";
    EXPECT_EQ(tool.Wait(), 1);
    EXPECT_EQ(Lines(tool.Err()), std::vector<std::string>{"tesk-gps live: cannot write to '" + full +
                                                          "': No space left on device"});
}

TEST(LiveTool, FailuresNameTheDeviceAndTheReason) {
    Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    // Another user holds the pty for the "busy" case.
    ASSERT_TRUE(BindComPort(9, pty.path.c_str()));
    CComPort holder;

    struct Case {
        const char* legend;
        std::vector<std::string> args;
        bool hold;
        int exitCode;
        std::string reason;  // part of the one error line
    };
    const Case cases[] = {
        {"missing device",
         {"--device", "/nonexistent/ttyGPS"},
         false,
         1,
         "cannot open '/nonexistent/ttyGPS': No such file or directory"},
        {"busy device", {"--device", pty.path}, true, 1, "cannot open '" + pty.path + "': in use"},
        {"parity the device does not take",
         {"--device", pty.path, "--parity", "odd"},
         false,
         1,
         "cannot open '" + pty.path + "': the port does not support 4800 baud, 8 data bits, odd parity"},
        {"1.5 stop bits", {"--device", pty.path, "--stop-bits", "1.5"}, false, 1, "1.5 stop bits"},
        {"not a serial device",
         {"--device", "/dev/null"},
         false,
         1,
         "cannot open '/dev/null': not a serial device"},
        {"unknown parity", {"--device", pty.path, "--parity", "bogus"}, false, 2, "parity"},
        {"no device", {"--epochs", "1"}, false, 2, "device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        if (c.hold) {
            ASSERT_TRUE(holder.Open(9, 4800, 0, 8, 0));
        }
        std::vector<std::string> args = {kTool, "live"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::RunProgram(args);
        holder.Close();
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        if (c.exitCode == 1) {
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        }
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    BindComPort(9, nullptr);
}

}  // namespace
