// When a receiver's byte source that went away is tried again, and how the
// application learns of it.
//
// A backend whose source can come back (a network peer that closed, a USB
// receiver unplugged and plugged in again) keeps one schedule. The first
// attempt to reopen is due 1 s after the loss; after each failed attempt the
// wait doubles, up to 30 s; a success starts the next loss at 1 s again. All
// times are milliseconds of one monotonic clock chosen by the backend, so the
// schedule itself never reads a clock and a test can step it.
#pragma once

#include <cstdint>

class CReopenSchedule {
public:
    static constexpr std::int64_t kFirstWaitMs = 1000;
    static constexpr std::int64_t kLongestWaitMs = 30000;

    // The source went away at `nowMs`; the first attempt is due kFirstWaitMs
    // later. Ignored while the source is already lost.
    void Lost(std::int64_t nowMs);
    // The attempt made at `nowMs` failed: the next one is due after twice the
    // last wait, at most kLongestWaitMs.
    void Failed(std::int64_t nowMs);
    // The source is back; the next loss starts again at kFirstWaitMs.
    void Restored();

    // Replaces the two waits of every schedule in the process (both in
    // milliseconds, first > 0, longest >= first), so that a test need not
    // wait for the clock; SetWaits(kFirstWaitMs, kLongestWaitMs) restores
    // them. Takes effect at the next loss.
    static void SetWaits(std::int64_t firstMs, std::int64_t longestMs);

    bool IsLost() const { return lost_; }
    // True when the source is lost and its next attempt is due at `nowMs`.
    bool IsDue(std::int64_t nowMs) const { return lost_ && nowMs >= dueMs_; }
    // When the next attempt is due (meaningful while lost).
    std::int64_t DueMs() const { return dueMs_; }
    // The wait that led to DueMs.
    std::int64_t WaitMs() const { return waitMs_; }

private:
    bool lost_ = false;
    std::int64_t waitMs_ = kFirstWaitMs;
    std::int64_t longestMs_ = kLongestWaitMs;
    std::int64_t dueMs_ = 0;
};

// Sends GPS_EVENT_SOURCE_LOST or GPS_EVENT_SOURCE_BACK (records/GpsEvents.h)
// on the event bus, with a null parameter, on the calling thread (a port's
// Read runs on the reader thread).
void SendSourceEvent(unsigned short id);
