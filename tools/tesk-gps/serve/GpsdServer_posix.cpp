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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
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
#include "serve/Sockets.h"

namespace teskgps {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestRequest = 4096;  // bytes a client may send without ending a request
constexpr std::size_t kReadPerPass = 4096;     // bytes read of one client in one pass
constexpr std::size_t kWorkPerPass = 32;       // requests and separators answered per client and pass
constexpr std::size_t kMostClients = 512;
constexpr std::size_t kMostWaitingEpochs = 1024;  // published, not yet handed out (seconds of epochs)
constexpr auto kFlushGrace = std::chrono::seconds(5);

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';';
}

// How far WholeRequest read a request that is not complete yet: the next
// call reads on from there (what a client sent is read once however many
// reads bring it).
struct RequestScan {
    enum class Part { kStart, kName, kObject, kRest };
    Part part = Part::kStart;
    std::size_t at = 0;
    RequestObjectScan object;
};

// The length of what `in` begins with that can be answered now: 1 for a
// separator, the whole request with its ';' or line end, 0 while the first
// request is not complete. A separator inside the string of a request's
// object does not end it; requests are read as SplitRequests reads them.
// `scan` holds what was read of `in` before (only appended to since); it is
// back at the start when the length is not 0.
std::size_t WholeRequest(const std::string& in, RequestScan& scan) {
    using Part = RequestScan::Part;
    if (in.empty()) return 0;
    if (scan.part == Part::kStart) {
        if (IsSeparator(in[0])) return 1;
        scan.part = in[0] == '?' ? Part::kName : Part::kRest;
        scan.at = in[0] == '?' ? 1 : 0;
    }
    if (scan.part == Part::kName) {
        while (scan.at < in.size() && in[scan.at] >= 'A' && in[scan.at] <= 'Z') ++scan.at;
        if (scan.at == in.size()) return 0;
        scan.part = Part::kRest;
        if (in[scan.at] == '=') {
            scan.part = Part::kObject;
            scan.object = RequestObjectScan(scan.at + 1);
        }
    }
    if (scan.part == Part::kObject) {
        const std::size_t end = scan.object.Scan(in);
        if (end == std::string::npos) return 0;
        scan.at = end;
        scan.part = Part::kRest;
    }
    scan.at = FindEither(in, scan.at, ';', '\n');
    if (scan.at == in.size()) return 0;
    const std::size_t length = scan.at + 1;
    scan = RequestScan();
    return length;
}

// What an ERROR may repeat of a client's text: at most 32 bytes, "..." when
// cut (the reply escapes what is no text).
std::string Echoed(const std::string& text) {
    constexpr std::size_t kMost = 32;
    if (text.size() <= kMost) return text;
    std::size_t cut = kMost;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

std::string NowIso() {
    const std::time_t now = std::time(nullptr);
    return IsoTime(StampAt(static_cast<std::int64_t>(now), 0.0));
}

struct Client : ServedClient {
    std::string in;      // received, not yet answered
    bool whole = false;  // `in` may begin with a whole request (WholeRequest not asked since it grew)
    RequestScan scan;    // what WholeRequest read of `in`
    Clock::time_point partSince;  // when the incomplete request `in` holds began
    WatchSettings watch;
};

}  // namespace

struct GpsdServer::Impl {
    ServerSettings settings;
    Acceptor acceptor{"clients"};
    WakePipe wake;
    int stopWhenReadable = -1;  // not ours: the stop signals' pipe
    std::function<void()> firstWatch;
    std::function<void(const ServedEpoch&)> onEpoch;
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
    QuietLog refused{"refused"};
    QuietLog dropped{"dropped"};
    Client local;  // LocalClientSent's client (its descriptor /dev/null)
    // Reused from request to request (their room kept): the reply Answer
    // makes and the request Work splits.
    std::string answer, request;
    bool localConnected = false;

    // A client stops being read, and its requests answered, while this much
    // waits for it: a client that sends requests faster than it reads the
    // replies is slowed down, not dropped.
    std::size_t PauseAt() const { return settings.clientQueueBytes / 2; }
    bool Answerable(const Client& c) const { return c.fd >= 0 && c.whole && c.Waiting() < PauseAt(); }
    bool Readable(const Client& c) const {
        return c.fd >= 0 && !c.whole && c.Waiting() < PauseAt() && c.in.size() <= kLongestRequest;
    }

