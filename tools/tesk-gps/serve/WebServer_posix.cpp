// The web page's server on POSIX sockets and poll().
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "io/Errors.h"
#include "os/Descriptor.h"
#include "output/Formats.h"
#include "records/SatelliteNumbering.h"
#include "serve/Sockets.h"
#include "serve/WebAssets.h"
#include "serve/WebServer.h"

namespace teskgps {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadPerPass = 4096;  // bytes read of one client in one pass
constexpr std::size_t kMostClients = 512;
constexpr std::size_t kMostWaiting = 1024;  // published, not yet handed out
constexpr std::size_t kTrackKept = 3600;    // points of the track a new page is sent
constexpr int kMostGapSeconds = 3;          // more without a fix breaks the track (as plot draws it)
// Once the source has ended, streams that are slow to take their last bytes hold Run up no longer
// than this.
constexpr auto kFlushGrace = std::chrono::seconds(5);

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of the list, so a zero byte needs its own test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// A line of a request without its line end.
std::string Line(const std::string& in, std::size_t from, std::size_t end) {
    std::size_t stop = end;
    // The test against `from` keeps an empty line from looking at the byte before it.
    if (stop > from && in[stop - 1] == '\r') --stop;
    return in.substr(from, stop - from);
}

bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would count as control characters.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// The status of the request line "METHOD TARGET HTTP/1.x".
int RequestLineStatus(const std::string& line, std::string& path) {
    // Splits at the first and the last space, so a target with a space in it is caught below: "GET
    // /a b HTTP/1.1" gives the target "/a b" and 400. A line with a single space has no version
    // and is 400 too.
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string::npos || first == last || HasControl(line)) return 400;
    const std::string method = line.substr(0, first);
    const std::string target = line.substr(first + 1, last - first - 1);
    const std::string version = line.substr(last + 1);
    if (!IsToken(method) || target.empty() || target.find(' ') != std::string::npos) return 400;
    if (version.compare(0, 5, "HTTP/") != 0) return 400;
    // "HTTP/2.0" gives 505, while a version that does not begin with "HTTP/" was already
    // malformed.
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return 505;
    if (target[0] != '/') return 400;
    // Comes before the path is looked up, so a POST to an unknown path gets 405, not 404.
    if (method != "GET") return 405;
    // The query is cut off before the lookup: "/app.js?v=2" is served as "/app.js".
    path = target.substr(0, target.find_first_of("?#"));
    if (path != "/events" && FindWebAsset(path) == nullptr) return 404;
    return 200;
}

// Keeps nothing between calls: each call reads `in` again from its start, so the caller must pass
// all the bytes received so far. What follows the empty line after the headers is ignored.
WebRequest ReadRequestText(const std::string& in) {
    WebRequest r;
    // Blank lines before the request line are allowed (and counted).
    std::size_t at = 0;
    std::size_t lines = 0;
    bool sawRequestLine = false;
    for (;;) {
        const std::size_t end = in.find('\n', at);
        const std::size_t stop = end == std::string::npos ? in.size() : end;
        // Tested before the line is looked at, whole or not, so an endless line is refused as soon
        // as it is too long. 8192 bytes without a line feed still wait for more; the 8193rd gives
        // 414, or 431 once the request line was read.
        if (stop > kWebMostRequestBytes || (end != std::string::npos && end + 1 > kWebMostRequestBytes)) {
            r.status = sawRequestLine ? 431 : 414;
            return r;
        }
        if (end == std::string::npos) return r;  // not complete yet
        const std::string line = Line(in, at, end);
        at = end + 1;
        if (!sawRequestLine) {
            if (line.empty()) {
                // 64 blank lines pass and the 65th is refused; the count starts again for the
                // headers.
                if (++lines > kWebMostHeaders) {
                    r.status = 400;
                    return r;
                }
                continue;
            }
            sawRequestLine = true;
            r.status = RequestLineStatus(line, r.path);
            if (r.status != 200) return r;
            // Back to "not complete", because a return while the headers are still arriving hands
            // out this status.
            r.status = 0;
            lines = 0;
            continue;
        }
        if (line.empty()) {
            r.status = 200;
            return r;
        }
        if (++lines > kWebMostHeaders) {
            r.status = 431;
            return r;
        }
        // The name must be a token right up to the colon, so "Host : x" and a continuation line
        // that begins with a space are both 400. The header values are not used.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || !IsToken(line.substr(0, colon)) || HasControl(line)) {
            r.status = 400;
            return r;
        }
    }
}

}  // namespace

