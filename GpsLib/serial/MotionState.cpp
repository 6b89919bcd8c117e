#include "serial/MotionState.h"

#include <cmath>
#include <cstdlib>

namespace {

bool InRange(double longitude, double latitude) {
    return longitude > -180.0 && longitude < 180.0 && latitude > -90.0 && latitude < 90.0;
}

bool UsableHistory(const _GPS_Data& current, const _GPS_Data_Without_Sate& previous,
                   const _GPS_Data_Without_Sate& beforePrevious) {
    return current.valid != 0 && InRange(current.longitude, current.latitude) &&
           InRange(previous.longitude, previous.latitude) &&
           InRange(beforePrevious.longitude, beforePrevious.latitude);
}

// Truncation toward zero; a speed outside the range of int (never a real
// receiver's) saturates instead of being undefined.
long long TruncatedSpeed(double speed) {
    if (!(speed == speed)) return 0;  // NaN
    if (speed >= 1e15) return 1000000000000000LL;
    if (speed <= -1e15) return -1000000000000000LL;
    return static_cast<long long>(speed);
}

double CourseChange(double newer, double older) {
    double d = newer - older;
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

}  // namespace

MOVESTATETYPE ClassifyMoveState(const _GPS_Data& current, const _GPS_Data_Without_Sate& previous,
                                const _GPS_Data_Without_Sate& beforePrevious) {
    const long long s0 = TruncatedSpeed(current.speed);
    const long long s1 = TruncatedSpeed(previous.speed);
    const long long s2 = TruncatedSpeed(beforePrevious.speed);
    if (!UsableHistory(current, previous, beforePrevious)) return MOVESTATE_UNKNOWN;
    if (s0 < 10 && s1 < 10 && s2 < 10) return MOVESTATE_STILL;
    if (std::llabs(s0 - s1) <= 5) return MOVESTATE_STEADY;
    if (std::llabs(s1 - s2) <= 5) return MOVESTATE_STEADY;
    return MOVESTATE_CHANGING;
}

HEADINGSTATETYPE ClassifyHeadingState(const _GPS_Data& current, const _GPS_Data_Without_Sate& previous,
                                      const _GPS_Data_Without_Sate& beforePrevious) {
    const double d1 = CourseChange(current.course, previous.course);
    const double d2 = CourseChange(previous.course, beforePrevious.course);
    if (!UsableHistory(current, previous, beforePrevious)) return HEADINGSTATE_UNKNOWN;
    if (std::fabs(d1) < 5.0 && std::fabs(d2) < 5.0) return HEADINGSTATE_STEADY;
    return HEADINGSTATE_TURNING;
}
