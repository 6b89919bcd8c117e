// tesk-gps simulate: routes from GPX, the output formats, bad routes and bad
// numbers, and the round trip through an NMEA log and `tesk-gps replay`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::Lines;
using testsupport::RunProgram;

// The build must define TESK_GPS_TOOL and TESK_GPS_SOURCE_DIR as string literals. The tests run
// the built program as a separate process, so they see just its exit code and its two output
// streams.
const std::string kTool = TESK_GPS_TOOL;
const std::string kRoute = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.gpx";

std::string Gpx(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\">\n" +
           body + "</gpx>\n";
}

// 100 m north, then 100 m east, near 48N.
const std::string kSmallRoute =
    Gpx("<rte><rtept lat=\"48.0\" lon=\"11.0\"/><rtept lat=\"48.0009\" lon=\"11.0\"/></rte>\n"
        "<trk><trkseg><trkpt lat=\"48.0009\" lon=\"11.0\"/><trkpt lat=\"48.0009\" "
        "lon=\"11.0013\"/></trkseg></trk>\n");

TEST(SimulateTool, JsonlHasOneRecordPerStepEndingOnTheRouteEnd) {
    // 36 km/h is 10 m/s, so with one record a second each step covers 10 m. The "-" makes the tool
    // read the route from standard input.
    const auto r = RunProgram({kTool, "simulate", "-", "--speed", "36"}, kSmallRoute);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    // About 100 m + 97 m at 10 m a step (a segment end stops a step short).
    ASSERT_GE(lines.size(), 20u);
    // The small range leaves room for how steps fall at the two segment ends, yet still catches a
    // doubled or dropped segment.
    ASSERT_LE(lines.size(), 22u);
    // rfind with position 0 can match only at the very start, so this is a prefix test. The date
    // is all zeros because no --start was given.
    EXPECT_EQ(lines[0].rfind("{\"flags\":862,\"date\":{\"year\":0,\"month\":0,\"day\":0},", 0), 0u)
        << lines[0];
    const nlohmann::json first = testsupport::ParseJson(lines[0]),
                         last = testsupport::ParseJson(lines.back());
    EXPECT_DOUBLE_EQ(first.at("longitude").get<double>(), 11.0);
    // The first record is taken after the first step, not on the start point, so the latitude has
    // already grown while the longitude is unchanged on the northward leg.
    EXPECT_GT(first.at("latitude").get<double>(), 48.0);
    EXPECT_EQ(first.at("course").get<double>(), 0.0);
    EXPECT_EQ(first.at("speed").get<double>(), 36.0);
    // The finishing step is printed and holds the route's end point.
    EXPECT_DOUBLE_EQ(last.at("longitude").get<double>(), 11.0013);
    EXPECT_DOUBLE_EQ(last.at("latitude").get<double>(), 48.0009);
    EXPECT_EQ(last.at("valid").get<double>(), 1.0);
}

// Runs the same drive twice, once as jsonl and once as an NMEA log, then feeds the log to replay
// and compares the two record by record. NMEA carries rounded decimal text, so the values are
// compared within tolerances.
TEST(SimulateTool, NmeaReplaysToTheSimulatedPositions) {
    for (const char* speed : {"50", "130", "400"}) {
        SCOPED_TRACE(speed);
        const auto sim = RunProgram({kTool, "simulate", kRoute, "--speed", speed});
        // Thirty seconds before the new year, so the drive must give at least 31 records for the
        // last one to fall on 1 January. At 400 km/h, about 111 m a step, the example route
        // therefore has to stay longer than some 3.3 km.
        const auto nmea = RunProgram({kTool, "simulate", kRoute, "--speed", speed, "--format", "nmea",
                                      "--start", "2024-12-31T23:59:30Z"});
        ASSERT_EQ(sim.exitCode, 0) << sim.err;
        ASSERT_EQ(nmea.exitCode, 0) << nmea.err;
        const auto replay = RunProgram({kTool, "replay", "-"}, nmea.out);
        ASSERT_EQ(replay.exitCode, 0) << replay.err;
        const auto a = Lines(sim.out);
        const auto b = Lines(replay.out);
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // same step.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const nlohmann::json simulated = testsupport::ParseJson(a[i]),
                                 replayed = testsupport::ParseJson(b[i]);
            // The first pair spells out its type so that the list's element type can be deduced;
            // the bare braces after it could not do that. A tolerance of 1e-6 degree is about 0.11
            // m of latitude.
            for (const auto& [key, tolerance] : {std::pair<const char*, double>{"longitude", 1e-6},
                                                 {"latitude", 1e-6},
                                                 {"speed", 1e-3},
                                                 {"course", 5e-3}}) {
                ASSERT_NEAR(simulated.at(key).get<double>(), replayed.at(key).get<double>(), tolerance)
                    << key;
            }
            EXPECT_EQ(replayed.at("valid").get<double>(), 1.0);
        }
        // The clock runs on across midnight and the new year.
        EXPECT_NE(b.back().find("\"date\":{\"year\":25,\"month\":1,\"day\":1}"), std::string::npos)
            << b.back();
    }
}

