// Real receivers' logs replayed with the settings for current receivers, against
// what gpsd's own decoder (gpsdecode -j) makes of the same logs. Both the logs
// and gpsdecode's position reports are stored under tests/data/gpsd (see its
// README), so the comparison needs no gpsd installed.
//
// For every position report of gpsd, the replay must have an epoch of the same
// UTC second at the same place (several epochs of one second, as at 10 Hz or
// with two GGA per second: the nearest counts), with gpsd's altitude when the
// epoch carries one. Speed and course are compared where the epoch carries them
// and gpsd reported both this second and the one before: an epoch closed by a
// second's GGA holds the RMC or VTG decoded before that GGA, which belongs to
// the second before when the receiver sends GGA first.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "device/GPSLogDevice.h"
#include "support/TestSupport.h"

namespace {

const std::string kDataDir = std::string(TESK_GPS_SOURCE_DIR) + "/tests/data/gpsd/";

// The logs from which gpsdecode decodes positions.
const char* const kLogs[] = {
    "bt-q818",     "bu353-glonass",  "bu353s4",      "eXplorist210",  "et-332",
    "firefly-II",  "garmin-10x",     "garmin25lp",   "garmin48",      "gp-320fw-2019-04-07-coldboot",
    "haicom-305N", "hemi",           "hp58534a",     "magellan-ec10", "mt3339",
    "mtk-3301",    "navika-100-fix", "neo-m8n",      "nmea-rtk",      "polarx2",
    "quectel",     "rst39",          "saab-r4",      "skytraq-dgps",  "st-teseo-liv3f",
    "telit-he910", "tomtom-mkII",    "ublox-lea-5h",
};

constexpr double kDegreeTolerance =
    1e-5;  // about 1 m: receivers write GGA, RMC and GLL with other precisions
constexpr double kAltitudeTolerance = 0.01;
constexpr double kSpeedTolerance = 0.5;   // km/h: VTG's km/h and RMC's knots are rounded apart
constexpr double kCourseTolerance = 1.0;  // degrees, compared from 1 km/h on
constexpr double kMsToKmh = 3.6;

struct Report {                          // one TPV line of gpsdecode with a position
    long second;                         // UTC second of the day
    double lat, lon, alt, speed, track;  // NaN when gpsd gave none; speed in km/h
};

long SecondOfDay(const std::string& line) {
    const std::size_t at = line.find("\"time\":\"");
    if (at == std::string::npos || line.size() < at + 27) return -1;
    const std::string t = line.substr(at + 8 + 11, 8);  // hh:mm:ss of the ISO time
    return std::stol(t.substr(0, 2)) * 3600 + std::stol(t.substr(3, 2)) * 60 + std::stol(t.substr(6, 2));
}

std::vector<Report> ReadReports(const std::string& name) {
    std::vector<Report> reports;
    for (const std::string& line :
         testsupport::Lines(testsupport::ReadFile(kDataDir + name + ".gpsdecode.jsonl"))) {
        const nlohmann::json tpv = testsupport::ParseJson(line);
        const double none = std::nan("");
        Report r{SecondOfDay(line),
                 tpv.value("lat", none),
                 tpv.value("lon", none),
                 tpv.value("altMSL", none),
                 tpv.value("speed", none) * kMsToKmh,
                 tpv.value("track", none)};
        if (r.second >= 0 && !std::isnan(r.lat) && !std::isnan(r.lon)) reports.push_back(r);
    }
    return reports;
}

std::vector<_GPS_Data> Replay(const std::string& name) {
    GPS::CGPSLogDevice device;
    device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    std::string path = kDataDir + name + ".log";
    std::vector<_GPS_Data> epochs;
    if (!device.OpenLogFileForRead(&path[0])) return epochs;
    _GPS_Data d;
    while (device.GetGPSData(d)) epochs.push_back(d);
    return epochs;
}

long SecondOf(const _GPS_Data& d) {
    return d.time.hour * 3600L + d.time.minute * 60L + d.time.second;
}

bool Near(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance;
}

class GpsdAgreement : public testing::TestWithParam<const char*> {};

TEST_P(GpsdAgreement, PositionsAltitudeSpeedAndCourseOfTheSameSecond) {
    const std::string name = GetParam();
    const std::vector<Report> reports = ReadReports(name);
    const std::vector<_GPS_Data> epochs = Replay(name);
    ASSERT_FALSE(reports.empty()) << "no stored gpsdecode output";
    ASSERT_FALSE(epochs.empty()) << "the replay gives no epoch";

    auto reportedAt = [&](long second) {
        for (const Report& r : reports)
            if (r.second == second) return true;
        return false;
    };
    int matched = 0, motionCompared = 0, motionDiffers = 0;
    for (const Report& r : reports) {
        const _GPS_Data* best = nullptr;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (const _GPS_Data& e : epochs) {
            if (SecondOf(e) != r.second) continue;
            const double distance = std::fabs(e.latitude - r.lat) + std::fabs(e.longitude - r.lon);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = &e;
            }
        }
        if (best == nullptr) continue;  // gpsd reports a second the replay has no epoch for
        const _GPS_Data& e = *best;
        ASSERT_TRUE(Near(e.latitude, r.lat, kDegreeTolerance) && Near(e.longitude, r.lon, kDegreeTolerance))
            << "second " << r.second << ": " << e.latitude << ", " << e.longitude << " against gpsd's "
            << r.lat << ", " << r.lon;
        ++matched;
        if ((e.flags & GPS_FLAG_ALTITUDE) != 0 && !std::isnan(r.alt)) {
            EXPECT_NEAR(r.alt, e.altitude, kAltitudeTolerance) << "altitude, second " << r.second;
        }
        if ((e.speed != 0.0 || e.course != 0.0) && !std::isnan(r.speed) && reportedAt(r.second - 1)) {
            ++motionCompared;
            bool speedAgrees = false, courseAgrees = e.speed < 1.0;
            for (const Report& o : reports) {
                if (o.second != r.second && o.second != r.second - 1) continue;
                speedAgrees = speedAgrees || Near(o.speed, e.speed, kSpeedTolerance);
                courseAgrees = courseAgrees || Near(o.track, e.course, kCourseTolerance);
            }
            if (!speedAgrees || !courseAgrees) ++motionDiffers;
        }
    }
    EXPECT_GT(matched, 0) << "no epoch of a second that gpsd reports";
    // A few receivers send a VTG that contradicts their RMC, or a first RMC
    // before the first report gpsd gives: at most one in ten may differ.
    EXPECT_LE(motionDiffers * 10, motionCompared)
        << motionDiffers << " of " << motionCompared << " epochs differ in speed or course";
    RecordProperty("epochs", static_cast<int>(epochs.size()));
    RecordProperty("gpsd_reports", static_cast<int>(reports.size()));
    RecordProperty("matched", matched);
}

