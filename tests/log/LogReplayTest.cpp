// Replaying NMEA logs through CGPSLogDeviceImpl and GPS::CGPSLogDevice: the
// epoch rule, what ends or clears an epoch, line handling, file switching, the
// filter, and every recorded log of the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "device/GPSLogDevice.h"
#include "filter/KinematicFilter.h"
#include "filter/TrackFilter.h"
#include "log/GPSLogDeviceImpl.h"
#include "platform/Geodex.h"
#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;

// Sentences of a short drive near 48N 11E, one second apart.
std::string Gga(int second, const char* lat, const char* lon, char quality = '1') {
    return NmeaSentence("GPGGA,1235" + std::to_string(10 + second) + ".00," + lat + ",N," + lon + ",E," +
                        quality + ",08,0.9,545.4,M,46.9,M,,");
}
std::string Rmc(int second, const char* lat, const char* lon, const char* knots = "010.0") {
    return NmeaSentence("GPRMC,1235" + std::to_string(10 + second) + ".00,A," + lat + ",N," + lon + ",E," +
                        knots + ",084.4,230394,003.1,W");
}
const char* const kLat[] = {"4807.038", "4807.048", "4807.058", "4807.068", "4807.078"};
const char* const kLon[] = {"01131.000", "01131.010", "01131.020", "01131.030", "01131.040"};
double Lat(int i) {
    return 48.0 + std::atof(kLat[i] + 2) * 0.016666666666666666;
}
double Lon(int i) {
    return 11.0 + std::atof(kLon[i] + 3) * 0.016666666666666666;
}

std::string WithLf(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}
std::string WithWrongChecksum(std::string s) {
    const std::size_t star = s.find('*');
    s[star + 1] = s[star + 1] == '0' ? '1' : '0';
    return s;
}

// What one GetGPSData call should give.
struct Call {
    bool result;
    double longitude;  // checked when result is true
    double latitude;
    double speed;  // km/h
};

struct ReplayCase {
    const char* legend;
    std::string log;
    std::vector<Call> calls;  // the call after the last one listed must return false
};
void PrintTo(const ReplayCase& c, std::ostream* os) {
    *os << c.legend;
}

std::vector<ReplayCase> Cases() {
    const std::string drive = Rmc(0, kLat[0], kLon[0]) + Gga(0, kLat[0], kLon[0]) + Rmc(1, kLat[1], kLon[1]) +
                              Gga(1, kLat[1], kLon[1]);
    const Call first{true, Lon(0), Lat(0), 18.52};
    const Call second{true, Lon(1), Lat(1), 18.52};
    return {
        {"one epoch per call, in file order", drive, {first, second}},
        {"bare LF line ends replay like CR LF", WithLf(drive), {first, second}},
        {"truncated last line still completes its epoch", drive.substr(0, drive.size() - 2), {first, second}},
        {"GGA without position does not end the call",
         Rmc(0, "", "") + Gga(0, "", "") + Rmc(1, kLat[1], kLon[1]) + Gga(1, kLat[1], kLon[1]),
         {second}},
        {"longitude 0.0 never completes an epoch",
         Gga(0, kLat[0], "00000.000") + Gga(1, kLat[1], "00000.000"),
         {}},
        {"no GGA at all: read to the end", Rmc(0, kLat[0], kLon[0]) + Rmc(1, kLat[1], kLon[1]), {}},
        {"other talker clears what the call gathered",
         Rmc(0, kLat[0], kLon[0]) + NmeaSentence("GNGSA,A,3,01,02,03,,,,,,,,,,1.0,1.0,1.0") +
             Gga(0, kLat[0], kLon[0]),
         {{true, Lon(0), Lat(0), 0.0}}},
        {"line over 82 bytes clears what the call gathered",
         Rmc(0, kLat[0], kLon[0]) + NmeaSentence("GPTXT," + std::string(80, 'x')) + Gga(0, kLat[0], kLon[0]),
         {{true, Lon(0), Lat(0), 0.0}}},
        {"line over 254 bytes comes in pieces, each refused",
         Rmc(0, kLat[0], kLon[0]) + std::string(600, 'A') + "\r\n" + Gga(0, kLat[0], kLon[0]),
         {{true, Lon(0), Lat(0), 0.0}}},
        {"wrong checksum decodes nothing and clears nothing",
         Rmc(0, kLat[0], kLon[0]) + WithWrongChecksum(Rmc(0, kLat[1], kLon[1], "020.0")) +
             Gga(0, kLat[0], kLon[0]),
         {first}},
        {"GGA with a wrong checksum ends an epoch an RMC gave a position",
         Rmc(0, kLat[0], kLon[0]) + WithWrongChecksum(Gga(0, kLat[1], kLon[1])) + Rmc(1, kLat[1], kLon[1]) +
             Gga(1, kLat[1], kLon[1]),
         {first, second}},
        {"NUL-first line is skipped: the epoch goes on across it",
         Rmc(0, kLat[0], kLon[0]) + std::string("\0junk\r\n", 7) + Gga(1, kLat[1], kLon[1]) + drive,
         {{true, Lon(1), Lat(1), 18.52}, first, second}},
        {"NUL-first lines do not end the log",
         std::string("\0\r\n\0\0\0\r\n", 8) + drive + std::string("\0\r\n", 3),
         {first, second}},
        {"empty lines and comments between epochs", "# comment\r\n\r\n" + drive + "\n\n", {first, second}},
        {"empty file", "", {}},
    };
}

