// tesk-gps live on a pseudo-terminal: the test plays the receiver on the
// master side while the tool reads the slave side as its serial device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "nmea/NmeaParser.h"
#include "platform/ComPortMap.h"
#include "serial/ComPort.h"
#include "support/PtyPair.h"
#include "support/ReceiverFeed.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

const std::string kTool = TESK_GPS_TOOL;

// The tool as a child process whose outputs go to files.
class Child {
public:
    // `stdoutFd`: a descriptor of the test's to give the child as its
    // standard output (a pipe), instead of a file.
    Child(const std::vector<std::string>& args, const testsupport::TempDir& dir, int stdoutFd = -1)
        : outPath(dir.file("stdout")), errPath(dir.file("stderr")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (stdoutFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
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

// A pipe for the child's standard output; the test keeps the read end.
struct Pipe {
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    // Reads up to `count` lines (one byte at a time: nothing more is taken).
    std::string ReadLines(int count) const {
        std::string text;
        char c;
        while (count > 0 && ::read(fds[0], &c, 1) == 1) {
            text += c;
            if (c == '\n') --count;
        }
        return text;
    }
    int fds[2] = {-1, -1};
};

// GGA sentences of consecutive seconds with a fix.
std::vector<std::string> GgaSeconds(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char body[96];
        std::snprintf(body, sizeof body, "GPGGA,1235%02d,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                      i % 60);
        out.push_back(testsupport::NmeaSentence(body));
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i];
    return text;
}

TEST(LiveTool, PrintsOneEpochPerGgaWithTheDecodersRecordAndLogsTheStream) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string dir = testsupport::CorpusDir();
    if (dir.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    const auto lines = testsupport::FirstEpochs(
        testsupport::ReceiverLines(testsupport::ReadFile(dir + "/gpsd/navika-100-fix.log")), 6);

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
    pty.WatchForOpen();
    Child tool({kTool, "live", "--device", pty.slavePath(), "--epochs", "6", "--log", log}, tmp);
    ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
    ASSERT_TRUE(testsupport::SendPaced(pty, lines));
    ASSERT_EQ(tool.Wait(), 0) << tool.Err();

    std::vector<std::string> epochLines;
    for (const std::string& line : testsupport::LinesWithoutEnds(tool.Out())) {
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
        const nlohmann::json record = testsupport::ParseJson(j).at("record");
        EXPECT_EQ(record.at("flags").get<double>(), e.flags);
        EXPECT_EQ(record.at("date").at("year").get<double>(), e.date.year);
        EXPECT_EQ(record.at("date").at("day").get<double>(), e.date.day);
        EXPECT_EQ(record.at("time").at("hour").get<double>(), e.time.hour);
        EXPECT_EQ(record.at("time").at("second").get<double>(), e.time.second);
        EXPECT_EQ(record.at("satsUsed").get<double>(), e.satsUsed);
        EXPECT_EQ(record.at("longitude").get<double>(), e.longitude);
        EXPECT_EQ(record.at("latitude").get<double>(), e.latitude);
        EXPECT_EQ(record.at("speed").get<double>(), e.speed);
        EXPECT_EQ(record.at("altitude").get<double>(), e.altitude);
        EXPECT_EQ(record.at("course").get<double>(), e.course);
        EXPECT_EQ(record.at("hdop").get<double>(), e.hdop);
        EXPECT_EQ(record.at("satellites").at("inView").get<double>(), e.satellites.inView);
        EXPECT_NE(j.find("\"moveState\":\"MOVESTATE_"), std::string::npos);
        EXPECT_NE(j.find("\"headingState\":\"HEADINGSTATE_"), std::string::npos);
    }
    EXPECT_EQ(testsupport::ReadFile(log), accepted);
}

TEST(LiveTool, StopsOnSignalsAndAfterSecondsLosingNoLoggedLine) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string gga =
        testsupport::NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, 0}) {
        SCOPED_TRACE(sig == 0 ? "--seconds" : strsignal(sig));
        testsupport::TempDir tmp;
        const std::string log = tmp.file("log.nmea");
        std::vector<std::string> args = {kTool,      "live", "--device", pty.slavePath(),
                                         "--format", "text", "--log",    log};
        if (sig == 0) args.insert(args.end(), {"--seconds", "1.5"});
        pty.WatchForOpen();
        Child tool(args, tmp);
        ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
        ASSERT_TRUE(testsupport::SendPaced(pty, {gga, gga}));
        if (sig != 0) ::kill(tool.pid, sig);
        ASSERT_EQ(tool.Wait(), 0) << tool.Err();
        const auto out = testsupport::LinesWithoutEnds(tool.Out());
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[0], "1002 GPS_EVENT_MOVED");
        EXPECT_EQ(out[1].rfind("1001 GPS_EVENT_EPOCH 12:35:19Z lon=11.51666", 0), 0u) << out[1];
        EXPECT_NE(out[1].find(" lat=48.1173 alt=545.4 speed=0 course=0 sats=8 MOVESTATE_"),
                  std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(log), gga + gga);
    }
}

