// replay and simulate as a receiver on a pseudo-terminal (--pty LINK): the
// link is made only where it harms nothing and goes with the receiver, and a
// program reading the link gets the epochs of the log or the drive. Also the
// NMEA that replay writes reads back to the same fixes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Process;

const std::string kTool = TESK_GPS_TOOL;
const std::string kDrive = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";
const std::string kRoute = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.gpx";
// The bound of a single wait, not of a whole test.
constexpr int kWaitMs = 20000;

// readlink writes no terminating zero, so its count gives the length. A path that is missing or is
// no link gives "".
std::string ReadLink(const std::string& path) {
    char target[4096] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// lstat looks at the link itself, so a link that leads nowhere still counts.
bool IsSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A failed ASSERT_NE leaves just this helper; the calling test goes on with the failure recorded.
void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

struct Fix {
    int hour, minute, second;
    double lat, lon;
};

// Takes lines by the exact text "valid":1, so it relies on JSON written without spaces. The search
// also finds the field inside a nested record, which lets one test serve both shapes of line.
std::vector<Fix> Fixes(const std::string& jsonLines) {
    std::vector<Fix> fixes;
    for (const std::string& line : testsupport::Lines(jsonLines)) {
        if (line.find("\"valid\":1") == std::string::npos) continue;
        // A record of replay, or an epoch event of live with its record.
        nlohmann::json record = testsupport::ParseJson(line);
        // nlohmann's assignment takes its argument by value, so the inner object is copied before
        // the outer one holding it is replaced.
        if (record.contains("record")) record = record.at("record");
        const nlohmann::json& time = record.at("time");
        fixes.push_back({time.at("hour").get<int>(), time.at("minute").get<int>(),
                         time.at("second").get<int>(), record.at("latitude").get<double>(),
                         record.at("longitude").get<double>()});
    }
    return fixes;
}

// Runs two kinds of case through one table: refusals, which end by themselves with an exit code
// and a reason, and receivers, which have to be stopped by a signal.
TEST(VirtualReceiver, TheLinkReplacesNothingButALinkLeftByAKilledRun) {
    testsupport::TempDir dir;
    const std::string file = dir.file("file");
    WriteFile(file, "keep me");
    const std::string live = dir.file("live-link");
    ASSERT_EQ(::symlink(file.c_str(), live.c_str()), 0);  // leads to something that exists
    const std::string stale = dir.file("stale-link");
    // "gone" is never created, so this link dangles.
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), stale.c_str()), 0);

    struct Case {
        const char* legend;
        std::vector<std::string> args;
        int exitCode;  // -1: runs, as a receiver, until stopped
        std::string reason;
    };
    // In the cases that run, the link has to be the last argument, since the loop takes it from
    // args.back().
    const Case cases[] = {
        {"a regular file",
         {"simulate", kRoute, "--speed", "50", "--format", "nmea", "--pty", file},
         1,
         "exists and is not a symbolic link"},
        {"a link to a file that exists",
         {"replay", kDrive, "--format", "nmea", "--pty", live},
         1,
         "which exists"},
        {"a folder",
         {"replay", kDrive, "--format", "nmea", "--pty", dir.path()},
         1,
         "is not a symbolic link"},
        {"a folder that is missing",
         {"replay", kDrive, "--format", "nmea", "--pty", dir.file("no/link")},
         1,
         "cannot make the link"},
        {"not NMEA", {"replay", kDrive, "--pty", dir.file("new")}, 2, "--format nmea"},
        {"and --out",
         {"simulate", kRoute, "--speed", "50", "--format", "nmea", "--out", dir.file("o"), "--pty",
          dir.file("new")},
         2,
         "no --out"},
        {"a stale link", {"replay", kDrive, "--format", "nmea", "--pty", stale}, -1, ""},
        {"a new link",
         {"simulate", kRoute, "--speed", "50", "--format", "nmea", "--pty", dir.file("new")},
         -1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.exitCode >= 0) {
            const auto r = testsupport::RunProgram(args);
            EXPECT_EQ(r.exitCode, c.exitCode);
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            continue;
        }
        const std::string link = args.back();
        Process receiver(args);
        // The report is awaited before the link is looked at; checking straight after the start
        // would race with the program making it.
        ASSERT_NE(receiver.WaitForErrLine("receiver on", kWaitMs), "") << receiver.err();
        EXPECT_TRUE(IsSymlink(link));
        // rfind with position 0 tests for a prefix.
        EXPECT_EQ(ReadLink(link).rfind("/dev/pts/", 0), 0u) << ReadLink(link);
        receiver.Signal(SIGTERM);
        EXPECT_EQ(receiver.Wait(kWaitMs), 0) << receiver.err();
        EXPECT_FALSE(IsSymlink(link)) << "the link outlived the receiver";
    }
    // Checked after all the cases: the refused runs neither wrote through the live link nor put
    // another in its place.
    EXPECT_EQ(testsupport::ReadFile(file), "keep me");
    EXPECT_EQ(ReadLink(live), file);
}