class ReplayTable : public ::testing::TestWithParam<ReplayCase> {
protected:
    testsupport::TempDir dir;
};

TEST_P(ReplayTable, GivesTheExpectedEpochs) {
    const ReplayCase& c = GetParam();
    const std::string path = dir.file("case.log");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.log.data(), 1, c.log.size(), f);
        std::fclose(f);
    }
    CGPSLogDeviceImpl device;
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        _GPS_Data d;
        const bool got = device.GetGPSData(d);
        ASSERT_EQ(got, c.calls[i].result) << "call " << i + 1;
        if (!got) continue;
        EXPECT_DOUBLE_EQ(d.longitude, c.calls[i].longitude) << "call " << i + 1;
        EXPECT_DOUBLE_EQ(d.latitude, c.calls[i].latitude) << "call " << i + 1;
        EXPECT_NEAR(d.speed, c.calls[i].speed, 1e-9) << "call " << i + 1;
    }
    _GPS_Data d;
    EXPECT_FALSE(device.GetGPSData(d)) << "after the last expected epoch";
    EXPECT_FALSE(device.GetGPSData(d)) << "the end of the file stays the end";
}

INSTANTIATE_TEST_SUITE_P(Logs, ReplayTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReplayCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// A replay device over a log written by the fixture.
class ReplayTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = dir.file(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }
    testsupport::TempDir dir;
    CGPSLogDeviceImpl device;
};

TEST_F(ReplayTest, WithoutAFileNothingIsReadAndTheRecordIsUntouched) {
    _GPS_Data d;
    d.altitude = 123.0;
    EXPECT_FALSE(device.GetGPSData(d));
    EXPECT_EQ(d.altitude, 123.0);
    char buf[256];
    EXPECT_EQ(device.ReadLogLine(buf, 255), 0);
    EXPECT_FALSE(device.OpenLogFileForRead(nullptr));
    EXPECT_FALSE(device.OpenLogFileForRead(dir.file("missing.log").c_str()));
}

TEST_F(ReplayTest, EndOfFileInsideAnEpochLeavesThePartAndKeepsCurrent) {
    const std::string path =
        Write("a.log", Rmc(0, kLat[0], kLon[0]) + Gga(0, kLat[0], kLon[0]) + Rmc(1, kLat[1], kLon[1]));
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    ASSERT_TRUE(device.GetGPSData(d));
    ASSERT_FALSE(device.GetGPSData(d));
    EXPECT_DOUBLE_EQ(d.latitude, Lat(1));  // the RMC read before the end
    _GPS_Data_Without_Sate current;
    ASSERT_TRUE(device.GetGPSDataWithoutSate(current));
    EXPECT_DOUBLE_EQ(current.latitude, Lat(0));  // still the last completed epoch
}

