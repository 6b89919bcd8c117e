// The web page's server of serve --http: the request reader over tables of
// good and bad requests (sizes at and past the limits), what a client is
// sent for them and on the event stream, and, on a loopback port, the
// clients that would hold its slots (a request that never ends, a stream
// nobody reads, too many connections, a port in use).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serve/GpsdServer.h"
#include "serve/WebServer.h"

namespace {

using nlohmann::json;
using teskgps::kWebMostHeaders;
using teskgps::kWebMostRequestBytes;
using teskgps::ReadWebRequest;

// Gives complete header lines but not the empty line that ends a request; the caller adds that, or
// leaves it out for a request that is still open.
std::string Headers(std::size_t count) {
    std::string h;
    for (std::size_t i = 0; i < count; ++i) h += "X-H" + std::to_string(i) + ": v\r\n";
    return h;
}

// A request of exactly `size` bytes: the request line, a header padded to
// fit, the empty line.
std::string RequestOfSize(std::size_t size) {
    // The head is 23 bytes and the two line ends at the close are 4, so a size of 100 gets 73
    // letters of padding. A size under 27 would wrap the unsigned subtraction.
    const std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
    return head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
}

// ReadWebRequest is given the bytes received so far, without a socket. Status 0 means more has to
// come, and the table expects a path only with status 200.
TEST(WebRequest, TellsTheStatusAndPathOfEachRequest) {
    struct Case {
        std::string request;
        int status;
        const char* path;
    };
    // The literal with \xff is split because a hex escape would otherwise take in the "e" that
    // follows. The request with a NUL is built with an explicit length, as a plain C string would
    // end there. Among the sizes, the status depends on where the limit is passed: 414 in a
    // request line that has not ended, 431 in the headers, 400 for nothing but line ends.
    const std::vector<Case> cases = {
        // The known paths, with CR LF or LF line ends, a query, blank lines first.
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, "/"},
        {"GET /app.js HTTP/1.1\r\n\r\n", 200, "/app.js"},
        {"GET /style.css HTTP/1.0\n\n", 200, "/style.css"},
        {"GET /events HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n", 200, "/events"},
        {"GET /events HTTP/1.1\r\nAcc\xff"
         "ept: text/event-stream\r\n\r\n",
         400, ""},
        {"GET /?reload=1 HTTP/1.1\r\n\r\n", 200, "/"},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 200, "/"},
        // Not complete yet: nothing is answered.
        {"", 0, ""},
        {"GET / HT", 0, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\n", 0, ""},
        // Other methods, unknown paths.
        {"POST / HTTP/1.1\r\n\r\n", 405, ""},
        {"HEAD / HTTP/1.1\r\n\r\n", 405, ""},
        {"GET /index.html HTTP/1.1\r\n\r\n", 404, ""},
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", 404, ""},
        {"GET /events/ HTTP/1.1\r\n\r\n", 404, ""},
        // Malformed; an error is told as soon as the request line shows it.
        {"GET http://example.org/ HTTP/1.1\r\n\r\n", 400, ""},
        {"GET / FTP/1.0\r\n\r\n", 400, ""},
        {"GET /\r\n\r\n", 400, ""},
        {"GET  / HTTP/1.1\r\n\r\n", 400, ""},
        {"G(T / HTTP/1.1\r\n\r\n", 400, ""},
        {std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), 400, ""},
        {"GET / HTTP/2.0\r\n\r\n", 505, ""},
        {"POST / HTTP/1.1\r\n", 405, ""},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400, ""},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400, ""},
        {"GET / HTTP/1.1\r\nX: a\x01 b\r\n\r\n", 400, ""},
        // The bounds: bytes of the request, header lines.
        {RequestOfSize(kWebMostRequestBytes), 200, "/"},
        {RequestOfSize(kWebMostRequestBytes + 1), 431, ""},
        {"GET / HTTP/1.1\r\n" + Headers(kWebMostHeaders) + "\r\n", 200, "/"},
        {"GET / HTTP/1.1\r\n" + Headers(kWebMostHeaders + 1) + "\r\n", 431, ""},
        {"GET / HTTP/1.1\r\n" + Headers(kWebMostHeaders + 1), 431, ""},
        {"GET / HTTP/1.1\r\nX: " + std::string(kWebMostRequestBytes, 'a'), 431, ""},
        {"GET /" + std::string(kWebMostRequestBytes, 'a'), 414, ""},
        {std::string(kWebMostRequestBytes + 1, '\n'), 400, ""},
    };
    for (const Case& c : cases) {
        const teskgps::WebRequest r = ReadWebRequest(c.request);
        // Cut short because the requests at the limits would fill the failure message.
        const std::string shown = c.request.substr(0, 60);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.path, c.path) << shown;
    }
}

