#include "serial/SourceReopen.h"

#include <algorithm>

#include "platform/Event.h"

void CReopenSchedule::Lost(std::int64_t nowMs) {
    if (lost_) return;
    lost_ = true;
    waitMs_ = kFirstWaitMs;
    dueMs_ = nowMs + waitMs_;
}

void CReopenSchedule::Failed(std::int64_t nowMs) {
    waitMs_ = std::min(waitMs_ * 2, kLongestWaitMs);
    dueMs_ = nowMs + waitMs_;
}

void CReopenSchedule::Restored() {
    lost_ = false;
    waitMs_ = kFirstWaitMs;
}

void SendSourceEvent(unsigned short id) {
    event::CustomEvent e(id, nullptr);
    event::EventHouse::SendEvent(&e);
}