TEST_F(ReplayTest, EmptyFileGivesAnAllZeroRecord) {
    const std::string path = Write("empty.log", "");
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    EXPECT_FALSE(device.GetGPSData(d));
    _GPS_Data zero;
    ClearToZero(zero);
    EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
}

TEST_F(ReplayTest, ReducedRecordAndSatellitesOnlyFromAValidEpoch) {
    const std::string path =
        Write("v.log", NmeaSentence("GPGSV,1,1,01,07,79,048,42") + Gga(0, kLat[0], kLon[0], '0') +
                           NmeaSentence("GPGSV,1,1,01,07,79,048,42") + Gga(1, kLat[1], kLon[1]));
    _GPS_Data_Without_Sate reduced;
    _GPS_Satellite sats;
    EXPECT_FALSE(device.GetGPSDataWithoutSate(reduced));  // nothing replayed yet
    EXPECT_FALSE(device.GetWholeSate(sats));
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    ASSERT_TRUE(device.GetGPSData(d));  // quality 0: true, but not valid
    EXPECT_EQ(d.valid, 0);
    EXPECT_FALSE(device.GetGPSDataWithoutSate(reduced));
    EXPECT_FALSE(device.GetWholeSate(sats));
    ASSERT_TRUE(device.GetGPSData(d));
    ASSERT_EQ(d.valid, 1);
    ASSERT_TRUE(device.GetGPSDataWithoutSate(reduced));
    EXPECT_DOUBLE_EQ(reduced.latitude, Lat(1));
    EXPECT_EQ(reduced.satsUsed, 8);
    ASSERT_TRUE(device.GetWholeSate(sats));
    EXPECT_EQ(sats.prn[6], 7);
    EXPECT_EQ(sats.snr[6], 42);
    // The end of the file does not change what they answer.
    EXPECT_FALSE(device.GetGPSData(d));
    EXPECT_TRUE(device.GetGPSDataWithoutSate(reduced));
}

TEST_F(ReplayTest, OpeningAnotherFileStartsAtItsFirstLineAndNullKeepsTheFirst) {
    const std::string a =
        Write("a.log", Gga(0, kLat[0], kLon[0]) + Gga(1, kLat[1], kLon[1]) + Gga(2, kLat[2], kLon[2]));
    const std::string b = Write("b.log", Gga(3, kLat[3], kLon[3]) + Gga(4, kLat[4], kLon[4]));
    ASSERT_TRUE(device.OpenLogFileForRead(a.c_str()));
    _GPS_Data d;
    ASSERT_TRUE(device.GetGPSData(d));
    EXPECT_FALSE(device.OpenLogFileForRead(nullptr));
    ASSERT_TRUE(device.GetGPSData(d));
    EXPECT_DOUBLE_EQ(d.latitude, Lat(1));
    ASSERT_TRUE(device.OpenLogFileForRead(b.c_str()));
    ASSERT_TRUE(device.GetGPSData(d));
    EXPECT_DOUBLE_EQ(d.latitude, Lat(3));
    ASSERT_TRUE(device.OpenLogFileForRead(a.c_str()));  // the same file again: from the start
    ASSERT_TRUE(device.GetGPSData(d));
    EXPECT_DOUBLE_EQ(d.latitude, Lat(0));
    // A failed open closes what was open.
    EXPECT_FALSE(device.OpenLogFileForRead(dir.file("missing.log").c_str()));
    EXPECT_FALSE(device.GetGPSData(d));
}

