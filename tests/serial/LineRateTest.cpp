// The live receiver at real line rates, on a pseudo-terminal: a receiver that
// sends each second's sentences as one burst at 4800 or 9600 baud, one that
// streams at 115200 baud without a pause, and a soak of a fast stream with
// corrupted bytes. Every epoch must be what the decoder makes of whole
// sentences, and the log must hold exactly the sentences that pass the gate.
//
// The stream test and the soak run a short version by default (2 s, 20,000
// sentences); with TESK_GPS_SOAK=1 in the environment they run in full
// (20 s, 10^6 sentences), as the soak label of the README says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EventRecorder.h"
#include "device/GPSCOMDevice.h"
#include "nmea/NmeaParser.h"
#include "platform/ComPortMap.h"
#include "support/PtyPair.h"
#include "support/ReceiverFeed.h"
#include "support/SameRecord.h"
#include "support/TestSupport.h"

namespace {

constexpr unsigned kPort = 8;

bool FullSoak() {
    const char* v = std::getenv("TESK_GPS_SOAK");
    return v != nullptr && std::string(v) == "1";
}

// The sample drive's sentences; `secondOnly` keeps RMC, GGA, GSA and GSV, the
// about 400 bytes per second that a 4800-baud receiver sends.
std::vector<std::string> DriveLines(bool secondOnly) {
    const auto all = testsupport::ReceiverLines(
        testsupport::ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea"));
    std::vector<std::string> lines;
    for (const std::string& line : all) {
        const std::string type = line.substr(3, 3);
        if (!secondOnly || type == "RMC" || type == "GGA" || type == "GSA" || type == "GSV")
            lines.push_back(line);
    }
    return lines;
}

// The lines of one second each, from one RMC to the line before the next.
std::vector<std::string> Seconds(const std::vector<std::string>& lines, std::size_t count) {
    std::vector<std::string> seconds;
    for (const std::string& line : lines) {
        if (line.compare(3, 3, "RMC") == 0) {
            if (seconds.size() == count) break;
            seconds.emplace_back();
        }
        if (!seconds.empty()) seconds.back() += line;
    }
    return seconds;
}

class LineRate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_TRUE(BindComPort(kPort, pty.slavePath().c_str()));
        CNmeaParser::ClearGsvAccumulator();
    }
    void TearDown() override {
        device.CloseGPS();
        BindComPort(kPort, nullptr);
    }

    // Opens the receiver at `baud` with logging on, and collects the record
    // of every epoch on the reader thread.
    void Open(unsigned baud) {
        device.SetGPSCOMParam(kPort, baud, 0, 8, 0);
        ASSERT_TRUE(device.OpenGPS());
        ASSERT_TRUE(device.StartWriteLog(&logPath[0], LOG_NMEA));
    }
    std::string CloseAndReadLog() {
        device.CloseGPS();
        device.StopWriteLog();
        return testsupport::ReadFile(logPath);
    }

    testsupport::PtyPair pty;
    GPS::CGPSCOMDevice device;
    testsupport::TempDir dir;
    std::string logPath = dir.file("live.nmea");
    std::mutex lock;
    std::vector<_GPS_Data> epochs;
    serialtest::EventRecorder events{[this](unsigned short id) {
        if (id != GPS_EVENT_EPOCH) return;
        _GPS_Data d;
        ClearToZero(d);
        device.GetGPSData(d);
        std::lock_guard<std::mutex> guard(lock);
        epochs.push_back(d);
    }};
};

class BurstPerSecond : public LineRate, public ::testing::WithParamInterface<unsigned> {};

// One burst per second, fed a few bytes at a time at the line's pace, quiet
// for the rest of the second: reads that start in the quiet gap end by their
// time-out inside the next burst, wherever the line happens to be.
TEST_P(BurstPerSecond, EveryEpochCarriesItsSpeedCourseAndSkyAndTheLogEverySentence) {
    const unsigned baud = GetParam();
    const std::vector<std::string> seconds = Seconds(DriveLines(true), 4);
    ASSERT_EQ(seconds.size(), 4u);
    std::vector<std::string> sent;
    std::string all;
    for (const std::string& second : seconds) {
        ASSERT_LE(second.size() * 10, baud) << "one second's sentences must fit the line";
        all += second;
    }
    sent = testsupport::ReceiverLines(all);
    const std::vector<_GPS_Data> expected = testsupport::DecoderEpochs(sent);
    CNmeaParser::ClearGsvAccumulator();

    Open(baud);
    auto due = std::chrono::steady_clock::now();
    for (const std::string& second : seconds) {
        std::this_thread::sleep_until(due);  // the receiver's quiet gap, to the next second
        ASSERT_TRUE(testsupport::SendAtLineRate(pty, second, baud));
        due += std::chrono::seconds(1);
    }
    EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, expected.size(), 10000));
    EXPECT_EQ(CloseAndReadLog(), all);

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(epochs.size(), expected.size());
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        SCOPED_TRACE("epoch " + std::to_string(i));
        testsupport::ExpectSameRecord(expected[i], epochs[i]);
        EXPECT_GT(epochs[i].speed, 30.0);
        EXPECT_NE(epochs[i].course, 0.0);
        if (i > 0) {
            EXPECT_GE(epochs[i].satellites.count, 10) << "the sky of the second before";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Baud, BurstPerSecond, ::testing::Values(4800u, 9600u));

