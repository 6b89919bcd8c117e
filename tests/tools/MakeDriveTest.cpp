// make-drive: the sample-drive generator is deterministic, produces the
// bundled log, and puts into it what it promises (a tunnel, a stop, a few
// corrupted sentences, complete satellite reports).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::Lines;
using testsupport::RunProgram;

const std::string kTool = TESK_GPS_TOOL;
const std::string kRoute = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.gpx";

// Checks the whole frame, so the log test can cut the sentence type and fields from a line that
// passes. The shortest line let through has 11 bytes: "$", a five-letter address, "*", two
// checksum digits, CR and LF.
bool WellFormed(const std::string& line) {
    if (line.size() < 11 || line[0] != '$' || line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
    const std::size_t star = line.find('*');
    // The star must be the fifth byte from the end, as in "*47" CR LF.
    if (star == std::string::npos || star + 5 != line.size()) return false;
    return testsupport::NmeaChecksum(line.substr(1, star - 1)) == line.substr(star + 1, 2);
}

// Field 0 is the address, so in "$GPGSV,4,1,14" field 1 is "4" and field 2 is "1". A line with too
// few commas gives an empty string.
std::string Field(const std::string& line, int n) {
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = line.find(',', pos);
        if (pos == std::string::npos) return std::string();
        ++pos;
    }
    // Stopping at "*" keeps the checksum out of the last field. With neither mark left, the count
    // is huge and substr cuts it to the end of the line.
    return line.substr(pos, line.find_first_of(",*", pos) - pos);
}

TEST(MakeDrive, SameSeedSameLogOtherSeedOtherLog) {
    const auto a = RunProgram({kTool, "make-drive", kRoute, "--seed", "7"});
    const auto b = RunProgram({kTool, "make-drive", kRoute, "--seed", "7"});
    const auto c = RunProgram({kTool, "make-drive", kRoute, "--seed", "8"});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
}

TEST(MakeDrive, BundledSampleIsWhatTheGeneratorMakes) {
    const auto r = RunProgram({kTool, "make-drive", kRoute});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Comparing inside EXPECT_TRUE keeps both whole logs out of the failure message, leaving the
    // hint readable.
    EXPECT_TRUE(r.out == testsupport::ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea"))
        << "examples/drive.nmea is stale: regenerate it with "
           "'tesk-gps make-drive examples/drive.gpx --out examples/drive.nmea'";
}

TEST(MakeDrive, LogHoldsTunnelStopCorruptionAndCompleteReports) {
    const auto r = RunProgram(
        {kTool, "make-drive", kRoute, "--tunnel-seconds", "30", "--stop-seconds", "25", "--corrupt", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int broken = 0, noFixRun = 0, longestNoFixRun = 0, standing = 0, longestStanding = 0, gga = 0;
    int gsvExpected = 1, gsvTotal = 0;
    for (const auto& line : Lines(r.out)) {
        // The 82 bytes include CR LF, and corrupted lines must keep to them too.
        EXPECT_LE(line.size(), 82u) << line;
        if (!WellFormed(line)) {
            ++broken;
            gsvExpected = 0;  // a corrupted GSV breaks its report: check again from the next one
            continue;
        }
        const std::string type = line.substr(3, 3);
        if (type == "GGA") {
            ++gga;
            // Counts consecutive GGA without a fix. Broken lines never get here, so one inside the
            // tunnel would leave the run at 29 instead of 30.
            noFixRun = Field(line, 6) == "0" ? noFixRun + 1 : 0;
            longestNoFixRun = std::max(longestNoFixRun, noFixRun);
        } else if (type == "VTG") {
            standing = Field(line, 7) == "000.0" ? standing + 1 : 0;
            longestStanding = std::max(longestStanding, standing);
        } else if (type == "GSV") {
            const int total = std::stoi(Field(line, 1));
            const int number = std::stoi(Field(line, 2));
            if (number == 1) {
                gsvTotal = total;
                gsvExpected = 1;
            }
            // After a broken line of whatever type, the rest of the report is skipped until a
            // sentence numbered 1 sets the count again.
            if (gsvExpected == 0) continue;
            EXPECT_EQ(number, gsvExpected) << line;
            EXPECT_EQ(total, gsvTotal) << line;
            // A report of three expects 1, 2, 3, then 1 again.
            gsvExpected = number == total ? 1 : number + 1;
        }
    }
    EXPECT_EQ(broken, 6);
    EXPECT_EQ(longestNoFixRun, 30);
    EXPECT_GE(longestStanding, 25);
    EXPECT_GT(gga, 300);  // more than five minutes of driving
}

TEST(MakeDrive, UnusableRoutesAreARuntimeFailureWithOneLine) {
    testsupport::TempDir dir;
    const std::string empty = dir.file("empty.gpx"), junk = dir.file("junk.gpx"),
                      noTrack = dir.file("none.gpx");
    std::ofstream(empty, std::ios::binary).flush();
    // The explicit length is needed because the text starts with a NUL, which would otherwise end
    // it at once. The eight bytes include the literal's own terminator.
    std::ofstream(junk, std::ios::binary) << std::string("\x00\xff<gpx\x80", 8);
    std::ofstream(noTrack)
        << "<gpx version=\"1.1\"><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>";
    for (const std::string& route :
         {std::string("/nonexistent/route.gpx"), dir.path(), empty, junk, noTrack}) {
        SCOPED_TRACE(route);
        const auto r = RunProgram({kTool, "make-drive", route});
        EXPECT_EQ(r.exitCode, 1);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(r.err.rfind("tesk-gps make-drive: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
