/*
 * Keeps the time of the next reopen attempt after a loss. Lost copies the process-wide waits into
 * the schedule, so a later SetWaits leaves a running loss alone; Failed then lengthens the wait
 * until Restored ends the loss.
 */
#include "serial/SourceReopen.h"

#include <algorithm>
#include <atomic>

#include "platform/Event.h"

namespace {

std::atomic<std::int64_t> g_firstWaitMs{CReopenSchedule::kFirstWaitMs};
std::atomic<std::int64_t> g_longestWaitMs{CReopenSchedule::kLongestWaitMs};

}  // namespace

void CReopenSchedule::SetWaits(std::int64_t firstMs, std::int64_t longestMs) {
    g_firstWaitMs.store(std::max<std::int64_t>(1, firstMs));
    g_longestWaitMs.store(std::max(longestMs, firstMs));
}

void CReopenSchedule::Lost(std::int64_t nowMs) {
    if (lost_) return;
    lost_ = true;
    waitMs_ = g_firstWaitMs.load();
    longestMs_ = g_longestWaitMs.load();
    dueMs_ = nowMs + waitMs_;
}

void CReopenSchedule::Failed(std::int64_t nowMs) {
    // With the default waits: 1000, 2000, 4000, 8000, 16000, then 30000 ms.
    waitMs_ = std::min(waitMs_ * 2, longestMs_);
    dueMs_ = nowMs + waitMs_;
}

void CReopenSchedule::Restored() {
    lost_ = false;
}

void SendSourceEvent(unsigned short id) {
    event::CustomEvent e(id, nullptr);
    event::EventHouse::SendEvent(&e);
}
