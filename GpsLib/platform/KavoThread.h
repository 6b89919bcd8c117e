// Threads and locks used by the serial receiver and the log writer.
//
// A small layer over the C++ standard library with the shape the rest of the
// library codes against: a Runnable run by a detached Thread, lockable
// objects with virtual lock/unlock, a Condition bound to one lock, a counting
// Semaphore and a scoped guard. Nothing here throws or prints.
//
// Recursion: Mutex is recursive, FastMutex is not. An application's event
// handler runs on the reader thread while the epoch lock (a Mutex) is held and
// may call the device's queries; should a query take a Mutex the thread already
// holds, a recursive Mutex lets it through instead of deadlocking the receiver.
// FastMutex only carries the stop handshake, whose Condition::wait must give
// the lock up completely, so it stays a plain non-recursive lock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "records/GpsExport.h"

namespace KavoThread {

// The body of a thread.
class TESK_GPS_API Runnable {
public:
    virtual ~Runnable();
    virtual void run() = 0;
};

// Starts a new thread that calls r->run(). The thread is detached: destroying
// the Thread object neither stops nor waits for it, so it runs until run()
// returns, and `r` must stay alive until then. A null `r`, or a system that
// cannot create another thread, starts nothing (started() is then false).
class TESK_GPS_API Thread {
public:
    explicit Thread(Runnable* r);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when the constructor started a thread.
    bool started() const { return started_; }

    // Suspends the calling thread for at least `milliseconds` ms.
    static void sleep(unsigned long milliseconds);

private:
    bool started_;
};

// Something that can be locked. Virtual slots in this order: destructor, lock,
// tryLock, unlock.
class TESK_GPS_API Lockable {
public:
    virtual ~Lockable();
    // Blocks until the calling thread holds the lock.
    virtual void lock() = 0;
    // Takes the lock when it is free; true when the calling thread now holds it.
    virtual bool tryLock() = 0;
    // Releases the lock; must be called by the thread that holds it.
    virtual void unlock() = 0;
};

// Recursive mutual exclusion: the holding thread may lock it again and must
// unlock it as often as it locked it.
class TESK_GPS_API Mutex : public Lockable {
public:
    Mutex();
    ~Mutex() override;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() override;
    bool tryLock() override;
    void unlock() override;

private:
    std::recursive_mutex mutex_;
};

// Non-recursive mutual exclusion: locking it twice on one thread deadlocks.
class TESK_GPS_API FastMutex : public Lockable {
public:
    FastMutex();
    ~FastMutex() override;
    FastMutex(const FastMutex&) = delete;
    FastMutex& operator=(const FastMutex&) = delete;
    void lock() override;
    bool tryLock() override;
    void unlock() override;

private:
    std::mutex mutex_;
};

// A wake-up signal bound to one lock for its whole life.
//
// Every signal() releases exactly one wait(), the one in progress or, when no
// thread is waiting, the next one: a signal is never lost, and a wait never
// returns without a signal (spurious wake-ups of the underlying condition
// variable are absorbed). wait() and signal() are called with the bound lock
// held; wait() gives the lock up while it waits and holds it again when it
// returns. With a recursive Mutex the caller must hold it exactly once, or the
// lock stays taken while waiting.
class TESK_GPS_API Condition {
public:
    explicit Condition(Lockable& l);
    virtual ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // As wait(), but gives up after `milliseconds` ms: true when a signal was
    // taken, false on time-out (the lock is held again either way).
    virtual bool waitFor(unsigned long milliseconds);
    // Waits for a signal (see above).
    virtual void wait();
    // Releases one waiter, now or at its next wait.
    virtual void signal();

private:
    Lockable& lock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned long pending_;  // signals not yet taken by a wait
};

// Counting semaphore with a maximum count.
class TESK_GPS_API Semaphore {
public:
    // A binary semaphore that starts free: Semaphore(1, 1).
    Semaphore();
    // `initial` is clamped to 0 ... `maximum`; a `maximum` of 0 is taken as 1.
    Semaphore(int initial, unsigned int maximum);
    virtual ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Blocks until the count is positive, then decrements it.
    virtual void wait();
    // Decrements a positive count; false (and no change) when it is 0.
    virtual bool tryWait();
    // Increments the count and wakes one waiter; false (and no change) when the
    // count is already at its maximum.
    virtual bool post();

private:
    std::mutex mutex_;
    std::condition_variable available_;
    unsigned int count_;
    unsigned int maximum_;
};

// Holds a lock for the guard's scope: lock() on construction, unlock() on
// destruction, also when the scope is left by an exception.
class ScopedLock {
public:
    explicit ScopedLock(Lockable& l) : lock_(l), held_(true) { lock_.lock(); }
    ~ScopedLock() {
        if (held_) lock_.unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    // Releases the lock before the end of the scope.
    void unlock() {
        if (held_) {
            held_ = false;
            lock_.unlock();
        }
    }

private:
    Lockable& lock_;
    bool held_;
};

}  // namespace KavoThread
