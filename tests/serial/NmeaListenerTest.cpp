// Sentence assembly: chunks of bytes fed straight to the listener, as the
// reader thread hands them over. What reached the decoder is seen through the
// log (every accepted sentence is logged) and through the epoch events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "log/GPSLogDeviceImpl.h"
#include "nmea/NmeaParser.h"
#include "records/GpsEvents.h"
#include "serial/GPSCOMDeviceImpl.h"
#include "serial/NmeaListener.h"
#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;

const std::string kGga = NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kRmc = NmeaSentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
const std::string kOtherTalker = NmeaSentence("GNGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
// Exactly 82 bytes, '$' and CR LF included: the longest sentence NMEA allows.
const std::string k82 = NmeaSentence("GPTXT,01,01,02," + std::string(61, 'A'));
const std::string k83 = NmeaSentence("GPTXT,01,01,02," + std::string(62, 'A'));

// Feeds chunks to a listener wired to an engine and a log writer, and reports
// what was logged and which events came.
class ListenerFixture {
public:
    ListenerFixture() : listener(&engine, &writer) {
        writer.OpenLogFileForWrite(dir.file("log.nmea").c_str());
        listener.SetLogging(true);
    }

    void Feed(const std::string& chunk) {
        std::string bytes = chunk;  // the listener may not keep a pointer into it
        unsigned long n = static_cast<unsigned long>(bytes.size());
        listener.OnDataReceived(bytes.empty() ? nullptr : &bytes[0], &n);
    }

    // Every logged sentence, split after each CR LF.
    std::vector<std::string> Logged() {
        writer.CloseLogFile();
        const std::string text = testsupport::ReadFile(dir.file("log.nmea"));
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start, end + 2 - start));
        }
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }

    testsupport::TempDir dir;
    serialtest::EventRecorder events;
    CGPSCOMDeviceImpl engine;
    CGPSLogDeviceImpl writer;
    CNmeaListener listener;
};

// The log writer ends every line in CR LF; a piece without one gets it added.
std::string Piece(const std::string& s) {
    return s + "\r\n";
}

struct FramingCase {
    const char* legend;
    std::vector<std::string> chunks;
    std::vector<std::string> logged;
    std::size_t epochs;
};

TEST(NmeaListenerFraming, CutsChunksIntoSentences) {
    const FramingCase cases[] = {
        {"GGA then RMC in one chunk", {kGga + kRmc}, {kGga, kRmc}, 1},
        {"chunk ends after 5 bytes: kept for the next chunk", {kGga.substr(0, 5), kGga.substr(5)}, {kGga}, 1},
        {"chunk ends after 8 bytes: kept", {kGga.substr(0, 8), kGga.substr(8)}, {kGga}, 1},
        {"chunk ends after 9 bytes: the sentence waits for the rest",
         {kGga.substr(0, 9), kGga.substr(9)},
         {kGga},
         1},
        {"chunk ends inside GGA, RMC follows the rest",
         {kGga.substr(0, 20), kGga.substr(20) + kRmc},
         {kGga, kRmc},
         1},
        {"a sentence cut by a '$' is handed on as it is",
         {kGga.substr(0, 20) + kRmc},
         {Piece(kGga.substr(0, 20)), kRmc},
         1},
        {"a piece of fewer than 9 bytes at a '$' is dropped", {"$GPGG" + kGga}, {kGga}, 1},
        {"a piece of fewer than 9 bytes at its line end is dropped", {"$GPGG\r\n" + kGga}, {kGga}, 1},
        {"82-byte sentence followed by '$'", {k82 + kGga}, {k82, kGga}, 1},
        {"82-byte sentence ending its chunk", {k82, kGga}, {k82, kGga}, 1},
        {"83-byte sentence: dropped up to the next '$'", {k83 + kGga}, {kGga}, 1},
        {"no line end within 82 bytes: dropped up to the next '$'",
         {"$GPTXT," + std::string(100, 'A'), kGga},
         {kGga},
         1},
        {"noise outside sentences is skipped", {std::string(83, 'x') + kGga}, {kGga}, 1},
        {"82-byte sentence followed by stray bytes", {k82 + "\r\n", kGga}, {k82, kGga}, 1},
        {"comment line between sentences", {kRmc + "# comment $\r\n" + kGga}, {kRmc, kGga}, 1},
        {"garbage before the first '$'", {"\x01\xff\x80 line noise" + kGga}, {kGga}, 1},
        {"other talker: refused, not logged", {kRmc + kOtherTalker + kGga}, {kRmc, kGga}, 1},
        {"zero-length chunks change nothing", {"", kGga.substr(0, 5), "", kGga.substr(5), ""}, {kGga}, 1},
        {"two epochs", {kGga + kRmc + kGga}, {kGga, kRmc, kGga}, 2},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.legend);
        ListenerFixture f;
        for (const std::string& chunk : c.chunks) f.Feed(chunk);
        EXPECT_EQ(f.Logged(), c.logged);
        EXPECT_EQ(f.events.count(GPS_EVENT_EPOCH), c.epochs);
    }
}

