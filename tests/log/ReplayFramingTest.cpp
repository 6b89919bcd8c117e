// The replay's framing with the modern settings (log/SentenceFramer.h): each
// line is framed as the live receiver frames its bytes, so a sentence counts
// from its '$' wherever it stands, and what stands before it costs nothing.
// The classic settings read the same logs line by line, as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "log/GPSLogDeviceImpl.h"
#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;

std::string Time(int second) {
    return "1235" + std::to_string(10 + second) + ".00";
}
std::string Gga(int second, const char* lat, const char* lon) {
    return NmeaSentence("GPGGA," + Time(second) + "," + lat + ",N," + lon + ",E,1,08,0.9,545.4,M,46.9,M,,");
}
std::string Rmc(int second, const char* lat, const char* lon) {
    return NmeaSentence("GPRMC," + Time(second) + ",A," + lat + ",N," + lon +
                        ",E,010.0,084.4,230394,003.1,W");
}
std::string WithoutLineEnd(std::string s) {
    s.resize(s.size() - 2);
    return s;
}

const char* const kLat[] = {"4807.038", "4807.048"};
const char* const kLon[] = {"01131.000", "01131.010"};
double Lat(int i) {
    return 48.0 + std::atof(kLat[i] + 2) / 60.0;
}
double Lon(int i) {
    return 11.0 + std::atof(kLon[i] + 3) / 60.0;
}
constexpr double kSpeed = 18.52;  // the RMC's 10 knots in km/h

// A receiver's binary message as it stands in a log beside its NMEA: a frame
// header, a NUL, a CR and bytes above 127, no '$' and no LF.
const std::string kBinary("\xb5\x62\x01\x07\x5c\x00\x0d\x3f\xfe\x80\x24\x00", 12);

struct FramingCase {
    const char* legend;
    std::string log;
    // With the modern settings: one entry per epoch, the epoch's RMC seen
    // (its speed) or not; both epochs have the positions of cycle 0 and 1.
    std::vector<bool> rmcSpeed;
    std::uint32_t noDollar;  // lines counted as holding no sentence
    std::uint32_t tooShort;  // pieces of fewer than 9 bytes
    std::uint32_t tooLong;
    std::uint32_t decoded;
    // With the classic settings: the epochs.
    int classicEpochs;
};
void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.legend;
}

std::vector<FramingCase> Cases() {
    const std::string r0 = Rmc(0, kLat[0], kLon[0]), g0 = Gga(0, kLat[0], kLon[0]);
    const std::string r1 = Rmc(1, kLat[1], kLon[1]), g1 = Gga(1, kLat[1], kLon[1]);
    // The '$' of kBinary is replaced for a binary message that has none.
    std::string noDollarBinary = kBinary;
    noDollarBinary[10] = '\x25';
    return {
        {"plain log", r0 + g0 + r1 + g1, {true, true}, 0, 0, 0, 4, 2},
        {"binary bytes before every sentence",
         kBinary + r0 + kBinary + g0 + kBinary + r1 + kBinary + g1,
         {true, true},
         0,
         4,  // the '$' inside the binary message starts a piece of 2 bytes, dropped
         0,
         4,
         0},
        {"binary bytes with no '$' before every sentence",
         noDollarBinary + r0 + noDollarBinary + g0 + noDollarBinary + r1 + noDollarBinary + g1,
         {true, true},
         0,
         0,
         0,
         4,
         0},
        {"binary bytes over several pieces before a sentence",
         std::string(600, '\x01') + r0 + g0 + r1 + g1,
         {true, true},
         0,
         0,
         0,
         4,
         2},
        {"a LF inside binary bytes ends a line of no sentence",
         "\xb5\x62\x0a\x01\x02" + r0 + g0 + r1 + g1,
         {true, true},
         1,
         0,
         0,
         4,
         2},
        {"doubled '$' at every line's start",
         "$" + r0 + "$" + g0 + "$" + r1 + "$" + g1,
         {true, true},
         0,
         4,
         0,
         4,
         0},
        {"'$' in binary garbage, then a real sentence",
         "\xb5\x62$\x01\x02\x7f\x80\x81\x82\x83\x84\x85\x86\x87" + r0 + g0 + r1 + g1,
         {true, true},
         0,
         0,
         0,
         4,  // and the garbage piece of 12 bytes, refused by the decoder
         2},
        {"a line of only binary between a cycle's RMC and GGA costs nothing",
         r0 + noDollarBinary + "\r\n" + g0 + r1 + g1,
         {true, true},
         1,
         0,
         0,
         4,
         2},  // the classic replay still gives both epochs, the first without its RMC
        {"two sentences on one line are both decoded",
         WithoutLineEnd(r0) + g0 + WithoutLineEnd(r1) + g1,
         {true, true},
         0,
         0,
         0,
         4,
         0},
        {"NUL bytes before a sentence",
         std::string("\0\0\0\0", 4) + r0 + g0 + r1 + g1,
         {true, true},
         0,
         0,
         0,
         4,
         2},
        {"a sentence over the longest length, then a line end far behind",
         "$GPTXT," + std::string(300, 'x') + "\r\n" + r0 + g0 + r1 + g1,
         {true, true},
         0,
         0,
         1,
         4,
         2},
        {"the last sentence without a line end",
         r0 + g0 + r1 + WithoutLineEnd(g1),
         {true, true},
         0,
         0,
         0,
         4,
         2},
        {"a '$' in the log's comment starts no sentence",
         "# Note: odd signal loss with $GPGGA and $GPRMC.\r\n" + r0 + g0 + "#" + std::string(300, '$') +
             "\r\n" + r1 + g1,
         {true, true},
         2,
         0,
         0,
         4,
         2},
        {"comment and empty lines count as before",
         "# drive\r\n\r\n" + r0 + g0 + "\n" + r1 + g1,
         {true, true},
         3,
         0,
         0,
         4,
         2},
    };
}

