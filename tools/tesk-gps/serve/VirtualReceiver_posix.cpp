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

#include "os/Descriptor.h"
#include "serve/VirtualReceiver.h"

namespace teskgps {
namespace {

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

// Whether a link may be made at `link`: nothing there, or a symbolic link
// whose target is gone (left by a run that was killed; `replace` is then
// set). False with a one-line reason.
bool MayLink(const std::string& link, bool& replace, std::string& error) {
    replace = false;
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = "cannot use '" + link + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        error = "'" + link + "' exists and is not a symbolic link; not replacing it";
        return false;
    }
    struct stat target;
    if (::stat(link.c_str(), &target) == 0) {
        error = "'" + link + "' links to '" + ReadLink(link) + "', which exists (another virtual receiver?)";
        return false;
    }
    replace = true;
    return true;
}

// A symbolic link `link` to `slave` that appears whole: made under a
// temporary name in its folder, then renamed over the stale one when
// `replace` (or made in place). False with a one-line reason.
bool MakeLink(const std::string& slave, const std::string& link, bool replace, std::string& error) {
    std::string made = link;
    if (replace) {
        std::random_device random;
        made = Folder(link) + "/.tesk-gps-pty-" + std::to_string(random()) + ".tmp";
    }
    if (::symlink(slave.c_str(), made.c_str()) != 0) {
        error = "cannot make the link '" + link + "': " + std::strerror(errno);
        return false;
    }
    if (replace && ::rename(made.c_str(), link.c_str()) != 0) {
        error = "cannot replace the link '" + link + "': " + std::strerror(errno);
        ::unlink(made.c_str());
        return false;
    }
    return true;
}

}  // namespace

VirtualReceiver::~VirtualReceiver() {
    if (!link_.empty() && ReadLink(link_) == slave_) ::unlink(link_.c_str());
    CloseDescriptor(slaveHold_);
    CloseDescriptor(master_);
}

bool VirtualReceiver::Open(const std::string& link, std::string& error) {
    if (link.empty()) {
        error = "--pty needs the path of the link to make";
        return false;
    }
    bool replace = false;
    if (!MayLink(link, replace, error)) return false;
    if (!OpenTerminal(error) || !MakeLink(slave_, link, replace, error)) {
        CloseDescriptor(slaveHold_);
        CloseDescriptor(master_);
        return false;
    }
    link_ = link;
    return true;
}

bool VirtualReceiver::OpenTerminal(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[256] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    slave_ = name;
    slaveHold_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio;
    if (slaveHold_ < 0 || ::tcgetattr(slaveHold_, &tio) != 0) {
        error = "cannot open '" + slave_ + "': " + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B4800);
    ::cfsetospeed(&tio, B4800);
    (void)::tcsetattr(slaveHold_, TCSANOW, &tio);
    const int flags = ::fcntl(master_, F_GETFL);
    (void)::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

bool VirtualReceiver::Taken() const {
    int waiting = 0;
    return slaveHold_ < 0 || ::ioctl(slaveHold_, TIOCINQ, &waiting) != 0 || waiting == 0;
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
