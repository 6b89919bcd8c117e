// Real receiver logs through the decoder: every line of every log, as the
// tool and the log replay feed them (line end made CR LF, length with CR LF),
// and the first GGA of each log checked against values worked out by hand.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "NmeaTestUtil.h"

namespace {

// The lines of a log as the replay feeds them: each ends in CR LF.
std::vector<std::string> ReplayedLines(const std::string& content) {
    std::vector<std::string> lines = testsupport::LinesWithoutEnds(content);
    for (std::string& line : lines) line += "\r\n";
    return lines;
}

std::string LogPath(const std::string& name) {
    return testsupport::CorpusDir() + "/gpsd/" + name;
}

enum class Outcome {
    kNoGga,           // the log has no $GPGGA line
    kGateRefused,     // longer than 82 characters with CR LF
    kDecoderRefused,  // passes the gate, the GGA decoder refuses it (checksum, empty altitude)
    kTaken,
};

struct FirstGga {
    const char* log;
    Outcome outcome;
    std::uint32_t flags = 0;
    int hour = 0, minute = 0, second = 0;
    double latitude = 0.0, longitude = 0.0;  // to 1e-9 degree, by hand from ddmm.mmmm
    int valid = 0, satsUsed = 0;
    double altitude = 0.0;
};

std::ostream& operator<<(std::ostream& os, const FirstGga& row) {
    return os << row.log;
}

constexpr Outcome kTaken = Outcome::kTaken;
constexpr std::uint32_t kFix = 0x255;           // time, position, status, satellites used, altitude
constexpr std::uint32_t kDgps = 0x255 | 0x080;  // ... and differential
constexpr double kNoLat = GPS_NO_LATITUDE, kNoLon = GPS_NO_LONGITUDE;

// clang-format off
const FirstGga kFirstGga[] = {
    // quality 8 (simulator) is not a fix, but the position is written
    {"GPSmap-76S.log", kTaken, kFix, 12, 51, 6, 38.908478333, -77.440871667, 0, 10, 268.8},
    {"bt-q818.log", Outcome::kGateRefused},  // 83 bytes: DGPS age and station fields
    {"bu353-glonass.log", kTaken, kFix, 8, 14, 12, 55.686593333, 37.621461667, 1, 5, 66.2},
    {"bu353s4.log", kTaken, kFix, 3, 7, 19, -37.784788333, 175.314896667, 1, 8, 59.9},
    {"eXplorist210.log", kTaken, kFix, 20, 6, 19, 53.220380000, 6.573713333, 1, 5, 0.0},  // altitude "00000"
    {"et-332.log", kTaken, kFix, 15, 33, 47, 39.678310000, -75.748926667, 1, 9, 75.2},
    {"firefly-II.log", Outcome::kDecoderRefused},  // checksum written for a different quality field
    {"garmin-10x.log", kTaken, kFix, 16, 50, 7, 41.726763333, -83.634630000, 1, 6, 204.3},
    {"garmin-geko201.log", kTaken, kFix, 21, 43, 50, 40.397666667, -3.652716667, 0, 9, 695.7},
    {"garmin25lp.log", Outcome::kDecoderRefused},  // no altitude: the closing field is empty
    {"garmin48.log", kTaken, kFix, 22, 53, 8, -45.457633333, 167.152750000, 1, 5, 14.7},
    {"gp-320fw-2019-04-07-coldboot.log", kTaken, kFix, 0, 3, 43, 48.149988333, 11.584663333, 1, 4, 460.0},
    {"haicom-305N.log", kTaken, kFix, 9, 52, 57, -27.210673333, 153.052001667, 0, 0, 4.0},
    {"hemi.log", Outcome::kDecoderRefused},  // empty sentence before the first fix
    {"holux-gm-210.log", kTaken, kFix, 1, 25, 19, 41.528921667, -93.613583333, 0, 0, 280.2},  // 82 bytes
    {"hp58534a.log", Outcome::kDecoderRefused},  // no checksum at all
    {"magellan-ec10.log", Outcome::kNoGga},
    {"mt3339.log", Outcome::kGateRefused},
    // 8960.000000 N is 89 degrees 60 minutes: exactly 90.0, the no-position marker
    {"mtk-3301.log", kTaken, kFix, 23, 59, 46, kNoLat, kNoLon, 0, 0, 0.0},
    {"navika-100-fix.log", kTaken, kFix, 22, 32, 51, 37.965442167, -122.532423833, 1, 5, 9.2},
    {"neo-m8n.log", Outcome::kNoGga},  // $GN talker only
    {"nmea-rtk.log", Outcome::kGateRefused},  // eight decimals of minutes
    {"polarx2.log", Outcome::kDecoderRefused},  // empty altitude
    {"quectel.log", kTaken, kFix, 2, 20, 21, -36.745989467, 174.734547667, 1, 7, 56.1},
    {"rst39.log", kTaken, kDgps, 20, 41, 32, 42.095561917, -88.034016300, 1, 8, 221.921},
    {"saab-r4.log", Outcome::kDecoderRefused},  // empty altitude
    {"skytraq-dgps.log", Outcome::kGateRefused},
    {"st-teseo-liv3f.log", kTaken, kDgps, 20, 34, 52, 42.251292500, -88.198098000, 1, 15, 233.47},
    {"telit-he910.log", Outcome::kDecoderRefused},
    {"tomtom-mkII.log", kTaken, kFix, 17, 57, 36, 51.431190000, 5.403916667, 1, 4, 60.28},
    {"ublox-lea-5h.log", kTaken, kFix, 8, 37, 23, 51.925907000, 4.577645500, 1, 6, -4.0},
    {"ublox-lea-5q.log", Outcome::kDecoderRefused},  // no fix yet, empty altitude
};
// clang-format on

class CorpusFirstGga : public ::testing::TestWithParam<FirstGga> {};

TEST_P(CorpusFirstGga, DecodesToTheValuesWorkedOutByHand) {
    const FirstGga& row = GetParam();
    if (testsupport::CorpusDir().empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    const std::string content = testsupport::ReadFile(LogPath(row.log));
    ASSERT_FALSE(content.empty()) << row.log;

    const std::string* gga = nullptr;
    const std::vector<std::string> lines = ReplayedLines(content);
    for (const std::string& line : lines) {
        if (line.compare(0, 6, "$GPGGA") == 0) {
            gga = &line;
            break;
        }
    }
    if (row.outcome == Outcome::kNoGga) {
        EXPECT_EQ(gga, nullptr);
        return;
    }
    ASSERT_NE(gga, nullptr);

    _GPS_Data data;
    const bool passed = nmeatest::Feed(*gga, data);
    EXPECT_EQ(passed, row.outcome != Outcome::kGateRefused) << *gga;
    if (row.outcome != kTaken) {
        testsupport::ExpectSameRecord(_GPS_Data(), data);
        return;
    }
    EXPECT_EQ(data.flags, row.flags);
    EXPECT_EQ(data.time.hour, row.hour);
    EXPECT_EQ(data.time.minute, row.minute);
    EXPECT_EQ(data.time.second, row.second);
    EXPECT_NEAR(data.latitude, row.latitude, 1e-9);
    EXPECT_NEAR(data.longitude, row.longitude, 1e-9);
    EXPECT_EQ(data.valid, row.valid);
    EXPECT_EQ(data.satsUsed, row.satsUsed);
    EXPECT_EQ(data.altitude, row.altitude);
}

INSTANTIATE_TEST_SUITE_P(Logs, CorpusFirstGga, ::testing::ValuesIn(kFirstGga),
                         [](const ::testing::TestParamInfo<FirstGga>& param) {
                             std::string name;
                             for (const char* p = param.param.log; *p != '\0' && *p != '.'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Every line of every log, on one record that is never cleared (as the tool
// runs), then again with the record cleared after each refused line (as the
// log replay runs). Under the dev preset the sanitizers watch every read.
TEST(Corpus, EveryLogGoesThroughTheDecoder) {
    const std::vector<std::string> logs = testsupport::CorpusLogs();
    if (logs.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    CNmeaParser::ClearGsvAccumulator();
    for (const std::string& path : logs) {
        SCOPED_TRACE(path);
        const std::vector<std::string> lines = ReplayedLines(testsupport::ReadFile(path));
        ASSERT_FALSE(lines.empty());
        CNmeaParser parser;
        _GPS_Data kept;
        _GPS_Data cleared;
        for (const std::string& line : lines) {
            const int length = static_cast<int>(line.size());
            parser.ParseSentence(line.c_str(), length, 0, kept);
            if (!parser.ParseSentence(line.c_str(), length, 0, cleared)) ClearToZero(cleared);
            // no flag outside the defined bits
            EXPECT_EQ(kept.flags & ~(0x7FFu | GPS_FLAG_RTK_FLOAT | GPS_FLAG_ESTIMATED), 0u);
            EXPECT_EQ(kept.reserved1 | kept.reserved2 | kept.time.reserved[0] | kept.time.reserved[1] |
                          kept.time.reserved[2],
                      0);
            EXPECT_LE(kept.valid, 1);
        }
        // Positions stay in range; the markers count as in range.
        EXPECT_LE(std::fabs(kept.latitude), 90.0);
        EXPECT_LE(std::fabs(kept.longitude), 180.0);
    }
}

}  // namespace
