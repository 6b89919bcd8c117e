// Network backends on POSIX sockets: tcp://, udp:// and gpsd:// (see
// serial/NetSource.h for the names).
//
// A read keeps the time-outs of the serial backend and hands out whole lines
// (serial/NetSource.h): it returns as soon as a whole line is waiting, when
// `size` bytes have come, 100 ms after the last byte of an unfinished line, or
// `size` + 100 ms after the call.
// A stream source that goes away (the peer closes, gpsd stops) is connected
// again inside later reads on the schedule of serial/SourceReopen.h, with
// GPS_EVENT_SOURCE_LOST and GPS_EVENT_SOURCE_BACK on the event bus; while it
// is away a read fails once its time-out has run. A datagram socket stays
// bound and never goes away.
//
// The host name is resolved once, by Open on the application's thread; the
// reader thread only connects to the addresses found then, so a slow name
// server never holds up a read. As in the serial backend, a pipe lets Close
// wake a read that is waiting, and Close waits until the read has left the
// sockets before closing them.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Descriptor_posix.h"
#include "records/GpsEvents.h"
#include "serial/ComPort.h"
#include "serial/NetSource.h"
#include "serial/SourceReopen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kIntervalTimeoutMs = 100;       // longest gap between two bytes of one read
constexpr long kTotalTimeoutConstantMs = 100;  // plus 1 ms per requested byte
constexpr unsigned long kLongestReadMs = 24UL * 3600UL * 1000UL;
// Longest wait for a connection: the first one (in Open) and each attempt
// to reconnect.
constexpr long kConnectTimeoutMs = 5000;
// Asked of the kernel for a datagram socket, so a burst of datagrams waits
// while the reader pauses (the kernel may give less).
constexpr int kDatagramBufferBytes = 1 << 20;

// What gpsd is asked for: its receivers' sentences as they come, no JSON.
constexpr char kGpsdWatch[] = "?WATCH={\"enable\":true,\"nmea\":true}\n";

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

struct Address {
    sockaddr_storage storage;
    socklen_t length;
    int family;
};

// Milliseconds from now until `deadline`, rounded up, for poll().
int WaitMs(Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>((us + 999) / 1000, 1 << 30));
}

class CNetPort final : public CComPortImpl {
public:
    explicit CNetPort(NetTransport transport)
        : transport_(transport), lines_(transport == NetTransport::Gpsd) {}
    ~CNetPort() override { Close(); }

    // The serial settings do not apply to a network source and are ignored.
    // When it fails, errno tells why the last connection or bind failed (0
    // when the name did not resolve).
    bool Open(const char* device, unsigned int baudRate, unsigned int parity, unsigned int byteSize,
              unsigned int stopBits) override;
    bool Close() override;
    bool Read(void* buffer, unsigned long size, unsigned long* got) override;
    // A network source is only read: false, nothing written.
    bool Write(const void* buffer, unsigned long size, unsigned long* written) override;

private:
    bool Enter(int& wake);
    void Leave();

    // A new non-blocking socket connecting to addresses_[next_]; -1 when the
    // socket cannot be made or the connection was refused at once. `done`
    // tells a connection made at once.
    int StartConnect(bool& done);
    // After the connection is made: keep-alive probes, and gpsd's WATCH.
    bool Greet(int fd);
    // Connects within kConnectTimeoutMs for each address, trying them in
    // turn (Open); -1 with `error` the errno of the last attempt (ETIMEDOUT
    // when nobody answered) when none connects.
    int ConnectNow(int& error);
    // One poll of the reader's socket, for the reader thread: receives what
    // is there; false when the connection is gone.
    bool Receive();
    void LoseConnection();
    void FinishConnect(bool ok);
    void AttemptFailed();

    const NetTransport transport_;

    // Guards the open state against Close; the rest belongs to the read in
    // progress (one at a time, on the reader thread) or to Open and Close
    // when no read runs.
    std::mutex lock_;
    std::condition_variable idle_;  // users_ dropped to 0
    bool open_ = false;
    bool closing_ = false;
    int users_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    std::vector<Address> addresses_;
    std::size_t next_ = 0;  // the address the next connection tries
    int socket_ = -1;       // connected (or bound) socket; -1 while the source is away
    int connecting_ = -1;   // a connection being made by the reader
    std::int64_t connectDeadlineMs_ = 0;
    std::size_t triedInRound_ = 0;  // addresses that failed since the last wait
    CReopenSchedule schedule_;
    CStreamLines lines_;
};

