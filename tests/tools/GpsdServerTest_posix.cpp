// The gpsd server run inside the test on a loopback port, with clients of
// plain sockets: requests cut across two reads, several in one write, bad
// ones, the epochs published from the test's thread, and the clients that
// would hold the loop or its slots (a flood of line ends, a request that
// never ends, a queue nobody reads, too many connections, no descriptor
// left).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "serve/GpsdServer.h"

namespace {

using nlohmann::json;

// A client of the server: whole lines in, text out, every read bounded by a
// timeout so that a server that stays silent fails the test instead of
// holding it.
class Client {
public:
    enum class Connect { kNow, kLater };
    // `receiveBuffer` > 0: the kernel keeps no more than that for the client.
    explicit Client(const std::string& hostPort, Connect when = Connect::kNow, int receiveBuffer = 0) {
        const std::size_t colon = hostPort.rfind(':');
        port_ = static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1)));
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (when == Connect::kNow) ConnectNow();
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void ConnectNow() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    void Send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // The next line without its CR LF; "" when the server closed or timed out.
    std::string Line() {
        for (;;) {
            const std::size_t end = in_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = in_.substr(0, end);
                in_.erase(0, end + 2);
                return line;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) ended_ = true;
            if (n <= 0) return std::string();
            in_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads until the server closes; true when it did (false: a read timed
    // out first).
    bool ReadsToItsEnd() {
        for (;;) {
            const bool gotLine = !Line().empty();
            if (ended_) return true;
            if (!gotLine) return false;
        }
    }
    json Report() {
        const std::string line = Line();
        json j = json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object()) << "'" << line << "'";
        return j.is_object() ? j : json::object();
    }
    // True when the server closed the connection with nothing more to read.
    bool Closed() { return Line().empty() && in_.empty(); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool connected_ = false;
    bool ended_ = false;
    std::string in_;
};

class GpsdServerTest : public ::testing::Test {
protected:
    // What a fixture of its own sets otherwise.
    virtual void Tweak(teskgps::ServerSettings&) {}
    void SetUp() override {
        teskgps::ServerSettings settings;
        settings.address = "127.0.0.1";
        settings.port = "0";
        settings.release = "9.9";
        settings.device.path = "test.nmea";
        settings.device.driver = "replay";
        Tweak(settings);
        server_ = std::make_unique<teskgps::GpsdServer>(settings);
        std::string error;
        ASSERT_TRUE(server_->Listen(error)) << error;
        server_->OnFirstWatch([this] { ++firstWatches_; });
        loop_ = std::thread([this] { ran_ = server_->Run(); });
    }
    void TearDown() override {
        if (loop_.joinable()) {
            server_->Stop();
            loop_.join();
        }
    }
    // Ends the source and waits for the loop, which returns once flushed.
    void EndSource() {
        server_->SourceEnded();
        loop_.join();
        EXPECT_TRUE(ran_);
    }

    std::unique_ptr<teskgps::GpsdServer> server_;
    std::thread loop_;
    bool ran_ = false;
    std::atomic<int> firstWatches_{0};  // counted on the loop's thread
};

teskgps::ServedEpoch Epoch(int second) {
    teskgps::ServedEpoch e;
    e.hasRecord = true;
    e.record.valid = 1;
    e.record.flags = GPS_FLAG_POSITION | GPS_FLAG_TIME | GPS_FLAG_DATE;
    e.record.latitude = 48.1173;
    e.record.longitude = 11.5 + second * 1e-5;
    e.record.date = _GPS_Date{24, 5, 1};
    e.record.time.hour = 12;
    e.record.time.minute = 0;
    e.record.time.second = static_cast<std::uint8_t>(second);
    e.record.satellites.prn[0] = 7;
    e.record.satellites.elevation[0] = 45;
    return e;
}

TEST_F(GpsdServerTest, RequestsCutAcrossReadsOrSharingOneAreAnsweredInOrder) {
    Client c(server_->ListeningOn());
    ASSERT_TRUE(c.connected()) << server_->ListeningOn();
    EXPECT_EQ(c.Report()["class"], "VERSION");

    // A request in two writes, apart long enough to arrive in two reads.
    c.Send("?WATCH={\"enable\":tr");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Send("ue,\"json\":true};");
    EXPECT_EQ(c.Report()["class"], "DEVICES");
    const json watch = c.Report();
    EXPECT_EQ(watch["class"], "WATCH");
    EXPECT_EQ(watch["enable"], true);
    EXPECT_EQ(watch["json"], true);
    EXPECT_EQ(firstWatches_, 1);

    // Cut inside the name, then the rest with two more requests in one write.
    c.Send("?VER");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Send("SION;?DEVICES;\n?NOSUCH;garbage\n?WATCH={\"enable\":1};?WATCH={bad};");
    EXPECT_EQ(c.Report()["class"], "VERSION");
    EXPECT_EQ(c.Report()["class"], "DEVICES");
    EXPECT_EQ(c.Report(), json::parse(R"({"class":"ERROR","message":"Unrecognized request 'NOSUCH'"})"));
    EXPECT_EQ(c.Report(), json::parse(R"({"class":"ERROR","message":"Unrecognized request 'garbage'"})"));
    EXPECT_EQ(c.Report(),
              json::parse(R"({"class":"ERROR","message":"Invalid WATCH: 'enable' must be true or false"})"));
    EXPECT_EQ(c.Report(), json::parse(R"({"class":"ERROR","message":"Invalid WATCH: not JSON"})"));

    // The bad ?WATCH changed nothing: the epoch comes as TPV and SKY.
    server_->Publish(Epoch(5));
    const json tpv = c.Report();
    EXPECT_EQ(tpv["class"], "TPV");
    EXPECT_EQ(tpv["mode"], 2);
    EXPECT_EQ(tpv["time"], "2024-05-01T12:00:05.000Z");
    EXPECT_EQ(tpv["lon"].get<double>(), 11.5 + 5 * 1e-5);
    const json sky = c.Report();
    EXPECT_EQ(sky["class"], "SKY");
    EXPECT_EQ(sky["nSat"], 1);

    c.Send("?POLL;\n");
    const json poll = c.Report();
    EXPECT_EQ(poll["class"], "POLL");
    ASSERT_EQ(poll["tpv"].size(), 1u);
    EXPECT_EQ(poll["tpv"][0], tpv);

    // A second watch does not start the source again.
    c.Send("?WATCH={\"enable\":true,\"json\":false,\"nmea\":true};");
    EXPECT_EQ(c.Report()["class"], "DEVICES");
    EXPECT_EQ(c.Report()["nmea"], true);
    EXPECT_EQ(firstWatches_, 1);
    server_->Publish(Epoch(6));
    // GSA and GSV of the one satellite, then RMC, VTG, GGA.
    for (const char* kind : {"$GPGSA", "$GPGSV", "$GPRMC", "$GPVTG", "$GPGGA"})
        EXPECT_EQ(c.Line().substr(0, 6), kind);

    EndSource();
    EXPECT_TRUE(c.Closed());
}

TEST_F(GpsdServerTest, ARequestThatNeverEndsIsRefusedAndTheClientKept) {
    Client c(server_->ListeningOn());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.Report()["class"], "VERSION");
    c.Send("?WATCH={\"device\":\"" + std::string(5000, 'x'));
    EXPECT_EQ(c.Report(), json::parse(R"({"class":"ERROR","message":"Request too long"})"));
    // The rest of it is no request either; the next request is answered.
    c.Send("\"};?VERSION;");
    EXPECT_EQ(c.Report()["class"], "ERROR");
    EXPECT_EQ(c.Report()["class"], "VERSION");
    EXPECT_EQ(firstWatches_, 0);
    EndSource();
    EXPECT_TRUE(c.Closed());
}

