#include "support/PtyPair.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace testsupport {

PtyPair::PtyPair() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    slavePath_ = name;
    // Raw on the slave from the start so nothing the test sends is echoed or
    // translated before the library configures the port itself.
    termios tio;
    if (::tcgetattr(slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
}

bool PtyPair::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string PtyPair::Receive(int waitMs) {
    std::string out;
    pollfd fd{master_, POLLIN, 0};
    while (::poll(&fd, 1, waitMs) > 0 && (fd.revents & POLLIN)) {
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        waitMs = 20;
    }
    return out;
}

bool PtyPair::WaitUntilOpened(int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int exclusive = 0;
        if (::ioctl(slave_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace testsupport
