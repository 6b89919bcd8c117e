// A set of subscribers to be notified by their owner, guarded by a lock.
//
// Subscribers are kept in ascending order of their addresses, each at most
// once, and are not owned. The lock is held only while the set is changed or
// copied, never while a subscriber is called, so a subscriber may change the
// set from inside its own notification (the change applies from the next
// notification on).
//
// Each object owns a lock of its own, copies included: a copy takes the
// source's subscribers, never its lock, so no lock is shared or deleted twice.
#pragma once

#include <new>
#include <set>

#include "platform/KavoThread.h"

namespace KavoThread {

template <class L, class M>
class Observable {
public:
    Observable();
    // Takes `other`'s subscribers, with a lock of its own.
    Observable(const Observable& other);
    // Takes `other`'s subscribers; keeps its own lock.
    Observable& operator=(const Observable& other);
    virtual ~Observable();

    // Adds `listener` (a subscriber already present stays once; null is
    // ignored).
    virtual void subscribe(L* listener);
    // Removes `listener` when present.
    virtual void unsubscribe(L* listener);

protected:
    // Copies the subscribers into `out` under the lock; false (out empty) when
    // the copy could not be made.
    bool copySubscribers(std::set<L*>& out) const;

    M* listenerLock;
    bool ownsLock;
    std::set<L*> listeners;
};

// The members are defined outside the class, so they are not inline: an
// explicit instantiation then compiles them into the library that exports it.

template <class L, class M>
Observable<L, M>::Observable() : listenerLock(new (std::nothrow) M()), ownsLock(true) {}

template <class L, class M>
Observable<L, M>::Observable(const Observable& other) : listenerLock(new (std::nothrow) M()), ownsLock(true) {
    other.copySubscribers(listeners);
}

template <class L, class M>
Observable<L, M>& Observable<L, M>::operator=(const Observable& other) {
    if (this != &other) {
        // One lock at a time: copy under the source's, swap in under ours.
        std::set<L*> copy;
        if (other.copySubscribers(copy) && listenerLock != nullptr) {
            ScopedLock guard(*listenerLock);
            listeners.swap(copy);
        }
    }
    return *this;
}

template <class L, class M>
Observable<L, M>::~Observable() {
    if (ownsLock && listenerLock != nullptr) delete listenerLock;
    listenerLock = nullptr;
}

template <class L, class M>
void Observable<L, M>::subscribe(L* listener) {
    if (listener == nullptr || listenerLock == nullptr) return;
    ScopedLock guard(*listenerLock);
    try {
        listeners.insert(listener);
    } catch (const std::bad_alloc&) {
        // The set is unchanged; the subscriber is not added.
    }
}

template <class L, class M>
void Observable<L, M>::unsubscribe(L* listener) {
    if (listenerLock == nullptr) return;
    ScopedLock guard(*listenerLock);
    listeners.erase(listener);
}

template <class L, class M>
bool Observable<L, M>::copySubscribers(std::set<L*>& out) const {
    out.clear();
    if (listenerLock == nullptr) return false;
    ScopedLock guard(*listenerLock);
    try {
        out = listeners;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace KavoThread
