// The gpsd-protocol server on POSIX sockets and poll().
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "io/Errors.h"
#include "os/Descriptor.h"
#include "output/Formats.h"
#include "serve/GpsdServer.h"

namespace teskgps {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestRequest = 4096;  // bytes a client may send without ending a request
constexpr std::size_t kMostClients = 512;
constexpr std::size_t kMostWaitingEpochs = 1024;  // published, not yet handed out (seconds of epochs)
constexpr int kClientSendBuffer = 64 * 1024;      // the kernel's share of a client's queue
constexpr auto kFlushGrace = std::chrono::seconds(5);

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

std::string NowIso() {
    const std::time_t now = std::time(nullptr);
    return IsoTime(StampAt(static_cast<std::int64_t>(now), 0.0));
}

struct Client {
    int fd = -1;
    std::string name;  // its address, for the log
    std::string in;    // received, not yet a whole request
    std::string out;   // to send; bytes before `sent` are gone
    std::size_t sent = 0;
    WatchSettings watch;
    bool closing = false;  // close once `out` is sent

    std::size_t Waiting() const { return out.size() - sent; }
};

}  // namespace

struct GpsdServer::Impl {
    ServerSettings settings;
    int listener = -1;
    int wakeRead = -1, wakeWrite = -1;
    int stopWhenReadable = -1;  // not ours: the stop signals' pipe
    std::string listeningOn;
    std::function<void()> firstWatch;
    bool watched = false;

    std::mutex lock;  // guards `waiting` and `ended`
    std::deque<ServedEpoch> waiting;
    bool ended = false;
    std::atomic<bool> stop{false};

    std::vector<Client> clients;
    ServedEpoch last;
    bool haveLast = false;
    EpochClock epochClock;
    bool ending = false;  // the source ended: the clients get what is queued, then go
    Clock::time_point endBy;
    std::vector<pollfd> fds;

    void Wake() {
        const char byte = 1;
        (void)!::write(wakeWrite, &byte, 1);  // a full pipe already wakes the loop
    }
    void Accept();
    void Receive(Client& c);
    void Send(Client& c);
    void Answer(Client& c, const ClientRequest& r);
    void Queue(Client& c, const std::string& text);
    void Drop(Client& c, const std::string& why);
    void Broadcast(const ServedEpoch& e);
    // The steps of one pass of Run.
    bool DeliverPublished();
    void RemoveGone();
    void BeginEnding();
    bool Flushed() const;
    bool Wait();
    void Serve();
};

GpsdServer::GpsdServer(ServerSettings settings) : impl_(new Impl) {
    impl_->settings = std::move(settings);
}

GpsdServer::~GpsdServer() {
    for (Client& c : impl_->clients) CloseDescriptor(c.fd);
    CloseDescriptor(impl_->listener);
    CloseDescriptor(impl_->wakeRead);
    CloseDescriptor(impl_->wakeWrite);
}

bool GpsdServer::Listen(std::string& error) {
    Impl& s = *impl_;
    int wake[2] = {-1, -1};
    if (::pipe(wake) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    s.wakeRead = wake[0];
    s.wakeWrite = wake[1];
    SetNonBlocking(s.wakeRead);
    SetNonBlocking(s.wakeWrite);

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = s.settings.address + ":" + s.settings.port;
    const int rc = ::getaddrinfo(s.settings.address.c_str(), s.settings.port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot listen on " + where + ": " + ::gai_strerror(rc);
        return false;
    }
    int lastErrno = 0;
    for (const addrinfo* a = found; a != nullptr && s.listener < 0; a = a->ai_next) {
        int fd = ::socket(a->ai_family, SOCK_STREAM, 0);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        const int yes = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (!SetNonBlocking(fd) || ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
            lastErrno = errno;
            CloseDescriptor(fd);
            continue;
        }
        s.listener = fd;
    }
    ::freeaddrinfo(found);
    if (s.listener < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(lastErrno);
        return false;
    }
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&bound), &length);
    s.listeningOn = AddressText(reinterpret_cast<sockaddr*>(&bound));
    return true;
}

std::string GpsdServer::ListeningOn() const {
    return impl_->listeningOn;
}

void GpsdServer::OnFirstWatch(std::function<void()> start) {
    impl_->firstWatch = std::move(start);
}