TEST_F(ReplayTest, ReadLogLineRewritesBareLfAndCutsLongLines) {
    const std::string path = Write("l.log", "$GPX\n" + std::string(300, 'b') + "\n\r\n");
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    char buf[256];
    ASSERT_EQ(device.ReadLogLine(buf, 255), 6);
    EXPECT_STREQ(buf, "$GPX\r\n");
    ASSERT_EQ(device.ReadLogLine(buf, 255), 254);  // first piece of the long line
    EXPECT_EQ(std::string(buf), std::string(254, 'b'));
    ASSERT_EQ(device.ReadLogLine(buf, 255), 48);  // 46 'b' and the LF made CR LF
    EXPECT_EQ(std::string(buf), std::string(46, 'b') + "\r\n");
    ASSERT_EQ(device.ReadLogLine(buf, 255), 2);
    EXPECT_EQ(device.ReadLogLine(buf, 255), -1);
}

TEST_F(ReplayTest, ReadLogLineStaysInsideSmallBuffers) {
    const std::string path = Write("s.log", "$GPGGA,1234567890\n$GPXY\n");
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    // Heap buffers of exactly the capacity, so AddressSanitizer sees any byte
    // written past it.
    std::vector<char> ten(10, 'z');
    ASSERT_EQ(device.ReadLogLine(ten.data(), 10), 8);  // an over-long line is cut to capacity - 2
    EXPECT_EQ(std::string(ten.data(), 10), std::string("$GPGGA,1\0\0", 10));
    std::vector<char> one(1, 'z');
    EXPECT_EQ(device.ReadLogLine(one.data(), 1), 0);  // too small for any line: nothing read
    EXPECT_EQ(one[0], 'z');
    EXPECT_EQ(device.ReadLogLine(nullptr, 255), 0);
    std::vector<char> six(6, 'z');
    // Six characters with the LF; the CR put before it would make seven.
    ASSERT_EQ(device.ReadLogLine(six.data(), 6), 6);
    EXPECT_EQ(std::string(six.data(), 6), "$GPXY\r");
}

TEST_F(ReplayTest, FilteredValuesReachTheRecordAndCurrentOtherFieldsAsDecoded) {
    std::string log;
    for (int i = 0; i < 5; ++i) log += Rmc(i, kLat[i], kLon[i]) + Gga(i, kLat[i], kLon[i]);
    const std::string path = Write("f.log", log);

    // The same epochs unfiltered, through a reference filter fed like the replay feeds it.
    CGPSLogDeviceImpl raw;
    ASSERT_TRUE(raw.OpenLogFileForRead(path.c_str()));
    CTrackFilter reference;
    device.OpenFilter();
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    bool smoothedSomething = false;
    for (int i = 0; i < 5; ++i) {
        _GPS_Data r;
        _GPS_Data f;
        ASSERT_TRUE(raw.GetGPSData(r));
        ASSERT_TRUE(device.GetGPSData(f));
        _Filter_Data s{r.longitude, r.latitude, r.speed, r.course, 0, 0, 0, 0, 1};
        GetUnitDegree(LonLatOf(r), s.lonDegPerMetre, s.latDegPerMetre);
        GetUnitLength(LonLatOf(r), s.lonMetrePerDeg, s.latMetrePerDeg);
        reference.Filter(s);
        EXPECT_EQ(f.longitude, s.longitude) << i;
        EXPECT_EQ(f.latitude, s.latitude) << i;
        EXPECT_EQ(f.speed, s.speed) << i;
        EXPECT_EQ(f.course, s.course) << i;
        EXPECT_EQ(f.altitude, r.altitude);
        EXPECT_EQ(f.time.second, r.time.second);
        EXPECT_EQ(f.satsUsed, r.satsUsed);
        _GPS_Data_Without_Sate current;
        ASSERT_TRUE(device.GetGPSDataWithoutSate(current));
        EXPECT_EQ(current.longitude, f.longitude);
        EXPECT_EQ(current.speed, f.speed);
        smoothedSomething = smoothedSomething || f.longitude != r.longitude || f.speed != r.speed;
    }
    EXPECT_TRUE(smoothedSomething);

    // Off again: decoded values pass unchanged.
    device.CloseFilter();
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    ASSERT_TRUE(raw.OpenLogFileForRead(path.c_str()));
    _GPS_Data r;
    _GPS_Data f;
    ASSERT_TRUE(raw.GetGPSData(r));
    ASSERT_TRUE(device.GetGPSData(f));
    EXPECT_EQ(f.longitude, r.longitude);
}