TEST(NmeaListenerFraming, ARefusedSentenceClearsTheEpochSoFar) {
    ListenerFixture f;
    // The RMC's date and speed are lost with the other talker's sentence.
    f.Feed(kRmc + kOtherTalker + kGga);
    _GPS_Data fix;
    ASSERT_TRUE(f.engine.GetGPSData(fix));
    EXPECT_EQ(fix.date.day, 0);
    EXPECT_EQ(fix.speed, 0.0);
    // Without the interruption the RMC's date and speed reach the epoch; so
    // they do across a comment line, which belongs to no sentence.
    for (const std::string& between : {std::string(), std::string("# receiver restarted\r\n")}) {
        f.Feed(kRmc + between + kGga);
        ASSERT_TRUE(f.engine.GetGPSData(fix));
        EXPECT_EQ(fix.date.day, 23);
        EXPECT_GT(fix.speed, 40.0);
    }
    // The framing and the decoder count what became of every sentence.
    const GPS_NmeaCounts counts = f.engine.NmeaCounts();
    EXPECT_EQ(counts.sentences, 7u);
    EXPECT_EQ(counts.reason[GPS_NMEA_OTHER_TALKER], 1u);
    EXPECT_EQ(counts.reason[GPS_NMEA_DECODED], 6u);
    EXPECT_EQ(counts.epochs, 3u);
}

// A current receiver: $GN position sentences, satellites of two systems, a
// sentence longer than 82 bytes, and a proprietary sentence between them.
TEST(NmeaListenerModern, CurrentReceiversGiveEpochsWithTheirWholeSky) {
    const std::string gnRmc =
        NmeaSentence("GNRMC,132819.60,A,4134.49795459,N,09345.03431408,W,0.148,124.888,180320,11.5985,E,D");
    const std::string gnGga = NmeaSentence(
        "GNGGA,132819.60,4134.49795459,N,09345.03431408,W,2,10,0.9,278.161,M,-31.442,M,6.6,0133");
    const std::string sky = NmeaSentence("GPGSV,1,1,02,01,53,280,36,11,29,301,24") +
                            NmeaSentence("GLGSV,1,1,01,67,10,100,30") + NmeaSentence("PSTMCPU,25.14,-1,98") +
                            NmeaSentence("GNGSA,A,3,01,11,,,,,,,,,,,1.5,0.9,1.2,1") +
                            NmeaSentence("GNGSA,A,3,67,,,,,,,,,,,,1.5,0.9,1.2,2");
    ASSERT_GT(gnGga.size(), 82u);
    for (bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "modern" : "classic");
        ListenerFixture f;
        if (modern) f.listener.SetOptions(GPS_NmeaOptions::Modern());
        // The next second's first sentence ends the receiver's first cycle.
        f.Feed(gnRmc + sky + gnGga + NmeaSentence("GNRMC,132819.70,V,,,,,,,180320,,,N"));
        EXPECT_EQ(f.events.count(GPS_EVENT_EPOCH), modern ? 1u : 0u);
        _GPS_Data fix;
        if (!modern) {
            EXPECT_FALSE(f.engine.GetGPSData(fix));
            continue;
        }
        ASSERT_TRUE(f.engine.GetGPSData(fix));
        EXPECT_EQ(fix.valid, 1);
        EXPECT_NEAR(fix.latitude, 41.574965910, 1e-9);
        EXPECT_NEAR(fix.speed, 0.148 * 1.852, 1e-12) << "the RMC before the proprietary sentence is kept";
        EXPECT_EQ(fix.satellites.prn[0], 1);
        EXPECT_EQ(fix.satellites.usedInFix[0], 1);
        EXPECT_EQ(fix.satellites.usedInFix[10], 1);
        int glonassSlot = -1;
        for (int i = 0; i < GPS_MAX_SATELLITES; ++i)
            if (fix.satellites.prn[i] == 67) glonassSlot = i;
        ASSERT_GE(glonassSlot, 0);
        EXPECT_EQ(fix.satellites.usedInFix[glonassSlot], 1);
    }
}

TEST(NmeaListenerFraming, EventsOfOneEpochComeInOrder) {
    ListenerFixture f;
    const std::string noFix = NmeaSentence("GPGGA,123520,,,,,0,00,,,M,,M,,");
    f.Feed(kGga + noFix);
    // Valid and far from the zero history: moved, then the epoch. Then an
    // epoch without a fix: no-fix first, then the epoch.
    const std::vector<unsigned short> expected = {GPS_EVENT_MOVED, GPS_EVENT_EPOCH, GPS_EVENT_NOFIX,
                                                  GPS_EVENT_EPOCH};
    EXPECT_EQ(f.events.ids(), expected);
}