WebRequest ReadWebRequest(const std::string& in) {
    WebRequest r = ReadRequestText(in);
    if (r.status != 200) r.path.clear();  // a path is told for a request that is served only
    return r;
}

const char* WebStatusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

namespace {

// Collects in `in` until `asked`; from then on it is either `closing`, with a file or an error
// queued, or `streaming`. Neither way leads back, as a connection serves one request.
struct WebClient : ServedClient {
    std::string in;           // the request, until it is read
    Clock::time_point since;  // when it connected
    bool asked = false;       // its request was read (and answered)
    bool streaming = false;   // on /events
};

// The headers every answer carries: nothing of the page may come from
// another host, nor be kept by the browser.
constexpr const char* kCommonHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n";

std::string NowIso() {
    return IsoTime(StampAt(static_cast<std::int64_t>(std::time(nullptr)), 0.0));
}

// Always seven decimals, so 48.1 becomes 48.1000000; the last one is about a centimetre of
// latitude. EpochMessage relies on the brackets at both ends when it joins two points.
std::string Point(double latitude, double longitude) {
    return fmt::format("[{:.7f},{:.7f}]", latitude, longitude);
}

std::string SatelliteLabel(int id, bool systemLabels) {
    const GPS_SystemRange* r = systemLabels ? GPS_SystemRangeOfId(id) : nullptr;
    if (r == nullptr) return std::to_string(id);
    // The number counts on from the start of the range: with letter R, firstId 65 and firstNumber
    // 1, id 76 gives 1 + 11, "R12". An id outside the known ranges stays a plain number.
    return fmt::format("{}{:02}", r->letter, r->firstNumber + (id - r->firstId));
}

// `data` must hold no line end: an event-stream message ends at the blank line, and a second line
// would need its own "data:".
std::string Message(const char* event, const std::string& data) {
    return fmt::format("event: {}\ndata: {}\n\n", event, data);
}

struct Published {
    enum class Kind { kEpoch, kLost, kBack } kind = Kind::kEpoch;
    ServedEpoch epoch;
    std::string at;  // when the source went or came back
};

}  // namespace

// Other threads reach only `waiting` and `ended`, under `lock`, the atomic `stop`, and the wake
// pipe. The rest has no lock and belongs to the thread in Run, so callbacks and descriptors must
// be set before Run starts.
struct WebServer::Impl {
    WebSettings settings;
    Acceptor acceptor{"web clients"};
    WakePipe wake;
    int stopWhenReadable = -1;  // not ours: the stop signals' pipe
    std::function<void()> firstStream;
    bool streamed = false;

    std::mutex lock;  // guards `waiting` and `ended`
    std::deque<Published> waiting;
    bool ended = false;
    std::atomic<bool> stop{false};

    std::vector<WebClient> clients;
    WebClient local;
    bool localConnected = false;
    std::vector<pollfd> fds;
    QuietLog refused{"refused web"};
    QuietLog dropped{"dropped web"};
    bool ending = false;
    Clock::time_point endBy;

    // What a new page is sent after its headers.
    std::deque<std::string> track;  // points, "0" where the track broke
    std::string lastEpoch;          // the last epoch's message
    std::string lastSource;         // the last source message
    // Where the track stood at the epoch before: whether that had a fix, and the time of the last
    // fix. `lastSeconds` means something only while `lastTimeKnown` is true.
    bool lastHadFix = false;
    bool lastTimeKnown = false;
    std::int64_t lastSeconds = 0;

