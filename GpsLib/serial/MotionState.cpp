/*
 * Sorts speed into still, steady or changing and course into steady or turning, and picks the past
 * epochs to compare. Push stores the epoch just replaced in a ring and works out two ages, which
 * Reference and BeforeReference turn into records for the two classifiers. The classifiers keep no
 * state and read only their arguments. Ages count back from the newest slot, so each Push must
 * choose both again.
 */
#include "serial/MotionState.h"

#include <cmath>
#include <cstdlib>

namespace {

// A NaN coordinate fails these comparisons too, so it counts as out of range.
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
    // Capping both ends at 1e15 keeps the difference of two speeds within 2e15, so the
    // subtractions in ClassifyMoveState cannot overflow.
    if (speed >= 1e15) return 1000000000000000LL;
    if (speed <= -1e15) return -1000000000000000LL;
    return static_cast<long long>(speed);
}

double CourseChange(double newer, double older) {
    double d = newer - older;
    // From 355 to 5 degrees the raw difference is -350, which becomes a turn of 10.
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
    // One small change is enough: 50, 40, 38 km/h is steady through its older step of 2.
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

namespace {

constexpr long kDayMs = 86400L * 1000L;

long MsOfDay(const _GPS_Time& t) {
    long ms = static_cast<long>(t.reserved[0]) | (static_cast<long>(t.reserved[1]) << 8);
    if (ms > 999) ms = 0;  // no millisecond count: whole seconds
    return ((static_cast<long>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + ms;
}

}  // namespace

CMotionHistory::CMotionHistory() {
    ClearToZero(ring_[0]);
}

long CMotionHistory::ElapsedMs(const _GPS_Time& newer, const _GPS_Time& older) {
    // From 23:59:59.500 to 00:00:00.500 the difference is -86399000, and adding a day gives 1000.
    const long d = (MsOfDay(newer) - MsOfDay(older)) % kDayMs;
    return d < 0 ? d + kDayMs : d;
}

unsigned CMotionHistory::SecondBefore(const _GPS_Time& time, unsigned from) const {
    for (unsigned age = from; age < count_; ++age) {
        if (ElapsedMs(time, ring_[Slot(age)].time) >= 1000) return age;
    }
    // When `from` lies past the oldest epoch, the oldest is used again, so the age stays within
    // the ring's filled part.
    return from < count_ ? from : count_ - 1;
}

void CMotionHistory::Push(const _GPS_Data& older, const _GPS_Data& current) {
    newest_ = (newest_ + 1) % kEpochs;
    CopyWithoutSate(older, ring_[newest_]);
    if (count_ < kEpochs) ++count_;
    // At a regular 10 Hz, age 0 is 100 ms old, so the reference is age 9 and the search from 10
    // ends at 19.
    reference_ = SecondBefore(current.time, 0);
    beforeReference_ = SecondBefore(ring_[Slot(reference_)].time, reference_ + 1);
}
