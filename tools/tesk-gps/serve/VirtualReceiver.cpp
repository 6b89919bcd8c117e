#include "serve/VirtualReceiver.h"

#include <chrono>

#include "os/StopSignals.h"

namespace teskgps {

bool VirtualReceiver::WaitUntilRead() const {
    using Clock = std::chrono::steady_clock;
    // The line passes a write on a moment after it: wait at least that,
    // then until the reader has taken everything, 2 s at most.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    if (!StopSignals::SleepUntil(Clock::now() + std::chrono::milliseconds(100))) return false;
    while (!Taken() && Clock::now() < end) {
        if (!StopSignals::SleepUntil(Clock::now() + std::chrono::milliseconds(20))) return false;
    }
    return true;
}

}  // namespace teskgps
