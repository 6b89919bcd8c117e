// The network sources over loopback: a port reads tcp://, udp:// and
// gpsd:// peers in whole lines; a live receiver on them gives the decoder's
// epochs, keeps answering while its source is away, and comes back to it.
// Serial receivers that are unplugged and plugged in again come back too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EventRecorder.h"
#include "device/GPSCOMDevice.h"
#include "nmea/NmeaParser.h"
#include "platform/ComPortMap.h"
#include "records/GpsEvents.h"
#include "serial/ComPort.h"
#include "serial/SourceReopen.h"
#include "support/LoopbackPeer.h"
#include "support/PtyPair.h"
#include "support/ReceiverFeed.h"
#include "support/TestSupport.h"

namespace {

constexpr unsigned kPort = 9;
constexpr int kWaitMs = 10000;  // a bound for what normally takes a moment

std::string Url(const char* scheme, int port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

// The first epochs of the bundled drive, as a receiver sends them.
std::vector<std::string> DriveLines(std::size_t epochs) {
    const std::string log = testsupport::ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
    return testsupport::FirstEpochs(testsupport::ReceiverLines(log), epochs);
}

std::string Joined(const std::vector<std::string>& lines, std::size_t from = 0, std::size_t to = ~0u) {
    std::string out;
    for (std::size_t i = from; i < lines.size() && i < to; ++i) out += lines[i];
    return out;
}

// Reads the port until `bytes` bytes came or `reads` reads passed.
std::string ReadUntil(CComPort& port, std::size_t bytes, int reads,
                      std::vector<std::size_t>* chunks = nullptr) {
    std::string out;
    char buffer[512];
    for (int i = 0; i < reads && out.size() < bytes; ++i) {
        unsigned long got = 0;
        if (port.Read(buffer, sizeof buffer, &got) && got > 0) {
            out.append(buffer, got);
            if (chunks != nullptr) chunks->push_back(got);
        }
    }
    return out;
}

class NetPort : public ::testing::Test {
protected:
    void TearDown() override { BindComPort(kPort, nullptr); }
    bool Bind(const std::string& name) { return BindComPort(kPort, name.c_str()); }
};

TEST_F(NetPort, NamesThatNameNothingReachableDoNotOpen) {
    testsupport::TcpPeer closed;
    ASSERT_TRUE(closed.Listen());
    const int port = closed.port();
    closed.Stop();  // nothing listens there now
    for (const std::string& name : {Url("tcp", port), Url("gpsd", port), std::string("tcp://127.0.0.1"),
                                    std::string("gpsd://bad host"), std::string("udp://300.1.2.3:10110")}) {
        SCOPED_TRACE(name);
        CComPort p;
        ASSERT_TRUE(Bind(name));
        EXPECT_FALSE(p.Open(kPort, 4800, 0, 8, 0));
        EXPECT_FALSE(p.IsOpen());
    }
}

TEST_F(NetPort, TcpHandsOutWholeLinesWhateverPiecesTheyComeIn) {
    testsupport::TcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    ASSERT_TRUE(Bind(Url("tcp", peer.port())));
    CComPort port;
    ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
    ASSERT_TRUE(peer.Accept(kWaitMs));

    // Nothing sent: a read ends empty, and the source is there.
    char buffer[512];
    unsigned long got = 99;
    EXPECT_TRUE(port.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);

    // Sentences cut in the middle, and more than one read holds.
    const std::vector<std::string> lines = DriveLines(6);
    const std::string stream = Joined(lines);
    ASSERT_GT(stream.size(), 2000u);
    for (std::size_t at = 0; at < stream.size(); at += 333) ASSERT_TRUE(peer.Send(stream.substr(at, 333)));
    std::vector<std::size_t> chunks;
    EXPECT_EQ(ReadUntil(port, stream.size(), 50, &chunks), stream);
    std::size_t at = 0;
    for (std::size_t n : chunks) {
        EXPECT_LE(n, sizeof buffer);
        at += n;
        EXPECT_EQ(stream[at - 1], '\n') << "a chunk ends inside a sentence";
    }
    EXPECT_TRUE(port.Close());
}

TEST_F(NetPort, GpsdIsAskedForNmeaAndItsJsonNeverReachesTheReader) {
    testsupport::TcpPeer gpsd;
    ASSERT_TRUE(gpsd.Listen());
    ASSERT_TRUE(Bind(Url("gpsd", gpsd.port())));
    CComPort port;
    ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
    ASSERT_TRUE(gpsd.Accept(kWaitMs));
    EXPECT_EQ(gpsd.ReceiveLine(kWaitMs), "?WATCH={\"enable\":true,\"nmea\":true}\n");

    // What gpsd answers such a watch with, then its receiver's sentences with
    // a report between them.
    const std::vector<std::string> lines = DriveLines(2);
    ASSERT_TRUE(gpsd.Send(
        "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}"
        "\r\n"
        "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/pts/4\",\"activated\":"
        "\"2026-06-12T08:14:05.000Z\",\"native\":0,\"bps\":4800,\"parity\":\"N\",\"stopbits\":1,\"cycle\":1."
        "00}]}\r\n"
        "{\"class\":\"WATCH\",\"enable\":true,\"json\":false,\"nmea\":true,\"raw\":0,\"scaled\":false}\r\n" +
        Joined(lines, 0, 3) + "{\"class\":\"DEVICE\",\"path\":\"/dev/pts/4\",\"driver\":\"NMEA0183\"}\r\n" +
        Joined(lines, 3)));
    const std::string nmea = Joined(lines);
    EXPECT_EQ(ReadUntil(port, nmea.size(), 20), nmea);
    EXPECT_TRUE(port.Close());
}

TEST_F(NetPort, UdpReadsDatagramsEachEndingItsLine) {
    const int udp = testsupport::FreeUdpPort();
    ASSERT_NE(udp, 0);
    ASSERT_TRUE(Bind("udp://:" + std::to_string(udp)));  // loopback when no address is named
    CComPort port;
    ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
    const std::vector<std::string> lines = DriveLines(1);
    ASSERT_GE(lines.size(), 3u);
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Every other datagram without its line end, as some senders do.
        std::string d = lines[i];
        if (i % 2 == 1) d.resize(d.size() - 2);
        ASSERT_TRUE(testsupport::SendDatagram(udp, d));
        expected += lines[i];
    }
    EXPECT_EQ(ReadUntil(port, expected.size(), 20), expected);
    EXPECT_TRUE(port.Close());
}

// A datagram longer than the port's buffer (64 KB of sentences) is dropped
// whole: none of its sentences, and no cut one, reaches the reader, and the
// datagram after it does, whole.
TEST_F(NetPort, UdpDatagramBeyondTheBufferIsDroppedWhole) {
    const int udp = testsupport::FreeUdpPort();
    ASSERT_NE(udp, 0);
    ASSERT_TRUE(Bind("udp://:" + std::to_string(udp)));
    CComPort port;
    ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
    const std::vector<std::string> lines = DriveLines(1);
    ASSERT_GE(lines.size(), 2u);
    std::string big;
    while (big.size() < 64000) big += lines[0];
    big.resize(64000);
    ASSERT_TRUE(testsupport::SendDatagram(udp, big));
    ASSERT_TRUE(testsupport::SendDatagram(udp, lines[1]));
    EXPECT_EQ(ReadUntil(port, lines[1].size(), 20), lines[1]);
    EXPECT_EQ(ReadUntil(port, 1, 3), "") << "nothing more";
    EXPECT_TRUE(port.Close());
}

// An open udp source holds its port alone: no other socket binds it, on that
// address or on every address, even one that asks to share it; once closed,
// the port is free again. A port another socket holds makes it fail, with
// the reason in errno.
TEST_F(NetPort, UdpHoldsItsPortAlone) {
    const int udp = testsupport::FreeUdpPort();
    ASSERT_NE(udp, 0);
    const auto bindAlso = [udp](in_addr_t address, bool share) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        if (share) {
            (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        }
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(udp));
        a.sin_addr.s_addr = htonl(address);
        const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
        ::close(fd);
        return result;
    };
    ASSERT_TRUE(Bind("udp://:" + std::to_string(udp)));
    {
        CComPort port;
        ASSERT_TRUE(port.Open(kPort, 4800, 0, 8, 0));
        for (const in_addr_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
            for (const bool share : {false, true}) {
                SCOPED_TRACE(std::string(address == INADDR_ANY ? "every address" : "loopback") +
                             (share ? ", asking to share" : ""));
                EXPECT_EQ(bindAlso(address, share), EADDRINUSE);
            }
        }
        EXPECT_TRUE(port.Close());
        EXPECT_EQ(bindAlso(INADDR_LOOPBACK, false), 0) << "free once closed";
    }
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(udp));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    CComPort port;
    errno = 0;
    EXPECT_FALSE(port.Open(kPort, 4800, 0, 8, 0));
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(holder);
}

