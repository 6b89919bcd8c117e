// replay --raw: the log's own lines, byte for byte, at the pace of their
// times, to every client of a TCP listener or to a pseudo-terminal; a client
// that stops reading is dropped without holding up the others; the live
// receiver reading the stream gives the epochs replay gives of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ToolProcess.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::NmeaSentence;
using testsupport::Process;

const std::string kTool = TESK_GPS_TOOL;
constexpr int kWaitMs = 20000;  // bounds what takes a second or two

bool IsSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// GGA at 08:14:05 + `tenths` tenths of a second.
std::string Gga(int tenths) {
    const unsigned seconds = 14 * 60 + 5 + static_cast<unsigned>(tenths) / 10;
    char time[32];
    std::snprintf(time, sizeof time, "08%02u%02u.%u0", seconds / 60 % 60, seconds % 60,
                  static_cast<unsigned>(tenths) % 10);
    return NmeaSentence(std::string("GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}

// A small log of `epochs` GGAs `stepTenths` tenths of a second apart, with
// what a recorded receiver's log holds besides: a comment, LF-only and CR LF
// lines, a sentence with a wrong checksum, binary bytes, and a last line
// without its line end.
std::string SmallLog(int epochs, int stepTenths) {
    std::string log = "# recorded on the bench\n";
    for (int k = 0; k < epochs; ++k) {
        log += Gga(k * stepTenths);
        log += NmeaSentence("GPGSV,1,1,01,05,45,120,40");
        if (k == 1) log += "$GPGSA,A,3,05,,,,,,,,,,,,2.0,0.9,1.8*00\r\n";
        if (k == 2) log += std::string("\xb5\x62\x01\x07\x00\x00", 6) + NmeaSentence("PUBX,00");
    }
    return log + "$GPTXT,01,01,02,end";
}

// What a TCP client received, with when each byte count arrived.
struct Received {
    std::string bytes;
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals;  // bytes so far, when
    // When the byte at `offset` arrived.
    Clock::time_point At(std::size_t offset) const {
        for (const auto& a : arrivals) {
            if (a.first > offset) return a.second;
        }
        return Clock::time_point::max();
    }
};

// Reads `fd` until the server closes it or `timeoutMs` passes.
Received ReadToClose(int fd, int timeoutMs) {
    Received r;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        r.bytes.append(buffer, static_cast<std::size_t>(n));
        r.arrivals.emplace_back(r.bytes.size(), Clock::now());
    }
    return r;
}

// `tesk-gps replay ARGS --listen 127.0.0.1:0`, with the port it reports.
struct RawServer {
    explicit RawServer(std::vector<std::string> args) {
        args.insert(args.begin(), {kTool, "replay"});
        args.insert(args.end(), {"--raw", "--listen", "127.0.0.1:0"});
        process.reset(new Process(args));
        port = tooltest::ListeningPort(process->WaitForErrLine("listening on", kWaitMs));
    }
    std::unique_ptr<Process> process;
    int port = 0;
};

TEST(RawReplay, UsageErrorsAreOneLine) {
    testsupport::TempDir dir;
    const std::string log = dir.file("raw.log");
    WriteFile(log, SmallLog(2, 2));
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{"--raw"}, "--raw needs one destination"},
        {{"--raw", "--pty", dir.file("gps"), "--listen", ":0"}, "--raw needs one destination"},
        {{"--raw", "--listen", ":0", "--format", "jsonl"}, "it takes no --format"},
        {{"--raw", "--listen", ":0", "--filter"}, "it takes no --format"},
        {{"--raw", "--listen", ":0", "--smooth"}, "it takes no --format"},
        {{"--raw", "--pty", dir.file("gps"), "--out", dir.file("out")}, "it takes no --format"},
        {{"--listen", ":0"}, "--listen plays the log's lines: it needs --raw"},
        {{"--raw", "--listen", "2947"}, "--listen must be"},
        {{"--raw", "--listen", "tcp://::1:2947"}, "--listen must be"},
        {{"--raw", "--listen", ":65536"}, "--listen must be"},
        {{"--raw", "--pty", dir.file("gps"), "--queue", "64"}, "--queue is for the clients of --listen"},
        {{"--raw", "--listen", ":0", "--queue", "2"}, "--queue must be from 4"},
        {{"--raw", "--listen", ":0", "--rate", "0"}, "--rate must be"},
        {{"--rate", "2"}, "--rate paces the output"},
        {{"--queue", "64"}, "--queue is for the clients of --listen"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kTool, "replay", log};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string legend;
        for (const std::string& a : c.args) legend += a + " ";
        SCOPED_TRACE(legend);
        const auto r = testsupport::RunProgram(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::Lines(r.err).size(), 1u) << r.err;
        EXPECT_FALSE(IsSymlink(dir.file("gps")));
    }
}