// Works out the expected fixes by plain runs first, then lets live read three epochs from the link
// and looks for them as a consecutive stretch of the expected list.
TEST(VirtualReceiver, ALiveReceiverOnTheLinkGetsTheEpochsOfTheLogAndOfTheDrive) {
    testsupport::TempDir dir;
    const std::string start = "2026-06-12T08:00:00Z";
    // The epochs each source gives without the pseudo-terminal.
    const auto simNmea = testsupport::RunProgram(
        {kTool, "simulate", kRoute, "--speed", "60", "--format", "nmea", "--start", start});
    // The drive is read back from its NMEA text, so the expected positions have gone through the
    // same rounding as those that live will read. That is what allows exact comparison below.
    const std::vector<Fix> drive = Fixes(testsupport::RunProgram({kTool, "replay", "-"}, simNmea.out).out);
    const std::vector<Fix> log = Fixes(testsupport::RunProgram({kTool, "replay", kDrive}).out);
    struct Case {
        const char* legend;
        std::vector<std::string> args;
        // A reference, so drive and log have to outlive the table.
        const std::vector<Fix>& expected;
    };
    const Case cases[] = {
        {"simulate", {"simulate", kRoute, "--speed", "60", "--format", "nmea", "--start", start}, drive},
        {"replay", {"replay", kDrive, "--format", "nmea", "--realtime"}, log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const std::string link = dir.file(std::string("gps-") + c.legend);
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--pty", link});
        Process receiver(args);
        ASSERT_NE(receiver.WaitForErrLine("receiver on", kWaitMs), "") << receiver.err();
        Process live({kTool, "live", "--device", link, "--epochs", "3"});
        ASSERT_EQ(live.Wait(kWaitMs), 0) << live.err();
        const std::vector<Fix> got = Fixes(live.out());
        ASSERT_EQ(got.size(), 3u) << live.out();
        // The receiver went on while live opened the link: the epochs follow
        // one another from wherever live came in.
        std::size_t at = 0;
        // Finds the place by time of day; if the first epoch is not in the list, at ends at its
        // size.
        while (at < c.expected.size() &&
               (c.expected[at].hour != got[0].hour || c.expected[at].minute != got[0].minute ||
                c.expected[at].second != got[0].second)) {
            ++at;
        }
        // Covers both a time not found and a stretch running past the end: with 10 expected fixes,
        // at may be 7 (7 + 2 = 9) but not 8.
        ASSERT_LT(at + 2, c.expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].second, c.expected[at + k].second);
            EXPECT_EQ(got[k].lat, c.expected[at + k].lat);
            EXPECT_EQ(got[k].lon, c.expected[at + k].lon);
        }
        // SIGINT here and SIGTERM in the test above: both have to end the receiver with exit code
        // 0.
        receiver.Signal(SIGINT);
        EXPECT_EQ(receiver.Wait(kWaitMs), 0) << receiver.err();
    }
}

// Compares two JSON outputs line by line, one from the log directly and one from the NMEA that
// replay made of it. The equal line counts asserted first make the index pair the same epoch.
TEST(VirtualReceiver, ReplaysNmeaReadsBackToTheSameFixesAndSky) {
    const auto nmea = testsupport::RunProgram({kTool, "replay", kDrive, "--format", "nmea"});
    ASSERT_EQ(nmea.exitCode, 0) << nmea.err;
    const auto again = testsupport::RunProgram({kTool, "replay", "-"}, nmea.out);
    const auto first = testsupport::RunProgram({kTool, "replay", kDrive});
    const auto a = testsupport::Lines(first.out), b = testsupport::Lines(again.out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i]);
        // Six decimals of minutes: positions within 2e-8 degree.
        const nlohmann::json before = testsupport::ParseJson(a[i]), after = testsupport::ParseJson(b[i]);
        // Rounding to six decimals is off by at most 5e-7 minute, and 5e-7 / 60 is about 8.3e-9
        // degree, so the tolerance leaves room for one rounding.
        EXPECT_NEAR(after.at("latitude").get<double>(), before.at("latitude").get<double>(), 2e-8);
        EXPECT_NEAR(after.at("longitude").get<double>(), before.at("longitude").get<double>(), 2e-8);
        EXPECT_EQ(after.at("time").at("second"), before.at("time").at("second"));
        EXPECT_EQ(after.at("satellites").at("inView"), before.at("satellites").at("inView"));
        // Compares the text from "sats" to the end of the line, so whatever is written after the
        // satellites has to agree too. A line without the key makes substr throw, which fails the
        // test.
        EXPECT_EQ(b[i].substr(b[i].find("\"sats\":")), a[i].substr(a[i].find("\"sats\":")));
    }
}

}  // namespace
