// GPS::CGPSCOMDevice end to end: a pseudo-terminal stands in for the
// receiver, the test writes NMEA to its master side paced like a real line,
// and the device reads the slave side through the ordinary serial backend.
#include <gtest/gtest.h>

#include <termios.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventRecorder.h"
#include "ReaderPauses.h"
#include "device/GPSCOMDevice.h"
#include "filter/TrackFilter.h"
#include "nmea/NmeaParser.h"
#include "platform/ComPortMap.h"
#include "platform/Tick.h"
#include "serial/ComPort.h"
#include "support/PtyPair.h"
#include "support/ReceiverFeed.h"
#include "support/SameRecord.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::NmeaSentence;

constexpr unsigned kPort = 7;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class ComDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_TRUE(BindComPort(kPort, pty.slavePath().c_str()));
        device.SetGPSCOMParam(kPort, 4800, 0, 8, 0);
        CNmeaParser::ClearGsvAccumulator();
    }
    void TearDown() override {
        device.CloseGPS();
        BindComPort(kPort, nullptr);
    }

    // The first eight epochs of a real receiver's log, and the decoder's
    // records of them (the sky table left as a fresh device finds it).
    static void EightEpochsOfAReceiver(std::vector<std::string>& lines, std::vector<_GPS_Data>& expected) {
        const std::string log = testsupport::CorpusLogText("navika-100-fix.log");
        if (log.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
        lines = testsupport::FirstEpochs(testsupport::ReceiverLines(log), 8);
        expected = testsupport::DecoderEpochs(lines);
        ASSERT_EQ(expected.size(), 8u);
        CNmeaParser::ClearGsvAccumulator();
    }

    // Sends `lines` as the receiver would while another thread calls `poll`
    // over and over, until `epochs` epochs came (3 s at most); then closes
    // the receiver.
    void FeedWhilePolling(const std::vector<std::string>& lines, std::size_t epochs,
                          serialtest::EventRecorder& events, const std::function<void()>& poll) {
        std::atomic<bool> feeding{true};
        std::thread poller([&] {
            while (feeding) {
                poll();
                std::this_thread::yield();
            }
        });
        const bool sent = testsupport::SendPaced(pty, lines);
        EXPECT_TRUE(sent);
        if (sent) {
            EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, epochs, 3000));
        }
        feeding = false;
        poller.join();
        device.CloseGPS();
    }

    testsupport::PtyPair pty;
    GPS::CGPSCOMDevice device;
};

const std::string kFixGga = NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kNoFixGga = NmeaSentence("GPGGA,123520,,,,,0,00,,,M,,M,,");

// Each epoch's events, split at every GPS_EVENT_EPOCH, must be one of: nothing,
// moved, no fix, no fix then time-out.
void ExpectEpochGrammar(const std::vector<unsigned short>& ids) {
    std::vector<unsigned short> group;
    for (unsigned short id : ids) {
        if (id != GPS_EVENT_EPOCH) {
            group.push_back(id);
            continue;
        }
        const bool ok = group.empty() || group == std::vector<unsigned short>{GPS_EVENT_MOVED} ||
                        group == std::vector<unsigned short>{GPS_EVENT_NOFIX} ||
                        group == std::vector<unsigned short>{GPS_EVENT_NOFIX, GPS_EVENT_NOFIX_TIMEOUT};
        EXPECT_TRUE(ok) << "events before an epoch: " << ::testing::PrintToString(group);
        group.clear();
    }
    EXPECT_TRUE(group.empty()) << "events after the last epoch";
}