// One epoch at 12:00 and the given second, which has to be 0 to 59. The record and the stamp carry
// the same time, the year as 24 in one and 2024 in the other. The longitude moves with the second,
// so the position tells epochs apart: second 1 is at 11.50001.
teskgps::ServedEpoch Epoch(int second, bool fix = true) {
    teskgps::ServedEpoch e;
    e.hasRecord = true;
    e.record.valid = fix ? 1 : 0;
    e.record.flags = GPS_FLAG_POSITION | GPS_FLAG_TIME | GPS_FLAG_DATE;
    // Without a fix the flags still claim a position, so valid and the no-position values are what
    // mark its absence.
    e.record.latitude = fix ? 48.1173 : GPS_NO_LATITUDE;
    e.record.longitude = fix ? 11.5 + second * 1e-5 : GPS_NO_LONGITUDE;
    e.record.date = _GPS_Date{24, 5, 1};
    e.record.time.hour = 12;
    e.record.time.minute = 0;
    e.record.time.second = static_cast<std::uint8_t>(second);
    e.time.known = true;
    e.time.year = 2024;
    e.time.month = 5;
    e.time.day = 1;
    e.time.hour = 12;
    e.time.minute = 0;
    e.time.second = second;
    e.record.satellites.prn[0] = 7;
    e.record.satellites.elevation[0] = 45;
    e.record.satellites.azimuth[0] = 120;
    e.record.satellites.snr[0] = 38;
    e.record.satellites.usedInFix[0] = 1;
    // Has a number only and is not used in the fix, so it tests the other value of "used". NMEA
    // counts GLONASS from 65, so 70 is satellite 6, labelled R06.
    e.record.satellites.prn[1] = 70;  // GLONASS
    return e;
}

teskgps::WebSettings Settings() {
    teskgps::WebSettings s;
    s.address = "127.0.0.1";
    // Port 0 lets the kernel choose, so tests running side by side do not collide.
    s.port = "0";
    s.device.path = "test.nmea";
    s.device.driver = "replay";
    return s;
}

// The data of each event of `stream`, by its name, in order.
std::vector<std::pair<std::string, json>> Events(const std::string& stream) {
    std::vector<std::pair<std::string, json>> events;
    // Skips the HTTP head if there is one; text without an empty CR LF line is read from its
    // start.
    std::size_t at = stream.find("\r\n\r\n");
    at = at == std::string::npos ? 0 : at + 4;
    for (;;) {
        const std::size_t end = stream.find("\n\n", at);
        // An event whose closing empty line has not come is left out.
        if (end == std::string::npos) break;
        const std::string message = stream.substr(at, end - at);
        at = end + 2;
        const std::size_t name = message.find("event: ");
        const std::size_t data = message.find("\ndata: ");
        // Passes over messages without both fields, among them the rest of an event whose name was
        // already taken.
        if (name == std::string::npos || data == std::string::npos) continue;
        // Both "event: " and "\ndata: " are 7 characters long. Parsing with exceptions off gives a
        // discarded value for bad JSON, which then fails the caller's comparison.
        events.emplace_back(message.substr(name + 7, data - name - 7),
                            json::parse(message.substr(data + 7), nullptr, false));
    }
    return events;
}

