// POSIX side of the tool's platform layer.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "os/ToolPlatform.h"

namespace teskgps {

namespace {

// The main thread sleeps in poll() on the read end of a pipe; a stop signal's
// handler writes the signal's number, Wake writes 0.
int g_wake[2] = {-1, -1};

void WakeWith(unsigned char why) {
    if (g_wake[1] < 0) return;
    // Non-blocking: a full pipe already holds a reason to wake.
    const ssize_t n = ::write(g_wake[1], &why, 1);
    static_cast<void>(n);
}

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    WakeWith(static_cast<unsigned char>(signal));
    errno = saved;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction g_previous[kStopSignalCount];

}  // namespace

void UseBinaryStandardStreams() {}

std::string LiveDeviceName(const std::string& device) {
    return device;
}

std::string OpenFailure(const std::string& name, const std::string& settings) {
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A tty held for exclusive use refuses further opens with EBUSY.
        return errno == EBUSY ? std::string("in use by another program") : std::string(std::strerror(errno));
    }
    std::string reason;
    if (!::isatty(fd)) {
        reason = "not a serial device";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = "in use by another program";
    } else {
        reason = "the port does not support " + settings;
    }
    ::close(fd);
    return reason;
}

LiveWake::LiveWake() {
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        g_wake[0] = g_wake[1] = -1;
        return;
    }
    ready_ = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignalCount; ++i) ::sigaction(kStopSignals[i], &action, &g_previous[i]);
}

LiveWake::~LiveWake() {
    if (!ready_) return;
    for (std::size_t i = 0; i < kStopSignalCount; ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
}

bool LiveWake::Ready(std::string& error) const {
    if (!ready_) error = error_;
    return ready_;
}

void LiveWake::Wake() {
    WakeWith(0);
}

int LiveWake::Sleep(std::chrono::steady_clock::duration timeout) {
    int ms = -1;
    if (timeout.count() >= 0) {
        const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() + 1;
        ms = static_cast<int>(std::min<long long>(whole, 3600 * 1000));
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

bool LiveWake::StartThreads(const std::function<bool()>& start) {
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    const bool result = start();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

void LiveWake::InterruptWrite(std::thread& thread) {
    ::pthread_kill(thread.native_handle(), SIGPIPE);
}

}  // namespace teskgps