    void Wake() { wake.Wake(); }
    void Accept();
    void Receive(WebClient& c);
    void Received(WebClient& c, const char* data, std::size_t size);
    void Answer(WebClient& c, const WebRequest& r);
    void StartStream(WebClient& c);
    void Queue(WebClient& c, const std::string& text);
    void Drop(WebClient& c, const std::string& why);
    std::string EpochMessage(const ServedEpoch& e);
    std::string TrackMessage() const;
    void ToStreams(const std::string& message);
    bool DeliverPublished();
    void Expire();
    void RemoveGone();
    void BeginEnding();
    bool Flushed() const;
    int PollTimeout() const;
    bool Wait();
    void Serve();
    std::string Taken(WebClient& c);
};

WebServer::WebServer(WebSettings settings) : impl_(new Impl) {
    impl_->settings = std::move(settings);
}

WebServer::~WebServer() {
    for (WebClient& c : impl_->clients) CloseDescriptor(c.fd);
    CloseDescriptor(impl_->local.fd);
}

bool WebServer::Listen(std::string& error) {
    Impl& s = *impl_;
    if (!s.wake.Open(error)) return false;
    return s.acceptor.Listen(s.settings.address, s.settings.port, error);
}

std::string WebServer::ListeningOn() const {
    return impl_->acceptor.ListeningOn();
}

// Kept without a lock and read by the loop, so it must be set before Run.
void WebServer::OnFirstStream(std::function<void()> start) {
    impl_->firstStream = std::move(start);
}

void WebServer::Publish(const ServedEpoch& epoch) {
    Published p;
    p.epoch = epoch;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        // With 1024 entries waiting the oldest goes, so a loop that lags costs old epochs instead
        // of growing memory or a blocked caller.
        if (impl_->waiting.size() >= kMostWaiting) impl_->waiting.pop_front();
        impl_->waiting.push_back(std::move(p));
    }
    // Woken after the lock is released, so the loop does not wake only to wait for it.
    impl_->Wake();
}

void WebServer::SourceChanged(bool lost) {
    Published p;
    p.kind = lost ? Published::Kind::kLost : Published::Kind::kBack;
    // Stamped here, when the change happens, not when the loop gets round to sending it.
    p.at = NowIso();
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->waiting.push_back(std::move(p));
    }
    impl_->Wake();
}

void WebServer::SourceEnded() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        // A flag beside the queue: DeliverPublished takes both under one lock, so epochs published
        // before the end are still handed out ahead of the "end" message.
        impl_->ended = true;
    }
    impl_->Wake();
}

void WebServer::StopWhenReadable(int descriptor) {
    impl_->stopWhenReadable = descriptor;
}

void WebServer::Stop() {
    // Set before the wake, so the woken loop finds it. Run then leaves without waiting for the
    // queues to empty.
    impl_->stop.store(true);
    impl_->Wake();
}

void WebServer::Impl::Queue(WebClient& c, const std::string& text) {
    if (!QueueOut(c, text, settings.clientQueueBytes)) Drop(c, BehindReason(settings.clientQueueBytes));
}

// Only closes the descriptor. The entry stays in `clients` until RemoveGone, so a loop over the
// clients may drop one while it runs.
void WebServer::Impl::Drop(WebClient& c, const std::string& why) {
    dropped.Note(c.name, why, Clock::now());
    CloseDescriptor(c.fd);
}

void WebServer::Impl::Accept() {
    std::string name, host;
    for (int fd; (fd = acceptor.Next(name, host, refused)) >= 0;) {
        std::size_t fromHost = 0;
        for (const WebClient& c : clients) fromHost += c.fd >= 0 && c.host == host;
        if (!AdmitClient(fd, name, host, clients.size(), kMostClients, fromHost, settings.clientsPerAddress,
                         refused))
            continue;
        WebClient c;
        c.fd = fd;
        c.name = name;
        c.host = host;
        c.since = Clock::now();
        clients.push_back(std::move(c));
    }
}