    void Wake() { wake.Wake(); }
    void Accept();
    void Receive(Client& c);
    void Received(Client& c, const char* data, std::size_t size);
    void Work(Client& c);
    void Expire();
    int PollTimeout() const;
    void Answer(Client& c, const ClientRequest& r);
    void Queue(Client& c, const std::string& text);
    void Drop(Client& c, const std::string& why);
    void Broadcast(const ServedEpoch& e);
    const ServedEpoch& Keep(const ServedEpoch& published);
    void Deliver(Client& c, const ServedEpoch& e, std::string& json, std::string& nmea);
    void Connected(Client& c);
    void Take(Client& c, std::string& taken);
    // The steps of one pass of Run.
    bool DeliverPublished();
    void AnswerRequests();
    void RemoveGone();
    void BeginEnding();
    bool Flushed() const;
    bool Wait();
    void Serve();
};

std::string ListenWarning(const std::string& address, const std::string& option) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::string();
    bool everyNetwork = false, beyondLoopback = false;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            everyNetwork = everyNetwork || ip == INADDR_ANY;
            beyondLoopback = beyondLoopback || (ip >> 24) != 127;
        } else if (a->ai_family == AF_INET6) {
            const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
            everyNetwork = everyNetwork || IN6_IS_ADDR_UNSPECIFIED(&ip);
            const bool loopback =
                IN6_IS_ADDR_LOOPBACK(&ip) || (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
            beyondLoopback = beyondLoopback || !loopback;
        }
    }
    ::freeaddrinfo(found);
    if (everyNetwork)
        return "listening on every network: any machine that reaches this one can connect (" + option +
               " 127.0.0.1:PORT keeps it to this machine)";
    if (beyondLoopback) return "'" + address + "' is not loopback: other machines on its network can connect";
    return std::string();
}

GpsdServer::GpsdServer(ServerSettings settings) : impl_(new Impl) {
    impl_->settings = std::move(settings);
}

GpsdServer::~GpsdServer() {
    for (Client& c : impl_->clients) CloseDescriptor(c.fd);
    CloseDescriptor(impl_->local.fd);
}

bool GpsdServer::Listen(std::string& error) {
    Impl& s = *impl_;
    if (!s.wake.Open(error)) return false;
    return s.acceptor.Listen(s.settings.address, s.settings.port, error);
}

std::string GpsdServer::ListeningOn() const {
    return impl_->acceptor.ListeningOn();
}

void GpsdServer::OnFirstWatch(std::function<void()> start) {
    impl_->firstWatch = std::move(start);
}

void GpsdServer::OnEpoch(std::function<void(const ServedEpoch&)> epoch) {
    impl_->onEpoch = std::move(epoch);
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
    if (!QueueOut(c, text, settings.clientQueueBytes)) Drop(c, BehindReason(settings.clientQueueBytes));
}

void GpsdServer::Impl::Drop(Client& c, const std::string& why) {
    dropped.Note(c.name, why, Clock::now());
    CloseDescriptor(c.fd);
}

void GpsdServer::Impl::Accept() {
    std::string name, host;
    for (int fd; (fd = acceptor.Next(name, host, refused)) >= 0;) {
        std::size_t fromHost = 0;
        for (const Client& c : clients) fromHost += c.fd >= 0 && c.host == host;
        if (!AdmitClient(fd, name, host, clients.size(), kMostClients, fromHost, settings.clientsPerAddress,
                         refused))
            continue;
        Client c;
        c.fd = fd;
        c.name = name;
        c.host = host;
        clients.push_back(std::move(c));
        Connected(clients.back());
    }
}

// A new client is sent VERSION.
void GpsdServer::Impl::Connected(Client& c) {
    std::string version;
    AppendVersion(version, settings.release);
    Queue(c, version);
}