// A receiver of another talker: without --modern the run ends with no epoch
// and one line naming the reason and the option (exit 0); with it, epochs.
TEST(LiveTool, SaysWhyAReceiverOfAnotherTalkerGivesNoEpoch) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string gga =
        testsupport::NmeaSentence("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    for (bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "--modern" : "classic");
        testsupport::TempDir tmp;
        std::vector<std::string> args = {kTool,      "live", "--device",  pty.slavePath(),
                                         "--format", "text", "--seconds", "1.5"};
        if (modern) args.push_back("--modern");
        pty.WatchForOpen();
        Child tool(args, tmp);
        ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
        ASSERT_TRUE(testsupport::SendPaced(pty, {gga, gga}));
        ASSERT_EQ(tool.Wait(), 0) << tool.Err();
        if (modern) {
            EXPECT_EQ(tool.Err(), "");
            EXPECT_NE(tool.Out().find("1001 GPS_EVENT_EPOCH 12:35:19Z"), std::string::npos) << tool.Out();
        } else {
            EXPECT_EQ(tool.Out(), "");
            EXPECT_EQ(tool.Err(),
                      "tesk-gps live: no epoch: 2 of 2 sentences refused, most (2) as other talker; --modern "
                      "accepts "
                      "every GNSS talker (GP GL GA GB BD GQ GI GN)\n");
        }
    }
}

// With --modern the receiver's TXT messages go to standard error, one line
// each, as printable ASCII; the classic settings do not decode them.
TEST(LiveTool, ShowsTheReceiversTextMessagesWithModernSettings) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    std::vector<std::string> feed = {testsupport::NmeaSentence("GPTXT,01,01,02,ANTSTATUS=OK"),
                                     testsupport::NmeaSentence("GPTXT,01,01,01,\x07ring\x1b[2J")};
    for (const std::string& gga : GgaSeconds(3)) feed.push_back(gga);
    for (bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "--modern" : "classic");
        testsupport::TempDir tmp;
        std::vector<std::string> args = {kTool,      "live", "--device",  pty.slavePath(),
                                         "--format", "text", "--seconds", "1.5"};
        if (modern) args.push_back("--modern");
        pty.WatchForOpen();
        Child tool(args, tmp);
        ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
        ASSERT_TRUE(testsupport::SendPaced(pty, feed));
        ASSERT_EQ(tool.Wait(), 0) << tool.Err();
        EXPECT_NE(tool.Out().find("1001 GPS_EVENT_EPOCH 12:35:00Z"), std::string::npos) << tool.Out();
        EXPECT_EQ(tool.Err(), modern ? "tesk-gps live: receiver says: ANTSTATUS=OK\n"
                                       "tesk-gps live: receiver says: ?ring?[2J\n"
                                     : "");
    }
}