// A tcp or gpsd source that does not connect leaves the reason in errno: a
// port nobody listens on refuses at once, and a peer that never answers is
// given up after the connect time-out (5 s).
TEST_F(NetPort, AFailedConnectLeavesItsReasonInErrno) {
    testsupport::TcpPeer closed;
    ASSERT_TRUE(closed.Listen());
    const int refusing = closed.port();
    closed.Stop();
    testsupport::SilentTcpPeer silent;
    ASSERT_TRUE(silent.Listen(kWaitMs));
    const struct {
        std::string name;
        int error;
    } rows[] = {
        {Url("tcp", refusing), ECONNREFUSED},
        {Url("gpsd", refusing), ECONNREFUSED},
        {Url("tcp", silent.port()), ETIMEDOUT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Bind(row.name));
        CComPort port;
        errno = 0;
        EXPECT_FALSE(port.Open(kPort, 4800, 0, 8, 0));
        EXPECT_EQ(errno, row.error) << std::strerror(errno);
    }
}

// A receiver of 50 epochs a second on a network source, 860 bytes an epoch
// (the sample drive's sentences of a second, all but the GGA twice): 43 kB/s,
// the bytes of a 460800-baud line. Every epoch reaches the decoder whole, and
// every sentence. For 5 s; TESK_GPS_SOAK=1 for a minute. A reader that could
// not keep up with the source would fall behind without end (TCP) or lose
// datagrams once the socket's queue is full (UDP).
bool FullSoak() {
    const char* v = std::getenv("TESK_GPS_SOAK");
    return v != nullptr && std::string(v) == "1";
}