// LocalClientSent hands bytes to the server and returns what it answers, so no port is opened.
// Each case gets a new server because the answer closes the connection.
TEST(WebServerLocal, AnswersEachRequestOnceAndClosesTheConnection) {
    struct Case {
        std::string request;
        const char* statusLine;
        const char* has;  // in the answer
    };
    // An empty "has" is found in any answer, so those two cases check just the status line.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "id=\"fix\""},
        {"GET /app.js HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "text/javascript"},
        {"GET /style.css HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "text/css"},
        {"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Content-Length: 14\r\n"},
        {"PUT / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "Allow: GET\r\n"},
        {"GET / HTTP/1.1\r\n" + Headers(kWebMostHeaders + 1) + "\r\n", "HTTP/1.1 431 ", ""},
        {RequestOfSize(3 * kWebMostRequestBytes), "HTTP/1.1 431 ", ""},
    };
    for (const Case& c : cases) {
        teskgps::WebServer server(Settings());
        const std::string answer = server.LocalClientSent(c.request);
        EXPECT_EQ(answer.compare(0, std::strlen(c.statusLine), c.statusLine), 0) << c.request << answer;
        EXPECT_NE(answer.find(c.has), std::string::npos) << answer;
        EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
        // The length said is the body sent.
        const std::size_t length = answer.find("Content-Length: ");
        const std::size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(length, std::string::npos);
        // "Content-Length: " is 16 characters; stoul stops at the CR after the number. The 4 is
        // the empty line between head and body.
        EXPECT_EQ(std::stoul(answer.substr(length + 16)), answer.size() - body - 4) << c.request;
        EXPECT_FALSE(server.LocalClientConnected()) << c.request;
        EXPECT_EQ(server.LocalClientSent("GET / HTTP/1.1\r\n\r\n"), "")
            << "a second request on the connection";
    }
}

// Sends one series of epochs twice: to a page that is already listening, which gets them one by
// one, and to a server whose page comes afterwards and gets them as one track.
TEST(WebServerLocal, TheStreamCarriesEachEpochItsSkyAndWhereTheTrackBroke) {
    teskgps::WebSettings settings = Settings();
    settings.systemLabels = true;
    teskgps::WebServer server(settings);
    const std::string head = server.LocalClientSent("GET /events HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
    auto events = Events(head);
    // With no epoch published yet there is a greeting and an empty track, and no "epoch" event.
    ASSERT_EQ(events.size(), 2u) << head;
    EXPECT_EQ(events[0].first, "hello");
    EXPECT_EQ(events[0].second["path"], "test.nmea");
    EXPECT_EQ(events[0].second["filter"], nullptr);
    EXPECT_EQ(events[1].first, "track");
    EXPECT_EQ(events[1].second, json::array());

    // What the page should be told: point, whether the epoch has a position to draw; broke,
    // whether the line to the one before is cut.
    struct Step {
        teskgps::ServedEpoch epoch;
        bool point;
        bool broke;
    };
    const std::vector<Step> steps = {
        {Epoch(1), true, true},          // the first fix starts the track
        {Epoch(2), true, false},         // the next second goes on
        {Epoch(3, false), false, true},  // no fix
        {Epoch(4), true, true},          // the track starts again
        {Epoch(9), true, true},          // five seconds later: a gap
        {Epoch(12), true, false},        // three seconds: no gap
    };
    for (const Step& s : steps) {
        const auto sent = Events(server.LocalClientEpoch(s.epoch));
        ASSERT_EQ(sent.size(), 1u);
        const json& e = sent[0].second;
        EXPECT_EQ(sent[0].first, "epoch");
        EXPECT_EQ(e["tpv"]["class"], "TPV");
        // In gpsd's TPV, mode 1 is no fix and 2 is a 2D fix.
        EXPECT_EQ(e["tpv"]["mode"], s.point ? 2 : 1);
        EXPECT_EQ(e["point"].is_array(), s.point) << e.dump();
        EXPECT_EQ(e["break"], s.broke) << e.dump();
        ASSERT_EQ(e["sats"].size(), 2u);
        EXPECT_EQ(e["sats"][0]["id"], 7);
        EXPECT_EQ(e["sats"][0]["label"], "G07");
        EXPECT_EQ(e["sats"][0]["used"], true);
        EXPECT_EQ(e["sats"][1]["label"], "R06");
        EXPECT_EQ(e["sats"][1]["used"], false);
    }
    // A page opened now gets the track so far, broken where it broke.
    teskgps::WebServer late(settings);
    // No page has asked for events on this server yet, so what it sends below has to come from
    // what it kept.
    for (const Step& s : steps) late.LocalClientEpoch(s.epoch);
    const auto first = Events(late.LocalClientSent("GET /events HTTP/1.1\r\n\r\n"));
    ASSERT_GE(first.size(), 3u);
    const json& track = first[1].second;
    // Five points and two breaks, written as 0: p1, p2, 0, p4, 0, p9, p12. The epoch without a fix
    // at second 3 adds no point, and the cut it causes appears once.
    ASSERT_EQ(track.size(), 7u) << track.dump();  // 1 2 | 4 | 9 12
    EXPECT_EQ(track[2], 0);
    EXPECT_EQ(track[4], 0);
    // A point has its longitude at index 1; this one is second 12, the newest.
    EXPECT_EQ(track[6][1], 11.5 + 12 * 1e-5);
    EXPECT_EQ(first[2].first, "epoch");  // and the last epoch
}

// A client of plain sockets, every read bounded by a timeout.
class Client {
public:
    explicit Client(const std::string& hostPort, int receiveBuffer = 0) {
        const std::size_t colon = hostPort.rfind(':');
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Bounds a single recv, not a whole read: a server that keeps sending can hold the caller
        // for longer than 5 seconds.
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Has to come before connect to affect the window agreed in the handshake.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1))));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Kept for the test to check, since gtest's fatal assertions cannot be used in a
        // constructor.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return connected_; }
    // Expects one blocking send to take the whole text, which suits the short requests used here.
    void Send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // Reads until the server closes: true when it did, false when a read
    // timed out first. `got` receives what was not taken by ReadsUntil.
    bool ReadsToItsEnd(std::string* got = nullptr) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                in_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (got != nullptr) *got = in_;
            in_.clear();
            // A server that closes with unread input makes the kernel send a reset, so ECONNRESET
            // counts as closed too. A time-out leaves EAGAIN and gives false.
            return n == 0 || errno == ECONNRESET;
        }
    }
    // Reads until `text` came, and takes what came up to its end; false when
    // the server closed or timed out first.
    bool ReadsUntil(const std::string& text) {
        char buffer[4096];
        for (;;) {
            // Searches the kept bytes before reading, so a text split over two reads is found and
            // one that has already come needs no further recv.
            const std::size_t found = in_.find(text);
            if (found != std::string::npos) {
                in_.erase(0, found + text.size());
                return true;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            in_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string in_;
};

// Runs the server's loop on a thread of its own while the test publishes and connects from the
// main one.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        teskgps::WebSettings s = Settings();
        // Short limits let the tests see a client dropped without long waits.
        s.requestTimeout = std::chrono::milliseconds(300);
        s.stallTimeout = std::chrono::milliseconds(300);
        s.clientsPerAddress = 4;
        s.clientQueueBytes = 16 * 1024;
        server_ = std::make_unique<teskgps::WebServer>(s);
        std::string error;
        // Listening before the thread starts means the port is known and clients can connect as
        // soon as the test begins. If it fails, no thread exists, which is why TearDown asks
        // joinable().
        ASSERT_TRUE(server_->Listen(error)) << error;
        loop_ = std::thread([this] { ran_ = server_->Run(); });
    }
    void TearDown() override {
        // Reached also after a test has stopped the server or let it end, so Stop has to bear
        // being called again.
        server_->Stop();
        if (loop_.joinable()) loop_.join();
        // The loop thread writes ran_; reading it after the join makes that free of a race.
        EXPECT_TRUE(ran_);
    }
    std::unique_ptr<teskgps::WebServer> server_;
    std::thread loop_;
    bool ran_ = false;
};

