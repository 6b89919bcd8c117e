// The kinematic filter and the smoother on noisy simulated fixes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filter/KinematicFilter.h"
#include "filter/TrackSmoother.h"
#include "platform/Geodex.h"
#include "support/AllocationCounter.h"

namespace {

// Origin of the flat metre grid. Fix turns metres into degrees and Off turns degrees into metres
// with the scales of this one point, so an offset written by one is read back by the other.
constexpr double kLon = 11.5755;
constexpr double kLat = 48.1372;

// A fix `east`, `north` metres from the origin at `tenths` of a second after
// 08:00, with the receiver's speed (km/h) and course (degrees).
_GPS_Data Fix(double east, double north, int tenths, double speed, double course) {
    double lonDeg = 0, latDeg = 0;
    GetUnitDegree(tagLonLat{kLon, kLat}, lonDeg, latDeg);
    _GPS_Data d;
    d.flags = GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_SPEED | GPS_FLAG_COURSE;
    // Tenths of a second since midnight, split by integer division: tenths = 1234 makes t 289234,
    // which gives 08:02:03 and 400 ms. The hour is not wrapped, so tenths must stay below 576000
    // to end before midnight.
    const int t = 8 * 36000 + tenths;
    d.time.hour = static_cast<std::uint8_t>(t / 36000);
    d.time.minute = static_cast<std::uint8_t>(t / 600 % 60);
    d.time.second = static_cast<std::uint8_t>(t / 10 % 60);
    GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(t % 10 * 100));
    d.longitude = kLon + east * lonDeg;
    d.latitude = kLat + north * latDeg;
    d.speed = speed;
    d.course = course;
    d.hdop = 1.0;
    d.valid = 1;
    return d;
}

// Metres between a record's position and (east, north).
double Off(const _GPS_Data& d, double east, double north) {
    double lonM = 0, latM = 0;
    GetUnitLength(tagLonLat{kLon, kLat}, lonM, latM);
    return std::hypot((d.longitude - kLon) * lonM - east, (d.latitude - kLat) * latM - north);
}

// One simulated drive. Index i means the same moment in the three vectors, and Rms relies on that.
struct Noisy {
    std::vector<_GPS_Data> fixes;
    std::vector<double> east, north;  // the truth
};

// 50 km/h north-east for `seconds`, one fix every `tenths`, 2.5 m of noise per axis.
Noisy Straight(int seconds, int tenths, unsigned seed) {
    // A fixed seed repeats the same drive from run to run with a given standard library.
    std::mt19937 engine(seed);
    std::normal_distribution<double> metres(0.0, 2.5), kmh(0.0, 0.5), degrees(0.0, 2.0);
    Noisy n;
    const double v = 50.0 / 3.6, c = 45.0 * 0.017453292519943295;
    // The end is included: 200 s at one fix every 10 tenths gives 201 fixes.
    for (int t = 0; t <= seconds * 10; t += tenths) {
        const double s = v * t / 10.0;
        n.east.push_back(s * std::sin(c));
        n.north.push_back(s * std::cos(c));
        // The noise goes into the fix alone; the truth stays exactly on the line.
        n.fixes.push_back(Fix(n.east.back() + metres(engine), n.north.back() + metres(engine), t,
                              50.0 + kmh(engine), 45.0 + degrees(engine)));
    }
    return n;
}

// Root mean square of the position errors in metres, over the records from `from` on. `from` must
// be below out.size(), or the mean divides by zero, and out must not be longer than n.
double Rms(const std::vector<_GPS_Data>& out, const Noisy& n, std::size_t from = 0) {
    double sum = 0;
    for (std::size_t i = from; i < out.size(); ++i) sum += std::pow(Off(out[i], n.east[i], n.north[i]), 2);
    return std::sqrt(sum / static_cast<double>(out.size() - from));
}

TEST(KinematicFilter, BeatsTheRawFixesAtEveryRate) {
    const int everyTenths[] = {1, 2, 10, 50};
    for (int tenths : everyTenths) {
        SCOPED_TRACE(tenths);
        const Noisy n = Straight(200, tenths, 7);
        // FilterRecord writes its result over its argument, so it works on a copy and the raw
        // fixes remain for the comparison.
        std::vector<_GPS_Data> out = n.fixes;
        CKinematicFilter filter;
        for (_GPS_Data& d : out) FilterRecord(filter, d);
        // The first record starts the filter and comes out as it went in, so both errors are taken
        // from index 1.
        const double raw = Rms(n.fixes, n, 1);
        const double filtered = Rms(out, n, 1);
        // Closer fixes give the filter more samples to average over the same stretch: the bound is
        // 0.3 of the raw error at 5 and 10 fixes a second, but 0.8 at one a second and at one
        // every 5 s.
        EXPECT_LT(filtered, (tenths < 10 ? 0.3 : 0.8) * raw);
        EXPECT_NEAR(out.back().speed, 50.0, 1.0);
        EXPECT_NEAR(out.back().course, 45.0, 3.0);
        // Ordinary noise of 2.5 m must not trip the gate.
        EXPECT_EQ(filter.RefusedFixes(), 0u);
    }
}