TEST_F(GpsdServerTest, ASeparatorInsideAStringOfTheObjectDoesNotEndTheRequest) {
    Client c(server_->ListeningOn());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.Report()["class"], "VERSION");
    // Cut right after a ';' inside the string.
    c.Send("?WATCH={\"enable\":true,\"device\":\"/dev/a;");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Send("b;c\"};?VERSION;");
    EXPECT_EQ(c.Report()["class"], "DEVICES");
    const json watch = c.Report();
    EXPECT_EQ(watch["class"], "WATCH");
    EXPECT_EQ(watch["enable"], true);
    EXPECT_EQ(c.Report()["class"], "VERSION");
    EXPECT_EQ(firstWatches_, 1);
}

// The reader goes on where the read before left a request: cut at any
// byte, in the name, in a string of the object (after a backslash too), in a
// nested object or between the object and its end, a client is answered as
// when it sent everything in one read.
TEST(GpsdServerLocalClient, ARequestCutAtAnyByteIsAnsweredAsInOneRead) {
    teskgps::ServerSettings settings;
    settings.release = "9.9";
    settings.device.path = "test.nmea";
    settings.device.driver = "replay";
    const char* const texts[] = {
        "?VERSION;?DEVICES\n?DEVICE;",
        "?WATCH={\"enable\":true,\"json\":true};?WATCH={\"enable\":false};",
        "?WATCH={\"device\":\"/dev/a}b;c\\\"d\\\\\",\"enable\":true}  ;?VERSION;",
        "?WATCH={\"x\":{\"y\":\"}\"},\"nmea\":true}\r\n",
        "?WATCH={\"enable\":\ntrue};",  // the line ends the object
        "?WATCH={\"enable\":true}junk;?WATCH=true;?WATCH=;",
        "hello;?poll;?;?NOSUCH;;;\r\n \t?DEVICES;",
        "?WATCH={\"device\":\"\\\\\\\\\"};?VERSION",  // the last one not ended
    };
    for (const char* text : texts) {
        teskgps::GpsdServer whole(settings);
        const std::string once = whole.LocalClientSent(text);
        teskgps::GpsdServer cut(settings);
        std::string bytes = cut.LocalClientSent(std::string());
        for (const char* c = text; *c != '\0'; ++c) bytes += cut.LocalClientSent(std::string(1, *c));
        EXPECT_EQ(bytes, once) << text;
        EXPECT_NE(once.find("\"class\":\"VERSION\""), std::string::npos) << text;
    }
}

