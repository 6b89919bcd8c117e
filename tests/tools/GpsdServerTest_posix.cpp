// The gpsd server run inside the test on a loopback port, with one client of
// plain sockets: requests cut across two reads, several in one write, bad
// ones, and the epochs published from the test's thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "serve/GpsdServer.h"

namespace {

using nlohmann::json;

// A client of the server: whole lines in, text out, every read bounded by a
// timeout so that a server that stays silent fails the test instead of
// holding it.
class Client {
public:
    explicit Client(const std::string& hostPort) {
        const std::size_t colon = hostPort.rfind(':');
        const std::string port = hostPort.substr(colon + 1);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }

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
            if (n <= 0) return std::string();
            in_.append(buffer, static_cast<std::size_t>(n));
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
    bool connected_ = false;
    std::string in_;
};

class GpsdServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        teskgps::ServerSettings settings;
        settings.address = "127.0.0.1";
        settings.port = "0";
        settings.release = "9.9";
        settings.device.path = "test.nmea";
        settings.device.driver = "replay";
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

}  // namespace
