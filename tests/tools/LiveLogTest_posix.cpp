// tesk-gps live --log while the run goes on: a program that reads the growing
// log (to plot the drive so far) finds the whole sentences of every epoch
// live has reported, and no part of a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

const std::string kTool = TESK_GPS_TOOL;
constexpr int kWaitMs = 20000;
const char kEpoch[] = "\"event\":1001";

// The first `count` epochs of the bundled drive as its receiver sent them,
// one string per epoch: everything up to and including each GGA.
std::vector<std::string> DriveEpochs(std::size_t count) {
    std::vector<std::string> epochs(1);
    const std::string drive =
        testsupport::ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
    for (const std::string& line : testsupport::Lines(drive)) {
        epochs.back() += line;
        if (line.compare(0, 6, "$GPGGA") == 0) {
            if (epochs.size() == count) break;
            epochs.emplace_back();
        }
    }
    return epochs;
}

// The bytes of `log` up to and including its `count`-th GGA line.
std::string UpToGga(const std::string& log, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; seen < count; ++seen) {
        at = log.find("$GPGGA", at);
        if (at == std::string::npos) return log;
        at = log.find('\n', at) + 1;
    }
    return log.substr(0, at);
}

TEST(LiveLog, AGrowingLogHoldsTheWholeSentencesOfEveryEpochReportedSoFar) {
    const std::vector<std::string> epochs = DriveEpochs(8);
    ASSERT_EQ(epochs.size(), 8u);
    testsupport::TempDir dir;
    const std::string log = dir.file("drive.nmea");
    testsupport::TcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    testsupport::Process live({kTool, "live", "--device", "tcp://127.0.0.1:" + std::to_string(peer.port()),
                               "--log", log, "--epochs", std::to_string(epochs.size())});
    ASSERT_TRUE(peer.Accept(kWaitMs)) << live.err();
    // One epoch at a time; the log is read as soon as live reports it.
    std::vector<std::string> seen;
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        ASSERT_TRUE(peer.Send(epochs[k]));
        ASSERT_TRUE(live.WaitForOut(kEpoch, k + 1, kWaitMs)) << live.err();
        seen.push_back(testsupport::ReadFile(log));
    }
    ASSERT_EQ(live.Wait(kWaitMs), 0) << live.err();
    const std::string whole = testsupport::ReadFile(log);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        // Every sentence of the epochs reported, nothing of a later one.
        EXPECT_EQ(seen[k], UpToGga(whole, k + 1)) << "read after epoch " << k + 1;
    }
    EXPECT_EQ(UpToGga(whole, epochs.size()), whole);
}

}  // namespace
