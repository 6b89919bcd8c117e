// The stop signals on POSIX systems: sigaction, a pipe the handler writes,
// pthread_sigmask around the start of threads.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <thread>

#include "os/Descriptor.h"
#include "os/StopSignals.h"

namespace teskgps {
namespace {

// The list; each set takes the signals up to its column's last "stop".
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The signal that came, 0 for none. Atomic, not only volatile: the handler
// may run on several threads at once (live's writing thread takes the
// signals too); lock-free, so the handler may use it.
std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler needs a lock-free atomic");
// The pipe of the one StopSignals object: the handler writes the signal's
// number, Wake writes 0. Set before the handlers are, cleared after.
int g_wake[2] = {-1, -1};

void WakeWith(unsigned char why) {
    if (g_wake[1] < 0) return;
    // Non-blocking: a full pipe already holds a reason to wake.
    const ssize_t n = ::write(g_wake[1], &why, 1);
    static_cast<void>(n);
}

extern "C" void OnStop(int signal) {
    const int saved = errno;
    g_requested.store(signal, std::memory_order_relaxed);
    WakeWith(static_cast<unsigned char>(signal));
    errno = saved;
}

}  // namespace

SignalList StopSignalsOf(StopSet set) {
    SignalList list = {{}, set == StopSet::kServer ? 2 : set == StopSet::kCommand ? 3 : 4};
    std::copy(std::begin(kStopSignals), std::end(kStopSignals), list.signals);
    return list;
}

void WithStopsBlocked(const std::function<void()>& run) {
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    run();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// ---- handlers ------------------------------------------------------------------

bool SignalHandlers::Holds(int signal) const {
    return std::any_of(held_, held_ + count_, [signal](const Held& h) { return h.signal == signal; });
}

void SignalHandlers::Put(int signal, void (*handler)(int), int flags) {
    if (count_ == static_cast<int>(sizeof held_ / sizeof held_[0])) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    Held& held = held_[count_];
    if (::sigaction(signal, &action, &held.previous) != 0) return;
    held.signal = signal;
    ++count_;
}

void SignalHandlers::Catch(StopSet set, void (*handler)(int), Restart restart, Take take) {
    for (const int signal : StopSignalsOf(set)) {
        if (Holds(signal)) continue;
        if (take == Take::kIfDefault) {
            struct sigaction current;
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        }
        Put(signal, handler, restart == Restart::kYes ? SA_RESTART : 0);
    }
}

void SignalHandlers::Ignore(int signal) {
    if (!Holds(signal)) Put(signal, SIG_IGN, 0);
}

void SignalHandlers::Restore() {
    for (int i = count_ - 1; i >= 0; --i) ::sigaction(held_[i].signal, &held_[i].previous, nullptr);
    count_ = 0;
}

// ---- the request to stop ---------------------------------------------------------

StopSignals::StopSignals(StopSet set, Restart restart) {
    g_requested.store(0);
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        g_wake[0] = g_wake[1] = -1;
    }
    handlers_.Catch(set, OnStop, restart, SignalHandlers::Take::kAlways);
    if (set == StopSet::kServer) handlers_.Ignore(SIGPIPE);
}

StopSignals::~StopSignals() {
    handlers_.Restore();
    CloseDescriptor(g_wake[0]);
    CloseDescriptor(g_wake[1]);
}

bool StopSignals::Ready(std::string& error) const {
    if (!error_.empty()) error = error_;
    return error_.empty();
}

bool StopSignals::Requested() {
    return g_requested.load() != 0;
}

bool StopSignals::SleepUntil(std::chrono::steady_clock::time_point when) {
    const auto step = std::chrono::milliseconds(100);
    while (g_requested.load() == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= when) return true;
        std::this_thread::sleep_until(std::min(when, now + step));
    }
    return false;
}

int StopSignals::Descriptor() {
    return g_wake[0];
}

void StopSignals::Wake() {
    WakeWith(0);
}

int StopSignals::Wait(std::chrono::steady_clock::duration timeout) {
    int ms = -1;
    if (timeout.count() >= 0) {
        const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() + 1;
        ms = static_cast<int>(std::min<long long>(whole, 3600LL * 1000));
    }
    struct pollfd wake = {g_wake[0], POLLIN, 0};
    if (::poll(&wake, 1, ms) <= 0) return 0;
    unsigned char why[64];
    const ssize_t n = ::read(g_wake[0], why, sizeof why);
    int signal = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (why[i] != 0) signal = why[i];
    }
    return signal;
}

}  // namespace teskgps