// The kinematic filter on the replay: each epoch is what the filter gives
// for the decoded record, the refused fixes are counted on the device, and
// OpenFilter() goes back to the track filter.
TEST_F(ReplayTest, KinematicFilterChosenOnTheDevice) {
    std::string log;
    for (int i = 0; i < 5; ++i) log += Rmc(i, kLat[i], kLon[i]) + Gga(i, kLat[i], kLon[i]);
    // A fix about 2 km off the road after the fifth: refused by the gate.
    log += Rmc(5, "4808.078", kLon[4]) + Gga(5, "4808.078", kLon[4]);
    const std::string path = Write("k.log", log);

    CGPSLogDeviceImpl raw;
    ASSERT_TRUE(raw.OpenLogFileForRead(path.c_str()));
    GPS::CGPSLogDevice kinematic;
    kinematic.OpenFilter(GPS_FILTER_KINEMATIC);
    ASSERT_TRUE(kinematic.OpenLogFileForRead(const_cast<char*>(path.c_str())));
    CKinematicFilter reference;
    bool smoothedSomething = false;
    for (int i = 0; i < 6; ++i) {
        _GPS_Data r;
        _GPS_Data f;
        ASSERT_TRUE(raw.GetGPSData(r));
        ASSERT_TRUE(kinematic.GetGPSData(f));
        _GPS_Data expected = r;
        FilterRecord(reference, expected);
        EXPECT_EQ(f.longitude, expected.longitude) << i;
        EXPECT_EQ(f.latitude, expected.latitude) << i;
        EXPECT_EQ(f.speed, expected.speed) << i;
        EXPECT_EQ(f.course, expected.course) << i;
        smoothedSomething = smoothedSomething || f.longitude != r.longitude;
    }
    EXPECT_TRUE(smoothedSomething);
    EXPECT_GE(reference.RefusedFixes(), 1u);
    EXPECT_EQ(kinematic.GetRefusedFixes(), reference.RefusedFixes());

    // OpenFilter() is the track filter again, as fresh as it was (it never ran).
    GPS::CGPSLogDevice track;
    track.OpenFilter(GPS_FILTER_KINEMATIC);
    track.OpenFilter();
    ASSERT_TRUE(track.OpenLogFileForRead(const_cast<char*>(path.c_str())));
    device.OpenFilter();
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data a;
    _GPS_Data b;
    while (device.GetGPSData(a)) {
        ASSERT_TRUE(track.GetGPSData(b));
        EXPECT_EQ(a.longitude, b.longitude);
        EXPECT_EQ(a.latitude, b.latitude);
        EXPECT_EQ(a.speed, b.speed);
    }
    EXPECT_EQ(track.GetRefusedFixes(), 0u);
}