TEST(RawReplay, APortInUseOrAMissingLogIsRefusedInOneLine) {
    testsupport::TempDir dir;
    const std::string log = dir.file("raw.log");
    WriteFile(log, SmallLog(2, 2));
    testsupport::TcpPeer taken;
    ASSERT_TRUE(taken.Listen());
    struct Case {
        const char* legend;
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {"port in use",
         {log, "--raw", "--listen", "127.0.0.1:" + std::to_string(taken.port())},
         "cannot listen on 127.0.0.1:" + std::to_string(taken.port()) + ": Address already in use"},
        {"no log", {dir.file("none.log"), "--raw", "--listen", ":0"}, "none.log"},
        {"no log, no free port",
         {dir.file("none.log"), "--raw", "--listen", "127.0.0.1:" + std::to_string(taken.port())},
         "none.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        std::vector<std::string> args = {kTool, "replay"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::RunProgram(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::Lines(r.err).size(), 1u) << r.err;
    }
}

TEST(RawReplay, ClientsGetEveryByteAtThePaceOfTheTimesFromWhenTheyConnect) {
    testsupport::TempDir dir;
    const std::string log = dir.file("raw.log");
    const std::string text = SmallLog(6, 2);  // 0.2 s apart: 1 s from the first GGA to the last
    WriteFile(log, text);
    RawServer server({log, "--modern"});
    ASSERT_NE(server.port, 0) << server.process->err();
    const Clock::time_point connected = Clock::now();  // no line can go before this
    tooltest::LineClient first(server.port);
    ASSERT_TRUE(first.connected());
    // A second client comes in once the first has had the third epoch.
    std::unique_ptr<tooltest::LineClient> late;
    Received got, lateGot;
    std::thread lateReader;
    {
        const std::size_t third = text.find(Gga(4));
        Received r;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (r.bytes.size() <= third && Clock::now() < deadline) {
            pollfd p = {first.fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(first.fd(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            r.bytes.append(buffer, static_cast<std::size_t>(n));
            r.arrivals.emplace_back(r.bytes.size(), Clock::now());
        }
        late.reset(new tooltest::LineClient(server.port));
        ASSERT_TRUE(late->connected());
        lateReader = std::thread([&] { lateGot = ReadToClose(late->fd(), kWaitMs); });
        Received rest = ReadToClose(first.fd(), kWaitMs);
        got = r;
        for (auto& a : rest.arrivals) got.arrivals.emplace_back(a.first + r.bytes.size(), a.second);
        got.bytes += rest.bytes;
    }
    lateReader.join();
    EXPECT_EQ(server.process->Wait(kWaitMs), 0) << server.process->err();

    EXPECT_EQ(got.bytes, text);
    // Each GGA came no sooner than its time after the first: in order, and
    // the gaps kept (a lower bound only; a loaded machine may be late).
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const std::size_t at = text.find(Gga(k * 2));
        ASSERT_NE(at, std::string::npos);
        EXPECT_GE(got.At(at), connected + std::chrono::milliseconds(200 * k));
    }
    // The late client: the lines from when it came in, whole, to the end.
    ASSERT_FALSE(lateGot.bytes.empty());
    ASSERT_LE(lateGot.bytes.size(), text.size());
    const std::size_t from = text.size() - lateGot.bytes.size();
    EXPECT_EQ(text.substr(from), lateGot.bytes);
    EXPECT_EQ(text[from - 1], '\n');
    EXPECT_GT(from, text.find(Gga(4)));
}

TEST(RawReplay, AClientThatStopsReadingIsDroppedAndTheOthersGetEverything) {
    testsupport::TempDir dir;
    const std::string log = dir.file("busy.log");
    // 2 s of 150 KB/s: the silent client's queue of 16 KiB and its socket's
    // buffers fill within the first half.
    std::string text;
    const std::string gsv = NmeaSentence("GPGSV,3,1,12,05,45,120,40,07,30,060,38,09,15,300,35,12,60,200,44");
    for (int k = 0; k < 20; ++k) {
        text += Gga(k);
        while (text.size() < static_cast<std::size_t>(k + 1) * 15000) text += gsv;
    }
    WriteFile(log, text);
    RawServer server({log, "--modern", "--queue", "16"});
    ASSERT_NE(server.port, 0) << server.process->err();
    // The reader first: the log starts as it connects.
    tooltest::LineClient reader(server.port);
    ASSERT_TRUE(reader.connected());
    tooltest::LineClient silent(server.port, 4096);
    ASSERT_TRUE(silent.connected());
    const Received got = ReadToClose(reader.fd(), kWaitMs);
    EXPECT_EQ(server.process->Wait(kWaitMs), 0) << server.process->err();
    EXPECT_EQ(got.bytes.size(), text.size()) << server.process->err();
    EXPECT_TRUE(got.bytes == text);
    EXPECT_NE(server.process->err().find("dropped client 127.0.0.1:"), std::string::npos)
        << server.process->err();
    // The silent client was closed: after what it had, the end.
    const Received rest = ReadToClose(silent.fd(), kWaitMs);
    EXPECT_LT(rest.bytes.size(), text.size());
}

// Reads the pseudo-terminal behind `link` until the line hangs up.
std::string ReadUntilHangUp(const std::string& link) {
    const int fd = ::open(link.c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0) return std::string();
    std::string got;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 200) < 0) break;
        if (p.revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;  // the line hung up (EIO) with the receiver's end
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

// A reader on the pseudo-terminal gets the last line before the hang-up, of
// the raw lines and of the NMEA rebuilt from the epochs alike; the raw lines
// come in their order, as they were (CR LF, binary).
TEST(RawReplay, ThePseudoTerminalGetsTheLinesInOrderToTheLast) {
    testsupport::TempDir dir;
    const std::string log = dir.file("raw.log");
    const std::string text = SmallLog(6, 2);
    WriteFile(log, text);
    const std::vector<std::string> rebuilt =
        testsupport::Lines(testsupport::RunProgram({kTool, "replay", log, "--format", "nmea"}).out);
    ASSERT_FALSE(rebuilt.empty());
    struct Case {
        const char* legend;
        std::vector<std::string> args;
        std::string last;  // what the reader gets last
    };
    const Case cases[] = {
        {"raw", {"--raw", "--modern"}, "$GPTXT,01,01,02,end"},
        {"nmea", {"--format", "nmea"}, rebuilt.back()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const std::string link = dir.file(std::string("gps-") + c.legend);
        std::vector<std::string> args = {kTool, "replay", log};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--pty", link});
        Process receiver(args);
        ASSERT_NE(receiver.WaitForErrLine("receiver on", kWaitMs), "") << receiver.err();
        const std::string got = ReadUntilHangUp(link);
        EXPECT_EQ(receiver.Wait(kWaitMs), 0) << receiver.err();
        // A line nobody reads loses what is not taken, so a late or slow
        // reader may miss lines, but never the last one.
        ASSERT_GE(got.size(), c.last.size());
        EXPECT_EQ(got.substr(got.size() - c.last.size()), c.last);
        if (c.args[0] != "--raw") continue;
        std::size_t at = 0;
        for (const std::string& line : testsupport::Lines(got)) {
            const std::size_t found = text.find(line, at);
            EXPECT_NE(found, std::string::npos) << line;
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

TEST(RawReplay, TheLiveReceiverReadsTheStreamToTheEpochsOfReplay) {
    const std::string log = testsupport::CorpusLogPath("navika-100-fix.log");
    if (log.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    // What replay gives of the file, "null" for an epoch without a fix
    // (live prints no record for those).
    std::vector<std::string> expected;
    for (std::string line : testsupport::Lines(testsupport::RunProgram({kTool, "replay", log}).out)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        expected.push_back(testsupport::ParseJson(line).at("valid") != 0 ? line : "null");
    }
    ASSERT_GE(expected.size(), 10u);
    RawServer server({log, "--rate", "50"});
    ASSERT_NE(server.port, 0) << server.process->err();
    Process live({kTool, "live", "--device", "tcp://127.0.0.1:" + std::to_string(server.port), "--epochs",
                  std::to_string(expected.size())});
    ASSERT_EQ(live.Wait(kWaitMs), 0) << live.err();
    std::vector<std::string> records;
    for (const std::string& line : testsupport::Lines(live.out())) {
        if (line.find("\"event\":1001") == std::string::npos) continue;
        const std::size_t from = line.find("\"record\":") + 9;
        const std::size_t to = line.find(",\"moveState\":");
        records.push_back(line.substr(from, to - from));
    }
    EXPECT_EQ(records, expected);
    EXPECT_EQ(server.process->Wait(kWaitMs), 0) << server.process->err();
}

TEST(RawReplay, StopsCleanlyOnSigintAndSigterm) {
    testsupport::TempDir dir;
    const std::string log = dir.file("raw.log");
    WriteFile(log, SmallLog(100, 10));  // 100 s
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        for (bool withClient : {false, true}) {
            SCOPED_TRACE(withClient ? "playing to a client" : "waiting for a client");
            RawServer server({log});
            ASSERT_NE(server.port, 0) << server.process->err();
            std::unique_ptr<tooltest::LineClient> client;
            if (withClient) {
                client.reset(new tooltest::LineClient(server.port));
                ASSERT_EQ(client->ReadLine(kWaitMs), "# recorded on the bench");
            }
            server.process->Signal(signal);
            EXPECT_EQ(server.process->Wait(kWaitMs), 0) << server.process->err();
        }
    }
}

}  // namespace