class ReplayFraming : public ::testing::TestWithParam<FramingCase> {
protected:
    std::string Write(const std::string& content) {
        const std::string path = dir.file("case.log");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return path;
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }
    testsupport::TempDir dir;
};

TEST_P(ReplayFraming, ModernSettingsFrameAsTheLiveReceiver) {
    const FramingCase& c = GetParam();
    const std::string path = Write(c.log);
    CGPSLogDeviceImpl device;
    device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    for (std::size_t i = 0; i < c.rmcSpeed.size(); ++i) {
        ASSERT_TRUE(device.GetGPSData(d)) << "epoch " << i + 1;
        EXPECT_EQ(d.valid, 1) << "epoch " << i + 1;
        EXPECT_DOUBLE_EQ(d.longitude, Lon(static_cast<int>(i))) << "epoch " << i + 1;
        EXPECT_DOUBLE_EQ(d.latitude, Lat(static_cast<int>(i))) << "epoch " << i + 1;
        EXPECT_NEAR(d.speed, c.rmcSpeed[i] ? kSpeed : 0.0, 1e-9) << "epoch " << i + 1;
    }
    EXPECT_FALSE(device.GetGPSData(d)) << "after the last epoch";
    const GPS_NmeaCounts counts = device.NmeaCounts();
    EXPECT_EQ(counts.epochs, c.rmcSpeed.size());
    EXPECT_EQ(counts.reason[GPS_NMEA_DECODED], c.decoded);
    EXPECT_EQ(counts.reason[GPS_NMEA_NO_DOLLAR], c.noDollar);
    EXPECT_EQ(counts.reason[GPS_NMEA_TOO_SHORT], c.tooShort);
    EXPECT_EQ(counts.reason[GPS_NMEA_TOO_LONG], c.tooLong);
}

TEST_P(ReplayFraming, ClassicSettingsReadLineByLine) {
    const FramingCase& c = GetParam();
    const std::string path = Write(c.log);
    CGPSLogDeviceImpl device;
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    int epochs = 0;
    while (device.GetGPSData(d)) ++epochs;
    EXPECT_EQ(epochs, c.classicEpochs);
}

INSTANTIATE_TEST_SUITE_P(Logs, ReplayFraming, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FramingCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// A line of only binary bytes between epochs, and every epoch's sentences
// framed in the framer's own buffer: nothing is allocated per epoch.
TEST(ReplayFramingAlloc, FramedReplayAllocatesNothing) {
    testsupport::TempDir dir;
    std::string log;
    for (int i = 0; i < 5; ++i) {
        const std::string lat = "4807.0" + std::to_string(30 + i);
        log += kBinary + Rmc(i, lat.c_str(), kLon[0]) + "$" + Gga(i, lat.c_str(), kLon[0]);
    }
    const std::string path = dir.file("framed.log");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(log.data(), 1, log.size(), f);
    std::fclose(f);
    CGPSLogDeviceImpl device;
    device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    ASSERT_TRUE(device.OpenLogFileForRead(path.c_str()));
    _GPS_Data d;
    ASSERT_TRUE(device.GetGPSData(d));
    testsupport::AllocationCounter counter;
    int epochs = 0;
    while (device.GetGPSData(d)) ++epochs;
    EXPECT_EQ(epochs, 4);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
