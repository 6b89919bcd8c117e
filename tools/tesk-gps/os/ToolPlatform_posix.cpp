// POSIX side of the tool's platform layer.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "os/Descriptor.h"
#include "os/StopSignals.h"
#include "os/ToolPlatform.h"

namespace teskgps {

namespace {

// The stop signals of the run's LiveWake, caught from its start to its end.
std::optional<StopSignals> g_stops;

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
    int held = fd;
    if (!::isatty(fd)) {
        reason = "not a serial device";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = "in use by another program";
    } else {
        reason = "the port does not support " + settings;
    }
    CloseDescriptor(held);
    return reason;
}

LiveWake::LiveWake() {
    g_stops.emplace(StopSet::kStream, Restart::kNo);
    ready_ = g_stops->Ready(error_);
}

LiveWake::~LiveWake() {
    g_stops.reset();
}

bool LiveWake::Ready(std::string& error) const {
    if (!ready_) error = error_;
    return ready_;
}

void LiveWake::Wake() {
    StopSignals::Wake();
}

int LiveWake::Sleep(std::chrono::steady_clock::duration timeout) {
    return StopSignals::Wait(timeout);
}

void LiveWake::InterruptWrite(std::thread& thread) {
    ::pthread_kill(thread.native_handle(), SIGPIPE);
}

}  // namespace teskgps