TEST_F(ReplayTest, KinematicReplayAllocatesNothing) {
    std::string log;
    for (int i = 0; i < 5; ++i) log += Rmc(i, kLat[i], kLon[i]) + Gga(i, kLat[i], kLon[i]);
    const std::string path = Write("kn.log", log);
    device.OpenFilter(GPS_FILTER_KINEMATIC);
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    ASSERT_TRUE(device.GetGPSData(d));
    testsupport::AllocationCounter counter;
    int epochs = 0;
    while (device.GetGPSData(d)) ++epochs;
    EXPECT_EQ(epochs, 4);
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(ReplayTest, ReplayAllocatesNothing) {
    std::string log;
    for (int i = 0; i < 5; ++i) log += Rmc(i, kLat[i], kLon[i]) + Gga(i, kLat[i], kLon[i]);
    const std::string path = Write("n.log", log);
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    ASSERT_TRUE(device.GetGPSData(d));  // the stream's buffer is allocated by the first read
    testsupport::AllocationCounter counter;
    int epochs = 0;
    while (device.GetGPSData(d)) ++epochs;
    EXPECT_EQ(epochs, 4);
    EXPECT_EQ(counter.count(), 0u);
}

// A log of several read blocks (64 KiB each) with, on every side of the block
// boundaries, lines cut by a NUL byte (the sentence ends there: what follows
// up to the LF is dropped), lines that start with one, bare LF and CR LF line
// ends: every epoch comes, and the read position is the end of each epoch's
// GGA line, then the file's size.
TEST_F(ReplayTest, NulBytesLineEndsAndPositionsAcrossReadBlocks) {
    std::string log;
    std::vector<long> ends;
    for (int i = 0; log.size() < 300000; ++i) {
        const int k = i % 5;
        std::string gga = Gga(k, kLat[k], kLon[k]);
        if (i % 3 == 0) gga.insert(gga.size() - 2, std::string(1, '\0') + std::string(100, 'x'));
        if (i % 4 == 1) gga = WithLf(gga);
        log += Rmc(k, kLat[k], kLon[k]);
        if (i % 7 == 2) log += std::string("\0 junk\n", 7);
        log += gga;
        ends.push_back(static_cast<long>(log.size()));
    }
    const std::string path = Write("blocks.log", log);
    EXPECT_EQ(device.ReadPosition(), -1L);  // nothing open
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    EXPECT_EQ(device.ReadPosition(), 0L);
    _GPS_Data d;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        ASSERT_TRUE(device.GetGPSData(d)) << "epoch " << i;
        ASSERT_DOUBLE_EQ(d.latitude, Lat(static_cast<int>(i % 5))) << "epoch " << i;
        ASSERT_NEAR(d.speed, 18.52, 1e-9) << "epoch " << i;  // the RMC before it counted
        ASSERT_EQ(device.ReadPosition(), ends[i]) << "epoch " << i;
    }
    EXPECT_FALSE(device.GetGPSData(d));
    EXPECT_EQ(device.ReadPosition(), static_cast<long>(log.size()));
}

// The pieces ReadLogLine gives are those of fgets with a 255-byte buffer
// (the C library's own reader as the yardstick), with the same read
// positions: random logs of several read blocks, heavy in LF, CR, NUL, '$'
// and long lines, read with room for a whole piece and with little room.
TEST_F(ReplayTest, ReadLogLineGivesWhatFgetsGivesOnRandomLogs) {
    std::mt19937 random(20261218u);
    const char kBytes[] = "\n\n\n\r\r\0\0$GPabc,*09";
    for (int round = 0; round < 12; ++round) {
        std::string log;
        const std::size_t size = 1000 + random() % 200000;
        while (log.size() < size) {
            const auto pick = random() % 100;
            if (pick < 3) {
                log += std::string(200 + random() % 400, 'L');  // over-long
            } else if (pick < 60) {
                log += std::string(random() % 90, 'a');
            } else {
                log += kBytes[random() % (sizeof kBytes - 1)];
            }
        }
        const std::string path = Write("random.log", log);
        for (int capacity : {255, 10}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", capacity " + std::to_string(capacity));
            std::FILE* reference = std::fopen(path.c_str(), "rb");
            ASSERT_NE(reference, nullptr);
            ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
            for (int piece = 0;; ++piece) {
                // The old reader: fgets into 255 bytes, the length up to a NUL,
                // cut to the room, a bare LF made CR LF.
                char line[256];
                int want = -1;
                std::vector<char> wanted(static_cast<std::size_t>(capacity), '\0');
                if (std::fgets(line, 255, reference) != nullptr) {
                    int n = static_cast<int>(std::strlen(line));
                    if (n > capacity) n = capacity - 2;
                    if (n > 2 && line[n - 1] == '\n' && line[n - 2] != '\r') {
                        line[n - 1] = '\r';
                        line[n] = '\n';
                        ++n;
                        if (n > capacity) n = capacity;
                    }
                    std::memcpy(wanted.data(), line, static_cast<std::size_t>(n));
                    want = n;
                }
                std::vector<char> got(static_cast<std::size_t>(capacity), 'z');
                ASSERT_EQ(device.ReadLogLine(got.data(), capacity), want) << "piece " << piece;
                if (want < 0) break;
                ASSERT_EQ(got, wanted) << "piece " << piece;
                ASSERT_EQ(device.ReadPosition(), std::ftell(reference)) << "piece " << piece;
            }
            std::fclose(reference);
        }
    }
}