TEST_F(ComDevice, EpochsCarryTheDecodersRecordsWhileTheApplicationPolls) {
    std::vector<std::string> lines;
    std::vector<_GPS_Data> expected;
    ASSERT_NO_FATAL_FAILURE(EightEpochsOfAReceiver(lines, expected));

    // At every epoch the handler (on the reader thread) copies what the
    // application would see; meanwhile the application's thread polls.
    std::mutex lock;
    std::vector<_GPS_Data> seen;
    std::vector<bool> had;
    serialtest::EventRecorder events([&](unsigned short id) {
        if (id != GPS_EVENT_EPOCH) return;
        _GPS_Data d;
        const bool ok = device.GetGPSData(d);
        device.GetVehicleCurrMoveState();
        device.GetVehicleCurrHeadingState();
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(d);
        had.push_back(ok);
    });
    ASSERT_TRUE(device.OpenGPS());
    FeedWhilePolling(lines, expected.size(), events, [this] {
        _GPS_Data d;
        _GPS_Satellite s;
        if (device.GetGPSData(d)) {
            EXPECT_NE(d.valid, 0);
        }
        device.GetWholeSate(s);
        device.GetLastValidData(d);
        device.IsGPSValid();
    });

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("epoch " + std::to_string(i));
        ASSERT_EQ(had[i], expected[i].valid != 0);
        if (had[i]) testsupport::ExpectSameRecord(expected[i], seen[i]);
    }
    ExpectEpochGrammar(events.ids());
    // The records outlive the receiver.
    _GPS_Data last;
    EXPECT_EQ(device.GetGPSData(last), expected.back().valid != 0);
}

// With the filter on, the record before it is the one an unfiltered device
// has for the same sentences (the decoder's), while GetGPSData gives the
// filter's; both read at each epoch's event while another thread polls.
TEST_F(ComDevice, TheUnfilteredRecordIsTheDecodersBesideTheFilteredOne) {
    std::vector<std::string> lines;
    std::vector<_GPS_Data> expected;
    ASSERT_NO_FATAL_FAILURE(EightEpochsOfAReceiver(lines, expected));
    std::vector<_GPS_Data> smoothed = expected;
    CTrackFilter reference;
    for (_GPS_Data& d : smoothed) FilterRecord(reference, d);

    struct Seen {
        bool hadFiltered, hadRaw;
        _GPS_Data filtered, raw;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    serialtest::EventRecorder events([&](unsigned short id) {
        if (id != GPS_EVENT_EPOCH) return;
        Seen s;
        s.hadFiltered = device.GetGPSData(s.filtered);
        s.hadRaw = device.GetUnfilteredGPSData(s.raw);
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(s);
    });
    device.OpenFilter();
    ASSERT_TRUE(device.OpenGPS());
    FeedWhilePolling(lines, expected.size(), events, [this] {
        _GPS_Data d;
        if (device.GetUnfilteredGPSData(d)) {
            EXPECT_NE(d.valid, 0);
        }
    });

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(seen.size(), expected.size());
    bool moved = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("epoch " + std::to_string(i));
        ASSERT_EQ(seen[i].hadRaw, expected[i].valid != 0);
        ASSERT_EQ(seen[i].hadFiltered, expected[i].valid != 0);
        if (!seen[i].hadRaw) continue;
        testsupport::ExpectSameRecord(expected[i], seen[i].raw);
        EXPECT_EQ(seen[i].filtered.latitude, smoothed[i].latitude);
        EXPECT_EQ(seen[i].filtered.longitude, smoothed[i].longitude);
        moved = moved || seen[i].filtered.latitude != seen[i].raw.latitude;
    }
    EXPECT_TRUE(moved) << "the filter never changed a position: nothing told the records apart";
}

