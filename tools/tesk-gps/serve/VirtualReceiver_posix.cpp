#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "serve/VirtualReceiver.h"

namespace teskgps {
namespace {

void CloseQuietly(int& fd) {
    if (fd >= 0) {
        while (::close(fd) != 0 && errno == EINTR) {
        }
        fd = -1;
    }
}

std::string ReadLink(const std::string& path) {
    std::vector<char> target(4096);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

VirtualReceiver::~VirtualReceiver() {
    if (!link_.empty() && ReadLink(link_) == slave_) ::unlink(link_.c_str());
    CloseQuietly(slaveHold_);
    CloseQuietly(master_);
}

bool VirtualReceiver::Open(const std::string& link, std::string& error) {
    if (link.empty()) {
        error = "--pty needs the path of the link to make";
        return false;
    }
    struct stat st;
    bool replace = false;
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = "'" + link + "' exists and is not a symbolic link; not replacing it";
            return false;
        }
        struct stat target;
        if (::stat(link.c_str(), &target) == 0) {
            error =
                "'" + link + "' links to '" + ReadLink(link) + "', which exists (another virtual receiver?)";
            return false;
        }
        replace = true;  // a link left by a run that was killed
    } else if (errno != ENOENT) {
        error = "cannot use '" + link + "': " + std::strerror(errno);
        return false;
    }

    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        CloseQuietly(master_);
        return false;
    }
    char name[256] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        CloseQuietly(master_);
        return false;
    }
    slave_ = name;
    slaveHold_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio;
    if (slaveHold_ < 0 || ::tcgetattr(slaveHold_, &tio) != 0) {
        error = "cannot open '" + slave_ + "': " + std::strerror(errno);
        CloseQuietly(slaveHold_);
        CloseQuietly(master_);
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B4800);
    ::cfsetospeed(&tio, B4800);
    (void)::tcsetattr(slaveHold_, TCSANOW, &tio);
    const int flags = ::fcntl(master_, F_GETFL);
    (void)::fcntl(master_, F_SETFL, flags | O_NONBLOCK);

    // The link appears whole: made under a temporary name in its folder, then
    // renamed over the stale one (or into place).
    std::string made = link;
    if (replace) {
        std::random_device random;
        made = Folder(link) + "/.tesk-gps-pty-" + std::to_string(random()) + ".tmp";
    }
    if (::symlink(slave_.c_str(), made.c_str()) != 0) {
        error = "cannot make the link '" + link + "': " + std::strerror(errno);
        CloseQuietly(slaveHold_);
        CloseQuietly(master_);
        return false;
    }
    if (replace && ::rename(made.c_str(), link.c_str()) != 0) {
        error = "cannot replace the link '" + link + "': " + std::strerror(errno);
        ::unlink(made.c_str());
        CloseQuietly(slaveHold_);
        CloseQuietly(master_);
        return false;
    }
    link_ = link;
    return true;
}

void VirtualReceiver::Write(const std::string& bytes) {
    if (master_ < 0) return;
    char drain[512];
    while (::read(master_, drain, sizeof drain) > 0) {
        // what the program sent to the receiver: a receiver that takes no commands
    }
    int waiting = 0;
    if (::ioctl(slaveHold_, TIOCINQ, &waiting) == 0 && waiting > 0) (void)::tcflush(slaveHold_, TCIFLUSH);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the line's queue is full: the rest is lost, as on a wire
        }
    }
}

}  // namespace teskgps