// ---- the exported facade -------------------------------------------------------

// A receiver that sends no GGA, as the modern settings replay it: each RMC is
// a cycle of its own, an epoch; and the counts say what became of each line.
TEST_F(ReplayTest, ModernSettingsMakeEachRmcOfAReceiverWithoutGgaAnEpoch) {
    std::string log = "# a comment line\r\n";
    for (int i = 0; i < 4; ++i) log += NmeaSentence("GPRMB,V,,,,,,,,,,,,V") + Rmc(i, kLat[i], kLon[i]);
    for (bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "modern" : "classic");
        GPS::CGPSLogDevice logDevice;
        if (modern) logDevice.SetNmeaOptions(GPS_NmeaOptions::Modern());
        std::string path = Write("no-gga.nmea", log);
        ASSERT_TRUE(logDevice.OpenLogFileForRead(&path[0]));
        std::vector<double> latitudes;
        _GPS_Data d;
        while (logDevice.GetGPSData(d)) latitudes.push_back(d.latitude);
        GPS_NmeaCounts counts;
        ASSERT_TRUE(logDevice.GetNmeaCounts(counts));
        EXPECT_EQ(9u, counts.sentences);
        EXPECT_EQ(1u, counts.reason[GPS_NMEA_NO_DOLLAR]);
        EXPECT_EQ(4u, counts.reason[GPS_NMEA_UNKNOWN_TYPE]);
        EXPECT_EQ(4u, counts.reason[GPS_NMEA_DECODED]);
        if (!modern) {
            EXPECT_TRUE(latitudes.empty());
            EXPECT_EQ(0u, counts.epochs);
            continue;
        }
        ASSERT_EQ(4u, latitudes.size());
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(Lat(i), latitudes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(4u, counts.epochs);
    }
}

TEST(LogDevice, FreshDeviceAnswersFalseEverywhere) {
    GPS::CGPSLogDevice device;
    _GPS_Data d;
    _GPS_Data_Without_Sate r;
    _GPS_Satellite s;
    EXPECT_FALSE(device.GetGPSData(d));
    EXPECT_FALSE(device.GetGPSDataWithoutSate(r));
    EXPECT_FALSE(device.GetWholeSate(s));
    EXPECT_FALSE(device.WriteLog("$GPGGA"));
}

TEST(LogDevice, CopiesShareOneReplayAndTheLastOneClosesTheLog) {
    testsupport::TempDir dir;
    const std::string in = dir.file("in.log");
    {
        std::FILE* f = std::fopen(in.c_str(), "wb");
        const std::string log =
            Gga(0, kLat[0], kLon[0]) + Gga(1, kLat[1], kLon[1]) + Gga(2, kLat[2], kLon[2]);
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
    }
    const std::string out = dir.file("out.log");
    auto* source = new GPS::CGPSLogDevice;
    std::string inPath = in;
    ASSERT_TRUE(source->OpenLogFileForRead(&inPath[0]));
    ASSERT_TRUE(source->OpenLogFileForWrite(out.c_str()));
    GPS::CGPSLogDevice copy(*source);
    GPS::CGPSLogDevice assigned;  // its own implementation is released by the assignment
    assigned = copy;
    const GPS::CGPSLogDevice& itself = assigned;  // self-assignment, unseen by the compiler
    assigned = itself;
    _GPS_Data d;
    ASSERT_TRUE(source->GetGPSData(d));
    ASSERT_TRUE(copy.GetGPSData(d));  // the copy reads on where the source stopped
    EXPECT_DOUBLE_EQ(d.latitude, Lat(1));
    EXPECT_TRUE(copy.WriteLog("$GPTXT,one"));
    delete source;
    ASSERT_TRUE(assigned.GetGPSData(d));
    EXPECT_DOUBLE_EQ(d.latitude, Lat(2));
    EXPECT_TRUE(assigned.WriteLog("$GPTXT,two"));
    {
        GPS::CGPSLogDevice last(assigned);
        copy = GPS::CGPSLogDevice();  // drops another reference
        assigned = GPS::CGPSLogDevice();
        EXPECT_EQ(testsupport::ReadFile(out), "");  // still open, lines buffered
    }
    EXPECT_EQ(testsupport::ReadFile(out), "$GPTXT,one\r\n$GPTXT,two\r\n");
}