TEST_F(NetPort, FiftyEpochsASecondArriveWhole) {
    // The drive's epochs that the gate takes whole (it holds a few broken
    // lines), each made twice as long.
    std::vector<std::string> cycles;
    std::vector<std::size_t> sentencesOf;  // of each cycle
    {
        CNmeaParser gate;
        std::string body;
        std::size_t lines = 0;
        for (const std::string& line : DriveLines(200)) {
            _GPS_Data scratch;
            if (!gate.ParseSentence(line.c_str(), static_cast<int>(line.size()), 0, scratch)) {
                body.clear();
                lines = 0;
                continue;
            }
            if (!gate.ClosesEpoch(line.c_str())) {
                body += line;
                ++lines;
                continue;
            }
            if (lines > 0) {
                cycles.push_back(body + body + line);
                sentencesOf.push_back(2 * lines + 1);
            }
            body.clear();
            lines = 0;
        }
        CNmeaParser::ClearGsvAccumulator();
    }
    ASSERT_GE(cycles.size(), 50u);
    const std::size_t epochs = 50 * (FullSoak() ? 60 : 5);

    for (const char* scheme : {"tcp", "udp"}) {
        SCOPED_TRACE(scheme);
        const bool udp = std::string(scheme) == "udp";
        testsupport::TcpPeer peer;
        int udpPort = 0;
        if (udp) {
            udpPort = testsupport::FreeUdpPort();
            ASSERT_NE(udpPort, 0);
            ASSERT_TRUE(Bind(Url(scheme, udpPort)));
        } else {
            ASSERT_TRUE(peer.Listen());
            ASSERT_TRUE(Bind(Url(scheme, peer.port())));
        }
        serialtest::EventRecorder events;
        GPS::CGPSCOMDevice device;
        device.SetGPSCOMParam(kPort, 4800, 0, 8, 0);
        ASSERT_TRUE(device.OpenGPS());
        if (!udp) {
            ASSERT_TRUE(peer.Accept(kWaitMs));
        }

        // One epoch every 20 ms, each in one piece (a datagram of its own
        // over UDP, as a multiplexer sends a receiver's cycle).
        std::size_t sentences = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < epochs; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * i);
            const std::string& cycle = cycles[i % cycles.size()];
            ASSERT_TRUE(udp ? testsupport::SendDatagram(udpPort, cycle) : peer.Send(cycle));
            sentences += sentencesOf[i % cycles.size()];
        }
        EXPECT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, epochs, kWaitMs));
        device.CloseGPS();
        GPS_NmeaCounts counts;
        ASSERT_TRUE(device.GetNmeaCounts(counts));
        EXPECT_EQ(counts.epochs, epochs);
        EXPECT_EQ(counts.sentences, sentences) << "every sentence reached the decoder";
        EXPECT_EQ(counts.reason[GPS_NMEA_DECODED], sentences) << "and whole";
        EXPECT_EQ(events.count(GPS_EVENT_EPOCH), epochs);
        CNmeaParser::ClearGsvAccumulator();
    }
}