bool CNetPort::Open(const char* device, unsigned int, unsigned int, unsigned int, unsigned int) {
    std::lock_guard<std::mutex> guard(lock_);
    if (open_) return false;  // CComPort never opens an open backend
    NetSourceName name;
    if (!ParseNetSourceName(device, name) || name.transport != transport_) return false;

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = transport_ == NetTransport::Udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (transport_ == NetTransport::Udp ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.host.c_str(), name.port.c_str(), &hints, &found) != 0 || found == nullptr) {
        errno = 0;
        return false;
    }
    addresses_.clear();
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        std::memset(&address, 0, sizeof address);
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        address.family = a->ai_family;
        addresses_.push_back(address);
    }
    ::freeaddrinfo(found);
    if (addresses_.empty()) {
        errno = 0;
        return false;
    }
    next_ = 0;

    int fd = -1;
    int error = 0;
    if (transport_ == NetTransport::Udp) {
        for (const Address& a : addresses_) {
            fd = ::socket(a.family, SOCK_DGRAM, 0);
            if (fd < 0) {
                error = errno;
                continue;
            }
            // Bound alone (no SO_REUSEADDR or SO_REUSEPORT): while the
            // source is open nobody else on this machine can bind the port
            // and take its datagrams. The socket stays bound until Close.
            (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kDatagramBufferBytes, sizeof kDatagramBufferBytes);
            if (SetNonBlocking(fd) &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) {
                break;
            }
            error = errno;
            platform::CloseDescriptor(fd);
        }
    } else {
        fd = ConnectNow(error);
    }
    if (fd < 0) {
        errno = error;
        return false;
    }

    int wake[2] = {-1, -1};
    if (::pipe(wake) != 0) {
        error = errno;
        platform::CloseDescriptor(fd);
        errno = error;
        return false;
    }
    for (int end : wake) (void)SetNonBlocking(end);
    socket_ = fd;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    schedule_ = CReopenSchedule();
    lines_.Clear();
    open_ = true;
    closing_ = false;
    return true;
}

int CNetPort::StartConnect(bool& done) {
    done = false;
    const Address& a = addresses_[next_];
    next_ = (next_ + 1) % addresses_.size();
    int fd = ::socket(a.family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (!SetNonBlocking(fd)) {
        platform::CloseDescriptor(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) {
        done = true;
        return fd;
    }
    const int error = errno;
    if (error != EINPROGRESS && error != EINTR) platform::CloseDescriptor(fd);
    errno = error;
    return fd;
}

bool CNetPort::Greet(int fd) {
    const int yes = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    // A peer that vanishes without closing (its network gone) is noticed
    // after about 25 s of silence rather than hours.
    const int idle = 10, interval = 5, count = 3;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
    if (transport_ != NetTransport::Gpsd) return true;
    // A fresh socket's send buffer takes these few bytes at once.
    const std::size_t length = sizeof kGpsdWatch - 1;
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL;
#else
    const int flags = 0;
#endif
    return ::send(fd, kGpsdWatch, length, flags) == static_cast<ssize_t>(length);
}

int CNetPort::ConnectNow(int& error) {
    error = 0;
    for (std::size_t attempt = 0; attempt < addresses_.size(); ++attempt) {
        bool done = false;
        int fd = StartConnect(done);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (!done) {
            pollfd p = {fd, POLLOUT, 0};
            int ready = 0;
            do {
                ready = ::poll(&p, 1, static_cast<int>(kConnectTimeoutMs));
            } while (ready < 0 && errno == EINTR);
            socklen_t length = sizeof error;
            if (ready == 0) {
                error = ETIMEDOUT;  // no answer: a peer that drops the request
            } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            done = error == 0;
        }
        if (done) {
            errno = 0;
            if (Greet(fd)) return fd;
            error = errno != 0 ? errno : EPIPE;  // gpsd's WATCH did not go
        }
        platform::CloseDescriptor(fd);
    }
    return -1;
}

bool CNetPort::Close() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!open_) return true;
    closing_ = true;
    const char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
    idle_.wait(guard, [this] { return users_ == 0; });
    platform::CloseDescriptor(socket_);
    platform::CloseDescriptor(connecting_);
    platform::CloseDescriptor(wakeRead_);
    platform::CloseDescriptor(wakeWrite_);
    lines_.Clear();
    open_ = false;
    closing_ = false;
    return true;
}

bool CNetPort::Enter(int& wake) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_ || closing_) return false;
    ++users_;
    wake = wakeRead_;
    return true;
}

void CNetPort::Leave() {
    std::lock_guard<std::mutex> guard(lock_);
    if (--users_ == 0) idle_.notify_all();
}

void CNetPort::LoseConnection() {
    platform::CloseDescriptor(socket_);
    lines_.DropTail();
    schedule_.Lost(NowMs());
    SendSourceEvent(GPS_EVENT_SOURCE_LOST);
}

void CNetPort::FinishConnect(bool ok) {
    if (ok && Greet(connecting_)) {
        socket_ = connecting_;
        connecting_ = -1;
        triedInRound_ = 0;
        schedule_.Restored();
        SendSourceEvent(GPS_EVENT_SOURCE_BACK);
        return;
    }
    platform::CloseDescriptor(connecting_);
    AttemptFailed();
}

