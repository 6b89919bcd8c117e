// The receiver's cycle over the corpus of recorded logs, with the modern
// settings: each epoch carries the speed of its own second's RMC, and a 10 Hz
// receiver's epochs keep their tenths of a second, as gpsd's gpsdecode
// reports them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/GPSLogDevice.h"
#include "nmea/NmeaParser.h"
#include "support/TestSupport.h"

namespace {

long SecondOf(const _GPS_Time& t) {
    return t.hour * 3600L + t.minute * 60L + t.second;
}

long MillisecondOf(const _GPS_Time& t) {
    return SecondOf(t) * 1000L + GPS_TimeMilliseconds(t);
}

std::vector<_GPS_Data> Replay(const std::string& path) {
    GPS::CGPSLogDevice device;
    device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    std::string p = path;
    std::vector<_GPS_Data> epochs;
    if (!device.OpenLogFileForRead(&p[0])) return epochs;
    _GPS_Data d;
    while (device.GetGPSData(d)) epochs.push_back(d);
    return epochs;
}

// The timed sentences of a log and its VTG sentences, each decoded alone;
// a VTG carries the time of the timed sentence before it.
std::vector<_GPS_Data> Sentences(const std::string& path, const char* type) {
    CNmeaParser parser;
    parser.SetOptions(GPS_NmeaOptions::Modern());
    std::vector<_GPS_Data> found;
    _GPS_Time lastTime{};
    for (std::string line : testsupport::Lines(testsupport::ReadFile(path))) {
        if (line.size() < 7) continue;
        if (line.back() == '\n' && (line.size() < 2 || line[line.size() - 2] != '\r'))
            line.insert(line.size() - 1, "\r");
        _GPS_Data d;
        ClearToZero(d);
        std::uint32_t reason = 0;
        parser.ParseSentence(line.c_str(), static_cast<int>(line.size()), 0, d, reason);
        if (reason != GPS_NMEA_DECODED) continue;
        if ((d.flags & GPS_FLAG_TIME) != 0) lastTime = d.time;
        if (line.compare(3, 3, type) != 0) continue;
        d.time = lastTime;
        found.push_back(d);
    }
    return found;
}

// Every 1 Hz log (its times are whole seconds): in at least 98% of the
// epochs of a second with exactly one RMC that has a speed, the epoch's speed
// is that RMC's (or that of a VTG of the same second, which may follow it).
TEST(CycleCorpus, AnEpochCarriesTheSpeedOfItsOwnSecondsRmc) {
    const std::vector<std::string> logs = testsupport::CorpusLogs();
    if (logs.empty()) GTEST_SKIP() << "no corpus";
    int checkedLogs = 0;
    for (const std::string& path : logs) {
        const std::vector<_GPS_Data> rmcs = Sentences(path, "RMC");
        std::multimap<long, double> vtgSpeeds;
        for (const _GPS_Data& v : Sentences(path, "VTG")) vtgSpeeds.emplace(SecondOf(v.time), v.speed);
        bool wholeSeconds = !rmcs.empty();
        std::map<long, int> perSecond;
        std::map<long, double> speedOf;
        for (const _GPS_Data& r : rmcs) {
            wholeSeconds = wholeSeconds && GPS_TimeMilliseconds(r.time) == 0;
            ++perSecond[SecondOf(r.time)];
            if ((r.flags & GPS_FLAG_SPEED) != 0) speedOf[SecondOf(r.time)] = r.speed;
        }
        const std::vector<_GPS_Data> replayed = Replay(path);
        for (const _GPS_Data& e : replayed) wholeSeconds = wholeSeconds && GPS_TimeMilliseconds(e.time) == 0;
        if (!wholeSeconds) continue;  // a receiver of several epochs a second
        int epochs = 0, own = 0;
        for (const _GPS_Data& e : replayed) {
            const long second = SecondOf(e.time);
            if (perSecond[second] != 1 || speedOf.count(second) == 0) continue;
            ++epochs;
            // A VTG of the same cycle may follow the RMC and round its speed.
            bool same = e.speed == speedOf[second];
            const auto vtgs = vtgSpeeds.equal_range(second);
            for (auto v = vtgs.first; v != vtgs.second; ++v) same = same || e.speed == v->second;
            if (same) ++own;
        }
        if (epochs == 0) continue;
        ++checkedLogs;
        RecordProperty(path.substr(path.rfind('/') + 1), std::to_string(own) + "/" + std::to_string(epochs));
        EXPECT_GE(own * 100, epochs * 98) << path << ": " << own << " of " << epochs << " epochs";
    }
    EXPECT_GE(checkedLogs, 10);
}

// nmea-rtk, a 10 Hz receiver: as many distinct epoch times as gpsdecode has
// distinct TPV times, each within 10 ms of one of them.
TEST(CycleCorpus, TenHertzEpochsKeepTheirTenths) {
    const std::string base = testsupport::CorpusLogPath("nmea-rtk");
    if (base.empty()) GTEST_SKIP() << "no corpus";
    const std::string path = base + ".log";
    std::set<long> gpsd;
    for (const std::string& line : testsupport::Lines(testsupport::ReadFile(base + ".gpsdecode.jsonl"))) {
        const std::string time = testsupport::ParseJson(line).value("time", "");
        if (time.size() < 20) continue;  // "yyyy-mm-ddThh:mm:ss.sssZ"
        const long h = std::stol(time.substr(11, 2)), m = std::stol(time.substr(14, 2));
        const double s = std::stod(time.substr(17, time.size() - 18));
        gpsd.insert(std::lround((static_cast<double>((h * 60 + m) * 60) + s) * 1000.0));
    }
    ASSERT_GT(gpsd.size(), 100u);
    std::set<long> ours;
    for (const _GPS_Data& e : Replay(path)) ours.insert(MillisecondOf(e.time));
    // gpsdecode reports no TPV for the log's very first cycle; every other
    // cycle is an epoch of its own time.
    EXPECT_EQ(ours.size(), gpsd.size() + 1);
    for (long t : gpsd) {
        auto near = ours.lower_bound(t - 10);
        EXPECT_TRUE(near != ours.end() && *near <= t + 10)
            << "no epoch within 10 ms of gpsd's " << t << " ms";
    }
    RecordProperty("distinct_times", static_cast<int>(ours.size()));
}

}  // namespace