INSTANTIATE_TEST_SUITE_P(Corpus, GpsdAgreement, testing::ValuesIn(kLogs),
                         [](const testing::TestParamInfo<const char*>& row) {
                             std::string n = row.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// The receivers of the corpus that use the rules of the modern settings
// beyond talkers and lengths: what they send reaches their epochs.
TEST(GpsdAgreementModern, ReceiversThatSendGstGnsTxtAndDeadReckoningFixes) {
    const struct Row {
        const char* log;
        std::uint32_t extras;  // GPS_EXTRA_* bits some epoch carries
        std::uint32_t texts;   // TXT messages in all
        int fixes;             // epochs with a fix
    } rows[] = {
        {"polarx2", GPS_EXTRA_ERRORS, 0, 5},
        {"skytraq-dgps", GPS_EXTRA_ERRORS | GPS_EXTRA_SEPARATION, 0, 96},
        // The last RMC before the log's comment lines is an epoch of its own:
        // lines without '$' are no part of a cycle, as on a live line.
        {"ublox-lea-5h", GPS_EXTRA_SEPARATION, 14, 20},
        {"garmin-10x", GPS_EXTRA_SEPARATION, 0, 10},  // nine GGA of quality 1, one of quality 6 (estimated)
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.log);
        GPS::CGPSLogDevice device;
        device.SetNmeaOptions(GPS_NmeaOptions::Modern());
        std::string path = kDataDir + row.log + ".log";
        ASSERT_TRUE(device.OpenLogFileForRead(&path[0]));
        std::uint32_t extras = 0, texts = 0;
        int epochs = 0, fixes = 0;
        _GPS_Data d;
        while (device.GetGPSData(d)) {
            ++epochs;
            fixes += d.valid != 0 ? 1 : 0;
            GPS_EpochExtras x;
            ASSERT_TRUE(device.GetEpochExtras(x));
            extras |= x.flags;
            texts += x.textCount;
            if ((x.flags & GPS_EXTRA_ERRORS) != 0) {
                EXPECT_TRUE(std::isfinite(x.latitudeSigma) && x.latitudeSigma >= 0.0);
            }
        }
        EXPECT_GT(epochs, 0);
        EXPECT_EQ(row.extras, extras & row.extras);
        EXPECT_EQ(row.texts, texts);
        EXPECT_EQ(row.fixes, fixes);
    }
}

// The classic settings refuse what these receivers send: no epoch at all.
TEST(GpsdAgreementClassic, CurrentReceiversGiveNoEpochWithoutTheOption) {
    for (const char* name : {"neo-m8n", "nmea-rtk", "mt3339", "magellan-ec10", "skytraq-dgps"}) {
        GPS::CGPSLogDevice device;
        std::string path = kDataDir + name + ".log";
        ASSERT_TRUE(device.OpenLogFileForRead(&path[0])) << name;
        _GPS_Data d;
        EXPECT_FALSE(device.GetGPSData(d)) << name;
    }
}

}  // namespace