// A live receiver on a network or serial source whose other end the test
// plays.
class SourceComesBack : public NetPort {
protected:
    void SetUp() override {
        device.SetGPSCOMParam(kPort, 4800, 0, 8, 0);
        CNmeaParser::ClearGsvAccumulator();
        // The schedule's own test has the real waits; here they are short,
        // so the source comes back without waiting for the clock.
        CReopenSchedule::SetWaits(20, 200);
    }
    void TearDown() override {
        device.CloseGPS();
        CReopenSchedule::SetWaits(CReopenSchedule::kFirstWaitMs, CReopenSchedule::kLongestWaitMs);
        NetPort::TearDown();
    }

    // Waits for `epochs` more epochs with a valid fix at the time of the
    // last sentence sent.
    void ExpectFixAt(const std::vector<std::string>& sent) {
        const std::vector<_GPS_Data> expected = testsupport::DecoderEpochs(sent);
        ASSERT_FALSE(expected.empty());
        const _GPS_Data& last = expected.back();
        ASSERT_NE(last.valid, 0);
        ASSERT_TRUE(events.WaitFor(GPS_EVENT_EPOCH, epochsSeen + expected.size(), kWaitMs));
        epochsSeen += expected.size();
        _GPS_Data d;
        ASSERT_TRUE(device.GetGPSData(d));
        EXPECT_EQ(d.time.second, last.time.second);
        EXPECT_EQ(d.longitude, last.longitude);
        EXPECT_EQ(d.latitude, last.latitude);
    }

    // While the source is away the device keeps its last fix.
    void ExpectLostAndStillAnswering() {
        ASSERT_TRUE(events.WaitFor(GPS_EVENT_SOURCE_LOST, ++losses, kWaitMs));
        _GPS_Data d;
        EXPECT_TRUE(device.GetGPSData(d));
        EXPECT_TRUE(device.IsGPSValid());
    }

    serialtest::EventRecorder events;
    GPS::CGPSCOMDevice device;
    std::size_t epochsSeen = 0;
    std::size_t losses = 0;
};