TEST_F(GpsdServerTest, TheErrorForAnUnknownRequestRepeatsLittleOfIt) {
    Client c(server_->ListeningOn());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.Report()["class"], "VERSION");
    std::string accented = "a";
    for (int i = 0; i < 40; ++i) accented += "\xc3\xa9";  // two bytes each: the cut falls inside one
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "\xc3\xa9";
    struct Case {
        std::string request, echoed;
    };
    const Case cases[] = {
        {"?" + std::string(5000, 'X') + ";", std::string(32, 'X') + "..."},
        {std::string(200, 'y') + "\n", std::string(32, 'y') + "..."},
        {accented + ";", "a" + fifteen + "..."},
        {std::string(32, 'z') + ";", std::string(32, 'z')},
    };
    for (const Case& k : cases) {
        c.Send(k.request);
        const json error = c.Report();
        EXPECT_EQ(error["class"], "ERROR");
        EXPECT_EQ(error.value("message", ""), "Unrecognized request '" + k.echoed + "'");
    }
}

TEST_F(GpsdServerTest, AFloodOfLineEndsHoldsNoOtherClientUp) {
    constexpr int kFlooders = 4;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Client>> flooders;
    std::vector<std::thread> threads;
    std::atomic<long long> flooded[kFlooders] = {};
    for (int i = 0; i < kFlooders; ++i) {
        flooders.push_back(std::make_unique<Client>(server_->ListeningOn()));
        ASSERT_TRUE(flooders.back()->connected());
        const int fd = flooders.back()->fd();
        timeval timeout{0, 200 * 1000};  // so that the thread sees `stop` while the server reads nothing
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        threads.emplace_back([fd, &stop, &flooded, i] {
            std::string block;
            while (block.size() < 16384) block += i % 2 == 0 ? "\r\n" : ";";
            while (!stop.load()) {
                const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
                if (n > 0) flooded[i] += n;
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            }
        });
    }
    // Once every flooder is under way, a client of requests gets each
    // answer while they go on.
    for (int i = 0; i < 200; ++i) {
        bool all = true;
        for (const auto& f : flooded) all = all && f.load() > 0;
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Client good(server_->ListeningOn());
    ASSERT_TRUE(good.connected());
    EXPECT_EQ(good.Report()["class"], "VERSION");
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        good.Send("?VERSION;");
        if (good.Report().value("class", "") != "VERSION") break;
        ++answered;
    }
    long long sent[kFlooders];
    for (int i = 0; i < kFlooders; ++i) sent[i] = flooded[i].load();
    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(answered, 50);
    for (int i = 0; i < kFlooders; ++i) EXPECT_GT(sent[i], 0) << "flooder " << i;
}