// Four clients share one server: a reader that keeps up, one that sends nothing, one that stops
// inside its request and one that asks for events but never reads them. The last three have to be
// dropped without harm to the first.
TEST_F(WebServerTest, AStalledRequestAndAnUnreadStreamAreDroppedAndAReaderStays) {
    testing::internal::CaptureStderr();
    const std::string at = server_->ListeningOn();
    Client reader(at), silent(at), stalled(at), unread(at, 4096);
    for (Client* c : {&reader, &silent, &stalled, &unread}) ASSERT_TRUE(c->connected());
    reader.Send("GET /events HTTP/1.1\r\n\r\n");
    unread.Send("GET /events HTTP/1.1\r\n\r\n");
    stalled.Send("GET /events HTTP/1.1\r\nHost: loc");
    // The stream has to be open before the first epoch, or the reader would wait for one it was
    // never sent.
    ASSERT_TRUE(reader.ReadsUntil("event: track"));
    // Far more than the kernel keeps for the stream that is never read.
    for (int i = 0; i < 600; ++i) {
        server_->Publish(Epoch(i % 60));
        // Taking each epoch before the next is published keeps the reader's own queue short, so it
        // is not dropped with the others.
        ASSERT_TRUE(reader.ReadsUntil("event: epoch"));
    }
    std::string stalledGot;
    EXPECT_TRUE(silent.ReadsToItsEnd());
    EXPECT_TRUE(stalled.ReadsToItsEnd(&stalledGot));
    EXPECT_EQ(stalledGot, "") << "a request never completed is not answered";
    // First drains what had already been sent, then sees the close.
    EXPECT_TRUE(unread.ReadsToItsEnd());
    server_->Publish(Epoch(1));
    // The last epoch of the loop was second 59 (599 % 60), so this longitude can come only from
    // the epoch just published.
    EXPECT_TRUE(reader.ReadsUntil("\"lon\":11.50001"));
    // Stopped and joined before the capture ends, so the loop's messages are all in it.
    server_->Stop();
    loop_.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("its request stayed incomplete for 300 ms"), std::string::npos) << err;
    // Which limit is hit first depends on timing and on how much the kernel buffers; 16 KiB is the
    // clientQueueBytes of the fixture.
    EXPECT_TRUE(err.find("it took nothing of what waits for it for 300 ms") != std::string::npos ||
                err.find("it fell more than 16 KiB behind") != std::string::npos)
        << err;
}

