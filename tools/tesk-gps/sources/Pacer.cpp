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

SteadyClock::time_point UtcPacer::Due(const _GPS_Data& d) {
    const long seconds = d.time.hour * 3600L + d.time.minute * 60L + d.time.second;
    const auto now = SteadyClock::now();
    if (!started_) {
        Restart(now, seconds);
        return now;
    }
    long step = seconds - last_;
    if (step < 0 && last_ >= 23 * 3600L && seconds < 3600L) step += 86400L;  // midnight
    if (step < 0 || step > 3600L) {
        Restart(now, seconds);
        return now;
    }
    elapsed_ += step;
    last_ = seconds;
    return anchor_ + std::chrono::duration_cast<SteadyClock::duration>(
                         std::chrono::duration<double>(static_cast<double>(elapsed_) / rate_));
}

void UtcPacer::Restart(SteadyClock::time_point now, long seconds) {
    started_ = true;
    anchor_ = now;
    elapsed_ = 0;
    last_ = seconds;
}

}  // namespace teskgps
