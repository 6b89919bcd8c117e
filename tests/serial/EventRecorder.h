// Records the identifiers of the events sent on the bus while it is alive,
// and optionally runs a hook for each (on the sending thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Event.h"

namespace serialtest {

class EventRecorder : public event::EventHandler {
public:
    using Hook = std::function<void(unsigned short id)>;

    explicit EventRecorder(Hook hook = Hook()) : hook_(std::move(hook)) {
        event::EventHouse::AddHandler(this);
    }
    ~EventRecorder() override { event::EventHouse::RemoveHandler(this); }

    void onEvent(const event::Event& e) override {
        if (hook_) hook_(e.getId());
        std::lock_guard<std::mutex> guard(lock_);
        ids_.push_back(e.getId());
        changed_.notify_all();
    }

    std::vector<unsigned short> ids() const {
        std::lock_guard<std::mutex> guard(lock_);
        return ids_;
    }

    std::size_t count(unsigned short id) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::size_t n = 0;
        for (unsigned short x : ids_) n += x == id;
        return n;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        ids_.clear();
    }

    // Waits until `n` events `id` have been recorded; false on time-out.
    bool WaitFor(unsigned short id, std::size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            std::size_t seen = 0;
            for (unsigned short x : ids_) seen += x == id;
            return seen >= n;
        });
    }

private:
    Hook hook_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<unsigned short> ids_;
};

}  // namespace serialtest