// 115200 baud without a pause: a read never comes back short, so the reader
// must read again at once to keep up.
TEST_F(LineRate, AStreamAt115200BaudLosesNothing) {
    const unsigned baud = 115200;
    const std::size_t seconds = FullSoak() ? 20 : 2;
    // The drive's sentences that pass the gate (it holds a few broken lines).
    std::vector<std::string> drive;
    CNmeaParser gate;
    for (const std::string& line : DriveLines(false)) {
        _GPS_Data scratch;
        if (gate.ParseSentence(line.c_str(), static_cast<int>(line.size()), 0, scratch))
            drive.push_back(line);
    }
    std::string stream;
    std::uint32_t sentences = 0, ggas = 0;
    // Up to a GGA, so that the last epoch's event tells that every byte has come.
    for (std::size_t i = 0;; ++i) {
        const std::string& line = drive[i % drive.size()];
        stream += line;
        ++sentences;
        if (line.compare(3, 3, "GGA") != 0) continue;
        ++ggas;
        if (stream.size() >= seconds * baud / 10) break;  // bytes of that many seconds
    }
    Open(baud);
    ASSERT_TRUE(testsupport::SendAtLineRate(pty, stream, baud, 64));
    EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, ggas, 10000));
    EXPECT_TRUE(CloseAndReadLog() == stream) << "the log differs from the " << stream.size() << " bytes sent";
    GPS_NmeaCounts counts;
    ASSERT_TRUE(device.GetNmeaCounts(counts));
    EXPECT_EQ(counts.epochs, ggas);
    EXPECT_EQ(counts.sentences, sentences) << "every sentence reached the decoder whole";
    EXPECT_EQ(
        counts.reason[GPS_NMEA_TOO_LONG] + counts.reason[GPS_NMEA_TOO_SHORT] + counts.reason[GPS_NMEA_CUT],
        0u);
}

// The reference framing of a byte stream: a sentence from its '$' to its
// line end or to the next '$', pieces under 9 bytes dropped, no line end
// within 82 bytes drops the sentence and the bytes up to the next '$'.
std::vector<std::string> Frame(const std::string& stream) {
    std::vector<std::string> pieces;
    std::string current;
    bool inside = false;
    auto end = [&] {
        if (current.size() >= 9) pieces.push_back(current);
        current.clear();
        inside = false;
    };
    for (char c : stream) {
        if (c == '$') {
            if (inside) end();
            current = "$";
            inside = true;
        } else if (!inside) {
            continue;
        } else if (current.size() >= 82) {
            current.clear();
            inside = false;
        } else {
            current += c;
            if (c == '\n') end();
        }
    }
    return pieces;
}

// A fast stream with 1% of its bytes replaced by random ones ('$', line ends
// and NUL among them), logging on: the log holds every framed sentence that
// passes the gate, whole and in order, and nothing else.
TEST_F(LineRate, SoakWithCorruptedBytesLogsEveryWholeSentenceInOrder) {
    const std::size_t sentences = FullSoak() ? 1000000 : 20000;
    const unsigned seed = 20240611;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(sentences) + " sentences");
    const std::vector<std::string> drive = DriveLines(false);
    std::string stream;
    for (std::size_t i = 0; i < sentences; ++i) stream += drive[i % drive.size()];
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& c : stream) {
        if (chance(random) < 0.01) c = static_cast<char>(byte(random));
    }

    std::string expectedLog;
    std::size_t expectedEpochs = 0;
    CNmeaParser gate;
    for (const std::string& piece : Frame(stream)) {
        _GPS_Data scratch;
        if (!gate.ParseSentence(piece.c_str(), static_cast<int>(piece.size()), 0, scratch)) continue;
        const std::string text(piece.c_str());  // the log writer takes the sentence up to a NUL
        expectedLog += text;
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) expectedLog += "\r\n";
        if (gate.ClosesEpoch(piece.c_str())) ++expectedEpochs;
    }
    CNmeaParser::ClearGsvAccumulator();

    Open(460800);
    ASSERT_TRUE(pty.Send(stream));  // at full speed: the pseudo-terminal holds the writer back
    EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, expectedEpochs, FullSoak() ? 300000 : 30000));
    const std::string log = CloseAndReadLog();
    EXPECT_EQ(log.size(), expectedLog.size());
    EXPECT_TRUE(log == expectedLog)
        << "first difference at byte "
        << std::mismatch(log.begin(), log.end(), expectedLog.begin(), expectedLog.end()).first - log.begin();
}

}  // namespace
