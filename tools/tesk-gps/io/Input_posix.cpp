// InputDescriptor on POSIX systems: the input opened once and named by
// /dev/fd/N (Input_win32.cpp is the Windows side).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/Errors.h"
#include "io/Input.h"
#include "os/Descriptor.h"

namespace teskgps {

InputDescriptor::~InputDescriptor() {
    // fd_ holds only a descriptor opened by Open; for standard input it stays -1, so descriptor 0
    // is not closed here.
    CloseDescriptor(fd_);
}

bool InputDescriptor::Open(const std::string& path, std::string& error) {
    const bool standard = path.empty() || path == "-";
    const std::string shown = standard ? "standard input" : "'" + path + "'";
    int fd = 0;
    if (!standard) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + shown + ": " + SystemReason(errno);
            return false;
        }
        // Stored before the checks below, so the destructor also closes an input they refuse.
        fd_ = fd;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + shown + ": " + SystemReason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read " + shown + ": " + SystemReason(EISDIR);
        return false;
    }
    struct stat null;
    // Device numbers are compared, so /dev/null is recognised under another path too. If stat
    // fails, `null` is not read.
    const bool isNull = ::stat("/dev/null", &null) == 0 && null.st_rdev == st.st_rdev;
    if (S_ISCHR(st.st_mode) && !::isatty(fd) && !isNull) {
        error =
            "cannot read " + shown + ": a device that is not a log (a receiver is read by 'tesk-gps live')";
        return false;
    }
    // The path names the open descriptor, so it is good only while this object lives: the
    // destructor closes the descriptor.
    path_ = standard ? "/dev/stdin" : "/dev/fd/" + std::to_string(fd);
    return true;
}

}  // namespace teskgps