TEST(SimulateTool, NmeaLinesAreWellFormedLogLines) {
    const auto r = RunProgram({kTool, "simulate", kRoute, "--speed", "300", "--interval", "0.25", "--format",
                               "nmea", "--start", "2024-05-01T12:00:00Z"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    // More than ten groups of three sentences, which also guarantees that lines[3] exists for the
    // last check.
    ASSERT_GT(lines.size(), 30u);
    const char* types[] = {"RMC", "VTG", "GGA"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // NMEA 0183 limits a sentence to 82 characters, counting the leading $ and the closing CR
        // LF. Lines keeps the line ends, so the size here includes them.
        ASSERT_LE(line.size(), 82u) << line;
        ASSERT_EQ(line.compare(line.size() - 2, 2, "\r\n"), 0) << line;
        // Each step gives three sentences in a fixed order, so the index modulo 3 tells which type
        // belongs here.
        ASSERT_EQ(line.compare(0, 6, std::string("$GP") + types[i % 3]), 0) << line;
        const std::size_t star = line.find('*');
        // After the star come two checksum digits, CR and LF, so the star sits five characters
        // before the end.
        ASSERT_EQ(star + 5, line.size()) << line;
        // The checksum covers what lies between $ and *, without either of them.
        EXPECT_EQ(line.substr(star + 1, 2), testsupport::NmeaChecksum(line.substr(1, star - 1))) << line;
    }
    // Index 3 is the RMC of the second step, 0.25 s after the start, which shows that the
    // interval's fraction reaches the time field.
    EXPECT_EQ(lines[3].compare(0, 17, "$GPRMC,120000.25,"), 0) << lines[3];
}

TEST(SimulateTool, GpxTrackReadsBackWithEveryPoint) {
    const auto jsonl = RunProgram({kTool, "simulate", kRoute, "--speed", "90"});
    const auto gpx = RunProgram({kTool, "simulate", kRoute, "--speed", "90", "--format", "gpx"});
    ASSERT_EQ(gpx.exitCode, 0) << gpx.err;
    // The jsonl run sets the expected count, so the test keeps working if the example route
    // changes.
    const auto points = Lines(jsonl.out).size();
    std::size_t count = 0;
    for (std::size_t at = gpx.out.find("<trkpt "); at != std::string::npos;
         at = gpx.out.find("<trkpt ", at + 1))
        ++count;
    EXPECT_EQ(count, points);
    // An independent reader checks the file as well. Without -t gpsbabel would handle waypoints
    // rather than the track points.
    const auto babel =
        RunProgram({"/usr/bin/gpsbabel", "-t", "-i", "gpx", "-f", "-", "-o", "unicsv", "-F", "-"}, gpx.out);
    // 127 is the usual code for a command that was not found. Testing for it first gives a message
    // about the missing program instead of a failed conversion.
    if (babel.exitCode == -1 || babel.exitCode == 127)
        FAIL() << "gpsbabel not found (apt-get install gpsbabel)";
    ASSERT_EQ(babel.exitCode, 0) << babel.err;
    EXPECT_EQ(Lines(babel.out).size(), points + 1);  // a header row, then the points
}

TEST(SimulateTool, TextHasAHeaderAndOneRowPerStep) {
    const auto r = RunProgram(
        {kTool, "simulate", "-", "--speed", "36", "--format", "text", "--start", "2024-05-01T12:00:00Z"},
        kSmallRoute);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    const auto jsonl = Lines(RunProgram({kTool, "simulate", "-", "--speed", "36"}, kSmallRoute).out);
    ASSERT_EQ(lines.size(), jsonl.size() + 1);
    EXPECT_EQ(lines[0].rfind("date", 0), 0u);
    // The first row carries the start time itself, although its position is already one step
    // along; the next row is one second later.
    EXPECT_EQ(lines[1].rfind("2024-05-01 12:00:00 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("2024-05-01 12:00:01 ", 0), 0u) << lines[2];
    // Equal lengths mean the columns line up under the header, whatever the width of the numbers.
    for (const auto& line : lines) EXPECT_EQ(line.size(), lines[0].size()) << line;
}

TEST(SimulateTool, BadRoutesFailWithOneLineSayingWhatAndWhere) {
    struct Row {
        const char* legend;
        std::string gpx;
        std::vector<std::string> said;  // pieces the message must hold
    } rows[] = {
        {"not XML", "<gpx>\n<trk>\n<trkseg>\n</gpx>\n", {"not a GPX file", ":4:"}},
        {"empty input", "", {"not a GPX file"}},
        {"other root", "<?xml version=\"1.0\"?>\n<kml/>\n", {"<kml>", ":2:"}},
        {"no usable guide",
         Gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>\n"),
         {"no usable route"}},
        {"latitude 90",
         Gpx("<rte>\n<rtept lat=\"10\" lon=\"10\"/>\n<rtept lat=\"90\" lon=\"10\"/>\n</rte>\n"),
         {"<rtept>", ":5:", "lat=\"90\"", "outside"}},
        {"longitude -180",
         Gpx("<trk><trkseg>\n<trkpt lat=\"10\" lon=\"-180.0\"/><trkpt lat=\"10\" "
             "lon=\"10\"/>\n</trkseg></trk>\n"),
         {"<trkpt>", ":4:", "lon=\"-180.0\"", "outside"}},
        {"not a number",
         Gpx("<rte><rtept lat=\"1x\" lon=\"10\"/><rtept lat=\"1\" lon=\"10\"/></rte>\n"),
         {"lat=\"1x\"", "not a number", ":3:"}},
        {"missing lon",
         Gpx("<rte><rtept lat=\"1\"/><rtept lat=\"1\" lon=\"10\"/></rte>\n"),
         {"no lon", ":3:"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        // Options are valid in every row, so exit code 1 here stands for a bad route, as opposed
        // to 2 for a usage error.
        const auto r = RunProgram({kTool, "simulate", "-", "--speed", "50"}, row.gpx);
        EXPECT_EQ(r.exitCode, 1);
        // Nothing may reach standard output, so a route has to be checked in full before the first
        // record is printed.
        EXPECT_TRUE(r.out.empty()) << r.out;
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("tesk-gps simulate: standard input:", 0), 0u) << r.err;
        for (const auto& piece : row.said)
            EXPECT_NE(r.err.find(piece), std::string::npos) << piece << " in " << r.err;
    }
}

TEST(SimulateTool, MissingRouteFileFailsNamingIt) {
    const auto r = RunProgram({kTool, "simulate", "/nonexistent/route.gpx", "--speed", "50"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("/nonexistent/route.gpx"), std::string::npos) << r.err;
}

TEST(SimulateTool, SpeedOrIntervalOfZeroOrLessIsAUsageError) {
    // The route is good in each row, so the options alone cause the failure. In the 0.001 km/h row
    // a step would be only about 2.8e-7 m.
    const std::vector<std::vector<std::string>> rows = {
        {"--speed", "0"},
        {"--speed", "-5"},
        {"--speed", "nan"},
        {"--speed", "50", "--interval", "0"},
        {"--speed", "50", "--interval", "-1"},
        {"--speed", "1e-300"},  // would never move: the drive would not end
        {"--speed", "0.001", "--interval", "1e-3"},
        {"--speed", "50", "--start", "2024-02-30T00:00:00Z"},
        {"--speed", "50", "--start", "2024-05-01T12:00:00Z"},  // jsonl has no clock to start
        {"--speed", "50", "--format", "jsonl", "--start", "2024-05-01T12:00:00Z"},
        {"--speed", "50", "--format", "kml"},
        {},  // no speed at all
    };
    for (const auto& extra : rows) {
        std::vector<std::string> args = {kTool, "simulate", kRoute};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}

// Milliseconds of the day of "hh:mm:ss[.f...]" or "hhmmss[.f...]".
long MillisecondsOfDay(std::string clock) {
    // Dropping the colons brings both forms to hhmmss, so one set of offsets serves text, GPX and
    // NMEA. For example "12:00:00.1" becomes "120000.1" and gives 43200000 + 100. Fewer than four
    // digits would make substr throw.
    std::string digits;
    for (char c : clock) {
        if (c != ':') digits += c;
    }
    const long whole = std::atol(digits.substr(0, 2).c_str()) * 3600 +
                       std::atol(digits.substr(2, 2).c_str()) * 60 + std::atol(digits.substr(4, 2).c_str());
    double fraction = 0.0;
    if (digits.size() > 6 && digits[6] == '.') fraction = std::atof(digits.substr(6).c_str());
    return whole * 1000 + std::lround(fraction * 1000.0);
}

TEST(SimulateTool, StepsBelowASecondKeepTheirFractionInEveryFormat) {
    const std::vector<std::string> base = {kTool, "simulate", "-", "--speed", "36", "--interval", "0.1"};
    auto run = [&base](const std::vector<std::string>& extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = RunProgram(args, kSmallRoute);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a lambda that returns a string.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    // jsonl shows the records as the device fills them: no clock, no fraction.
    const auto jsonl = Lines(run({}));
    // At 10 m/s and 0.1 s a step is 1 m, so the route of roughly 197 m gives well over 150
    // records.
    ASSERT_GE(jsonl.size(), 150u);
    for (const std::string& line : jsonl) ASSERT_EQ(line.find("millisecond"), std::string::npos) << line;

    const std::vector<std::string> start = {"--start", "2024-05-01T12:00:00Z"};
    std::vector<std::string> args = start;
    args.insert(args.end(), {"--format", "text"});
    std::vector<long> text;
    for (const std::string& line : Lines(run(args))) {
        // The date test skips the header row. "2024-05-01 " is 11 characters, so the clock starts
        // at offset 11 and runs to the next space.
        if (line.rfind("2024-", 0) == 0)
            text.push_back(MillisecondsOfDay(line.substr(11, line.find(' ', 11) - 11)));
    }
    args = start;
    args.insert(args.end(), {"--format", "gpx"});
    std::vector<long> gpx;
    // Offset 17 in the loop below skips "<time>" (6 characters) and "2024-05-01T" (11), leaving
    // the clock up to the Z.
    const std::string document = run(args);
    // The points' times (the first <time> is the document's, in its metadata).
    for (std::size_t at = document.find("<trk>"); (at = document.find("<time>", at)) != std::string::npos;
         ++at)
        gpx.push_back(MillisecondsOfDay(document.substr(at + 17, document.find('Z', at) - at - 17)));
    args = start;
    args.insert(args.end(), {"--format", "nmea"});
    std::vector<long> nmea;
    for (const std::string& line : Lines(run(args))) {
        // Only RMC is read, which gives one time per step; counting the other sentences would
        // spoil the comparison with jsonl.
        if (line.rfind("$GPRMC,", 0) == 0)
            nmea.push_back(MillisecondsOfDay(line.substr(7, line.find(',', 7) - 7)));
    }
    for (const auto& [name, times] :
         {std::pair<const char*, const std::vector<long>&>{"text", text}, {"gpx", gpx}, {"nmea", nmea}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(times.size(), jsonl.size());
        EXPECT_EQ(times[0], 12L * 3600 * 1000);
        // Whole milliseconds allow an exact comparison, so a fraction that was cut off or rounded
        // to a full second shows at once. The drive lasts about 20 s from noon, so the time of day
        // does not wrap.
        for (std::size_t i = 1; i < times.size(); ++i)
            ASSERT_EQ(times[i] - times[i - 1], 100) << "step " << i;
    }
    // The log reads back with the same number of epochs.
    const auto replay = RunProgram({kTool, "replay", "-"}, run(args));
    // args still holds the nmea options from the last block above, and the replay depends on that
    // order.
    EXPECT_EQ(Lines(replay.out).size(), jsonl.size());
}

}  // namespace