// A receiver at the wrong baud rate: bytes of any value, '$' among them.
TEST(NmeaListenerFraming, EpochsResumeAfterLineNoise) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ListenerFixture f;
        std::mt19937 random(seed);
        std::string noise(8192, '\0');
        for (char& c : noise) c = static_cast<char>(random() & 0xFF);
        for (std::size_t at = 0; at < noise.size(); at += 300) f.Feed(noise.substr(at, 300));
        f.events.clear();
        f.Feed(kRmc + kGga + kGga);
        EXPECT_GE(f.events.count(GPS_EVENT_EPOCH), 1u);
        _GPS_Data fix;
        ASSERT_TRUE(f.engine.GetGPSData(fix));
        EXPECT_DOUBLE_EQ(fix.latitude, 48.0 + 7.038 / 60.0);
    }
}

TEST(NmeaListenerFraming, AllocatesNothing) {
    ListenerFixture f;
    f.listener.SetLogging(false);
    std::string stream;
    for (int i = 0; i < 20; ++i) stream += kRmc + kOtherTalker + std::string(100, 'z') + k82;
    unsigned long n = static_cast<unsigned long>(stream.size());
    testsupport::AllocationCounter counter;
    f.listener.OnDataReceived(&stream[0], &n);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace

// The live receiver and the replay assemble the same epochs from the same
// bytes, with the modern settings: a GGA-first receiver at 1 Hz and one at
// 10 Hz with fractions, a cycle with satellites and VTG among its sentences.
TEST(NmeaListenerModern, LiveAndReplayGiveTheSameEpochs) {
    const struct Case {
        const char* legend;
        std::vector<std::string> cycleBodies;  // %s is the time
    } cases[] = {
        {"GGA first, 1 Hz",
         {"GPGGA,%s,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
          "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1",
          "GPRMC,%s,A,4807.038,N,01131.000,E,0%d2.4,084.4,230394,003.1,W",
          "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"}},
        {"RMC first, 10 Hz",
         {"GNRMC,%s,A,4807.038,N,01131.000,E,0%d2.4,084.4,230394,,", "GPGSV,1,1,01,04,40,083,46",
          "GNGGA,%s,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const bool tenHertz = std::string(c.legend).find("10 Hz") != std::string::npos;
        std::string bytes;
        for (int k = 0; k < 6; ++k) {
            char time[16];
            std::snprintf(time, sizeof time, tenHertz ? "123519.%d0" : "1235%02d", tenHertz ? k : 19 + k);
            for (const std::string& body : c.cycleBodies) {
                std::string b = body;
                for (std::size_t at; (at = b.find("%s")) != std::string::npos;) b.replace(at, 2, time);
                for (std::size_t at; (at = b.find("%d")) != std::string::npos;)
                    b.replace(at, 2, std::to_string(k));
                bytes += NmeaSentence(b);
            }
        }
        // Live: sentence by sentence, each epoch's record as the engine keeps it.
        ListenerFixture f;
        f.listener.SetOptions(GPS_NmeaOptions::Modern());
        std::vector<_GPS_Data> live;
        for (const std::string& line : testsupport::Lines(bytes)) {
            const std::size_t before = f.events.count(GPS_EVENT_EPOCH);
            f.Feed(line);
            _GPS_Data d;
            if (f.events.count(GPS_EVENT_EPOCH) != before && f.engine.GetGPSData(d)) live.push_back(d);
        }
        // Replay of the same bytes.
        const std::string path = f.dir.file("cycles.nmea");
        {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        CGPSLogDeviceImpl replay;
        replay.SetNmeaOptions(GPS_NmeaOptions::Modern());
        ASSERT_TRUE(replay.OpenLogFileForRead(path.c_str()));
        std::vector<_GPS_Data> replayed;
        for (_GPS_Data d; replay.GetGPSData(d);) replayed.push_back(d);
        // The last cycle ends with its learnt last sentence, live too.
        ASSERT_EQ(live.size(), 6u);
        ASSERT_EQ(replayed.size(), live.size());
        for (std::size_t i = 0; i < live.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::memcmp(&live[i], &replayed[i], sizeof live[i]), 0);
            // Each epoch has its own cycle's time and its own RMC's speed.
            EXPECT_EQ(GPS_TimeMilliseconds(live[i].time), tenHertz ? 100 * i : 0);
            EXPECT_EQ(live[i].time.second, tenHertz ? 19 : 19 + i);
            const double rmcKmh = (static_cast<double>(i) * 10 + 2.4) * 1.852;
            // The first cycle ends when the next begins, so its VTG (after
            // its RMC) is in it; from then on the RMC, learnt as the cycle's
            // last timed sentence, ends it at once and the VTG begins the next.
            EXPECT_DOUBLE_EQ(live[i].speed, !tenHertz && i == 0 ? 10.2 : rmcKmh);
        }
    }
}