TEST_F(ComDevice, LogHoldsExactlyTheAcceptedSentencesInOrder) {
    const std::string log = testsupport::CorpusLogText("garmin-geko201.log");
    if (log.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    // Proprietary and truncated sentences among them; all within 82 bytes.
    auto lines = testsupport::ReceiverLines(log);
    lines.resize(std::min<std::size_t>(lines.size(), 45));
    std::string accepted;
    CNmeaParser parser;
    for (const std::string& line : lines) {
        ASSERT_LE(line.size(), 82u);
        _GPS_Data scratch;
        if (parser.ParseSentence(line.c_str(), 82, 0, scratch)) accepted += line;
    }
    ASSERT_NE(accepted.size(), 0u);

    testsupport::TempDir dir;
    std::string path = dir.file("drive.nmea");
    EXPECT_FALSE(device.StartWriteLog(&path[0], LOG_NMEA));  // not open yet: no file
    EXPECT_TRUE(testsupport::ReadFile(path).empty());

    ASSERT_TRUE(device.OpenGPS());
    ASSERT_TRUE(device.StartWriteLog(&path[0], LOG_NMEA));
    ASSERT_TRUE(testsupport::SendPaced(pty, lines));
    device.CloseGPS();  // the reader finishes its chunk before it stops
    EXPECT_TRUE(device.StopWriteLog());
    EXPECT_FALSE(device.StopWriteLog());
    EXPECT_EQ(testsupport::ReadFile(path), accepted);
}

TEST_F(ComDevice, CloseWhileAReadWaitsThenReopen) {
    serialtest::EventRecorder events;
    serialtest::ReaderPauses pauses;
    ASSERT_TRUE(device.OpenGPS());
    EXPECT_TRUE(device.OpenGPS());  // already open: nothing new starts
    // A line end (no sentence) ends the first read; the next one, with
    // nothing coming, ends at its time-out and pauses: then the reader is
    // inside a read, with nothing coming.
    ASSERT_TRUE(pty.Send("\r\n"));
    ASSERT_TRUE(pauses.WaitFor(1));
    auto start = Clock::now();
    device.CloseGPS();
    EXPECT_LT(MsSince(start), 1000);

    // The port is free again, for the device or anyone else.
    {
        CComPort other;
        ASSERT_TRUE(other.Open(kPort, 4800, 0, 8, 0));
        other.Close();
    }
    ASSERT_TRUE(device.OpenGPS());
    ASSERT_TRUE(pty.Send(kFixGga));
    EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, 1, 2000));
    device.CloseGPS();
    _GPS_Data fix;
    EXPECT_TRUE(device.GetGPSData(fix));  // kept across the close
    EXPECT_NEAR(fix.latitude, 48.1173, 1e-9);
    device.CloseGPS();  // closing a closed device does nothing
}

TEST_F(ComDevice, NewSettingsTakeEffectAtTheNextOpen) {
    ASSERT_TRUE(device.OpenGPS());
    device.SetGPSCOMParam(kPort, 9600, 0, 8, 2);
    termios tio;
    ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));  // the running receiver keeps its own
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    device.CloseGPS();
    ASSERT_TRUE(device.OpenGPS());
    ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
}

// The no-fix time-out through the whole receiver: the count starts at the
// first epoch without a fix (an hour after boot here), and each epoch reads a
// tick 61 s later than the one before.
std::atomic<std::uint32_t> g_lateTick{3600000};
std::uint32_t LateTick() {
    return g_lateTick.fetch_add(61000);
}

TEST_F(ComDevice, EpochsWithoutAFixSendNoFixAndTimeout) {
    serialtest::EventRecorder events;
    platform::SetTickSource(&LateTick);
    ASSERT_TRUE(device.OpenGPS());
    ASSERT_TRUE(testsupport::SendPaced(pty, {kNoFixGga, kNoFixGga}));
    EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, 2, 2000));
    device.CloseGPS();
    platform::SetTickSource(nullptr);
    const std::vector<unsigned short> expected = {GPS_EVENT_NOFIX, GPS_EVENT_EPOCH, GPS_EVENT_NOFIX,
                                                  GPS_EVENT_NOFIX_TIMEOUT, GPS_EVENT_EPOCH};
    EXPECT_EQ(events.ids(), expected);
    _GPS_Data d;
    EXPECT_FALSE(device.GetGPSData(d));
    EXPECT_FALSE(device.IsGPSValid());
}

double ProcessCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST_F(ComDevice, AVanishedReceiverNeitherCrashesNorSpins) {
    serialtest::EventRecorder events;
    ASSERT_TRUE(device.OpenGPS());
    ASSERT_TRUE(pty.Send(kFixGga));
    ASSERT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, 1, 2000));
    pty.CloseMaster();  // unplugged
    const double cpuBefore = ProcessCpuMs();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    const long wallMs = MsSince(wallStart);
    // A reader retrying a failed read at once would burn the whole interval.
    EXPECT_LT(cpuMs, 0.25 * static_cast<double>(wallMs));
    auto start = Clock::now();
    device.CloseGPS();
    EXPECT_LT(MsSince(start), 1000);
    _GPS_Data fix;
    EXPECT_TRUE(device.GetGPSData(fix));
}

TEST_F(ComDevice, OpenFailsOnMissingBusyOrRefusedPorts) {
    struct Case {
        const char* legend;
        unsigned baud, parity, byteSize, stopBits;
        bool holdPort;
        const char* path;  // null: the pty
    };
    const Case cases[] = {
        {"missing device", 4800, 0, 8, 0, false, "/nonexistent/ttyGPS"},
        {"busy device", 4800, 0, 8, 0, true, nullptr},
        {"settings never given", 0, 0, 0, 0, false, nullptr},
        {"1.5 stop bits", 4800, 0, 8, 1, false, nullptr},
        {"parity the driver does not take", 4800, 1, 8, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        BindComPort(kPort, c.path != nullptr ? c.path : pty.slavePath().c_str());
        CComPort holder;
        if (c.holdPort) {
            ASSERT_TRUE(holder.Open(kPort, 4800, 0, 8, 0));
        }
        GPS::CGPSCOMDevice d;
        d.SetGPSCOMParam(kPort, c.baud, c.parity, c.byteSize, c.stopBits);
        EXPECT_FALSE(d.OpenGPS());
        std::string path = "/dev/null";
        EXPECT_FALSE(d.StartWriteLog(&path[0], LOG_NMEA));  // nothing left running
        holder.Close();
    }
    BindComPort(kPort, pty.slavePath().c_str());
    GPS::CGPSCOMDevice fresh;
    fresh.CloseGPS();  // never opened: nothing happens
    fresh.SetGPSCOMParam(kPort, 4800, 0, 8, 0);
    EXPECT_TRUE(fresh.OpenGPS());
}

TEST_F(ComDevice, CopiesShareOneReceiverClosedByTheLastCopy) {
    serialtest::EventRecorder events;
    _GPS_Data d;
    EXPECT_FALSE(device.GetGPSData(d));
    EXPECT_FALSE(device.IsGPSValid());
    _GPS_Satellite s;
    EXPECT_FALSE(device.GetWholeSate(s));
    _GPS_Data_Without_Sate r;
    EXPECT_FALSE(device.GetGPSDataWithoutSate(r));
    EXPECT_FALSE(device.GetLastValidData(d));
    EXPECT_EQ(d.longitude, GPS_NO_LONGITUDE);

    auto* copy = new GPS::CGPSCOMDevice(device);
    GPS::CGPSCOMDevice assigned;
    assigned = *copy;
    ASSERT_TRUE(copy->OpenGPS());
    ASSERT_TRUE(pty.Send(kFixGga));
    ASSERT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, 1, 2000));
    EXPECT_TRUE(device.GetGPSData(d));  // opened through the copy, seen by all
    EXPECT_TRUE(assigned.IsGPSValid());
    delete copy;  // the others still hold the receiver: it keeps running
    ASSERT_TRUE(pty.Send(kFixGga));
    EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, 2, 2000));

    // Destroying the last holders of an open receiver closes it.
    {
        GPS::CGPSCOMDevice last(device);
        device = GPS::CGPSCOMDevice();
        assigned = GPS::CGPSCOMDevice();
    }
    CComPort other;
    EXPECT_TRUE(other.Open(kPort, 4800, 0, 8, 0));  // the port was released
    other.Close();
}

}  // namespace
