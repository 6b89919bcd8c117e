// The spool of standard input on POSIX systems: a temporary file in $TMPDIR
// or /tmp that the stop signals remove.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "io/Errors.h"
#include "io/OutputFile.h"
#include "io/StdinSpool.h"
#include "io/TemporaryFiles.h"
#include "os/Descriptor.h"

namespace teskgps {
namespace {

// Writes all of `size` bytes; false with errno set when a write fails.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

StdinSpool::~StdinSpool() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    ReleaseTemporary(slot_);
}

bool StdinSpool::Spool(std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    int fd = MakeTemporary(folder, "tesk-gps-stdin.", path_, slot_);
    if (fd < 0) {
        error = "cannot spool standard input to '" + folder + "': " + SystemReason(errno);
        return false;
    }
    char buffer[Output::kBufferBytes];
    bool ok = true;
    int reason = 0;
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read standard input: " + SystemReason(errno);
            CloseDescriptor(fd);
            return false;
        }
        if (!WriteAll(fd, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            reason = errno;
            break;
        }
    }
    if (!CloseDescriptor(fd) && ok) {
        ok = false;
        reason = errno;
    }
    if (!ok) error = "cannot spool standard input to '" + path_ + "': " + SystemReason(reason);
    return ok;
}

}  // namespace teskgps
