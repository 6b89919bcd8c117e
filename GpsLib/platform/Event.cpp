#include "platform/Event.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace event {

Event::Event(unsigned short id) : id_(id) {}
Event::~Event() = default;

CustomEvent::CustomEvent(unsigned short id, void* param) : Event(id), param_(param) {}
CustomEvent::~CustomEvent() = default;

EventHandler::~EventHandler() = default;

namespace {

// One registration. A slot is reused only when it is inactive and no call
// through it is in progress, so an index stays valid while a call runs.
struct Slot {
    EventHandler* handler;
    std::uint64_t serial;  // unique per registration, grows with time
    bool active;
    unsigned int busy;  // calls of this registration now running
};

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;  // a call through some slot has returned
    std::vector<Slot> slots;
    std::uint64_t nextSerial = 1;
};

// Never destroyed: a detached reader thread may still send while static
// objects are being torn down at exit.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

// The calls in progress on this thread, innermost first (a handler may send
// events itself). Lets RemoveHandler tell its own call from other threads'.
struct Delivery {
    std::size_t slot;
    std::uint64_t serial;
    const Delivery* outer;
};
thread_local const Delivery* t_innermost = nullptr;

unsigned int CallsOnThisThread(std::size_t slot, std::uint64_t serial) {
    unsigned int n = 0;
    for (const Delivery* d = t_innermost; d != nullptr; d = d->outer) {
        if (d->slot == slot && d->serial == serial) ++n;
    }
    return n;
}

// Marks one call through a slot as running and undoes that when the call
// ends, also when a handler throws.
class CallScope {
public:
    CallScope(Registry& r, std::unique_lock<std::mutex>& lock, std::size_t slot)
        : registry_(r), lock_(lock), delivery_{slot, r.slots[slot].serial, t_innermost} {
        ++registry_.slots[slot].busy;
        t_innermost = &delivery_;
        lock_.unlock();
    }
    ~CallScope() {
        lock_.lock();
        t_innermost = delivery_.outer;
        Slot& s = registry_.slots[delivery_.slot];
        if (--s.busy == 0) registry_.idle.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Registry& registry_;
    std::unique_lock<std::mutex>& lock_;
    Delivery delivery_;
};

}  // namespace

void EventHouse::SendEvent(Event* e) {
    if (e == nullptr) return;
    Registry& r = TheRegistry();
    std::unique_lock<std::mutex> lock(r.mutex);
    const std::uint64_t addedBefore = r.nextSerial;
    // The vector may grow while a handler runs, so it is indexed afresh each pass.
    for (std::size_t i = 0; i < r.slots.size(); ++i) {
        const Slot& s = r.slots[i];
        if (!s.active || s.serial >= addedBefore) continue;
        EventHandler* handler = s.handler;
        CallScope call(r, lock, i);
        handler->onEvent(*e);
    }
}

bool EventHouse::AddHandler(EventHandler* handler) {
    if (handler == nullptr) return false;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Slot* free = nullptr;
    for (Slot& s : r.slots) {
        if (s.active && s.handler == handler) return false;
        if (free == nullptr && !s.active && s.busy == 0) free = &s;
    }
    const Slot fresh{handler, r.nextSerial, true, 0};
    if (free != nullptr) {
        *free = fresh;
    } else {
        try {
            r.slots.push_back(fresh);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    ++r.nextSerial;
    return true;
}

bool EventHouse::RemoveHandler(EventHandler* handler) {
    if (handler == nullptr) return false;
    Registry& r = TheRegistry();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (std::size_t i = 0; i < r.slots.size(); ++i) {
        Slot& s = r.slots[i];
        if (!s.active || s.handler != handler) continue;
        s.active = false;
        const std::uint64_t serial = s.serial;
        const unsigned int own = CallsOnThisThread(i, serial);
        // The slot cannot be reused while busy, so slots[i] is still this
        // registration after every wake-up.
        r.idle.wait(lock, [&r, i, own]() { return r.slots[i].busy == own; });
        return true;
    }
    return false;
}

}  // namespace event
