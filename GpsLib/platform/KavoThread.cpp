#include "platform/KavoThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace KavoThread {

Runnable::~Runnable() = default;

Thread::Thread(Runnable* r) : started_(false) {
    if (r == nullptr) return;
    try {
        std::thread worker([r]() { r->run(); });
        worker.detach();
        started_ = true;
    } catch (const std::exception&) {
        // No thread could be created (system_error, or bad_alloc for its
        // start-up state); started() reports it.
    }
}

Thread::~Thread() = default;

void Thread::sleep(unsigned long milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Lockable::~Lockable() = default;

Mutex::Mutex() = default;
Mutex::~Mutex() = default;
void Mutex::lock() {
    mutex_.lock();
}
bool Mutex::tryLock() {
    return mutex_.try_lock();
}
void Mutex::unlock() {
    mutex_.unlock();
}

FastMutex::FastMutex() = default;
FastMutex::~FastMutex() = default;
void FastMutex::lock() {
    mutex_.lock();
}
bool FastMutex::tryLock() {
    return mutex_.try_lock();
}
void FastMutex::unlock() {
    mutex_.unlock();
}

Condition::Condition(Lockable& l) : lock_(l), pending_(0) {}

Condition::~Condition() = default;

// The inner mutex is taken before the bound lock is released, and a signaller
// holds the bound lock while it takes the inner mutex, so no signal can slip
// in between; the bound lock is taken again only after the inner mutex has
// been released, so the two are never waited for in opposite orders.
void Condition::wait() {
    std::unique_lock<std::mutex> inner(mutex_);
    lock_.unlock();
    wake_.wait(inner, [this]() { return pending_ > 0; });
    --pending_;
    inner.unlock();
    lock_.lock();
}

bool Condition::waitFor(unsigned long milliseconds) {
    std::unique_lock<std::mutex> inner(mutex_);
    lock_.unlock();
    const bool signalled =
        wake_.wait_for(inner, std::chrono::milliseconds(milliseconds), [this]() { return pending_ > 0; });
    if (signalled) --pending_;
    inner.unlock();
    lock_.lock();
    return signalled;
}

// Notifies with the inner mutex held, so a waiter that wakes and destroys the
// Condition cannot do so before this call has stopped touching it.
void Condition::signal() {
    std::lock_guard<std::mutex> inner(mutex_);
    ++pending_;
    wake_.notify_one();
}

Semaphore::Semaphore() : Semaphore(1, 1) {}

Semaphore::Semaphore(int initial, unsigned int maximum) : count_(0), maximum_(maximum == 0 ? 1u : maximum) {
    if (initial > 0) count_ = std::min(static_cast<unsigned int>(initial), maximum_);
}

Semaphore::~Semaphore() = default;

void Semaphore::wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    available_.wait(guard, [this]() { return count_ > 0; });
    --count_;
}

bool Semaphore::tryWait() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ == 0) return false;
    --count_;
    return true;
}

bool Semaphore::post() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
    available_.notify_one();
    return true;
}

}  // namespace KavoThread
