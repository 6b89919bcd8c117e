/*
 * Works out when each epoch is due on the steady clock and lets a thread sleep until then, unless
 * another thread stops it. Due times are counted from one anchor, so late deliveries do not add
 * up. PaceStop never clears its flag: a stop made before SleepUntil still counts.
 */
#include "sources/Pacer.h"

namespace teskgps {

void PaceStop::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    changed_.notify_all();
}

bool PaceStop::Stopped() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stopped_;
}

bool PaceStop::SleepUntil(SteadyClock::time_point when) {
    std::unique_lock<std::mutex> guard(lock_);
    return !changed_.wait_until(guard, when, [this] { return stopped_; });
}

SteadyClock::time_point UtcPacer::Due(const _GPS_Data& d, SteadyClock::time_point now) {
    constexpr long kHour = 3600L * 1000L;
    constexpr long kDay = 24 * kHour;
    const long ms =
        ((d.time.hour * 60L + d.time.minute) * 60L + d.time.second) * 1000L + GPS_TimeMilliseconds(d.time);
    if (!started_) {
        Restart(now, ms);
        return now;
    }
    long step = ms - last_;
    // From 23:59:59 to 00:00:00 the step is -86399000 ms; adding a day makes it 1000.
    if (step < 0 && last_ >= 23 * kHour && ms < kHour) step += kDay;  // midnight
    if (step < 0 || step > kHour) {
        Restart(now, ms);
        return now;
    }
    elapsed_ += step;
    last_ = ms;
    return anchor_ + std::chrono::duration_cast<SteadyClock::duration>(
                         std::chrono::duration<double>(static_cast<double>(elapsed_) / 1000.0 / rate_));
}

void UtcPacer::Restart(SteadyClock::time_point now, long milliseconds) {
    started_ = true;
    anchor_ = now;
    elapsed_ = 0;
    last_ = milliseconds;
}

}  // namespace teskgps