TEST_F(SourceComesBack, TcpPeerRestartedOnTheSamePort) {
    const std::vector<std::string> lines = DriveLines(6);
    const std::vector<std::string> first(lines.begin(), lines.begin() + lines.size() / 2);
    std::vector<std::string> second(lines.begin() + lines.size() / 2, lines.end());
    while (second.front().compare(0, 6, "$GPRMC") != 0) second.erase(second.begin());  // a whole epoch

    testsupport::TcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    const int port = peer.port();
    ASSERT_TRUE(Bind(Url("tcp", port)));
    ASSERT_TRUE(device.OpenGPS());
    ASSERT_TRUE(peer.Accept(kWaitMs));
    ASSERT_TRUE(peer.Send(Joined(first)));
    ExpectFixAt(first);

    peer.Stop();  // the multiplexer is switched off
    ExpectLostAndStillAnswering();
    EXPECT_EQ(events.count(GPS_EVENT_SOURCE_BACK), 0u);

    ASSERT_TRUE(peer.Listen(port));  // and on again
    ASSERT_TRUE(peer.Accept(kWaitMs));
    ASSERT_TRUE(events.WaitFor(GPS_EVENT_SOURCE_BACK, 1, kWaitMs));
    CNmeaParser::ClearGsvAccumulator();
    ASSERT_TRUE(peer.Send(Joined(second)));
    ExpectFixAt(second);

    // Gone again, and the device is closed while it waits to reconnect.
    peer.Stop();
    ExpectLostAndStillAnswering();
    device.CloseGPS();
    EXPECT_EQ(events.count(GPS_EVENT_SOURCE_BACK), 1u);
}

TEST_F(SourceComesBack, GpsdRestartedIsAskedForNmeaAgain) {
    const std::vector<std::string> lines = DriveLines(2);
    testsupport::TcpPeer gpsd;
    ASSERT_TRUE(gpsd.Listen());
    const int port = gpsd.port();
    ASSERT_TRUE(Bind(Url("gpsd", port)));
    ASSERT_TRUE(device.OpenGPS());
    ASSERT_TRUE(gpsd.Accept(kWaitMs));
    EXPECT_EQ(gpsd.ReceiveLine(kWaitMs), "?WATCH={\"enable\":true,\"nmea\":true}\n");
    ASSERT_TRUE(gpsd.Send("{\"class\":\"VERSION\"}\r\n" + Joined(lines)));
    ExpectFixAt(lines);

    gpsd.Stop();
    ExpectLostAndStillAnswering();
    ASSERT_TRUE(gpsd.Listen(port));
    ASSERT_TRUE(gpsd.Accept(kWaitMs));
    EXPECT_EQ(gpsd.ReceiveLine(kWaitMs), "?WATCH={\"enable\":true,\"nmea\":true}\n");
    ASSERT_TRUE(events.WaitFor(GPS_EVENT_SOURCE_BACK, 1, kWaitMs));
}

TEST_F(SourceComesBack, UsbReceiverUnpluggedAndPluggedInAgain) {
    // The receiver's name stays (a udev link such as /dev/serial/by-id/...)
    // while the tty behind it goes and comes.
    testsupport::TempDir dir;
    const std::string link = dir.file("gps");
    auto pty = std::make_unique<testsupport::PtyPair>();
    if (!pty->ok()) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(::symlink(pty->slavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(Bind(link));
    ASSERT_TRUE(device.OpenGPS());
    const std::vector<std::string> lines = DriveLines(4);
    const std::vector<std::string> first(lines.begin(), lines.begin() + lines.size() / 2);
    std::vector<std::string> second(lines.begin() + lines.size() / 2, lines.end());
    while (second.front().compare(0, 6, "$GPRMC") != 0) second.erase(second.begin());
    ASSERT_TRUE(testsupport::SendPaced(*pty, first));
    ExpectFixAt(first);

    pty->CloseMaster();  // unplugged
    ExpectLostAndStillAnswering();
    pty = std::make_unique<testsupport::PtyPair>();  // plugged in: another tty behind the same name
    ASSERT_TRUE(pty->ok());
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(pty->slavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(events.WaitFor(GPS_EVENT_SOURCE_BACK, 1, kWaitMs));
    CNmeaParser::ClearGsvAccumulator();
    ASSERT_TRUE(testsupport::SendPaced(*pty, second));
    ExpectFixAt(second);
}

}  // namespace