// One read of what the client sent: its request until it is whole, then
// nothing more is wanted of it (what it sends is read and let go, so that
// its hang-up is seen).
void WebServer::Impl::Receive(WebClient& c) {
    // At most one successful read a pass, so a client that sends much cannot hold up the others;
    // poll() reports what is left again.
    char buffer[kReadPerPass];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            Received(c, buffer, static_cast<std::size_t>(n));
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Reached on an error and on a read of 0 bytes, so a client that only ends its sending
        // side is closed as well.
        CloseDescriptor(c.fd);
        return;
    }
}

void WebServer::Impl::Received(WebClient& c, const char* data, std::size_t size) {
    if (c.asked) return;
    c.in.append(data, size);
    // Status 0 is given only up to 8192 bytes, so with one more read of 4096 `in` never grows past
    // 12288.
    const WebRequest r = ReadWebRequest(c.in);
    if (r.status == 0) return;
    c.asked = true;
    c.in.clear();
    c.in.shrink_to_fit();
    Answer(c, r);
}

// Queues the whole answer, then marks the client `closing`, so that SendOut hangs up after the
// last byte. The order matters, since QueueOut takes nothing for a closing client.
// `clientQueueBytes` must hold the largest file with its headers, or Queue drops the client
// instead.
void WebServer::Impl::Answer(WebClient& c, const WebRequest& r) {
    if (r.status == 200 && r.path == "/events") {
        StartStream(c);
        return;
    }
    const WebAsset* asset = r.status == 200 ? FindWebAsset(r.path) : nullptr;
    std::string reply;
    if (asset != nullptr) {
        reply = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n",
            asset->type, asset->size, kCommonHeaders);
        reply.append(asset->body, asset->size);
    } else {
        // Sent as the body too, so its length is known: "404 Not Found" and the line end make a
        // Content-Length of 14.
        const std::string body = fmt::format("{} {}\n", r.status, WebStatusText(r.status));
        reply = fmt::format(
            "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n{}{}"
            "Connection: close\r\n\r\n{}",
            r.status, WebStatusText(r.status), body.size(), kCommonHeaders,
            r.status == 405 ? "Allow: GET\r\n" : "", body);
    }
    Queue(c, reply);
    c.closing = true;
    if (c.fd >= 0 && c.Waiting() == 0) CloseDescriptor(c.fd);
}

std::string WebServer::Impl::TrackMessage() const {
    // The newest points that fit in half of a client's queue.
    std::size_t size = 2, from = track.size();
    // Goes back from the newest point; `size` starts at 2 for the brackets and adds a comma per
    // point. With 256 KiB the bound is 131072 bytes: entries of 45 characters, as with raw
    // positions, take 46 each, so the newest 2849 are sent. The other half is left for the
    // messages that follow.
    while (from > 0 && size + track[from - 1].size() + 1 < settings.clientQueueBytes / 2) {
        size += track[from - 1].size() + 1;
        --from;
    }
    std::string data = "[";
    for (std::size_t i = from; i < track.size(); ++i) {
        if (i > from) data += ',';
        data += track[i];
    }
    data += ']';
    return Message("track", data);
}

void WebServer::Impl::StartStream(WebClient& c) {
    c.streaming = true;
    std::string hello = "{\"path\":";
    AppendJsonString(hello, settings.device.path);
    hello += ",\"driver\":";
    AppendJsonString(hello, settings.device.driver);
    hello += ",\"filter\":";
    if (settings.filterName.empty()) {
        hello += "null";
    } else {
        AppendJsonString(hello, settings.filterName);
    }
    hello += settings.systemLabels ? ",\"systemLabels\":true}" : ",\"systemLabels\":false}";
    // There is no Content-Length, since the stream lasts until the connection closes. "retry:
    // 3000" has the browser connect again 3 s after it was cut off.
    std::string head = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n{}Connection: close\r\n\r\n"
        "retry: 3000\n\n",
        kCommonHeaders);
    head += Message("hello", hello);
    head += TrackMessage();
    // Both are empty until there was an epoch or a source change, and then add nothing.
    head += lastEpoch;
    head += lastSource;
    if (ending) head += Message("end", "{}");
    Queue(c, head);
    // A page that connects while the server is ending still gets the track and "end", then is
    // closed like the others. Set after Queue, which would otherwise take nothing.
    if (ending) c.closing = true;
    if (!streamed) {
        // Set before the call, so `firstStream` cannot run a second time, whatever it does.
        streamed = true;
        if (firstStream) firstStream();
    }
}

