// The stop signals on Windows: the C runtime's SIGINT (Ctrl-C) and SIGTERM,
// caught with signal(); the sets and the restart of interrupted calls are
// POSIX matters.
#include <algorithm>
#include <csignal>
#include <thread>

#include "os/StopSignals.h"

namespace teskgps {
namespace {

volatile std::sig_atomic_t g_requested = 0;

const int kSignals[] = {SIGINT, SIGTERM};
constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
void (*g_previous[kCount])(int);

extern "C" void OnStop(int) {
    g_requested = 1;
}

}  // namespace

void WithStopsBlocked(const std::function<void()>& run) {
    run();
}

StopSignals::StopSignals(StopSet, Restart) {
    g_requested = 0;
    for (std::size_t i = 0; i < kCount; ++i) g_previous[i] = std::signal(kSignals[i], OnStop);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kCount; ++i) {
        if (g_previous[i] != SIG_ERR) std::signal(kSignals[i], g_previous[i]);
    }
}

bool StopSignals::Ready(std::string&) const {
    return true;
}

bool StopSignals::Requested() {
    return g_requested != 0;
}

bool StopSignals::SleepUntil(std::chrono::steady_clock::time_point when) {
    const auto step = std::chrono::milliseconds(100);
    while (g_requested == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= when) return true;
        std::this_thread::sleep_until(std::min(when, now + step));
    }
    return false;
}

}  // namespace teskgps