// A run that goes on says why nothing comes a few seconds in, and again at
// the end.
TEST(LiveTool, TheHintComesEarlyAndAgainAtTheEnd) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    const std::string gga =
        testsupport::NmeaSentence("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    testsupport::TempDir tmp;
    pty.WatchForOpen();
    Child tool({kTool, "live", "--device", pty.slavePath(), "--seconds", "5"}, tmp);
    ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
    ASSERT_TRUE(testsupport::SendPaced(pty, {gga, gga}));
    ASSERT_EQ(tool.Wait(), 0) << tool.Err();
    const std::string line =
        "tesk-gps live: no epoch: 2 of 2 sentences refused, most (2) as other talker; --modern accepts every "
        "GNSS talker (GP GL GA GB BD GQ GI GN)\n";
    EXPECT_EQ(tool.Err(), line + line);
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
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    testsupport::TempDir tmp;
    // A full device of the test's own when it can make one (a tool that
    // replaced its output could not harm the system's).
    std::string full = tmp.file("full");
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
    const std::string gga =
        testsupport::NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    // No epoch or time limit: only the failed write can end it.
    pty.WatchForOpen();
    Child tool({kTool, "live", "--device", pty.slavePath(), "--out", full}, tmp);
    ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
    ASSERT_TRUE(testsupport::SendPaced(pty, {gga, gga}));
    ASSERT_TRUE(Ends(tool.pid, 30000)) << "still running 30 s after its output failed";
    EXPECT_EQ(tool.Wait(), 1);
    EXPECT_EQ(
        testsupport::LinesWithoutEnds(tool.Err()),
        std::vector<std::string>{"tesk-gps live: cannot write to '" + full + "': No space left on device"});
}

TEST(LiveTool, FailuresNameTheDeviceAndTheReason) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    // Another user holds the pty for the "busy" case.
    ASSERT_TRUE(BindComPort(9, pty.slavePath().c_str()));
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
        {"busy device",
         {"--device", pty.slavePath()},
         true,
         1,
         "cannot open '" + pty.slavePath() + "': in use"},
        {"parity the device does not take",
         {"--device", pty.slavePath(), "--parity", "odd"},
         false,
         1,
         "cannot open '" + pty.slavePath() +
             "': the port does not support 4800 baud, 8 data bits, odd parity"},
        {"1.5 stop bits", {"--device", pty.slavePath(), "--stop-bits", "1.5"}, false, 1, "1.5 stop bits"},
        {"not a serial device",
         {"--device", "/dev/null"},
         false,
         1,
         "cannot open '/dev/null': not a serial device"},
        {"unknown parity", {"--device", pty.slavePath(), "--parity", "bogus"}, false, 2, "parity"},
        {"no device", {"--epochs", "1"}, false, 2, "device"},
        {"a rate no port takes",
         {"--device", pty.slavePath(), "--baud", "12345"},
         false,
         2,
         "not a standard rate"},
        {"baud 0",
         {"--device", pty.slavePath(), "--baud", "0"},
         false,
         2,
         "--baud: 0 is not a standard rate: 50, 75,"},
        {"seconds beyond the clock",
         {"--device", pty.slavePath(), "--seconds", "9.3e9"},
         false,
         2,
         "--seconds: 9.3e9 is not a number of seconds above 0 and at most 1000000000"},
        {"seconds nan", {"--device", pty.slavePath(), "--seconds", "nan"}, false, 2, "--seconds: nan is not"},
        {"seconds 0", {"--device", pty.slavePath(), "--seconds", "0"}, false, 2, "--seconds: 0 is not"},
        {"epochs 0",
         {"--device", pty.slavePath(), "--epochs", "0"},
         false,
         2,
         "--epochs: 0 is not a whole number from 1 to 1000000000"},
        {"nine data bits",
         {"--device", pty.slavePath(), "--data-bits", "9"},
         false,
         2,
         "--data-bits: 9 is not 5, 6, 7 or 8"},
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
            EXPECT_EQ(testsupport::LinesWithoutEnds(r.err).size(), 1u) << r.err;
        }
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    BindComPort(9, nullptr);
}

