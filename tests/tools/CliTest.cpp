// The tool's own command line: version, help, and the exit code 2 with one
// line for every usage error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// One run of the tool and what it must produce. The two texts are looked for anywhere in their
// stream, so a row needs to quote only the part that matters.
struct CliCase {
    std::vector<std::string> args;
    int exitCode;
    std::string inStdout;  // expected in standard output ("" = must be empty)
    std::string inStderr;  // expected in standard error ("" = must be empty)
};

TEST(Cli, VersionHelpAndUsageErrors) {
    // Each row expects either exit code 0 with text on standard output or 2 with text on standard
    // error, and the other stream silent. The row with the byte 0x1b wants it back as the visible
    // characters \x1b, so that an argument cannot send a control sequence to the terminal.
    const std::vector<CliCase> cases = {
        {{"--version"}, 0, "tesk-gps 0.1.0", ""},
        {{"help"}, 0, "make-drive", ""},
        {{"help", "replay"}, 0, "--realtime", ""},
        {{"replay", "--help"}, 0, "--realtime", ""},
        {{"help", "nope"}, 2, "", "unknown subcommand 'nope'"},
        {{"bogus"}, 2, "", "unknown subcommand 'bogus'"},
        {{}, 2, "", "subcommand is required"},
        {{"replay", "--no-such-option", "x.nmea"}, 2, "", "--no-such-option"},
        {{"replay", "x.nmea", "--format", "kml"}, 2, "", "kml"},
        {{"live"}, 2, "", "--device"},
        {{"--bogus"}, 2, "", "unknown option '--bogus': a subcommand comes first"},
        {{"reply", "x.nmea"}, 2, "", "unknown subcommand 'reply'; did you mean 'replay'?"},
        {{"help", "sy"}, 2, "", "unknown subcommand 'sy'; did you mean 'sky'?"},
        {{"help", "parse"}, 0, "Usage: tesk-gps parse [OPTIONS] [FILE]", ""},
        {{"parse", "--help"}, 0, "Usage: tesk-gps parse [OPTIONS] [FILE]", ""},
        {{"parse", "--out"}, 2, "", "tesk-gps parse: --out: 1 required PATH missing"},
        {{"bogus\x1b[2J"}, 2, "", "unknown subcommand 'bogus\\x1b[2J'"},
        // The subcommands' own usage errors are one line too.
        {{"simulate", "x.gpx", "--speed", "-1"},
         2,
         "",
         "tesk-gps simulate: --speed must be a number greater than 0 (run 'tesk-gps simulate --help' for "
         "usage)\n"},
#ifndef _WIN32  // serve is POSIX only so far
        {{"serve"}, 2, "", "tesk-gps serve: name one source: --device, --replay or --simulate (run"},
#endif
        {{"make-drive", "x.gpx", "--start", "2080-01-01T00:00:00"},
         2,
         "",
         "from 2001 to 2079, not '2080-01-01T00:00:00'"},
    };
    for (const auto& c : cases) {
        // The program comes first, so the row with no arguments runs the tool alone.
        std::vector<std::string> args = {TESK_GPS_TOOL};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        // All rows share the same checks below, so this trace is what tells which command line
        // failed.
        SCOPED_TRACE(shown);
        const auto r = testsupport::RunProgram(args);
        // EXPECT rather than ASSERT, so a wrong row does not keep the later ones from running.
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.inStdout.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(c.inStdout), std::string::npos) << r.out;
        }
        if (c.inStderr.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << r.err;
            // Counts line ends, so a message without its final newline fails with 0, just as a
            // usage text printed after the message fails with more than 1.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        }
    }
}

}  // namespace
