// tesk-gps live on network sources that a test serves on loopback: a
// corpus log through tcp:// and udp:// gives the epochs `replay` gives, and
// a TCP peer that is switched off and on again is reconnected.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

#include "ToolProcess.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Process;

const std::string kTool = TESK_GPS_TOOL;
constexpr int kWaitMs = 20000;
const char kEpoch[] = "\"event\":1001";

// The log's sentences as a receiver sends them (no comments, CR LF), one
// string per epoch: everything up to and including each GGA.
std::vector<std::vector<std::string>> Epochs(const std::string& log) {
    std::vector<std::vector<std::string>> epochs(1);
    for (std::string line : testsupport::Lines(testsupport::ReadFile(log))) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        epochs.back().push_back(line + "\r\n");
        if (line.compare(0, 6, "$GPGGA") == 0) epochs.emplace_back();
    }
    epochs.pop_back();  // what follows the last GGA closes no epoch
    return epochs;
}

// The RECORD of each epoch line of live's output ("null" without a fix).
std::vector<std::string> LiveRecords(const std::string& out) {
    std::vector<std::string> records;
    for (const std::string& line : testsupport::Lines(out)) {
        if (line.find(kEpoch) == std::string::npos) continue;
        const std::size_t from = line.find("\"record\":") + 9;
        const std::size_t to = line.find(",\"moveState\":");
        records.push_back(line.substr(from, to - from));
    }
    return records;
}

// What replay gives for the same log, with "null" for epochs without a fix
// (live prints no record for those).
std::vector<std::string> ReplayRecords(const std::string& log) {
    std::vector<std::string> records;
    for (std::string line : testsupport::Lines(testsupport::RunProgram({kTool, "replay", log}).out)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        records.push_back(testsupport::ParseJson(line).at("valid") != 0 ? line : "null");
    }
    return records;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
}

TEST(LiveNetwork, TcpPeerSwitchedOffAndOnIsReconnectedLosingNothingSentWhileUp) {
    const std::string log = testsupport::CorpusLogPath("navika-100-fix.log");
    if (log.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    const auto epochs = Epochs(log);
    const auto expected = ReplayRecords(log);
    ASSERT_EQ(epochs.size(), expected.size());
    ASSERT_GE(epochs.size(), 10u);
    const std::size_t half = epochs.size() / 2;

    testsupport::TcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    const int port = peer.port();
    Process live({kTool, "live", "--device", "tcp://127.0.0.1:" + std::to_string(port), "--epochs",
                  std::to_string(epochs.size())});
    ASSERT_TRUE(peer.Accept(kWaitMs)) << live.err();
    // One epoch at a time, each once live has printed the one before.
    for (std::size_t k = 0; k < half; ++k) {
        ASSERT_TRUE(peer.Send(Joined(epochs[k])));
        ASSERT_TRUE(live.WaitForOut(kEpoch, k + 1, kWaitMs)) << live.err();
    }
    peer.Stop();
    EXPECT_NE(live.WaitForErrLine("went away", kWaitMs), "") << live.err();
    ASSERT_TRUE(peer.Listen(port));
    ASSERT_TRUE(peer.Accept(kWaitMs));  // within the first wait of 1 s
    EXPECT_NE(live.WaitForErrLine("is back", kWaitMs), "") << live.err();
    for (std::size_t k = half; k < epochs.size(); ++k) {
        ASSERT_TRUE(peer.Send(Joined(epochs[k])));
        ASSERT_TRUE(live.WaitForOut(kEpoch, k + 1, kWaitMs)) << live.err();
    }
    ASSERT_EQ(live.Wait(kWaitMs), 0) << live.err();
    EXPECT_EQ(LiveRecords(live.out()), expected);
    EXPECT_NE(live.out().find("{\"event\":1005,\"name\":\"GPS_EVENT_SOURCE_LOST\"}"), std::string::npos);
    EXPECT_NE(live.out().find("{\"event\":1006,\"name\":\"GPS_EVENT_SOURCE_BACK\"}"), std::string::npos);
}

// A tcp:// peer that never answers (its SYNs dropped): Ctrl-C while live
// connects ends it once the library's connect has given up (5 s; the bound
// here is only a failure bound), with the reason and no second connect.
TEST(LiveNetwork, CtrlCWhileAPeerNeverAnswersEndsAfterTheConnectTimeOutWithTheReason) {
    testsupport::SilentTcpPeer silent;
    ASSERT_TRUE(silent.Listen(kWaitMs));
    Process live({kTool, "live", "--device", "tcp://127.0.0.1:" + std::to_string(silent.port())});
    ASSERT_TRUE(testsupport::WaitUntilConnecting(silent.port(), kWaitMs)) << live.err();
    live.Signal(SIGINT);
    EXPECT_EQ(live.Wait(10000), 1) << live.err();
    EXPECT_NE(live.err().find("cannot connect: Connection timed out"), std::string::npos) << live.err();
    EXPECT_EQ(live.err().find("Interrupted"), std::string::npos) << live.err();
}

// A udp:// port another socket holds: live says so.
TEST(LiveNetwork, UdpPortHeldElsewhereIsRefusedWithTheReason) {
    const int port = testsupport::FreeUdpPort();
    ASSERT_NE(port, 0);
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const auto run = testsupport::RunProgram({kTool, "live", "--device", "udp://:" + std::to_string(port)});
    ::close(holder);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot receive there: Address already in use"), std::string::npos) << run.err;
}

TEST(LiveNetwork, UdpDatagramsGiveTheReplaysEpochs) {
    const std::string log = testsupport::CorpusLogPath("navika-100-fix.log");
    if (log.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    const auto epochs = Epochs(log);
    const auto expected = ReplayRecords(log);
    const int port = testsupport::FreeUdpPort();
    ASSERT_NE(port, 0);
    Process live({kTool, "live", "--device", "udp://:" + std::to_string(port), "--epochs",
                  std::to_string(epochs.size())});
    ASSERT_TRUE(testsupport::WaitUntilUdpBound(port, kWaitMs)) << live.err();
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        // One sentence per datagram, as multiplexers send them.
        for (const std::string& sentence : epochs[k]) ASSERT_TRUE(testsupport::SendDatagram(port, sentence));
        ASSERT_TRUE(live.WaitForOut(kEpoch, k + 1, kWaitMs)) << live.err();
    }
    ASSERT_EQ(live.Wait(kWaitMs), 0) << live.err();
    EXPECT_EQ(LiveRecords(live.out()), expected);
}

}  // namespace
