// Motion and heading classes of three epochs, newest first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "EventRecorder.h"
#include "records/GpsEvents.h"
#include "serial/GPSCOMDeviceImpl.h"
#include "serial/MotionState.h"
#include "support/TestSupport.h"

namespace {

struct Epoch {
    double speed, course;
    double longitude = 8.5, latitude = 47.4;
};

struct MotionCase {
    const char* legend;
    bool currentValid;
    Epoch e0, e1, e2;  // current, previous, beforePrevious
    MOVESTATETYPE move;
    HEADINGSTATETYPE heading;
};

// clang-format off
const MotionCase kCases[] = {
    {"current not valid", false, {50, 10}, {50, 10}, {50, 10}, MOVESTATE_UNKNOWN, HEADINGSTATE_UNKNOWN},
    {"9.9, 9.5, 0 truncate below 10", true, {9.9, 0}, {9.5, 0}, {0, 0}, MOVESTATE_STILL, HEADINGSTATE_STEADY},
    {"10, 9, 9 moves, change 1", true, {10, 0}, {9, 0}, {9, 0}, MOVESTATE_STEADY, HEADINGSTATE_STEADY},
    {"30, 20, 10 accelerating", true, {30, 0}, {20, 0}, {10, 0}, MOVESTATE_CHANGING, HEADINGSTATE_STEADY},
    {"10, 20, 30 braking", true, {10, 0}, {20, 0}, {30, 0}, MOVESTATE_CHANGING, HEADINGSTATE_STEADY},
    {"30, 20, 17 second change 3", true, {30, 0}, {20, 0}, {17, 0}, MOVESTATE_STEADY, HEADINGSTATE_STEADY},
    {"16, 10, 4 changes of exactly 6", true, {16, 0}, {10, 0}, {4, 0}, MOVESTATE_CHANGING, HEADINGSTATE_STEADY},
    {"15, 10, 4 first change 5", true, {15, 0}, {10, 0}, {4, 0}, MOVESTATE_STEADY, HEADINGSTATE_STEADY},
    {"15.9, 10.0, 4.0 truncated to 15", true, {15.9, 0}, {10, 0}, {4, 0}, MOVESTATE_STEADY, HEADINGSTATE_STEADY},
    {"courses 359, 2, 4 across north", true, {50, 359}, {50, 2}, {50, 4}, MOVESTATE_STEADY, HEADINGSTATE_STEADY},
    {"courses 2, 359, 355 across north", true, {50, 2}, {50, 359}, {50, 355}, MOVESTATE_STEADY,
     HEADINGSTATE_STEADY},
    {"courses 10, 5, 0: exactly 5 turns", true, {50, 10}, {50, 5}, {50, 0}, MOVESTATE_STEADY,
     HEADINGSTATE_TURNING},
    {"courses 0, 0, 6: older change turns", true, {50, 0}, {50, 0}, {50, 6}, MOVESTATE_STEADY,
     HEADINGSTATE_TURNING},
    {"courses 90, 270, 90: half turns", true, {50, 90}, {50, 270}, {50, 90}, MOVESTATE_STEADY,
     HEADINGSTATE_TURNING},
    {"fresh history: zero records take part", true, {40, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, MOVESTATE_STEADY,
     HEADINGSTATE_STEADY},
    {"previous holds the no-position marker", true, {50, 0}, {50, 0, 180.0, 90.0}, {50, 0}, MOVESTATE_UNKNOWN,
     HEADINGSTATE_UNKNOWN},
    {"before-previous at latitude -90", true, {50, 0}, {50, 0}, {50, 0, 0.0, -90.0}, MOVESTATE_UNKNOWN,
     HEADINGSTATE_UNKNOWN},
    {"current at longitude -180", true, {50, 0, -180.0, 0.0}, {50, 0}, {50, 0}, MOVESTATE_UNKNOWN,
     HEADINGSTATE_UNKNOWN},
};
// clang-format on

TEST(MotionState, ClassifiesSpeedAndCourseOfTheLastThreeEpochs) {
    for (const MotionCase& c : kCases) {
        SCOPED_TRACE(c.legend);
        _GPS_Data current;
        ClearToZero(current);
        current.valid = c.currentValid ? 1 : 0;
        current.speed = c.e0.speed;
        current.course = c.e0.course;
        current.longitude = c.e0.longitude;
        current.latitude = c.e0.latitude;
        _GPS_Data_Without_Sate older[2];
        const Epoch* source[2] = {&c.e1, &c.e2};
        for (int i = 0; i < 2; ++i) {
            ClearToZero(older[i]);
            older[i].valid = 0;  // only the current record's flag counts
            older[i].speed = source[i]->speed;
            older[i].course = source[i]->course;
            older[i].longitude = source[i]->longitude;
            older[i].latitude = source[i]->latitude;
        }
        EXPECT_EQ(ClassifyMoveState(current, older[0], older[1]), c.move);
        EXPECT_EQ(ClassifyHeadingState(current, older[0], older[1]), c.heading);
    }
}

_GPS_Time TimeOf(int hour, int minute, int second, int ms) {
    _GPS_Time t = {};
    t.hour = static_cast<std::uint8_t>(hour);
    t.minute = static_cast<std::uint8_t>(minute);
    t.second = static_cast<std::uint8_t>(second);
    t.reserved[0] = static_cast<std::uint8_t>(ms & 0xFF);
    t.reserved[1] = static_cast<std::uint8_t>(ms >> 8);
    return t;
}

TEST(MotionHistory, ElapsedTimeOnTheClockOfADay) {
    struct Case {
        const char* legend;
        _GPS_Time newer, older;
        long ms;
    };
    const Case cases[] = {
        {"whole seconds", TimeOf(12, 0, 1, 0), TimeOf(12, 0, 0, 0), 1000},
        {"milliseconds", TimeOf(12, 0, 1, 300), TimeOf(12, 0, 0, 400), 900},
        {"across midnight", TimeOf(0, 0, 0, 100), TimeOf(23, 59, 59, 900), 200},
        {"the same time", TimeOf(8, 14, 5, 0), TimeOf(8, 14, 5, 0), 0},
        {"back by a second: nearly a day", TimeOf(8, 14, 4, 0), TimeOf(8, 14, 5, 0), 86399000},
        {"a millisecond count above 999 is none", TimeOf(12, 0, 1, 1000), TimeOf(12, 0, 0, 0), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(CMotionHistory::ElapsedMs(c.newer, c.older), c.ms);
    }
}

// A simulated drive: positions, speeds and courses along a path with a known
// profile, `rate` epochs a second, each stamped with its time.
struct Phase {
    const char* name;
    double seconds;
    double acceleration;  // km/h per second
    double turn;          // degrees per second
};

// clang-format off
const Phase kDrive[] = {
    {"standing", 8, 0, 0},
    {"accelerating", 12, 7.5, 0},   // 0 to 90 km/h
    {"cruising", 15, 0, 0},
    {"turning", 10, 0, 9},          // a quarter turn at 90 km/h
    {"cruising again", 10, 0, 0},
    {"braking", 10, -9, 0},         // 90 to 0 km/h
    {"stopped", 8, 0, 0},
};
// clang-format on

struct DriveEpoch {
    _GPS_Data record;
    int phase;
};

std::vector<DriveEpoch> Drive(int rate) {
    std::vector<DriveEpoch> epochs;
    double speed = 0.0, course = 30.0, longitude = 8.5, latitude = 47.4;
    long ms = 12L * 3600 * 1000;  // noon
    const int stepMs = 1000 / rate;
    for (int p = 0; p < static_cast<int>(sizeof kDrive / sizeof kDrive[0]); ++p) {
        const Phase& phase = kDrive[p];
        const int steps = static_cast<int>(phase.seconds * rate);
        for (int i = 0; i < steps; ++i) {
            DriveEpoch e;
            ClearToZero(e.record);
            e.phase = p;
            e.record.valid = 1;
            e.record.longitude = longitude;
            e.record.latitude = latitude;
            e.record.speed = speed;
            e.record.course = course;
            e.record.time = TimeOf(static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                                   static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
            epochs.push_back(e);
            // On to the next epoch.
            const double dt = stepMs / 1000.0;
            const double metres = speed / 3.6 * dt;
            const double radians = course * 3.14159265358979323846 / 180.0;
            latitude += metres * std::cos(radians) / 111320.0;
            longitude +=
                metres * std::sin(radians) / (111320.0 * std::cos(latitude * 3.14159265358979323846 / 180.0));
            speed = std::max(0.0, speed + phase.acceleration * dt);
            course = std::fmod(course + phase.turn * dt + 360.0, 360.0);
            ms += stepMs;
        }
    }
    return epochs;
}

struct Shares {
    std::map<int, double> move, heading;  // percent of the phase's epochs in each class
};

// Runs the epochs through an engine; per phase, the share of each class.
std::vector<Shares> Classify(const std::vector<DriveEpoch>& epochs,
                             std::vector<_GPS_Data>* movedAt = nullptr) {
    const std::size_t phases = sizeof kDrive / sizeof kDrive[0];
    std::vector<Shares> shares(phases);
    std::vector<int> counts(phases, 0);
    CGPSCOMDeviceImpl engine;
    std::size_t moves = 0;
    serialtest::EventRecorder events([&](unsigned short id) { moves += id == GPS_EVENT_MOVED; });
    for (const DriveEpoch& e : epochs) {
        _GPS_Data w = e.record;
        const std::size_t before = moves;
        engine.ProcessEpoch(w);
        if (movedAt != nullptr && moves != before) movedAt->push_back(e.record);
        shares[e.phase].move[engine.GetVehicleCurrMoveState()] += 1;
        shares[e.phase].heading[engine.GetVehicleCurrHeadingState()] += 1;
        ++counts[e.phase];
    }
    for (std::size_t p = 0; p < phases; ++p) {
        for (auto& kv : shares[p].move) kv.second *= 100.0 / counts[p];
        for (auto& kv : shares[p].heading) kv.second *= 100.0 / counts[p];
    }
    return shares;
}

void ExpectWithin10Points(const std::map<int, double>& fast, const std::map<int, double>& slow) {
    std::map<int, double> all = fast;
    for (const auto& kv : slow) all[kv.first] += 0.0;
    for (const auto& kv : all) {
        const double a = fast.count(kv.first) ? fast.at(kv.first) : 0.0;
        const double b = slow.count(kv.first) ? slow.at(kv.first) : 0.0;
        EXPECT_NEAR(a, b, 10.0) << "class " << kv.first;
    }
}

// The same drive at 10 Hz and at 1 Hz (every tenth epoch): in every phase of
// it the motion and heading classes come in the same shares, within 10
// percentage points. Compared epoch by epoch, a 10 Hz receiver would see
// speed changes of 0.75 km/h and course changes of 0.9 degree, never
// "changing" nor "turning".
TEST(MotionHistory, TenEpochsASecondGetTheClassesOfOne) {
    const std::vector<DriveEpoch> fast = Drive(10);
    std::vector<DriveEpoch> slow;
    for (std::size_t i = 0; i < fast.size(); i += 10) slow.push_back(fast[i]);
    const std::vector<Shares> fastShares = Classify(fast);
    std::vector<Shares> slowShares = Classify(slow);
    for (std::size_t p = 0; p < fastShares.size(); ++p) {
        SCOPED_TRACE(kDrive[p].name);
        ExpectWithin10Points(fastShares[p].move, slowShares[p].move);
        ExpectWithin10Points(fastShares[p].heading, slowShares[p].heading);
    }
    // The drive shows every class, so the comparison means something.
    EXPECT_GE(slowShares[1].move[MOVESTATE_CHANGING], 50.0);
    EXPECT_GE(slowShares[5].move[MOVESTATE_CHANGING], 50.0);
    EXPECT_GE(slowShares[2].move[MOVESTATE_STEADY], 80.0);
    EXPECT_GE(slowShares[6].move[MOVESTATE_STILL], 50.0);
    EXPECT_GE(slowShares[3].heading[HEADINGSTATE_TURNING], 80.0);
    EXPECT_GE(slowShares[4].heading[HEADINGSTATE_STEADY], 50.0);
}

// At 10 Hz a move is announced once the position is 5e-5 degree from where
// the last one was announced: at 90 km/h every few epochs, never while
// standing, and each time farther than the threshold from the last.
TEST(MotionHistory, MovedMeasuresFromTheLastMove) {
    std::vector<_GPS_Data> moved;
    Classify(Drive(10), &moved);
    ASSERT_GE(moved.size(), 2u);
    // The first move is from 0/0; then one every 5e-5 degree or so of the
    // path: its length over the threshold, within a quarter.
    double path = 0.0;
    for (std::size_t i = 1; i < moved.size(); ++i) {
        const double dx = std::fabs(moved[i].longitude - moved[i - 1].longitude);
        const double dy = std::fabs(moved[i].latitude - moved[i - 1].latitude);
        EXPECT_TRUE(dx > 5e-5 || dy > 5e-5) << "move " << i;
        EXPECT_LT(std::max(dx, dy), 5e-5 + 2.6e-4 / 10)
            << "move " << i;  // one epoch at 90 km/h further at most
        path += std::max(dx, dy);
    }
    EXPECT_GT(static_cast<double>(moved.size() - 1), path / 5e-5 * 0.75);
}

// The history is a fixed ring: closing an epoch and classifying it at 10 Hz
// allocates nothing, also once the ring has wrapped.
TEST(MotionHistory, AnEpochAllocatesNothing) {
    const std::vector<DriveEpoch> drive = Drive(10);
    ASSERT_GT(drive.size(), 2 * CMotionHistory::kEpochs);
    CGPSCOMDeviceImpl engine;
    int sum = 0;
    {
        // The event bus sets itself up at its first event.
        _GPS_Data w = drive.front().record;
        engine.ProcessEpoch(w);
    }
    testsupport::AllocationCounter counter;
    for (const DriveEpoch& e : drive) {
        _GPS_Data w = e.record;
        engine.ProcessEpoch(w);
        sum += static_cast<int>(engine.GetVehicleCurrMoveState()) +
               static_cast<int>(engine.GetVehicleCurrHeadingState());
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_GT(sum, 0);
}

}  // namespace
