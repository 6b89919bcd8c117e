// tesk-gps replay --modern of a log whose receiver wrote its binary protocol
// and its NMEA on one port, with the capture's doubled '$': the same epochs
// as the clean log, and no refusal but the dropped one-byte pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/TestSupport.h"

namespace {

using testsupport::RunProgram;

const std::string kTool = TESK_GPS_TOOL;
const std::string kDrive = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";

// The drive's sentences, every other one behind binary bytes (a '$' among
// them) and every third one with its '$' doubled. (The drive's own line of
// garbage before a sentence is left as it is: a '$' in front of it would make
// a piece of 9 bytes, which the decoder refuses, and the live receiver too.)
std::string Mixed(const std::string& clean) {
    const std::string binary("\xb5\x62\x01\x07\x5c\x00\x24\x81\xfe", 9);
    std::string out;
    int i = 0;
    for (const std::string& line : testsupport::Lines(clean)) {
        const bool sentence = !line.empty() && line[0] == '$';
        if (sentence && i % 2 == 0) out += binary;
        if (sentence && i % 3 == 0) out += '$';
        out += line;
        ++i;
    }
    return out;
}

TEST(ReplayFramingTool, BinaryBytesAndDoubledDollarsGiveTheCleanLogsEpochs) {
    testsupport::TempDir dir;
    const std::string clean = testsupport::ReadFile(kDrive);
    ASSERT_FALSE(clean.empty());
    const std::string mixedPath = dir.file("mixed.nmea");
    {
        std::ofstream f(mixedPath, std::ios::binary);
        f << Mixed(clean);
        ASSERT_TRUE(f.good());
    }

    const auto expected = RunProgram({kTool, "replay", "--modern", "--format", "jsonl", kDrive});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    ASSERT_EQ(testsupport::Lines(expected.out).size(), 686u);
    const auto mixed = RunProgram({kTool, "replay", "--modern", "--format", "jsonl", mixedPath});
    ASSERT_EQ(mixed.exitCode, 0) << mixed.err;
    EXPECT_EQ(mixed.out, expected.out);

    // Line by line, the classic replay refuses every line that does not
    // begin with a sentence.
    const auto classic = RunProgram({kTool, "replay", "--format", "jsonl", mixedPath});
    EXPECT_LT(testsupport::Lines(classic.out).size(), testsupport::Lines(expected.out).size());
}

}  // namespace
