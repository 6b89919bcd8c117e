/*
 * Dates an undated epoch from the last known stamp it returned, so epochs must be passed in stream
 * order.
 */
#include "output/EpochClock.h"

namespace teskgps {

UtcStamp EpochClock::Stamp(const _GPS_Data& d) {
    UtcStamp t = StampOf(d);
    if (t.known) {
        last_ = t;
        return t;
    }
    if (!last_.known || (d.flags & GPS_FLAG_TIME) == 0) return t;
    const long was = last_.hour * 3600L + last_.minute * 60L + last_.second;
    const long now = d.time.hour * 3600L + d.time.minute * 60L + d.time.second;
    std::int64_t day = UnixSecondsOf(last_) - was;
    // From 86399 to 1 adds a day; an equal time keeps it.
    if (now < was) day += 86400;  // past midnight
    last_ = StampAt(day + now, 0.0);
    last_.millisecond = GPS_TimeMilliseconds(d.time);
    return last_;
}

}  // namespace teskgps
