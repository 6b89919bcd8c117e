// The step rule of the filters, and the track filter at every step: at one
// epoch a second FilterRecord is the one-second filter bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/GPSLogDevice.h"
#include "filter/FilterStep.h"
#include "filter/TrackFilter.h"
#include "platform/Geodex.h"
#include "support/TestSupport.h"

namespace {

// One row of a step table: the time and flags of an epoch to feed in, and the result expected for
// it. `restart` is compared for each row, while `step` is skipped when NaN, as for the first epoch
// of a case, which has no predecessor to measure from.
struct Epoch {
    int h, m, s, ms;
    bool timed;
    bool valid;
    double step;  // expected (NaN: not checked)
    bool restart;
};

// Sets the time fields even when the epoch is untimed. Only the cleared GPS_FLAG_TIME then says
// that the zeros are not midnight.
_GPS_Data Record(const Epoch& e) {
    _GPS_Data d;
    d.flags = e.timed ? GPS_FLAG_TIME : 0u;
    d.time.hour = static_cast<std::uint8_t>(e.h);
    d.time.minute = static_cast<std::uint8_t>(e.m);
    d.time.second = static_cast<std::uint8_t>(e.s);
    GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(e.ms));
    d.valid = e.valid ? 1 : 0;
    return d;
}

// A named sequence fed in order to one CFilterStep, so the result expected in a row depends on the
// rows before it and rows cannot be reordered alone.
struct StepCase {
    const char* legend;
    std::vector<Epoch> epochs;
};

// NaN never compares equal, not even to itself, so the loop below has to test for it with
// std::isnan.
const double kAny = std::nan("");

// The table fixes how the rules combine. Four epochs stamped 10:00:00 give 0.5, 1/3 and 0.25 as
// they arrive, and the four of the next second keep 0.25. The gap limit is not one constant: 2.5 s
// after a 1.0 s step goes on and 2.6 s at 10 Hz restarts, yet in a log of 5 s steps only the first
// 5.0 restarts, and a later 30.0 does so again.
TEST(FilterStep, StepFromTheTimesOfConsecutiveEpochs) {
    const StepCase cases[] = {
        {"one a second, whole seconds",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 1, 0, true, true, 1.0, false},
          {10, 0, 2, 0, true, true, 1.0, false}}},
        {"milliseconds: their difference",
         {{10, 0, 0, 900, true, true, kAny, true},
          {10, 0, 1, 0, true, true, 0.1, false},
          {10, 0, 1, 100, true, true, 0.1, false},
          {10, 0, 1, 400, true, true, 0.3, false}}},
        {"whole seconds shared evenly by the epochs of the second before",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 0, 0, true, true, 0.5, false},
          {10, 0, 0, 0, true, true, 1.0 / 3, false},
          {10, 0, 0, 0, true, true, 0.25, false},
          {10, 0, 1, 0, true, true, 0.25, false},
          {10, 0, 1, 0, true, true, 0.25, false},
          {10, 0, 1, 0, true, true, 0.25, false},
          {10, 0, 1, 0, true, true, 0.25, false},
          {10, 0, 2, 0, true, true, 0.25, false}}},
        {"no time on either: one second",
         {{0, 0, 0, 0, false, true, kAny, true}, {0, 0, 0, 0, false, true, 1.0, false}}},
        {"a repeated time: the last good step",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 0, 500, true, true, 0.5, false},
          {10, 0, 0, 500, true, true, 0.5, false}}},
        {"time going back: the last good step",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 1, 0, true, true, 1.0, false},
          {10, 0, 0, 500, true, true, 1.0, false}}},
        {"midnight",
         {{23, 59, 59, 0, true, true, kAny, true},
          {0, 0, 0, 0, true, true, 1.0, false},
          {23, 59, 59, 900, true, true, kAny, true},
          {0, 0, 0, 100, true, true, 0.2, false}}},
        {"a gap restarts, the next second goes on",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 1, 0, true, true, 1.0, false},
          {10, 0, 31, 0, true, true, 30.0, true},
          {10, 0, 32, 0, true, true, 1.0, false}}},
        {"a few missed epochs at 10 Hz are no gap",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 0, 100, true, true, 0.1, false},
          {10, 0, 0, 500, true, true, 0.4, false},
          {10, 0, 3, 100, true, true, 2.6, true}}},
        {"a step of exactly the limit is no gap",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 1, 0, true, true, 1.0, false},
          {10, 0, 3, 500, true, true, 2.5, false}}},
        {"a slow log restarts once",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 5, 0, true, true, 5.0, true},
          {10, 0, 10, 0, true, true, 5.0, false},
          {10, 0, 15, 0, true, true, 5.0, false},
          {10, 0, 45, 0, true, true, 30.0, true}}},
        {"an invalid epoch: the next valid one restarts",
         {{10, 0, 0, 0, true, true, kAny, true},
          {10, 0, 1, 0, true, false, kAny, true},
          {10, 0, 2, 0, true, true, kAny, true},
          {10, 0, 3, 0, true, true, 1.0, false}}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.legend);
        // A new object for each case, so no time or step leaks in from the case before.
        CFilterStep steps;
        for (std::size_t i = 0; i < c.epochs.size(); ++i) {
            SCOPED_TRACE(i);
            const CFilterStep::Result r = steps.Next(Record(c.epochs[i]));
            EXPECT_EQ(r.restart, c.epochs[i].restart);
            if (!std::isnan(c.epochs[i].step)) {
                // Near, not equal, because steps such as 0.1 or 1/3 have no exact double value.
                EXPECT_NEAR(r.seconds, c.epochs[i].step, 1e-9);
            }
        }
    }
    // The whole-second rule at one epoch a second gives exactly 1.0.
    CFilterStep steps;
    steps.Next(Record({12, 0, 0, 0, true, true, 0, true}));
    // Exact on purpose: a step even one bit away from 1.0 could make the replayed values differ
    // from the one-second reference used further down.
    EXPECT_EQ(steps.Next(Record({12, 0, 1, 0, true, true, 0, false})).seconds, 1.0);
}