void GpsdServer::Publish(const ServedEpoch& epoch) {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        // The loop takes them at once; should it ever lag this far, the
        // oldest go rather than the source waiting.
        if (impl_->waiting.size() >= kMostWaitingEpochs) impl_->waiting.pop_front();
        impl_->waiting.push_back(epoch);
    }
    impl_->Wake();
}

void GpsdServer::SourceEnded() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->ended = true;
    }
    impl_->Wake();
}

void GpsdServer::Stop() {
    impl_->stop.store(true);
    impl_->Wake();  // write() is safe in a signal handler
}

void GpsdServer::Impl::Queue(Client& c, const std::string& text) {
    if (c.closing || c.fd < 0) return;
    if (c.Waiting() + text.size() > settings.clientQueueBytes) {
        Drop(c, fmt::format("it fell more than {} KiB behind", settings.clientQueueBytes / 1024));
        return;
    }
    if (c.sent > 0 && c.sent >= c.out.size() / 2) {
        c.out.erase(0, c.sent);
        c.sent = 0;
    }
    c.out += text;
}

void GpsdServer::Impl::Drop(Client& c, const std::string& why) {
    PrintError("serve", "dropped client " + c.name + ": " + why);
    CloseDescriptor(c.fd);
}

void GpsdServer::Impl::Accept() {
    for (;;) {
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: no more waiting; other errors: the next poll tries again
        }
        const std::string name = AddressText(reinterpret_cast<sockaddr*>(&peer));
        if (clients.size() >= kMostClients || !SetNonBlocking(fd)) {
            PrintError("serve",
                       "refused client " + name + ": " + std::to_string(kMostClients) + " are connected");
            CloseDescriptor(fd);
            continue;
        }
        const int yes = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof kClientSendBuffer);
        Client c;
        c.fd = fd;
        c.name = name;
        clients.push_back(std::move(c));
        std::string version;
        AppendVersion(version, settings.release);
        Queue(clients.back(), version);
    }
}

void GpsdServer::Impl::Answer(Client& c, const ClientRequest& r) {
    std::string reply;
    const ServedDevice& device = settings.device;
    if (r.name.empty()) {
        std::string shown = r.argument.substr(0, 64);
        AppendError(reply, "Unrecognized request '" + shown + "'");
    } else if (r.name == "VERSION") {
        AppendVersion(reply, settings.release);
    } else if (r.name == "DEVICES") {
        AppendDevices(reply, device);
    } else if (r.name == "DEVICE") {
        // The source's settings cannot be changed: the reply is the device
        // as it is.
        AppendDevice(reply, device);
        reply += "\r\n";
    } else if (r.name == "POLL") {
        AppendPoll(reply, device, haveLast ? &last : nullptr, NowIso());
    } else if (r.name == "WATCH") {
        std::string error;
        if (!r.argument.empty() && !ApplyWatch(r.argument, c.watch, error)) {
            AppendError(reply, "Invalid WATCH: " + error);
        } else {
            if (c.watch.enable) AppendDevices(reply, device);
            AppendWatch(reply, c.watch, std::string());
            if (c.watch.enable && !watched) {
                watched = true;
                if (firstWatch) firstWatch();
            }
        }
    } else {
        AppendError(reply, "Unrecognized request '" + r.name + "'");
    }
    Queue(c, reply);
}

void GpsdServer::Impl::Receive(Client& c) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c.in.append(buffer, static_cast<std::size_t>(n));
            // Whole requests end at ';' or a line end.
            const std::size_t end = c.in.find_last_of(";\n");
            if (end != std::string::npos) {
                const std::string text = c.in.substr(0, end + 1);
                c.in.erase(0, end + 1);
                for (const ClientRequest& r : SplitRequests(text)) {
                    if (c.fd < 0) return;
                    Answer(c, r);
                }
            }
            if (c.in.size() > kLongestRequest) {
                c.in.clear();
                std::string reply;
                AppendError(reply, "Request too long");
                Queue(c, reply);
            }
            if (c.fd < 0) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The client went away (or its connection failed): nothing to report.
        CloseDescriptor(c.fd);
        return;
    }
}