// Builds the message and also moves the track on, so it must run exactly once per epoch, in order;
// a second call would add the point twice.
std::string WebServer::Impl::EpochMessage(const ServedEpoch& e) {
    std::string tpv;
    AppendTpv(tpv, settings.device, e);
    while (!tpv.empty() && (tpv.back() == '\n' || tpv.back() == '\r')) tpv.pop_back();
    std::string data = "{\"tpv\":" + tpv + ",\"sats\":[";
    const _GPS_Satellite& s = e.record.satellites;
    bool first = true;
    // Without a record the loop does not start and "sats" is an empty list.
    for (int i = 0; e.hasRecord && i < GPS_MAX_SATELLITES; ++i) {
        const int id = s.prn[i];
        if (id == 0 || id == GPS_NO_PRN) continue;
        data += first ? "" : ",";
        first = false;
        data += fmt::format("{{\"id\":{},\"label\":\"{}\",\"el\":{},\"az\":{},\"snr\":{},\"used\":{}}}", id,
                            SatelliteLabel(id, settings.systemLabels), s.elevation[i], s.azimuth[i], s.snr[i],
                            s.usedInFix[i] != 0 ? "true" : "false");
    }
    data += "]";
    const bool fix = HasFix(e);
    // The track breaks after an epoch without a fix, and where more than a
    // few seconds passed since the last one.
    bool broke = !lastHadFix;
    const std::int64_t seconds = e.time.known ? UnixSecondsOf(e.time) : 0;
    // Fixes at 100 s and 103 s stay joined, at 100 s and 104 s they do not. The absolute value
    // makes a clock that jumps back break the track too. An unknown time on either side leaves the
    // gap untested.
    if (fix && e.time.known && lastTimeKnown && std::llabs(seconds - lastSeconds) > kMostGapSeconds)
        broke = true;
    if (fix) {
        const std::string point = Point(e.record.latitude, e.record.longitude);
        std::string kept = point;
        data += ",\"point\":" + point;
        if (e.hasRawPosition && std::isfinite(e.rawLatitude) && std::isfinite(e.rawLongitude)) {
            const std::string r = Point(e.rawLatitude, e.rawLongitude);
            data += ",\"raw\":" + r;
            // Drops the closing bracket of the one and the opening bracket of the other:
            // "[1.0000000,2.0000000]" and "[3.0000000,4.0000000]" become one list of four numbers.
            kept = point.substr(0, point.size() - 1) + "," + r.substr(1);
        } else {
            data += ",\"raw\":null";
        }
        // The first fix counts as a break, but an empty track needs no marker before it. Markers
        // count towards kTrackKept like points.
        if (broke && !track.empty() && track.back() != "0") track.push_back("0");
        track.push_back(kept);
        while (track.size() > kTrackKept) track.pop_front();
        data += broke ? ",\"break\":true}" : ",\"break\":false}";
        // Changed only by an epoch with a fix, so the gap is measured from the last fix.
        lastTimeKnown = e.time.known;
        lastSeconds = seconds;
    } else {
        data += ",\"point\":null,\"raw\":null,\"break\":true}";
    }
    lastHadFix = fix;
    return Message("epoch", data);
}

void WebServer::Impl::ToStreams(const std::string& message) {
    for (WebClient& c : clients) {
        if (c.streaming) Queue(c, message);
    }
    if (local.streaming) Queue(local, message);
}

