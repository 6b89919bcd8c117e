/*
 * Opens listening sockets, admits or turns away clients, and sends queued bytes without blocking,
 * for a server built on poll(). Acceptor listens through ListenOn; its Next hands over one
 * accepted client at a time, AdmitClient holds it against the limits, then QueueOut adds text to
 * its queue and SendOut moves that to the socket. A negative descriptor marks a client that is
 * gone, so a failed send only closes it. QuietLog thins out the error lines about clients, and
 * WakePipe gives poll() a descriptor through which it can be woken.
 */
#include "serve/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/Errors.h"
#include "os/Descriptor.h"

namespace teskgps {

namespace {
constexpr auto kQuietLog = std::chrono::seconds(5);            // one line per kind at most this often
constexpr auto kListenBackOff = std::chrono::seconds(1);       // the listener rests after a failed accept
constexpr auto kDescriptorsNotice = std::chrono::seconds(60);  // the out-of-descriptors line again after
constexpr int kClientSendBuffer = 64 * 1024;                   // the kernel's share of a client's queue

// The spare only occupies a descriptor, which PastTheLimit gives up when the process has none
// left. -1 when this open fails too; Next then tries again.
int OpenSpare() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
}  // namespace

// Keeps the status flags already set, and also marks the descriptor close-on-exec so that a
// program started later does not inherit it.
bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

std::string AddressText(const sockaddr* a) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return fmt::format("{}:{}", host, port);
    }
    if (a->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        return fmt::format("[{}]:{}", host, port);
    }
    return "?";
}

std::string HostText(const sockaddr* a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, host, sizeof host);
    if (a->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, host, sizeof host);
    return host;
}

// `fd` must be negative on entry, since the loop tries addresses only while it is. The first
// address that binds and listens wins; if none does, the error tells the errno of the last one
// that failed.
bool ListenOn(const std::string& address, const std::string& port, int& fd, std::string& listeningOn,
              std::string& error) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = address + ":" + port;
    const int rc = ::getaddrinfo(address.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot listen on " + where + ": " + ::gai_strerror(rc);
        return false;
    }
    int lastErrno = 0;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        int s = ::socket(a->ai_family, SOCK_STREAM, 0);
        if (s < 0) {
            lastErrno = errno;
            continue;
        }
        // Lets a restarted server bind while connections of the run before are still in TIME_WAIT.
        const int yes = 1;
        (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (!SetNonBlocking(s) || ::bind(s, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s, 64) != 0) {
            // Saved before the close, which may change errno.
            lastErrno = errno;
            CloseDescriptor(s);
            continue;
        }
        fd = s;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(lastErrno);
        return false;
    }
    // With port "0" the kernel picked the port, so the address is asked of the socket, not taken
    // from the arguments.
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    listeningOn = AddressText(reinterpret_cast<sockaddr*>(&bound));
    return true;
}

// Prints at once when the quiet time is over, else only counts and keeps the newest reason.
// Clients noted at 0, 1 and 2 s give one line at 0 s, and Flush tells "2 more clients" from 5 s
// on.
void QuietLog::Note(const std::string& client, const std::string& why, Clock::time_point now) {
    if (now >= quietUntil_) {
        PrintError(subcommand_, fmt::format("{} client {}: {}", what_, client, why));
        quietUntil_ = now + kQuietLog;
        return;
    }
    ++held_;
    last_ = client + ": " + why;
}

void QuietLog::Flush(Clock::time_point now, bool force) {
    if (held_ == 0 || (now < quietUntil_ && !force)) return;
    PrintError(subcommand_, fmt::format("{} {} more client{} since, the last {}", what_, held_,
                                        held_ == 1 ? "" : "s", last_));
    held_ = 0;
    quietUntil_ = now + kQuietLog;
}

WakePipe::~WakePipe() {
    CloseDescriptor(read_);
    CloseDescriptor(write_);
}

bool WakePipe::Open(std::string& error) {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    read_ = ends[0];
    write_ = ends[1];
    // Drain reads until the pipe is empty and would hang on a blocking read end; a non-blocking
    // write end keeps a full pipe from holding up the thread that wakes the loop.
    SetNonBlocking(read_);
    SetNonBlocking(write_);
    return true;
}

void WakePipe::Drain() const {
    char drain[256];
    while (::read(read_, drain, sizeof drain) > 0) {
    }
}

// False, with nothing queued, when the waiting bytes would exceed `mostBytes`. A closing or closed
// client takes nothing and still gives true, so a last message must be queued before `closing` is
// set.
bool QueueOut(ServedClient& c, const std::string& text, std::size_t mostBytes) {
    if (c.closing || c.fd < 0) return true;
    if (c.Waiting() + text.size() > mostBytes) return false;
    // The stall clock starts when bytes begin to wait; otherwise a client idle for a minute would
    // count as stalled at its next message.
    if (c.Waiting() == 0) c.takenAt = ServedClient::Clock::now();
    // Sent bytes are cut off once they are half of the buffer, so not every small send moves the
    // rest: at 600 sent of 1000, 400 are moved to the front.
    if (c.sent > 0 && c.sent >= c.out.size() / 2) {
        c.out.erase(0, c.sent);
        c.sent = 0;
    }
    c.out += text;
    return true;
}

