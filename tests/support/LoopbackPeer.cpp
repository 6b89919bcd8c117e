/*
 * Plays the far end of a socket for the tests, and reads the kernel's /proc/net tables to learn
 * when another program has bound or is connecting. Binding to port 0 lets the kernel choose, and
 * getsockname reads the choice back. A TcpPeer needs Listen and then Accept before Send and
 * ReceiveLine have a connection to work on. The waits on a table look before they check the
 * deadline, so a time-out of 0 still looks once.
 */
#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Resetting to -1 makes a second call do nothing, so Stop can run both by hand and from the
// destructor.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Returns 0 when a step fails. The socket never connects, so closing it frees the port at once for
// the program that is to bind it.
int FreePort(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

// True when a socket in the kernel's table `path` (/proc/net/udp: a heading,
// then one line a socket, "sl local_address:PORT ..." with the port in hex)
// is bound to `port`.
bool Listed(const char* path, int port) {
    std::ifstream table(path);
    std::string line;
    // Skips the heading. A table that cannot be opened gives no lines and so counts as not listing
    // the port.
    std::getline(table, line);
    while (std::getline(table, line)) {
        // The first colon ends the slot number and the second precedes the port: in "12:
        // 0100007F:0A8C 00000000:0000" strtol reads 0A8C, stops at the space and gives 2700.
        const std::size_t colon = line.find(':', line.find(':') + 1);
        if (colon != std::string::npos && std::strtol(line.c_str() + colon + 1, nullptr, 16) == port)
            return true;
    }
    return false;
}

// True when /proc/net/tcp lists a socket with `state` (hex, as the kernel
// writes it: 02 SYN sent, 0A listening) whose local (`remote` false) or remote
// port is `port`, and whose receive queue holds at least `queued` (for a
// listening socket: connections waiting to be accepted).
bool TcpListed(int port, bool remote, unsigned state, unsigned long queued) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        // The %* fields are skipped and not counted by sscanf, so a complete line gives exactly
        // five values.
        unsigned localPort = 0, remotePort = 0, st = 0;
        unsigned long tx = 0, rx = 0;
        if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %x %lx:%lx", &localPort, &remotePort, &st, &tx,
                        &rx) != 5)
            continue;
        if ((remote ? remotePort : localPort) == static_cast<unsigned>(port) && st == state && rx >= queued)
            return true;
    }
    return false;
}

// `done` is a plain function pointer, so the lambdas passed in cannot capture; the port reaches
// them as their argument.
bool PollUntil(bool (*done)(int), int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done(port)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The kernel's table has no event to wait on: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SilentTcpPeer::~SilentTcpPeer() {
    CloseFd(filler_);
    CloseFd(listener_);
}

// A failed step leaves its descriptors in the members, for the destructor to close.
bool SilentTcpPeer::Listen(int timeoutMs) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    // On Linux a backlog of 0 still admits one waiting connection; the filler takes that place.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(port_);
    // This succeeds without an accept, because the kernel completes the handshake itself. The wait
    // below is for the connection to show up in the listener's queue.
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return false;
    // The filler waits in the accept queue, which is then full.
    return PollUntil([](int p) { return TcpListed(p, false, 0x0A, 1); }, port_, timeoutMs);
}

// Matches on the remote port, since the connecting socket belongs to the client; a queue minimum
// of 0 lets any entry in that state pass.
bool WaitUntilConnecting(int port, int timeoutMs) {
    return PollUntil([](int p) { return TcpListed(p, true, 0x02, 0); }, port, timeoutMs);
}

TcpPeer::~TcpPeer() {
    Stop();
}

bool TcpPeer::Listen(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    // Lets bind take a port whose earlier connections linger in TIME_WAIT, as when a test stops
    // the peer and listens on the same port again.
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a = Loopback(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0) {
        // Back to -1, so that Accept fails at once and Listen can be tried with another port.
        CloseFd(listener_);
        return false;
    }
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    return true;
}

bool TcpPeer::Accept(int timeoutMs) {
    pollfd p = {listener_, POLLIN, 0};
    if (listener_ < 0 || ::poll(&p, 1, timeoutMs) != 1) return false;
    // The old connection is closed only once a new one is waiting; a time-out leaves it usable.
    CloseFd(connection_);
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool TcpPeer::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so `done` marks where to go on. MSG_NOSIGNAL turns
        // a write to a closed connection into an error instead of a SIGPIPE that would end the
        // test.
        const ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string TcpPeer::ReceiveLine(int timeoutMs) {
    std::string line;
    pollfd p = {connection_, POLLIN, 0};
    // Reads byte by byte so that nothing after the LF is taken; the next call finds it. On a
    // time-out or a closed connection the part received so far is returned, without an LF.
    while (line.empty() || line.back() != '\n') {
        if (::poll(&p, 1, timeoutMs) != 1) break;
        char c = 0;
        if (::recv(connection_, &c, 1, 0) != 1) break;
        line += c;
    }
    return line;
}

// port_ keeps its value, so a test can call Listen(port()) to bring the source back at the same
// address.
void TcpPeer::Stop() {
    CloseFd(connection_);
    CloseFd(listener_);
}

int FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}

int FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}

bool SendDatagram(int port, const std::string& datagram) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in a = Loopback(port);
    const ssize_t n =
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::close(fd);
    // True means the kernel took the whole datagram, not that a program received it; wait with
    // WaitUntilUdpBound first. A failed sendto gives -1, which matches no size.
    return n == static_cast<ssize_t>(datagram.size());
}

bool WaitUntilUdpBound(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A program that listens on an IPv6 socket, even one that also takes IPv4, appears only in
        // udp6.
        if (Listed("/proc/net/udp", port) || Listed("/proc/net/udp6", port)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Binding has no event to wait on: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testsupport
