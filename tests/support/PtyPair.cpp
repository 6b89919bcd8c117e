/*
 * Plays the device at the far end of a serial line through the master side of a pseudo-terminal.
 * The constructor opens both ends, or leaves both descriptors at -1, and the sending, receiving
 * and watching calls share the one master. WatchForOpen must come before WaitUntilOpened, which
 * drops whatever it reads and switches packet mode off again, so that Receive then gets plain
 * bytes without a status byte in front.
 */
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
        // The caller's wait covers the first chunk only; after that, 20 ms of silence ends the
        // reading.
        waitMs = 20;
    }
    return out;
}

void PtyPair::WatchForOpen() {
    int on = 1;
    watching_ = ::ioctl(master_, TIOCPKT, &on) == 0;
}

bool PtyPair::WaitUntilOpened(int timeoutMs) {
    if (!watching_) return false;
    bool flushed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!flushed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        // The deadline is fixed, so packets that are not a flush use up the time instead of
        // restarting it.
        if (left <= 0) break;
        pollfd p{master_, POLLIN | POLLPRI, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        unsigned char status[256];
        const ssize_t n = ::read(master_, status, sizeof status);
        if (n <= 0) break;
        // In packet mode the first byte of each read is a status: TIOCPKT_DATA before ordinary
        // data, otherwise a set of event bits.
        flushed = status[0] != TIOCPKT_DATA && (status[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0;
    }
    int off = 0;
    ::ioctl(master_, TIOCPKT, &off);
    watching_ = false;
    return flushed;
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace testsupport