bool WebServer::Impl::DeliverPublished() {
    std::deque<Published> taken;
    bool sourceEnded = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The swap keeps the lock short: the JSON is built and sent after it is released, so
        // publishing threads do not wait for that.
        taken.swap(waiting);
        sourceEnded = ended;
    }
    for (const Published& p : taken) {
        if (p.kind == Published::Kind::kEpoch) {
            lastEpoch = EpochMessage(p.epoch);
            ToStreams(lastEpoch);
            continue;
        }
        std::string data =
            p.kind == Published::Kind::kLost ? "{\"state\":\"lost\",\"at\":" : "{\"state\":\"back\",\"at\":";
        AppendJsonString(data, p.at);
        data += ",\"name\":";
        AppendJsonString(data, settings.device.path);
        data += "}";
        // A page opened later is told both: when it went, and when it came back.
        const std::string message = Message("source", data);
        // "lost" starts the text afresh and "back" is added to it, so after lost, back, lost a new
        // page is told the last loss only.
        lastSource = p.kind == Published::Kind::kLost ? message : lastSource + message;
        ToStreams(message);
    }
    // Tries the sockets at once instead of waiting for poll() to report them writable; SendOut
    // keeps what does not fit.
    for (WebClient& c : clients) {
        if (c.fd >= 0 && c.Waiting() > 0) SendOut(c);
    }
    return sourceEnded;
}

void WebServer::Impl::Expire() {
    const Clock::time_point now = Clock::now();
    for (WebClient& c : clients) {
        if (c.fd < 0) continue;
        // Counted from the connection, not from the last byte, so sending a request byte by byte
        // gains no time. A stream with nothing waiting never expires here.
        if (!c.asked && now - c.since >= settings.requestTimeout) {
            Drop(c, fmt::format("its request stayed incomplete for {} ms", settings.requestTimeout.count()));
        } else if (Stalled(c, now, settings.stallTimeout)) {
            Drop(c, StallReason(settings.stallTimeout));
        }
    }
    refused.Flush(now, false);
    dropped.Flush(now, false);
}

// Must run before Wait fills `fds`, not between Wait and Serve, which pair clients with poll
// entries by index.
void WebServer::Impl::RemoveGone() {
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const WebClient& c) { return c.fd < 0; }),
                  clients.end());
}

void WebServer::Impl::BeginEnding() {
    ending = true;
    endBy = Clock::now() + kFlushGrace;
    // Queued before `closing` is set below, or the streams would not take it. Those with bytes
    // left are closed by SendOut after the last one.
    ToStreams(Message("end", "{}"));
    for (WebClient& c : clients) {
        if (c.streaming) c.closing = true;
        if (c.closing && c.fd >= 0 && c.Waiting() == 0) CloseDescriptor(c.fd);
    }
}

// Every stream was sent all (the requests still being read may go on).
bool WebServer::Impl::Flushed() const {
    bool flushed = true;
    // A stream counts as done when its descriptor is closed, which SendOut does once its queue is
    // empty; `endBy` bounds the wait for slow ones.
    for (const WebClient& c : clients) flushed = flushed && (c.fd < 0 || !c.streaming);
    return flushed || Clock::now() >= endBy;
}

int WebServer::Impl::PollTimeout() const {
    Clock::time_point due = std::min(refused.Due(), dropped.Due());
    // Looks again every 100 ms at most, so that Flushed notices `endBy` even when no socket stirs.
    if (ending) due = std::min(due, Clock::now() + std::chrono::milliseconds(100));
    if (acceptor.RestsUntil() != Clock::time_point()) due = std::min(due, acceptor.RestsUntil());
    for (const WebClient& c : clients) {
        if (c.fd < 0) continue;
        if (!c.asked) due = std::min(due, c.since + settings.requestTimeout);
        if (c.Waiting() > 0) due = std::min(due, c.takenAt + settings.stallTimeout);
    }
    if (due == Clock::time_point::max()) return -1;
    // The cast cuts fractions off, so 1 ms is added: due in 2.7 ms waits 3. With 2, poll() would
    // return early and the loop spin until the time came. A time already past gives 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1;
    return static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 60000)));
}