void CNetPort::AttemptFailed() {
    // The other addresses of the name (a host name often has an IPv6 and an
    // IPv4 one) are tried at once; the wait comes after all have failed.
    if (++triedInRound_ < addresses_.size()) return;
    triedInRound_ = 0;
    schedule_.Failed(NowMs());
}

bool CNetPort::Receive() {
    char chunk[8192];
    for (;;) {
        const std::size_t room = std::min(sizeof chunk, lines_.Room());
        if (room == 0) return true;  // the reader takes some first
        if (transport_ == NetTransport::Udp) {
            // Every datagram waiting, each a whole one. A datagram longer
            // than the chunk is dropped whole (the kernel tells it with
            // MSG_TRUNC): its cut end would pass as a sentence. NMEA
            // datagrams are short.
            iovec part = {chunk, sizeof chunk};
            msghdr message;
            std::memset(&message, 0, sizeof message);
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(socket_, &message, 0);
            if (n >= 0 && (message.msg_flags & MSG_TRUNC) != 0) continue;
            if (n >= 0) {
                lines_.Append(chunk, static_cast<std::size_t>(n));
                lines_.EndDatagram();
                continue;
            }
            if (errno == EINTR) continue;
            // No peer to lose: an error (an ICMP report, say) concerns one
            // datagram only.
            return true;
        }
        const ssize_t n = ::recv(socket_, chunk, room, 0);
        if (n > 0) {
            lines_.Append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of stream or a failed connection
    }
}

bool CNetPort::Read(void* buffer, unsigned long size, unsigned long* got) {
    if (got != nullptr) *got = 0;
    if (buffer == nullptr) return false;
    std::memset(buffer, 0, size);
    int wake = -1;
    if (!Enter(wake)) return false;

    const Clock::time_point start = Clock::now();
    const Clock::time_point totalDeadline =
        start + std::chrono::milliseconds(std::min(size, kLongestReadMs) + kTotalTimeoutConstantMs);
    Clock::time_point lastByte = start;
    // An unfinished line left by the last read goes out with this one when
    // nothing follows it (the source paused after it).
    const bool tailWaiting = !lines_.Empty() && lines_.WholeBytes() == 0;
    bool received = false;

    while (lines_.Size() < size) {
        // Whole lines, left from the last read or just received, are handed
        // out at once; only an unfinished line waits for the quiet gap.
        if (lines_.WholeBytes() > 0) break;
        Clock::time_point deadline = totalDeadline;
        if (received) deadline = std::min(deadline, lastByte + std::chrono::milliseconds(kIntervalTimeoutMs));
        if (Clock::now() >= deadline) break;

        if (socket_ < 0 && connecting_ < 0 && schedule_.IsDue(NowMs())) {
            bool done = false;
            connecting_ = StartConnect(done);
            connectDeadlineMs_ = NowMs() + kConnectTimeoutMs;
            if (connecting_ < 0) {
                AttemptFailed();
            } else if (done) {
                FinishConnect(true);
            }
        }
        if (connecting_ >= 0 && NowMs() >= connectDeadlineMs_) FinishConnect(false);
        if (connecting_ >= 0) {
            deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(
                                                             0, connectDeadlineMs_ - NowMs())));
        } else if (socket_ < 0) {
            deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(
                                                             0, schedule_.DueMs() - NowMs())));
        }

        pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
        if (connecting_ >= 0) {
            fds[1] = {connecting_, POLLOUT, 0};
        } else if (socket_ >= 0 && lines_.Room() > 0) {
            fds[1] = {socket_, POLLIN, 0};
        }
        const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, WaitMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        if (fds[0].revents != 0) break;  // Close has begun: hand back what came
        if (fds[1].revents == 0) continue;
        if (connecting_ >= 0) {
            int error = 0;
            socklen_t length = sizeof error;
            FinishConnect(::getsockopt(connecting_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                          error == 0);
            continue;
        }
        const std::size_t had = lines_.Size();
        if (!Receive()) {
            LoseConnection();
            continue;
        }
        // Bytes gpsd sends that are no sentence (its JSON) do not count.
        if (lines_.Size() != had) {
            received = true;
            lastByte = Clock::now();
        }
    }
    const std::size_t n = lines_.Take(static_cast<char*>(buffer), size, tailWaiting && !received);
    const bool connected = socket_ >= 0;
    Leave();
    if (got != nullptr) *got = static_cast<unsigned long>(n);
    return n > 0 || connected;
}

bool CNetPort::Write(const void*, unsigned long, unsigned long* written) {
    if (written != nullptr) *written = 0;
    return false;
}

}  // namespace

// The network rows of serial/PortBackends.cpp.
CComPortImpl* CreateTcpPort() {
    return new (std::nothrow) CNetPort(NetTransport::Tcp);
}

CComPortImpl* CreateUdpPort() {
    return new (std::nothrow) CNetPort(NetTransport::Udp);
}

CComPortImpl* CreateGpsdPort() {
    return new (std::nothrow) CNetPort(NetTransport::Gpsd);
}