// ---- recorded logs ---------------------------------------------------------------

// Position of a $GP GGA, RMC or GLL line read field by field, independently of
// the library's decoder; false when the line has no complete position.
bool LinePosition(const std::string& line, double& lon, double& lat) {
    if (line.compare(0, 3, "$GP") != 0 || line.size() < 7) return false;
    const std::string type = line.substr(3, 3);
    int first = 0;
    if (type == "GGA")
        first = 2;
    else if (type == "RMC")
        first = 3;
    else if (type == "GLL")
        first = 1;
    else
        return false;
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find_first_of(",*", start);
        f.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos || line[comma] == '*') break;
        start = comma + 1;
    }
    if (static_cast<int>(f.size()) <= first + 3) return false;
    const std::string& la = f[first];
    const std::string& lo = f[first + 2];
    if (la.size() < 4 || lo.size() < 5) return false;
    lat = std::atof(la.substr(0, 2).c_str()) + std::atof(la.substr(2).c_str()) / 60.0;
    lon = std::atof(lo.substr(0, 3).c_str()) + std::atof(lo.substr(3).c_str()) / 60.0;
    if (f[first + 1] == "S") lat = -lat;
    if (f[first + 3] == "W") lon = -lon;
    return true;
}

TEST(CorpusReplay, EveryEpochHasAPositionTheLogCarriesInFileOrder) {
    const auto logs = testsupport::CorpusLogs();
    if (logs.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    int logsWithEpochs = 0;
    for (const std::string& path : logs) {
        SCOPED_TRACE(path);
        // Positions of the log's lines, in file order.
        std::vector<std::pair<double, double>> positions;
        const std::string text = testsupport::ReadFile(path);
        for (const std::string& line : testsupport::LinesWithoutEnds(text)) {
            double lon = 0.0;
            double lat = 0.0;
            if (LinePosition(line, lon, lat)) positions.emplace_back(lon, lat);
        }
        for (bool filtered : {false, true}) {
            GPS::CGPSLogDevice device;
            if (filtered) device.OpenFilter();
            std::string p = path;
            ASSERT_TRUE(device.OpenLogFileForRead(&p[0]));
            _GPS_Data d;
            std::size_t next = 0;
            int epochs = 0;
            while (device.GetGPSData(d)) {
                ++epochs;
                ASSERT_LT(epochs, 100000) << "replay does not end";
                if (filtered) {
                    EXPECT_TRUE(std::isfinite(d.longitude) && std::isfinite(d.latitude));
                    continue;
                }
                // The epoch's position is one of the log's, later than the last one matched.
                while (next < positions.size() && (std::fabs(positions[next].first - d.longitude) > 1e-9 ||
                                                   std::fabs(positions[next].second - d.latitude) > 1e-9))
                    ++next;
                ASSERT_LT(next, positions.size()) << "epoch " << epochs << " at " << d.longitude << ","
                                                  << d.latitude << " is no position of the log";
                ++next;
            }
            if (!filtered && epochs > 0) ++logsWithEpochs;
        }
    }
    EXPECT_GT(logsWithEpochs, 20);
}

}  // namespace