TEST(KinematicFilter, StandingStillHoldsStillWithSpeedZero) {
    std::mt19937 engine(3);
    std::normal_distribution<double> metres(0.0, 2.5), kmh(0.0, 0.5);
    std::uniform_real_distribution<double> anyCourse(0.0, 360.0);
    CKinematicFilter filter;
    double rawSum = 0, sum = 0;
    _GPS_Data d;
    for (int t = 0; t < 60; ++t) {
        // A standing receiver still reports small speeds and a course that points anywhere. fabs
        // keeps the noisy speed from going negative.
        d = Fix(metres(engine), metres(engine), t * 10, std::fabs(kmh(engine)), anyCourse(engine));
        // Has to come before FilterRecord, which replaces the raw position in d.
        rawSum += std::pow(Off(d, 0, 0), 2);
        FilterRecord(filter, d);
        sum += std::pow(Off(d, 0, 0), 2);
        EXPECT_EQ(d.speed, 0.0);
    }
    EXPECT_LT(std::sqrt(sum / 60), 0.5 * std::sqrt(rawSum / 60));
    EXPECT_LT(Off(d, 0, 0), 1.5);  // no drift
}

// A decoded epoch holds the flags of the sentence that closed it (GGA: no
// speed or course flag), its speed and course those of the RMC before it. A
// speed above zero shows the source gives one; a source that never does (GGA
// alone: speed 0 always) is not taken as standing.
TEST(KinematicFilter, SpeedWithoutItsFlagOnceTheSourceHasShownOne) {
    const std::uint32_t ggaFlags = GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_ALTITUDE | GPS_FLAG_STATUS;
    {
        SCOPED_TRACE("RMC and GGA: 20 s at 36 km/h north, then standing");
        CKinematicFilter filter;
        _GPS_Data d;
        for (int t = 0; t < 40; ++t) {
            // 36 km/h is 10 m/s, so at one fix a second the position is 190 m at t = 19 and stays
            // at 200 m from t = 20 on.
            const bool moving = t < 20;
            d = Fix(0, moving ? 10.0 * t : 200.0, t * 10, moving ? 36.0 : 0.0, 0.0);
            d.flags = ggaFlags;
            FilterRecord(filter, d);
            if (t == 19) {
                EXPECT_NEAR(d.speed, 36.0, 1.0);
            }
        }
        EXPECT_EQ(d.speed, 0.0);
        EXPECT_LT(Off(d, 0, 200.0), 2.0);
    }
    {
        SCOPED_TRACE("GGA alone: 20 s at 36 km/h north, speed 0 in every record");
        CKinematicFilter filter;
        _GPS_Data d;
        for (int t = 0; t < 20; ++t) {
            d = Fix(0, 10.0 * t, t * 10, 0.0, 0.0);
            d.flags = ggaFlags;
            FilterRecord(filter, d);
        }
        // With no speed given, this one has to come from the positions, 10 m apart every second,
        // so the tolerance is 10 percent.
        EXPECT_NEAR(d.speed, 36.0, 3.6);
        EXPECT_LT(Off(d, 0, 190.0), 3.0);
    }
}

