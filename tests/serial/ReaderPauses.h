// The readers' pauses as a test sees them: while a ReaderPauses lives, every
// pause of every port reader is recorded and returns at once instead of
// sleeping, so a test waits for the reader to finish a pass (a latch) rather
// than for the clock. One at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "serial/ComReader.h"

namespace serialtest {

class ReaderPauses {
public:
    ReaderPauses() {
        std::lock_guard<std::mutex> guard(Lock());
        Current() = this;
        CComReader::SetPause(&Take);
    }
    ~ReaderPauses() {
        CComReader::SetPause(nullptr);
        std::lock_guard<std::mutex> guard(Lock());
        Current() = nullptr;  // a reader still inside Take finds nothing to record
    }
    ReaderPauses(const ReaderPauses&) = delete;
    ReaderPauses& operator=(const ReaderPauses&) = delete;

    // The pauses taken so far, in milliseconds, in order.
    std::vector<unsigned long> Taken() const {
        std::lock_guard<std::mutex> guard(Lock());
        return taken_;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> guard(Lock());
        return taken_.size();
    }
    // Waits until `count` pauses have been taken; false after `timeoutMs`.
    bool WaitFor(std::size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> guard(Lock());
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return taken_.size() >= count; });
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static ReaderPauses*& Current() {
        static ReaderPauses* current = nullptr;
        return current;
    }
    static void Take(unsigned long milliseconds) {
        std::lock_guard<std::mutex> guard(Lock());
        ReaderPauses* self = Current();
        if (self == nullptr) return;
        self->taken_.push_back(milliseconds);
        self->changed_.notify_all();
    }

    std::vector<unsigned long> taken_;
    std::condition_variable changed_;
};

}  // namespace serialtest
