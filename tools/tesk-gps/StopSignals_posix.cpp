/*
 * Records SIGINT, SIGTERM or SIGHUP in a flag that callers poll or sleep against, and restores the
 * earlier handlers on destruction. Flag and saved handlers are shared by the process, so only one
 * StopSignals may exist at a time.
 */
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

#include "StopSignals.h"

namespace teskgps {
namespace {

volatile std::sig_atomic_t g_requested = 0;
struct sigaction g_previous[3];
const int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnStop(int) {
    g_requested = 1;
}

}  // namespace

StopSignals::StopSignals() {
    // Cleared before the handlers go in, so a signal arriving during construction is not lost.
    g_requested = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

bool StopSignals::Requested() {
    return g_requested != 0;
}

bool StopSignals::SleepUntil(std::chrono::steady_clock::time_point when) {
    // Sleeping in slices of at most 100 ms bounds how long a stop request goes unnoticed.
    const auto step = std::chrono::milliseconds(100);
    while (g_requested == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= when) return true;
        std::this_thread::sleep_until(std::min(when, now + step));
    }
    return false;
}

}  // namespace teskgps
