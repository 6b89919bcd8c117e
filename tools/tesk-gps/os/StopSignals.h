// SIGINT, SIGTERM and SIGHUP as a request to stop, for the commands that run
// until stopped and must clean up first (a virtual receiver removes its link).
#pragma once

#include <chrono>

namespace teskgps {

class StopSignals {
public:
    // Catches the three signals from now on (one object at a time).
    StopSignals();
    // Restores what they did before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True once one of them came.
    static bool Requested();
    // Sleeps until `when`, or less when one of them comes (noticed within
    // a tenth of a second); false when stopped.
    static bool SleepUntil(std::chrono::steady_clock::time_point when);
};

}  // namespace teskgps