// Standard output is a pipe nobody reads, one page deep: the writing thread
// blocks on it at once. The receiver goes on logging every sentence, and a
// stop signal still ends the run, saying how many events went unwritten.
TEST(LiveTool, StdoutNobodyReadsBlocksNeitherTheReceiverNorTheStop) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    Pipe out;
    ASSERT_GE(out.fds[0], 0);
    ASSERT_GT(::fcntl(out.fds[1], F_SETPIPE_SZ, 4096), 0);
    const auto sentences = GgaSeconds(24);  // about 10 KB of epochs in jsonl
    testsupport::TempDir tmp;
    const std::string log = tmp.file("log.nmea");
    pty.WatchForOpen();
    Child tool({kTool, "live", "--device", pty.slavePath(), "--log", log}, tmp, out.fds[1]);
    out.CloseWrite();
    ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
    ASSERT_TRUE(testsupport::SendPaced(pty, sentences));
    ::kill(tool.pid, SIGINT);
    ASSERT_TRUE(Ends(tool.pid, 5000)) << "still running after SIGINT";
    EXPECT_EQ(tool.Wait(), 1) << tool.Err();
    EXPECT_EQ(testsupport::ReadFile(log), Joined(sentences, sentences.size()));
    const auto err = testsupport::Lines(tool.Err());
    ASSERT_EQ(err.size(), 1u) << tool.Err();
    EXPECT_NE(err[0].find(" not written: standard output was not read fast enough"), std::string::npos)
        << err[0];
}

// `live --log L | head -n 3`: the reader goes away; the next write fails, and
// the run ends as a stop signal ends it, with every accepted sentence in L.
TEST(LiveTool, ReaderOfStdoutGoingAwayEndsTheRunWithTheLogWhole) {
    testsupport::PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    Pipe out;
    ASSERT_GE(out.fds[0], 0);
    const auto sentences = GgaSeconds(40);
    testsupport::TempDir tmp;
    const std::string log = tmp.file("log.nmea");
    pty.WatchForOpen();
    Child tool({kTool, "live", "--device", pty.slavePath(), "--format", "text", "--log", log}, tmp,
               out.fds[1]);
    out.CloseWrite();
    ASSERT_TRUE(pty.WaitUntilOpened(20000)) << tool.Err();
    // MOVED and the first epoch, then the second epoch: three lines.
    ASSERT_TRUE(testsupport::SendPaced(pty, {sentences[0], sentences[1]}));
    EXPECT_EQ(testsupport::Lines(out.ReadLines(3)).size(), 3u);
    out.CloseRead();
    std::size_t sent = 2;
    while (sent < sentences.size() && !Ends(tool.pid, 0)) {
        ASSERT_TRUE(testsupport::SendPaced(pty, {sentences[sent++]}));
    }
    ASSERT_TRUE(Ends(tool.pid, 5000)) << "still running with its reader gone";
    EXPECT_EQ(tool.Wait(), 1) << tool.Err();
    EXPECT_LT(sent, sentences.size()) << "the broken pipe did not end the run";
    // The sentences the receiver read before it stopped, all of them: at
    // least the one whose epoch met the broken pipe.
    const std::string logged = testsupport::ReadFile(log);
    bool whole = false;
    for (std::size_t k = 3; k <= sent; ++k) whole = whole || logged == Joined(sentences, k);
    EXPECT_TRUE(whole) << logged.size() << " bytes logged of " << Joined(sentences, sent).size() << " sent";
    const auto err = testsupport::Lines(tool.Err());
    ASSERT_EQ(err.size(), 1u) << tool.Err();
    EXPECT_NE(err[0].find("cannot write to standard output: Broken pipe"), std::string::npos) << err[0];
}

}  // namespace