TEST(KinematicFilter, GateRefusesAJumpAndRestartsWhenTheVehicleIsLost) {
    struct Case {
        const char* legend;
        int jumps;            // fixes in a row 300 m east of the road
        unsigned refused;     // expected count
        bool restartsAtJump;  // the last jump passes through as a fresh start
    } cases[] = {
        {"one outlier", 1, 1, false},
        {"three outliers", 3, 3, false},
        {"the vehicle is elsewhere from then on", 1000, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const Noisy n = Straight(60, 10, 11);
        CKinematicFilter filter;
        for (std::size_t i = 0; i < n.fixes.size(); ++i) {
            _GPS_Data d = n.fixes[i];
            // The jump covers the indices 30 to 29 + jumps. 1000 reaches past the last of the 61
            // fixes, so in that case the vehicle never comes back to the road.
            const bool jump = i >= 30 && i < 30 + static_cast<std::size_t>(c.jumps);
            // The displaced fixes run parallel to the road and carry no noise, so they form a
            // track of their own that a restart can follow.
            if (jump) d = Fix(n.east[i] + 300.0, n.north[i], static_cast<int>(i) * 10, 50.0, 45.0);
            const _GPS_Data given = d;
            FilterRecord(filter, d);
            // After kMaxRefusedInRow refusals the next fix is taken as a new start and passes
            // unchanged. With the expected count of 3 that is fix 33.
            if (c.restartsAtJump && i == 30 + CKinematicFilter::kMaxRefusedInRow) {
                EXPECT_EQ(d.longitude, given.longitude);
                EXPECT_EQ(d.latitude, given.latitude);
            } else if (jump && !c.restartsAtJump) {
                // The output for a refused fix must stay near the road and not follow the input
                // 300 m to the side.
                EXPECT_LT(Off(d, n.east[i], n.north[i]), 5.0);
            }
        }
        EXPECT_EQ(filter.RefusedFixes(), c.refused);
    }
}

TEST(KinematicFilter, StartsAfreshAfterAGapOrAnInvalidFix) {
    struct Case {
        const char* legend;
        bool invalid;  // an invalid record instead of a silent gap
    } cases[] = {{"30 s without records", false}, {"an invalid record", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const Noisy n = Straight(120, 10, 5);
        CKinematicFilter filter;
        for (std::size_t i = 0; i < n.fixes.size(); ++i) {
            // Leaves out the fixes 40 to 69, so the records on either side, 39 and 70, are 31 s
            // apart.
            if (!c.invalid && i >= 40 && i < 70) continue;
            _GPS_Data d = n.fixes[i];
            // The invalid record comes out unchanged and ends the running track, which makes fix
            // 41 the first of a new one.
            if (c.invalid && i == 40) {
                d.valid = 0;
                const _GPS_Data given = d;
                FilterRecord(filter, d);
                EXPECT_EQ(d.longitude, given.longitude);
                continue;
            }
            const _GPS_Data given = d;
            FilterRecord(filter, d);
            if (i == (c.invalid ? 41u : 70u)) {
                EXPECT_TRUE(filter.LastStep().restarted);
                EXPECT_EQ(d.longitude, given.longitude);
                EXPECT_EQ(d.latitude, given.latitude);
            } else if (i > 0) {
                // Fix 0 is left out because it starts the filter as well; past it, the fix after
                // the break is the one place where a restart is due.
                EXPECT_FALSE(filter.LastStep().restarted);
            }
        }
    }
}

TEST(KinematicFilter, StepAllocatesNothing) {
    const Noisy n = Straight(30, 1, 2);
    CKinematicFilter filter;
    std::vector<_GPS_Data> out = n.fixes;
    // Created after the drive and its copy, so that their allocations are not counted. The loop
    // includes the first record, so starting the filter may not allocate either.
    testsupport::AllocationCounter counter;
    for (_GPS_Data& d : out) FilterRecord(filter, d);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(TrackSmoother, BeatsTheForwardFilterOnANoisyStraightLine) {
    const int everyTenths[] = {1, 10};
    for (int tenths : everyTenths) {
        SCOPED_TRACE(tenths);
        const Noisy n = Straight(300, tenths, 9);
        std::vector<_GPS_Data> forward = n.fixes;
        CKinematicFilter filter;
        for (_GPS_Data& d : forward) FilterRecord(filter, d);
        std::vector<_GPS_Data> smoothed = n.fixes;
        CTrackSmoother smoother;
        // The smoother gets the whole track at once and writes over it, so a position can draw on
        // later fixes as well as earlier ones.
        ASSERT_TRUE(smoother.Smooth(smoothed.data(), smoothed.size()));
        EXPECT_LT(Rms(smoothed, n), 0.8 * Rms(forward, n));
        EXPECT_LT(Rms(smoothed, n), 0.35 * Rms(n.fixes, n));
        // The first fix, which the forward filter passes through, is smoothed too.
        EXPECT_LT(Off(smoothed[0], n.east[0], n.north[0]), Off(n.fixes[0], n.east[0], n.north[0]) + 0.5);
    }
}

TEST(TrackSmoother, SmoothsEachStretchAndLeavesInvalidRecords) {
    const Noisy n = Straight(120, 10, 4);
    std::vector<_GPS_Data> records = n.fixes;
    // Splits the track into the stretches 0 to 59 and 61 to 120.
    records[60].valid = 0;
    const _GPS_Data invalid = records[60];
    CTrackSmoother smoother;
    ASSERT_TRUE(smoother.Smooth(records.data(), records.size()));
    EXPECT_EQ(records[60].longitude, invalid.longitude);
    EXPECT_EQ(records[60].latitude, invalid.latitude);
    // The two records next to the break are the ends of their stretches, with neighbours on one
    // side only.
    for (std::size_t i : {std::size_t{59}, std::size_t{61}}) {
        SCOPED_TRACE(i);
        EXPECT_LT(Off(records[i], n.east[i], n.north[i]), 3.0);
        EXPECT_NEAR(records[i].speed, 50.0, 1.0);
    }
    // data() of an empty vector may be null; zero records must still count as success.
    std::vector<_GPS_Data> none;
    EXPECT_TRUE(smoother.Smooth(none.data(), 0));
}

}  // namespace
