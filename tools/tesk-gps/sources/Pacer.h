// Real-time pacing for the commands that deliver epochs at the pace a
// receiver would (replay --realtime, simulate --realtime, serve).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "records/GpsData.h"

namespace teskgps {

using SteadyClock = std::chrono::steady_clock;

// A stop that one thread asks of another (the end of a serve run asks its
// source to stop pacing), noticed at once by a sleeping thread. Not a
// signal: the stop signals are os/StopSignals.h.
class PaceStop {
public:
    void Stop();
    bool Stopped() const;
    // Sleeps until `when`; false (at once) when Stop was or is called.
    bool SleepUntil(SteadyClock::time_point when);

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

// When each epoch of a log is due, from its UTC time of day with its
// milliseconds: a receiver at 10 Hz gives epochs 0.1 s apart. The first
// epoch is due at once; each later one is due as long after the first as its
// time says, divided by `rate` (2: twice as fast). Epochs with the same time
// are due together: a log of whole seconds (the classic settings, which keep
// no fraction) hands out the epochs of one second at once, as it always did.
// Time going backwards (other than across midnight) or jumping ahead by more
// than an hour restarts the schedule at that epoch instead of waiting.
class UtcPacer {
public:
    explicit UtcPacer(double rate = 1.0) : rate_(rate) {}
    SteadyClock::time_point Due(const _GPS_Data& d) { return Due(d, SteadyClock::now()); }
    // The same with the time it is now given (for a schedule without a
    // wall clock).
    SteadyClock::time_point Due(const _GPS_Data& d, SteadyClock::time_point now);

private:
    void Restart(SteadyClock::time_point now, long milliseconds);

    double rate_;
    bool started_ = false;
    SteadyClock::time_point anchor_;
    long long elapsed_ = 0;  // milliseconds of UTC since the anchor
    long last_ = 0;          // milliseconds of the day of the last epoch
};

}  // namespace teskgps