bool WebServer::Impl::Wait() {
    fds.clear();
    // Serve reads these by place: 0 the wake pipe, 1 the listener, 2 the stop signals, and client
    // i at i + 3. An entry of -1 is skipped by poll().
    fds.push_back({wake.ReadEnd(), POLLIN, 0});
    fds.push_back({acceptor.PollDescriptor(ending), POLLIN, 0});
    fds.push_back({stopWhenReadable, POLLIN, 0});
    for (const WebClient& c : clients) {
        short events = POLLIN;
        // Asked only while bytes wait, as an idle socket is nearly always writable and poll()
        // would return at once.
        if (c.Waiting() > 0) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), PollTimeout());
    if (ready < 0 && errno != EINTR) {
        PrintError("serve", std::string("poll failed (web page): ") + std::strerror(errno));
        return false;
    }
    // After a signal the results mean nothing; the empty list makes Serve do nothing, and the loop
    // goes round again.
    if (ready < 0) fds.clear();
    return true;
}

void WebServer::Impl::Serve() {
    if (fds.empty()) return;
    // Emptied before the next DeliverPublished takes the queue, so a wake that arrives in between
    // stays in the pipe and is not lost.
    if (fds[0].revents != 0) wake.Drain();
    if (fds[2].revents != 0) stop.store(true);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        WebClient& c = clients[i];
        const short revents = fds[i + 3].revents;
        if (c.fd < 0 || revents == 0) continue;
        // A hang-up or an error goes through Receive as well, where recv() reports it and the
        // client is closed.
        if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(c);
        if (c.fd >= 0 && c.Waiting() > 0 && (revents & POLLOUT)) SendOut(c);
    }
    // Last, because new clients are appended: earlier, they would have no poll entry, and growing
    // the vector would break the reference `c`.
    if (fds[1].revents & POLLIN) Accept();
}

// Each pass hands out what was published, drops late clients and clears closed ones before it
// polls. Returns false only when poll() fails; the descriptors are then left to the destructor.
bool WebServer::Run() {
    Impl& s = *impl_;
    while (!s.stop.load()) {
        const bool sourceEnded = s.DeliverPublished();
        s.Expire();
        s.RemoveGone();
        if (sourceEnded && !s.ending) s.BeginEnding();
        if (s.ending && s.Flushed()) break;
        if (!s.Wait()) return false;
        s.Serve();
        // Answers queued by Serve go out in the same pass, without another poll().
        for (WebClient& c : s.clients) {
            if (c.fd >= 0 && c.Waiting() > 0) SendOut(c);
        }
    }
    for (WebClient& c : s.clients) CloseDescriptor(c.fd);
    s.clients.clear();
    s.refused.Flush(Clock::now(), true);
    s.dropped.Flush(Clock::now(), true);
    return true;
}

// Does for the local client what SendOut does for a socket: takes all that waits, restarts the
// stall clock, and closes a `closing` client.
std::string WebServer::Impl::Taken(WebClient& c) {
    std::string taken = c.out.substr(c.sent);
    c.out.clear();
    c.sent = 0;
    c.takenAt = Clock::now();
    if (c.closing) CloseDescriptor(c.fd);
    return taken;
}

std::string WebServer::LocalClientSent(const std::string& read) {
    Impl& s = *impl_;
    WebClient& c = s.local;
    if (!s.localConnected) {
        s.localConnected = true;
        // Only a descriptor to hold, so that `fd` tells whether the client is connected; nothing
        // is read from it or written to it.
        c.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        c.name = "local";
        c.since = Clock::now();
    }
    std::string sent;
    // 5000 bytes are handed over as 4096 and 904. Stops when an answer closes the client, and what
    // is left of `read` is then not looked at.
    for (std::size_t at = 0; at < read.size() && c.fd >= 0;) {
        const std::size_t size = std::min(kReadPerPass, read.size() - at);
        s.Received(c, read.data() + at, size);
        at += size;
        sent += s.Taken(c);
    }
    return sent;
}

// Goes past the published queue and the socket clients, but moves the track and the last epoch on
// as the loop does. Gives "" when the local client is not on the stream.
std::string WebServer::LocalClientEpoch(const ServedEpoch& epoch) {
    Impl& s = *impl_;
    s.lastEpoch = s.EpochMessage(epoch);
    if (s.local.streaming) s.Queue(s.local, s.lastEpoch);
    return s.Taken(s.local);
}

bool WebServer::LocalClientConnected() const {
    return impl_->local.fd >= 0;
}

}  // namespace teskgps
