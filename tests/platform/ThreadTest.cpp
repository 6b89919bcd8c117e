/*
 * Exercises the thread, lock, condition and semaphore classes through what a second thread can
 * observe. Conditions are tested as remembering a signal until a wait takes it, and as giving up
 * their lock only while waiting. Whether a lock is free is asked with tryLock() from another
 * thread, which is joined before its answer is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/KavoThread.h"

namespace {

using KavoThread::Condition;
using KavoThread::FastMutex;
using KavoThread::Mutex;
using KavoThread::ScopedLock;
using KavoThread::Semaphore;

// Mirrors the reader's stop handshake: the worker loops until asked to stop,
// then takes the lock and signals; the stopper holds the lock from before the
// stop request until wait() gives it up.
class StoppableWorker : public KavoThread::Runnable {
public:
    void run() override {
        while (!stopRequested.load()) {
            ++passes;
            std::this_thread::yield();
        }
        // Blocks until Stop() is inside wait(), because Stop() took the lock before it set
        // stopRequested. The signal therefore cannot come before finished is set or while Stop()
        // is still on its way to the wait.
        stopLock.lock();
        finished = true;  // written under the lock, read by Stop after wait
        stopped.signal();
        stopLock.unlock();
    }

    // Call it once per started worker: run() signals a single time, so a second call, or one
    // without a running thread, would wait forever.
    bool Stop() {
        ScopedLock guard(stopLock);
        stopRequested.store(true);
        stopped.wait();
        return finished;
    }

    std::atomic<bool> stopRequested{false};
    std::atomic<long> passes{0};
    bool finished = false;
    FastMutex stopLock;
    // Declared after stopLock, since members are initialised in declaration order and the
    // condition is built on that lock.
    Condition stopped{stopLock};
};

TEST(Thread, KeepsRunningAfterTheThreadObjectIsDestroyed) {
    for (int round = 0; round < 50; ++round) {
        StoppableWorker worker;
        {
            // Only the Thread object ends with this block. The worker must outlive the running
            // thread, so Stop() comes before the round ends.
            KavoThread::Thread thread(&worker);
            ASSERT_TRUE(thread.started());
        }
        while (worker.passes.load() == 0) std::this_thread::yield();
        EXPECT_TRUE(worker.Stop()) << "round " << round;
    }
}

TEST(Thread, NullRunnableStartsNothing) {
    KavoThread::Thread thread(nullptr);
    EXPECT_FALSE(thread.started());
}

TEST(Condition, SignalBeforeWaitIsNotLost) {
    FastMutex lock;
    Condition condition(lock);
    lock.lock();
    condition.signal();
    condition.wait();  // would block forever if the early signal were dropped
    lock.unlock();
    SUCCEED();
}

TEST(Condition, EachSignalReleasesOneWaitOnly) {
    Mutex lock;
    Condition condition(lock);
    ScopedLock guard(lock);
    condition.signal();
    // The first wait uses up the kept signal, so the second finds none and has to time out.
    EXPECT_TRUE(condition.waitFor(0));
    EXPECT_FALSE(condition.waitFor(1)) << "a wait returned without a signal of its own";
}

TEST(Condition, WaitGivesTheLockUpAndHoldsItAgainOnReturn) {
    FastMutex lock;
    Condition condition(lock);
    std::atomic<bool> otherHadLock{false};
    lock.lock();
    std::thread other([&]() {
        lock.lock();  // only possible while the main thread waits
        otherHadLock = true;
        condition.signal();
        lock.unlock();
    });
    condition.wait();
    EXPECT_TRUE(otherHadLock.load());
    std::atomic<bool> freeDuringHold{true};
    std::thread probe([&]() {
        // Asked from a third thread, since the main thread is the one that should hold the lock.
        freeDuringHold = lock.tryLock();
        if (freeDuringHold) lock.unlock();
    });
    probe.join();
    EXPECT_FALSE(freeDuringHold.load()) << "wait returned without holding the lock";
    lock.unlock();
    other.join();
}

TEST(Mutex, IsRecursiveOnTheHoldingThreadAndExcludesOthers) {
    Mutex mutex;
    mutex.lock();
    ASSERT_TRUE(mutex.tryLock());  // second level on the same thread
    mutex.unlock();
    // Starts as true so that the check below fails unless the other thread really ran and was
    // refused.
    bool otherGotIt = true;
    std::thread([&]() {
        otherGotIt = mutex.tryLock();
        if (otherGotIt) mutex.unlock();
    }).join();
    EXPECT_FALSE(otherGotIt) << "one unlock of two released the mutex";
    mutex.unlock();
    std::thread([&]() {
        otherGotIt = mutex.tryLock();
        if (otherGotIt) mutex.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(Mutex, LocksSerialiseUpdatesFromTwoThreads) {
    Mutex mutex;
    FastMutex fast;
    // Plain longs on purpose: without working locks, increments would be lost and the totals fall
    // short of 2 * 10000.
    long a = 0;
    long b = 0;
    auto work = [&]() {
        for (int i = 0; i < 10000; ++i) {
            {
                ScopedLock guard(mutex);
                ++a;
            }
            fast.lock();
            ++b;
            fast.unlock();
        }
    };
    std::thread t1(work);
    std::thread t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(a, 20000);
    EXPECT_EQ(b, 20000);
}

TEST(ScopedLock, ReleasesOnScopeExitOnEarlyUnlockAndOnException) {
    FastMutex lock;
    // Tries the lock on a separate thread, so the answer does not depend on how the lock treats
    // its own holder. A successful try is undone before the join.
    auto isFree = [&lock]() {
        bool free = false;
        std::thread([&]() {
            free = lock.tryLock();
            if (free) lock.unlock();
        }).join();
        return free;
    };
    {
        ScopedLock guard(lock);
        EXPECT_FALSE(isFree());
        guard.unlock();
        EXPECT_TRUE(isFree());
    }  // no second unlock here
    EXPECT_TRUE(isFree());
    try {
        ScopedLock guard(lock);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(isFree());
}

TEST(Semaphore, DefaultIsBinaryAndStartsFree) {
    Semaphore s;
    EXPECT_TRUE(s.tryWait());
    EXPECT_FALSE(s.tryWait());
    EXPECT_TRUE(s.post());
    EXPECT_FALSE(s.post()) << "count went past its maximum of 1";
}

TEST(Semaphore, InitialCountIsClampedToTheMaximum) {
    struct Case {
        int initial;
        unsigned int maximum;
        int available;  // successful tryWait calls from the start
    };
    // An initial 5 with maximum 2 yields 2 units and -3 yields none; a maximum of 0 counts as 1,
    // so {1, 0} still yields one.
    const Case cases[] = {{0, 2, 0}, {2, 2, 2}, {5, 2, 2}, {-3, 2, 0}, {1, 0, 1}};
    for (const Case& c : cases) {
        Semaphore s(c.initial, c.maximum);
        int taken = 0;
        while (s.tryWait()) ++taken;
        EXPECT_EQ(taken, c.available) << "Semaphore(" << c.initial << ", " << c.maximum << ")";
    }
}

TEST(Semaphore, WaitBlocksUntilAnotherThreadPosts) {
    Semaphore s(0, 1);
    std::atomic<bool> through{false};
    std::thread waiter([&]() {
        s.wait();
        through = true;
    });
    // Holds whether or not the waiter has reached wait() yet: the count is 0 and nothing has been
    // posted.
    EXPECT_FALSE(through.load());
    EXPECT_TRUE(s.post());
    waiter.join();
    EXPECT_TRUE(through.load());
}

}  // namespace
