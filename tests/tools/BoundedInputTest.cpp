// Inputs that never end or never break into lines: the tool ends with one
// line and exit 1 in bounded memory; an over-long line is cut, not held; a
// FIFO or a process substitution is read once, from its first byte. A drive
// whose log is larger than the memory the tool may use is written all the same.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

const std::string kTool = TESK_GPS_TOOL;

// The sanitizers reserve terabytes of shadow memory, and qemu-user the whole
// address space of the emulated program, which no address-space limit
// admits: under them the limit is left out and only the ending checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TESK_GPS_UNDER_EMULATOR)
constexpr bool kAddressLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressLimitWorks = false;
#else
constexpr bool kAddressLimitWorks = true;
#endif
#else
constexpr bool kAddressLimitWorks = true;
#endif

std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(BoundedInput, EndlessInputEndsWithOneLineAndExitOne) {
    struct Case {
        const char* command;
        const char* reason;
    };
    const Case cases[] = {
        {"parse", "cannot read '/dev/zero': no line end in the first 16 MiB of a line"},
        {"filter", "cannot read '/dev/zero': no line end in the first 16 MiB of a line"},
        {"replay", "cannot read '/dev/zero': a device that is not a log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // 1 GB of address space, and 60 s before `timeout` ends a run that hangs.
        const std::string limit = kAddressLimitWorks ? "ulimit -v 1000000 && " : "";
        const auto r = testsupport::RunProgram(
            {"/bin/sh", "-c", limit + "exec timeout 60 \"$0\" \"$1\" /dev/zero", kTool, c.command});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

TEST(BoundedInput, DriveWithALogLargerThanTheMemoryLimitIsWrittenAsItGoes) {
    // 90 degrees of motorway along the equator: about 330,000 seconds of
    // driving, a log of about 80 MB. Without a limit, a tenth of it is enough
    // to see the drive to its end.
    const int degrees = kAddressLimitWorks ? 90 : 9;
    testsupport::TempDir dir;
    const std::string route = dir.file("long.gpx");
    std::ofstream(route) << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><type>motorway</type><trkseg>"
                         << "<trkpt lat=\"0\" lon=\"0\"/><trkpt lat=\"0\" lon=\"" << degrees / 2 << "\"/>"
                         << "<trkpt lat=\"0\" lon=\"" << degrees << "\"/></trkseg></trk></gpx>\n";
    // 64 MiB of address space, and 600 s before `timeout` ends a run that hangs.
    constexpr long long kLimitKiB = 64 * 1024;
    const std::string limit = kAddressLimitWorks ? "ulimit -v " + std::to_string(kLimitKiB) + " && " : "";
    const auto r = testsupport::RunProgram(
        {"/bin/bash", "-c", "set -o pipefail; " + limit + "timeout 600 \"$0\" make-drive \"$1\" | wc -c",
         kTool, route});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const long long bytes = std::stoll(r.out);
    if (kAddressLimitWorks) {
        EXPECT_GT(bytes, kLimitKiB * 1024) << "a tool that held the log could not keep within the limit";
    } else {
        EXPECT_GT(bytes, 4000000);
    }
}

TEST(BoundedInput, OverLongLineIsCutAndTheNextLineStillDecodes) {
    const std::string gga =
        testsupport::NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    const std::string input = std::string(200000, 'x') + "\n" + gga;
    const auto parse = testsupport::RunProgram({kTool, "parse"}, input);
    ASSERT_EQ(parse.exitCode, 0) << parse.err;
    const auto lines = testsupport::Lines(parse.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("{\"line\":1,\"passed\":false", 0), 0u);
    EXPECT_EQ(lines[1].rfind("{\"line\":2,\"passed\":true", 0), 0u);

    const auto filter =
        testsupport::RunProgram({kTool, "filter"}, "1,2,3,4,5,6,1" + std::string(70000, '0') + "\n");
    EXPECT_EQ(filter.exitCode, 1);
    EXPECT_NE(filter.err.find("line 1: longer than 65536 bytes"), std::string::npos) << filter.err;
}

// The replay opens its input once: a FIFO and a process substitution give
// every epoch, as the file itself does.
TEST(BoundedInput, ReplayOfAFifoOrAPipeLosesNothing) {
    const std::string log = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";
    const auto file = testsupport::RunProgram({kTool, "replay", log});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    ASSERT_GT(LineCount(file.out), 100u);

    testsupport::TempDir tmp;
    const std::string fifo = tmp.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto viaFifo = testsupport::RunProgram(
        {"/bin/sh", "-c", "cat \"$1\" > \"$2\" & exec timeout 60 \"$0\" replay \"$2\"", kTool, log, fifo});
    EXPECT_EQ(viaFifo.exitCode, 0) << viaFifo.err;
    EXPECT_EQ(viaFifo.out, file.out);

    const auto viaPipe = testsupport::RunProgram(
        {"/bin/bash", "-c", "exec timeout 60 \"$0\" replay <(cat \"$1\")", kTool, log});
    EXPECT_EQ(viaPipe.exitCode, 0) << viaPipe.err;
    EXPECT_EQ(viaPipe.out, file.out);
}

}  // namespace