TEST_F(GpsdServerTest, APipeliningClientThatReadsIsServedWhole) {
    Client c(server_->ListeningOn());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.Report()["class"], "VERSION");
    // Far more replies than the queue holds, asked for in one go.
    constexpr int kRequests = 8000;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += "?DEVICES;\n";
    std::thread sender([&c, &requests] { c.Send(requests); });
    int replies = 0;
    while (replies < kRequests && c.Report().value("class", "") == "DEVICES") ++replies;
    sender.join();
    EXPECT_EQ(replies, kRequests);
    c.Send("?VERSION;");
    EXPECT_EQ(c.Report()["class"], "VERSION");
}

TEST_F(GpsdServerTest, ClientsPastTheDescriptorLimitAreClosedAndTheServerGoesOn) {
    testing::internal::CaptureStderr();
    // The loop runs and has served a client before descriptors run short (the
    // sanitizers' own checks at a thread's start need descriptors too); the
    // client stays, so the server holds no descriptor it is about to let go.
    Client warm(server_->ListeningOn());
    ASSERT_EQ(warm.Report()["class"], "VERSION");
    Client first(server_->ListeningOn(), Client::Connect::kLater);
    Client second(server_->ListeningOn(), Client::Connect::kLater);
    Client third(server_->ListeningOn(), Client::Connect::kLater);
    // One descriptor left to the process: the first client's.
    // (Opened, not dup'ed from standard input, which a test run may not have.)
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    first.ConnectNow();
    second.ConnectNow();
    third.ConnectNow();
    const std::string firstGot = first.Line();
    const bool secondClosed = second.ReadsToItsEnd(), thirdClosed = third.ReadsToItsEnd();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(json::parse(firstGot, nullptr, false).value("class", ""), "VERSION") << firstGot;
    EXPECT_TRUE(secondClosed);
    EXPECT_TRUE(thirdClosed);
    // With descriptors again, clients are served as before.
    Client later(server_->ListeningOn());
    EXPECT_EQ(later.Report()["class"], "VERSION");
    first.Send("?VERSION;");
    EXPECT_EQ(first.Report()["class"], "VERSION");
    server_->Stop();
    loop_.join();
    const std::string err = testing::internal::GetCapturedStderr();
    std::size_t told = 0;
    for (std::size_t at = 0; (at = err.find("cannot take more clients", at)) != std::string::npos; ++at)
        ++told;
    EXPECT_EQ(told, 1u) << err;
    EXPECT_NE(err.find("no descriptor left"), std::string::npos) << err;
}

TEST(GpsdListenWarning, EveryAddressButLoopbackIsTold) {
    struct Case {
        const char* address;
        const char* warning;  // part of it; "" for none
    };
    const Case cases[] = {
        {"127.0.0.1", ""},
        {"127.0.0.2", ""},
        {"::1", ""},
        {"localhost", ""},
        {"0.0.0.0", "every network"},
        {"::", "every network"},
        {"0", "every network"},
        {"192.0.2.7", "other machines on its network"},
        {"2001:db8::7", "other machines on its network"},
    };
    for (const Case& c : cases) {
        const std::string warning = teskgps::ListenWarning(c.address);
        if (*c.warning == '\0') {
            EXPECT_EQ(warning, "") << c.address;
        } else {
            EXPECT_NE(warning.find(c.warning), std::string::npos) << c.address << ": " << warning;
        }
    }
}