void GpsdServer::Impl::Answer(Client& c, const ClientRequest& r) {
    std::string& reply = answer;
    reply.clear();
    const ServedDevice& device = settings.device;
    if (r.name.empty()) {
        AppendError(reply, "Unrecognized request '" + Echoed(r.argument) + "'");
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
        AppendError(reply, "Unrecognized request '" + Echoed(r.name) + "'");
    }
    Queue(c, reply);
}

// One read of what the client sent; answered by Work, in the next pass.
void GpsdServer::Impl::Receive(Client& c) {
    char buffer[kReadPerPass];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            Received(c, buffer, static_cast<std::size_t>(n));
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The client went away (or its connection failed): nothing to report.
        CloseDescriptor(c.fd);
        return;
    }
}

// What one read of the client gave.
void GpsdServer::Impl::Received(Client& c, const char* data, std::size_t size) {
    if (c.in.empty()) c.partSince = Clock::now();
    c.in.append(data, size);
    c.whole = true;
}

// Answers the whole requests the client sent, at most kWorkPerPass of them
// and the separators between them (each one counts), and no more once its
// replies wait past PauseAt: the rest waits for the next pass.
void GpsdServer::Impl::Work(Client& c) {
    for (std::size_t work = 0; Answerable(c) && work < kWorkPerPass;) {
        const std::size_t end = WholeRequest(c.in, c.scan);
        if (end == 0) {
            c.whole = false;
            if (c.in.size() > kLongestRequest) {
                c.in.clear();
                c.scan = RequestScan();
                std::string reply;
                AppendError(reply, "Request too long");
                Queue(c, reply);
            }
            break;
        }
        if (end == 1 && IsSeparator(c.in[0])) {
            std::size_t run = 1;
            while (run < c.in.size() && work + run < kWorkPerPass && IsSeparator(c.in[run])) ++run;
            c.in.erase(0, run);
            work += run;
        } else {
            request.assign(c.in, 0, end);
            for (const ClientRequest& r : SplitRequests(request)) {
                if (c.fd >= 0) Answer(c, r);
            }
            c.in.erase(0, end);
            ++work;
        }
        c.partSince = Clock::now();
    }
    if (c.in.empty()) c.whole = false;
}

// Drops the clients whose request stayed incomplete, or which took nothing
// of their queue, for too long.
void GpsdServer::Impl::Expire() {
    const Clock::time_point now = Clock::now();
    for (Client& c : clients) {
        if (c.fd < 0) continue;
        // The time a request takes counts while the server reads it: not
        // while the client is slowed down for the replies it has not read.
        if (!c.in.empty() && !c.whole && !Readable(c)) c.partSince = now;
        if (!c.in.empty() && !c.whole && now - c.partSince >= settings.requestTimeout) {
            Drop(c, fmt::format("its request stayed incomplete for {} ms", settings.requestTimeout.count()));
        } else if (Stalled(c, now, settings.stallTimeout)) {
            Drop(c, StallReason(settings.stallTimeout));
        }
    }
    refused.Flush(now, false);
    dropped.Flush(now, false);
}

// Milliseconds the next poll may sleep: none while a client has requests
// to answer, else until the next time-out, the listener's rest or a line
// of the logs is due (-1: no limit).
int GpsdServer::Impl::PollTimeout() const {
    Clock::time_point due = std::min(refused.Due(), dropped.Due());
    if (ending) due = std::min(due, Clock::now() + std::chrono::milliseconds(100));
    if (acceptor.RestsUntil() != Clock::time_point()) due = std::min(due, acceptor.RestsUntil());
    for (const Client& c : clients) {
        if (Answerable(c)) return 0;
        if (c.fd < 0) continue;
        if (!c.in.empty() && !c.whole) due = std::min(due, c.partSince + settings.requestTimeout);
        if (c.Waiting() > 0) due = std::min(due, c.takenAt + settings.stallTimeout);
    }
    if (due == Clock::time_point::max()) return -1;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1;
    return static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 60000)));
}

// The epoch as the clients get it (its time from the epoch clock, its climb
// from the epoch before), kept for ?POLL.
const ServedEpoch& GpsdServer::Impl::Keep(const ServedEpoch& published) {
    ServedEpoch e = published;
    if (e.hasRecord) e.time = epochClock.Stamp(e.record);
    if (haveLast) e.climb = ClimbBetween(last, e);
    last = e;
    haveLast = true;
    return last;
}

