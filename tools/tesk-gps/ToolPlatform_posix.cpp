// POSIX side of the tool's platform layer.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "ToolPlatform.h"

namespace teskgps {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
// One saved pair per process: a second StopRequests alive at the same time would save OnStopSignal
// as the previous handling.
struct sigaction g_oldInt, g_oldTerm;

extern "C" void OnStopSignal(int) {
    g_stopSignal = 1;
}

}  // namespace

void UseBinaryStandardStreams() {}

StandardInputName::StandardInputName() = default;
StandardInputName::~StandardInputName() = default;

bool StandardInputName::Open(std::string&) {
    name_ = "/dev/stdin";
    return true;
}

std::string LiveDeviceName(const std::string& device) {
    return device;
}

std::string OpenFailure(const std::string& name, const std::string& settings) {
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a modem's carrier.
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
        // Reached by elimination: the device opens, is a terminal and is not locked, which leaves
        // the settings.
        reason = "the port does not support " + settings;
    }
    ::close(fd);
    return reason;
}

StopRequests::StopRequests() {
    // Cleared before the handlers go in, so a signal arriving right after sigaction is not wiped
    // out.
    g_stopSignal = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;  // a write interrupted by the stop signal goes on
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

StopRequests::~StopRequests() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
}

bool StopRequests::requested() const {
    return g_stopSignal != 0;
}

bool StopRequests::StartThreads(const std::function<bool()>& start) {
    sigset_t stopSignals, previousMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the creator's mask, so blocking has to come before start() runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    const bool result = start();
    // Restores the caller's mask instead of unblocking both signals, so one blocked earlier stays
    // blocked; a stop that arrived meanwhile is pending and is delivered now if unblocked.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return result;
}

}  // namespace teskgps