// Short time-outs and few connections per address, so that the tests see
// them soon.
class GpsdServerLimitsTest : public GpsdServerTest {
protected:
    void Tweak(teskgps::ServerSettings& s) override {
        s.requestTimeout = std::chrono::milliseconds(300);
        s.stallTimeout = std::chrono::milliseconds(300);
        s.clientsPerAddress = 4;
        s.clientQueueBytes = std::size_t{8} << 20;
    }
};

TEST_F(GpsdServerLimitsTest, AStalledRequestAndAnUnreadQueueAreDroppedAndReadersStay) {
    testing::internal::CaptureStderr();
    const std::string at = server_->ListeningOn();
    Client reader(at), idle(at), stalled(at), unread(at, Client::Connect::kNow, 4096);
    for (Client* c : {&reader, &idle, &stalled, &unread}) {
        ASSERT_TRUE(c->connected());
        EXPECT_EQ(c->Report()["class"], "VERSION");
    }
    const std::string watch = "?WATCH={\"enable\":true,\"json\":true};";
    for (Client* c : {&reader, &unread}) c->Send(watch);
    EXPECT_EQ(reader.Report()["class"], "DEVICES");
    EXPECT_EQ(reader.Report()["class"], "WATCH");
    stalled.Send("?WATCH={\"ena");
    // More than the kernel keeps for the client that never reads.
    for (int i = 0; i < 1000; ++i) {
        server_->Publish(Epoch(i % 60));
        ASSERT_EQ(reader.Report()["class"], "TPV");
        ASSERT_EQ(reader.Report()["class"], "SKY");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past both time-outs
    EXPECT_TRUE(stalled.ReadsToItsEnd());
    EXPECT_TRUE(unread.ReadsToItsEnd());
    // A watcher that reads and an idle client, both silent all along, stay.
    server_->Publish(Epoch(1));
    EXPECT_EQ(reader.Report()["class"], "TPV");
    idle.Send("?VERSION;");
    EXPECT_EQ(idle.Report()["class"], "VERSION");
    server_->Stop();
    loop_.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("its request stayed incomplete for 300 ms"), std::string::npos) << err;
    EXPECT_NE(err.find("it took nothing of what waits for it for 300 ms"), std::string::npos) << err;
}

TEST_F(GpsdServerLimitsTest, ConnectionsPastTheLimitOfAnAddressAreRefusedAndToldInOneLine) {
    testing::internal::CaptureStderr();
    const std::string at = server_->ListeningOn();
    std::vector<std::unique_ptr<Client>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(std::make_unique<Client>(at));
        EXPECT_EQ(kept.back()->Report()["class"], "VERSION");
    }
    constexpr int kRefused = 20;
    for (int i = 0; i < kRefused; ++i) {
        Client refused(at);
        ASSERT_TRUE(refused.connected());
        EXPECT_TRUE(refused.Line().empty());
        EXPECT_TRUE(refused.ReadsToItsEnd());
    }
    // One leaves (the server has seen it once another's request is
    // answered): a new one is let in.
    kept[0].reset();
    kept[1]->Send("?VERSION;");
    EXPECT_EQ(kept[1]->Report()["class"], "VERSION");
    Client admitted(at);
    EXPECT_EQ(admitted.Report()["class"], "VERSION");
    server_->Stop();
    loop_.join();
    const std::string err = testing::internal::GetCapturedStderr();
    // "refused client ADDRESS: 4 are connected from 127.0.0.1", then
    // "refused N more clients since, the last ...".
    int lines = 0, counted = 0;
    const std::regex first("refused client 127\\.0\\.0\\.1:[0-9]+: 4 are connected from 127\\.0\\.0\\.1");
    const std::regex more("refused ([0-9]+) more clients? since");
    for (std::size_t from = 0, end; (end = err.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = err.substr(from, end - from);
        if (line.find("refused") == std::string::npos) continue;
        ++lines;
        std::smatch m;
        if (std::regex_search(line, m, more)) {
            counted += std::stoi(m[1]);
        } else {
            EXPECT_TRUE(std::regex_search(line, first)) << line;
            ++counted;
        }
    }
    EXPECT_EQ(counted, kRefused) << err;
    EXPECT_LT(lines, kRefused) << err;
}

}  // namespace