// `e` queued for `c` as it watches; `json` and `nmea` hold the reports once
// one client needed them (made once per epoch for every client).
void GpsdServer::Impl::Deliver(Client& c, const ServedEpoch& e, std::string& json, std::string& nmea) {
    if (c.fd < 0 || !c.watch.enable) return;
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

void GpsdServer::Impl::Broadcast(const ServedEpoch& published) {
    const ServedEpoch& e = Keep(published);
    std::string json, nmea;
    for (Client& c : clients) Deliver(c, e, json, nmea);
    if (onEpoch) onEpoch(e);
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
        if (c.fd >= 0 && c.Waiting() > 0) SendOut(c);
    }
    return sourceEnded;
}

// Answers what the clients asked, a few requests each, and sends it.
void GpsdServer::Impl::AnswerRequests() {
    for (Client& c : clients) {
        if (!Answerable(c)) continue;
        Work(c);
        if (c.fd >= 0 && c.Waiting() > 0) SendOut(c);
    }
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
    fds.push_back({wake.ReadEnd(), POLLIN, 0});
    fds.push_back({acceptor.PollDescriptor(ending), POLLIN, 0});
    fds.push_back({stopWhenReadable, POLLIN, 0});
    for (const Client& c : clients) {
        short events = Readable(c) ? POLLIN : 0;
        if (c.Waiting() > 0) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), PollTimeout());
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
    if (fds[0].revents != 0) wake.Drain();
    if (fds[2].revents != 0) stop.store(true);
    // Clients first (the listener may add to the list).
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        const short revents = fds[i + 3].revents;
        if (c.fd < 0 || revents == 0) continue;
        // A connection that hung up or failed is read even when the
        // client is not (its end is found, rather than polled again).
        if ((revents & (POLLHUP | POLLERR)) || ((revents & POLLIN) && Readable(c))) Receive(c);
        if (c.fd >= 0 && (revents & POLLOUT)) SendOut(c);
    }
    if (fds[1].revents & POLLIN) Accept();
}

void GpsdServer::StopWhenReadable(int descriptor) {
    impl_->stopWhenReadable = descriptor;
}

// What waits for `c`, taken by it at once: appended to `taken`.
void GpsdServer::Impl::Take(Client& c, std::string& taken) {
    taken.append(c.out, c.sent, std::string::npos);
    c.out.clear();
    c.sent = 0;
    c.takenAt = Clock::now();
}

std::string GpsdServer::LocalClientSent(const std::string& read) {
    Impl& s = *impl_;
    Client& c = s.local;
    if (!s.localConnected) {
        s.localConnected = true;
        c.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        c.name = "local";
        s.Connected(c);
    }
    std::string sent;
    s.Take(c, sent);
    for (std::size_t at = 0; at < read.size() && s.Readable(c);) {
        const std::size_t size = std::min(kReadPerPass, read.size() - at);
        s.Received(c, read.data() + at, size);
        at += size;
        while (s.Answerable(c)) {
            s.Work(c);
            s.Take(c, sent);
        }
    }
    return sent;
}

std::string GpsdServer::LocalClientEpoch(const ServedEpoch& epoch) {
    Impl& s = *impl_;
    std::string json, nmea;
    s.Deliver(s.local, s.Keep(epoch), json, nmea);
    std::string sent;
    s.Take(s.local, sent);
    return sent;
}

bool GpsdServer::Run() {
    Impl& s = *impl_;
    while (!s.stop.load()) {
        const bool sourceEnded = s.DeliverPublished();
        s.AnswerRequests();
        s.Expire();
        s.RemoveGone();
        if (sourceEnded && !s.ending) s.BeginEnding();
        if (s.ending && s.Flushed()) break;
        if (!s.Wait()) return false;
        s.Serve();
    }
    for (Client& c : s.clients) CloseDescriptor(c.fd);
    s.clients.clear();
    s.refused.Flush(Clock::now(), true);
    s.dropped.Flush(Clock::now(), true);
    return true;
}

}  // namespace teskgps
