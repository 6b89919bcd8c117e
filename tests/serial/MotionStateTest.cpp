// Motion and heading classes of three epochs, newest first.
#include <gtest/gtest.h>

#include "serial/MotionState.h"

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

}  // namespace