// The four zeros only hold the places of the scale factors, which the two calls then fill in from
// the record's own position. Call it before the record is overwritten with filtered values, or the
// scales come from the wrong position.
_Filter_Data SampleOf(const _GPS_Data& d) {
    _Filter_Data s{d.longitude, d.latitude, d.speed, d.course, 0, 0, 0, 0, d.valid};
    GetUnitDegree(LonLatOf(d), s.lonDegPerMetre, s.latDegPerMetre);
    GetUnitLength(LonLatOf(d), s.lonMetrePerDeg, s.latMetrePerDeg);
    return s;
}

// Leaves out the milliseconds, which is enough because OneHertz turns away logs whose valid epochs
// have any.
double SecondOfDay(const _GPS_Data& d) {
    return d.time.hour * 3600.0 + d.time.minute * 60.0 + d.time.second;
}

std::vector<_GPS_Data> Replay(const std::string& path, bool filter) {
    GPS::CGPSLogDevice device;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(device.OpenLogFileForRead(name.data()));
    // Opened before the first read, so that the filter sees the log from its first record.
    if (filter) device.OpenFilter();
    std::vector<_GPS_Data> out;
    _GPS_Data d;
    while (device.GetGPSData(d)) out.push_back(d);
    return out;
}

// True when the log's valid epochs all carry whole-second times one second
// apart, or more than 2.5 s (a gap); then the reference below applies.
bool OneHertz(const std::vector<_GPS_Data>& raw) {
    const _GPS_Data* prev = nullptr;
    std::size_t steps = 0;
    for (const _GPS_Data& d : raw) {
        // Skipped without moving `prev`, so the difference spans invalid records: one missing
        // second gives 2.0 and rejects the log, two give 3.0 and count as a gap.
        if (d.valid == 0) continue;
        if ((d.flags & GPS_FLAG_TIME) == 0 || GPS_TimeMilliseconds(d.time) != 0) return false;
        if (prev != nullptr) {
            double dt = SecondOfDay(d) - SecondOfDay(*prev);
            // Past midnight, 23:59:59 to 00:00:00 gives -86399, which becomes 1. A small step back
            // stays negative and rejects the log.
            if (dt < -43200) dt += 86400;
            if (dt != 1.0 && !(dt > 2.5)) return false;
            ++steps;
        }
        prev = &d;
    }
    // Gaps count as steps too. The minimum keeps out logs too short to prove anything.
    return steps >= 10;
}