void GpsdServer::Impl::Send(Client& c) {
    while (c.Waiting() > 0) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.Waiting(), MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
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

void GpsdServer::Impl::Broadcast(const ServedEpoch& published) {
    ServedEpoch e = published;
    if (e.hasRecord) e.time = epochClock.Stamp(e.record);
    last = e;
    haveLast = true;
    std::string json, nmea;
    for (Client& c : clients) {
        if (c.fd < 0 || !c.watch.enable) continue;
        if (c.watch.json) {
            if (json.empty()) {
                AppendTpv(json, settings.device, e);
                AppendSky(json, settings.device, e);
            }
            Queue(c, json);
        }
        if ((c.watch.nmea || c.watch.raw > 0) && e.hasRecord && c.fd >= 0) {
            if (nmea.empty()) {
                AppendNmeaSky(nmea, e.record);
                AppendNmeaEpoch(nmea, e.record, e.time);
            }
            Queue(c, nmea);
        }
    }
}

// Hands out the epochs published since the last pass and sends what
// clients can take; true once the source has ended.
bool GpsdServer::Impl::DeliverPublished() {
    std::deque<ServedEpoch> epochs;
    bool sourceEnded = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        epochs.swap(waiting);
        sourceEnded = ended;
    }
    for (const ServedEpoch& e : epochs) Broadcast(e);
    for (Client& c : clients) {
        if (c.fd >= 0 && c.Waiting() > 0) Send(c);
    }
    return sourceEnded;
}

// Forgets the clients that went away.
void GpsdServer::Impl::RemoveGone() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (clients[i].fd >= 0) {
            if (kept != i) clients[kept] = std::move(clients[i]);
            ++kept;
        }
    }
    clients.resize(kept);
}

// The source has ended: every client is closed once it was sent what is
// queued for it, or after kFlushGrace.
void GpsdServer::Impl::BeginEnding() {
    ending = true;
    endBy = Clock::now() + kFlushGrace;
    for (Client& c : clients) c.closing = true;
    for (Client& c : clients) {
        if (c.Waiting() == 0) CloseDescriptor(c.fd);
    }
}

bool GpsdServer::Impl::Flushed() const {
    bool flushed = true;
    for (const Client& c : clients) flushed = flushed && c.fd < 0;
    return flushed || Clock::now() >= endBy;
}

// Sleeps in poll() until a wake, a stop, a new client or a client's data;
// false when poll failed (the reason is printed).
bool GpsdServer::Impl::Wait() {
    fds.clear();
    fds.push_back({wakeRead, POLLIN, 0});
    fds.push_back({ending ? -1 : listener, POLLIN, 0});
    fds.push_back({stopWhenReadable, POLLIN, 0});
    for (const Client& c : clients) {
        short events = POLLIN;
        if (c.Waiting() > 0) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), ending ? 100 : -1);
    if (ready < 0 && errno != EINTR) {
        PrintError("serve", std::string("poll failed: ") + std::strerror(errno));
        return false;
    }
    if (ready < 0) fds.clear();  // interrupted: nothing to serve this pass
    return true;
}

// What the last Wait found ready.
void GpsdServer::Impl::Serve() {
    if (fds.empty()) return;
    if (fds[0].revents != 0) {
        char drain[256];
        while (::read(wakeRead, drain, sizeof drain) > 0) {
        }
    }
    if (fds[2].revents != 0) stop.store(true);
    // Clients first (the listener may add to the list).
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        const short revents = fds[i + 3].revents;
        if (c.fd < 0 || revents == 0) continue;
        if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(c);
        if (c.fd >= 0 && (revents & POLLOUT)) Send(c);
    }
    if (fds[1].revents & POLLIN) Accept();
}

void GpsdServer::StopWhenReadable(int descriptor) {
    impl_->stopWhenReadable = descriptor;
}

bool GpsdServer::Run() {
    Impl& s = *impl_;
    while (!s.stop.load()) {
        const bool sourceEnded = s.DeliverPublished();
        s.RemoveGone();
        if (sourceEnded && !s.ending) s.BeginEnding();
        if (s.ending && s.Flushed()) break;
        if (!s.Wait()) return false;
        s.Serve();
    }
    for (Client& c : s.clients) CloseDescriptor(c.fd);
    s.clients.clear();
    return true;
}

}  // namespace teskgps