std::string BehindReason(std::size_t mostBytes) {
    return fmt::format("it fell more than {} KiB behind", mostBytes / 1024);
}

// Sends until the queue is empty or the kernel takes no more; the rest then waits for POLLOUT.
// Closes the client on an error, or after the last byte when it is `closing`, so callers must look
// at `fd` again.
void SendOut(ServedClient& c) {
    while (c.Waiting() > 0) {
        // MSG_NOSIGNAL turns a write to a client that hung up into an error instead of a SIGPIPE,
        // which would end the process.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.Waiting(), MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            c.takenAt = ServedClient::Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        CloseDescriptor(c.fd);
        return;
    }
    c.out.clear();
    c.sent = 0;
    if (c.closing) CloseDescriptor(c.fd);
}

bool Stalled(const ServedClient& c, ServedClient::Clock::time_point now, std::chrono::milliseconds stall) {
    return c.Waiting() > 0 && now - c.takenAt >= stall;
}

std::string StallReason(std::chrono::milliseconds stall) {
    return fmt::format("it took nothing of what waits for it for {} ms", stall.count());
}

void TuneClient(int fd) {
    const int yes = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof kClientSendBuffer);
}

Acceptor::~Acceptor() {
    CloseDescriptor(listener_);
    CloseDescriptor(spare_);
}

bool Acceptor::Listen(const std::string& address, const std::string& port, std::string& error) {
    if (!ListenOn(address, port, listener_, listeningOn_, error)) return false;
    spare_ = OpenSpare();
    return true;
}

// poll() skips a descriptor of -1, so a resting listener does not wake the loop. A rest that is
// over is cleared here, before the poll timeout is worked out, so it no longer counts as due.
int Acceptor::PollDescriptor(bool ending) {
    const bool resting = listenAgainAt_ != Clock::time_point() && Clock::now() < listenAgainAt_;
    if (!resting) listenAgainAt_ = Clock::time_point();
    return ending || resting ? -1 : listener_;
}

// accept() failed with `error`: with no descriptor left, the spare one is
// given up to take the next client and close it at once. False when the
// listener must rest (the next poll would only fail again).
bool Acceptor::PastTheLimit(int error, QuietLog& refused) {
    const Clock::time_point now = Clock::now();
    const bool noDescriptor = error == EMFILE || error == ENFILE;
    if (!descriptorsTold_ || now - descriptorsToldAt_ >= kDescriptorsNotice) {
        PrintError("serve", noDescriptor ? fmt::format("cannot take more {}: {} (see ulimit -n); the clients "
                                                       "past the limit are closed",
                                                       clients_, SystemReason(error))
                                         : fmt::format("cannot take {}: {}", clients_, SystemReason(error)));
        descriptorsTold_ = true;
        descriptorsToldAt_ = now;
    }
    // Closing the spare frees one descriptor, enough to accept the waiting client and hang up on
    // it. Left in the backlog, it would make every poll() return at once.
    if (noDescriptor && spare_ >= 0) {
        CloseDescriptor(spare_);
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        int fd = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &length);
        const bool took = fd >= 0;
        if (took) {
            refused.Note(AddressText(reinterpret_cast<sockaddr*>(&peer)), "no descriptor left", now);
            CloseDescriptor(fd);
        }
        spare_ = OpenSpare();
        if (took && spare_ >= 0) return true;
    }
    listenAgainAt_ = now + kListenBackOff;
    return false;
}

// Returns a descriptor the caller must close, or -1 when nobody waits or the listener rests;
// `name` and `host` are set only with a descriptor.
int Acceptor::Next(std::string& name, std::string& host, QuietLog& refused) {
    if (spare_ < 0) spare_ = OpenSpare();  // once descriptors are free again
    for (;;) {
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        const int fd = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &length);
        if (fd >= 0) {
            name = AddressText(reinterpret_cast<sockaddr*>(&peer));
            host = HostText(reinterpret_cast<sockaddr*>(&peer));
            return fd;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;  // no more waiting
        if (!PastTheLimit(errno, refused)) return -1;
    }
}

// Takes over `fd` when it refuses: it is closed here, and the caller must not use it after false.
// The limits are exclusive: with `most` 512, the client arriving when 512 are connected is turned
// away.
bool AdmitClient(int fd, const std::string& name, const std::string& host, std::size_t connected,
                 std::size_t most, std::size_t fromHost, std::size_t perAddress, QuietLog& refused) {
    if (connected >= most || fromHost >= perAddress || !SetNonBlocking(fd)) {
        refused.Note(name,
                     connected >= most ? std::to_string(most) + " are connected"
                                       : fmt::format("{} are connected from {}", fromHost, host),
                     QuietLog::Clock::now());
        CloseDescriptor(fd);
        return false;
    }
    TuneClient(fd);
    return true;
}

}  // namespace teskgps