// The one-second track filter on the unfiltered records, started afresh at
// invalid records and where the time jumps by more than 2.5 s.
std::vector<_GPS_Data> OneSecondReference(std::vector<_GPS_Data> records) {
    CTrackFilter filter;
    const _GPS_Data* prev = nullptr;
    // Holds the last valid record. Only its time is read later, so it does not matter that its
    // position is already filtered.
    _GPS_Data prevCopy;
    for (_GPS_Data& d : records) {
        if (d.valid != 0 && prev != nullptr) {
            double dt = SecondOfDay(d) - SecondOfDay(*prev);
            if (dt < -43200) dt += 86400;
            // Must come before Filter, so that the record after the gap is the first one of the
            // fresh start.
            if (dt > 2.5) filter.Restart();
        }
        _Filter_Data s = SampleOf(d);
        // Called without a step, unlike in the last test. Invalid records pass through here as
        // well, with their valid flag 0, and no Restart is called for them.
        filter.Filter(s);
        d.longitude = s.longitude;
        d.latitude = s.latitude;
        d.speed = s.speed;
        d.course = s.course;
        if (d.valid != 0) {
            prevCopy = d;
            prev = &prevCopy;
        }
    }
    return records;
}

// Compares bytes because == would take 0.0 and -0.0 for equal and a NaN for different from itself.
bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void ExpectBitIdentical(const std::string& path) {
    SCOPED_TRACE(path);
    const std::vector<_GPS_Data> raw = Replay(path, false);
    const std::vector<_GPS_Data> filtered = Replay(path, true);
    const std::vector<_GPS_Data> reference = OneSecondReference(raw);
    ASSERT_EQ(filtered.size(), reference.size());
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        SCOPED_TRACE(i);
        // Stops at the first difference, since the filter carries it into later records. ASSERT
        // leaves only this function, so the caller still goes on to the other logs.
        ASSERT_TRUE(SameBits(filtered[i].longitude, reference[i].longitude));
        ASSERT_TRUE(SameBits(filtered[i].latitude, reference[i].latitude));
        ASSERT_TRUE(SameBits(filtered[i].speed, reference[i].speed));
        ASSERT_TRUE(SameBits(filtered[i].course, reference[i].course));
    }
}

TEST(FilterStep, ReplayAtOneHertzIsTheOneSecondFilterBitForBit) {
    const std::string drive = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";
    // The bundled drive has to qualify, whereas corpus logs that do not are passed over.
    ASSERT_TRUE(OneHertz(Replay(drive, false)));
    ExpectBitIdentical(drive);
    int compared = 0;
    for (const std::string& path : testsupport::CorpusLogs()) {
        if (!OneHertz(Replay(path, false))) continue;
        ExpectBitIdentical(path);
        ++compared;
    }
    // Keeps the test from passing with hardly any corpus log compared.
    EXPECT_GE(compared, 5);
}

TEST(FilterStep, TrackFilterFollowsTheStepItIsGiven) {
    // 36 km/h east sampled every 0.1 s: the filtered speed settles at 36 km/h,
    // not at the 360 km/h a one-second step would read into the samples.
    const double scale = 1.0e-5;
    struct Case {
        double step;
    } cases[] = {{0.1}, {0.5}, {2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        CTrackFilter filter;
        // Declared outside the loop so that the last filtered sample is left for the checks after
        // it.
        _Filter_Data d{};
        for (int i = 0; i < 200; ++i) {
            // 36 km/h is 10 m/s, so at a step of 0.1 s each sample lies 1 m, or 1e-5 degree, east
            // of the one before. The position is computed from `i`, not summed up, so rounding
            // does not build up.
            d = _Filter_Data{
                100.0 + 10.0 * c.step * i * scale, 20.0, 36.0, 90.0, scale, scale, 1 / scale, 1 / scale, 1};
            filter.Filter(d, c.step);
            ASSERT_TRUE(std::isfinite(d.longitude) && std::isfinite(d.speed));
        }
        EXPECT_NEAR(d.speed, 36.0, 0.5);
        // 199 is the last `i`: at 0.1 s the true end is 199 m east, longitude 100.00199, and the
        // filter may be half a metre off.
        EXPECT_NEAR(d.longitude, 100.0 + 10.0 * c.step * 199 * scale, 0.5 * scale);
    }
}

}  // namespace