TEST_F(WebServerTest, ConnectionsPastTheLimitOfAnAddressAreClosedAtOnce) {
    testing::internal::CaptureStderr();
    const std::string at = server_->ListeningOn();
    // Holds the clients so their connections stay open while a fifth one comes.
    std::vector<std::unique_ptr<Client>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(std::make_unique<Client>(at));
        kept.back()->Send("GET /events HTTP/1.1\r\n\r\n");
        // The greeting shows that the server has taken this client in, so the count is certain
        // before the next connects.
        ASSERT_TRUE(kept.back()->ReadsUntil("event: hello"));
    }
    Client refused(at);
    std::string got;
    // The kernel can complete the handshake before the server accepts, so the refusal shows as an
    // end without a byte, not as a failed connect.
    EXPECT_TRUE(refused.ReadsToItsEnd(&got));
    EXPECT_EQ(got, "");
    server_->Stop();
    loop_.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused web client 127.0.0.1:"), std::string::npos) << err;
    EXPECT_NE(err.find("4 are connected from 127.0.0.1"), std::string::npos) << err;
}

TEST_F(WebServerTest, APortInUseIsToldInOneLine) {
    teskgps::WebSettings s = Settings();
    const std::string at = server_->ListeningOn();
    // Takes the port the fixture's server already holds.
    s.port = at.substr(at.rfind(':') + 1);
    teskgps::WebServer second(s);
    std::string error;
    EXPECT_FALSE(second.Listen(error));
    // The end of the text is the C library's message for EADDRINUSE.
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + s.port + ": Address already in use");
}

TEST(WebListenWarning, TheHintNamesTheOptionThatListens) {
    EXPECT_NE(
        teskgps::ListenWarning("0.0.0.0", "--http").find("(--http 127.0.0.1:PORT keeps it to this machine)"),
        std::string::npos);
    // A loopback address cannot be reached from other machines, so there is nothing to warn of.
    EXPECT_EQ(teskgps::ListenWarning("127.0.0.1", "--http"), "");
}

TEST_F(WebServerTest, TheEndOfTheSourceIsSentAndTheStreamsClosed) {
    Client page(server_->ListeningOn());
    page.Send("GET /events HTTP/1.1\r\n\r\n");
    // Waits until the track was sent; an epoch published earlier would arrive inside it and not as
    // an event of its own.
    ASSERT_TRUE(page.ReadsUntil("event: track"));
    server_->Publish(Epoch(5));
    server_->SourceChanged(true);
    server_->SourceChanged(false);
    server_->SourceEnded();
    std::string got;
    EXPECT_TRUE(page.ReadsToItsEnd(&got));
    // The bytes begin with the rest of the "track" event, whose name ReadsUntil took, and Events
    // passes over it. The added empty line stands in for the HTTP head.
    const auto events = Events("\r\n\r\n" + got);  // what follows the track
    ASSERT_EQ(events.size(), 4u) << got;
    EXPECT_EQ(events[0].first, "epoch");
    EXPECT_EQ(events[1].first, "source");
    EXPECT_EQ(events[1].second["state"], "lost");
    EXPECT_EQ(events[2].second["state"], "back");
    EXPECT_EQ(events[3].first, "end");
    // Joined without Stop: the loop has to return by itself once the source has ended and the
    // stream is closed.
    loop_.join();
}

}  // namespace
