// The filters of replay, plot, live and serve as a user chooses them:
// --filter alone, --filter track and --filter kinematic in every position
// beside the log, --smooth, the usage errors, the refused-fix line, the
// accuracy on a noisy straight drive and plot's legend.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "device/GPSLogDevice.h"
#include "platform/Geodex.h"
#include "records/FilterKind.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Lines;
using testsupport::NmeaSentence;
using testsupport::RunProgram;

// The program under test. The tests pass it as the first element of each argument list given to
// RunProgram.
const std::string kTool = TESK_GPS_TOOL;
// This log holds 656 epochs. The count is written out again in the checks and legends below, so a
// change to the example log has to be carried over to them.
const std::string kDrive = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";

// The positions of the epochs of `jsonl` (replay's default output).
std::vector<std::pair<double, double>> Positions(const std::string& jsonl) {
    std::vector<std::pair<double, double>> out;
    for (const auto& line : Lines(jsonl)) {
        const auto record = testsupport::ParseJson(line);
        // Longitude goes first, the order DevicePositions uses. The two results can then be
        // compared directly, and CrossTrackRms can take `first` as the longitude.
        out.emplace_back(record.at("longitude").get<double>(), record.at("latitude").get<double>());
    }
    return out;
}

// The same from the log device with `kind` (-1: no filter).
std::vector<std::pair<double, double>> DevicePositions(const std::string& path, int kind) {
    GPS::CGPSLogDevice device;
    // A `kind` of -1 matches neither test and leaves the device unfiltered. The track filter is
    // opened without an argument, so the default of OpenFilter is what the program's output is
    // held against.
    if (kind == GPS_FILTER_TRACK) device.OpenFilter();
    if (kind == GPS_FILTER_KINEMATIC) device.OpenFilter(GPS_FILTER_KINEMATIC);
    // OpenLogFileForRead is handed a pointer to writable characters, which the const `path` can't
    // give, hence the local copy.
    std::string name = path;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and doesn't
    // compile in a function that returns a vector.
    EXPECT_TRUE(device.OpenLogFileForRead(&name[0]));
    std::vector<std::pair<double, double>> out;
    _GPS_Data d;
    while (device.GetGPSData(d)) out.emplace_back(d.longitude, d.latitude);
    return out;
}

TEST(FilterChoice, EveryFormOfTheOptionNamesItsFilterAndLeavesTheLogAlone) {
    // The expected tracks come from the library in this process, not from stored numbers. The test
    // therefore asks whether the program picks the right filter, and stays valid when a filter's
    // tuning changes.
    const auto raw = DevicePositions(kDrive, -1);
    const auto track = DevicePositions(kDrive, GPS_FILTER_TRACK);
    const auto kinematic = DevicePositions(kDrive, GPS_FILTER_KINEMATIC);
    ASSERT_EQ(raw.size(), 656u);
    // If two of these tracks were equal, a run with the wrong filter could pass unnoticed, so the
    // differences are settled before any run.
    ASSERT_NE(track, raw);
    ASSERT_NE(kinematic, track);
    struct Case {
        std::vector<std::string> args;
        const std::vector<std::pair<double, double>>* expected;
    };
    // A bare --filter takes a following word as its value only if that word names a filter. In the
    // first case the next word is the log's path, in the fourth it is another option, and both
    // must still mean the track filter with the log read as usual.
    const Case cases[] = {
        {{"--filter", kDrive}, &track},
        {{kDrive, "--filter"}, &track},
        {{"--filter", kDrive, "--format", "jsonl"}, &track},
        {{kDrive, "--filter", "--format", "jsonl"}, &track},
        {{"--filter", "track", kDrive}, &track},
        {{"--filter=track", kDrive}, &track},
        {{"--filter", "kinematic", kDrive}, &kinematic},
        {{kDrive, "--filter", "kinematic"}, &kinematic},
        {{"--filter=kinematic", kDrive}, &kinematic},
        {{kDrive}, &raw},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kTool, "replay"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE("replay" + shown);
        const auto r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The doubles are compared for equality, without a tolerance. The JSON text must therefore
        // carry enough digits to read back to the same value the device gave.
        EXPECT_EQ(Positions(r.out), *c.expected);
    }
}

TEST(FilterChoice, UsageErrorsSayWhatIsWrongInOneLine) {
    struct Case {
        std::vector<std::string> args;
        // A part of the expected error line, searched for as a substring, so the wording around it
        // may change freely.
        const char* says;
    };
    // The device and pseudo-terminal paths don't exist, yet the single line expected is about the
    // option. A bad combination must be refused before anything is opened, or the message would be
    // about the path instead.
    const Case cases[] = {
        {{"replay", kDrive, "--filter=fast"}, "'fast' is not a filter: track or kinematic"},
        {{"replay", kDrive, "--filter", "fast"}, "fast"},  // not a filter: an extra argument
        {{"replay", kDrive, "--smooth", "--realtime"}, "--smooth"},
        {{"replay", kDrive, "--smooth", "--format", "nmea", "--pty", "/nonexistent/gps"}, "--smooth"},
        {{"replay", kDrive, "--smooth", "--filter"}, "--smooth"},
        {{"plot", kDrive, "--smooth", "--filter", "kinematic"}, "--smooth"},
        {{"plot", kDrive, "--filter=fast"}, "'fast' is not a filter"},
        {{"live", "--device", "/nonexistent/tty", "--filter=fast"}, "'fast' is not a filter"},
#ifndef _WIN32  // serve is POSIX only so far
        {{"serve", "--replay", kDrive, "--filter=fast"}, "'fast' is not a filter"},
#endif
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const auto r = RunProgram(args);
        // Exit code 2 stands for wrong usage. Standard output has to stay empty, so that a reader
        // further down a pipe gets no partial track.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A drive due north at 50 km/h, one epoch a second, RMC and GGA, each fix
// off by white noise of 2.5 m per axis (seeded); `jumpAt` >= 0 puts that fix
// 500 m east.
std::string NoisyNorth(int seconds, unsigned seed, int jumpAt = -1) {
    // The engine's sequence is fixed by the C++ standard, but the way normal_distribution turns it
    // into values is not. Another standard library may give another log for the same seed, so
    // checks on it need tolerances.
    std::mt19937 engine(seed);
    std::normal_distribution<double> metres(0.0, 2.5), knots(0.0, 0.3), degrees(0.0, 2.0);
    double lonM = 0, latM = 0;
    // The results are used as metres per degree at the start of the drive, and turn offsets in
    // metres into degrees below.
    GetUnitLength(tagLonLat{11.5, 48.1}, lonM, latM);
    std::string log;
    for (int t = 0; t < seconds; ++t) {
        // The jump is added after the noise is drawn and takes no draw of its own, so a log with a
        // jump equals the one without it in all other fixes. The default of -1 matches no `t`.
        const double east = metres(engine) + (t == jumpAt ? 500.0 : 0.0);
        // 50 / 3.6 is 13.89 m/s, so fix 60 lies about 833 m north of the start.
        const double north = 50.0 / 3.6 * t + metres(engine);
        const double lat = 48.1 + north / latM, lon = 11.5 + east / lonM;
        char pos[64];
        // NMEA writes degrees and minutes run together: 48.1 becomes 4806.000000 and 11.5 becomes
        // 01130.000000. The whole degrees 48 and 11 are fixed in the minutes, so a drive must stay
        // inside them. 300 seconds cover about 4.2 km, or 0.04 degrees, which fits.
        std::snprintf(pos, sizeof pos, "%02d%09.6f,N,%03d%09.6f,E", static_cast<int>(lat), (lat - 48) * 60.0,
                      static_cast<int>(lon), (lon - 11) * 60.0);
        char time[16];
        // The minutes field holds t / 60, so a drive has to stay shorter than an hour for the time
        // to be valid.
        std::snprintf(time, sizeof time, "08%02d%02d.00", t / 60, t % 60);
        char motion[32];
        double course = degrees(engine);
        // Noise around north goes below zero about half the time; -1.5 is written as 358.5.
        if (course < 0) course += 360.0;
        // RMC gives speed in knots, and 27 knots are 50.0 km/h, in step with the positions.
        std::snprintf(motion, sizeof motion, "%.1f,%.1f", 27.0 + knots(engine), course);
        // RMC and GGA share time and position and so form one epoch: RMC brings speed and course,
        // GGA the fix quality and altitude.
        log += NmeaSentence(std::string("GPRMC,") + time + ",A," + pos + "," + motion + ",120626,,");
        log += NmeaSentence(std::string("GPGGA,") + time + "," + pos + ",1,08,1.0,520.0,M,46.9,M,,");
    }
    return log;
}

// Root mean square of the metres east of the line 11.5 E, over the epochs.
double CrossTrackRms(const std::string& jsonl) {
    double lonM = 0, latM = 0;
    // The same reference point as in NoisyNorth, so that degrees turn back into metres by the
    // scale that produced them.
    GetUnitLength(tagLonLat{11.5, 48.1}, lonM, latM);
    const auto positions = Positions(jsonl);
    double sum = 0;
    for (const auto& p : positions) sum += std::pow((p.first - 11.5) * lonM, 2);
    // Without positions the result is NaN. Comparisons with NaN are false, so an empty output
    // fails the accuracy checks instead of passing as a perfect track.
    return positions.empty() ? NAN : std::sqrt(sum / static_cast<double>(positions.size()));
}

TEST(FilterChoice, KinematicAndSmoothedTracksLieCloserToTheRoadThanTheRawFixes) {
    const std::string log = NoisyNorth(300, 11);
    // The "-" makes replay read standard input, where RunProgram puts the log.
    const auto raw = RunProgram({kTool, "replay", "-"}, log);
    const auto kinematic = RunProgram({kTool, "replay", "-", "--filter", "kinematic"}, log);
    const auto smoothed = RunProgram({kTool, "replay", "-", "--smooth"}, log);
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_EQ(kinematic.exitCode, 0) << kinematic.err;
    ASSERT_EQ(smoothed.exitCode, 0) << smoothed.err;
    EXPECT_EQ(kinematic.err, "");  // nothing refused
    ASSERT_EQ(Lines(smoothed.out).size(), 300u);
    const double rawRms = CrossTrackRms(raw.out);
    // Checks the test's own input. For 300 samples the RMS of 2.5 m noise scatters by about 0.1 m,
    // so 0.4 leaves ample room.
    EXPECT_NEAR(rawRms, 2.5, 0.4);
    // With a raw RMS of 2.5 m the limits are 1.75 m for the kinematic filter and 1.25 m for the
    // smoother. The last check also sets the two against each other, since both could meet their
    // own limit in the wrong order.
    EXPECT_LT(CrossTrackRms(kinematic.out), 0.7 * rawRms);
    EXPECT_LT(CrossTrackRms(smoothed.out), 0.5 * rawRms);
    EXPECT_LT(CrossTrackRms(smoothed.out), CrossTrackRms(kinematic.out));
    // The speed of the smoothed track: about 50 km/h throughout.
    for (const auto& line : Lines(smoothed.out)) {
        // The noise of 0.3 knots is about 0.56 km/h, so the limit of 2 km/h is some 3.6 standard
        // deviations of the raw speeds.
        EXPECT_NEAR(testsupport::ParseJson(line).at("speed").get<double>(), 50.0, 2.0) << line;
    }
}

TEST(FilterChoice, RefusedFixesAreCountedOnStandardError) {
    // Fix 30 of 60 lies 500 m to the side, while the drive covers about 14 m between fixes.
    const std::string log = NoisyNorth(60, 5, 30);
    for (const char* option : {"--filter=kinematic", "--smooth"}) {
        SCOPED_TRACE(option);
        const auto r = RunProgram({kTool, "replay", "-", option, "--format", "csv"}, log);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Lines(r.out).size(), 61u);  // the header and every epoch
        // The whole text is compared: one line, the singular "1 fix", and the same words for
        // --smooth as for the kinematic filter.
        EXPECT_EQ(r.err, "tesk-gps replay: 1 fix too far from the track refused by the kinematic filter\n");
    }
    // The track filter gets the same jump and reports nothing.
    const auto track = RunProgram({kTool, "replay", "-", "--filter"}, log);
    EXPECT_EQ(track.err, "");
}

TEST(FilterChoice, PlotDrawsTheChosenTrackAndItsLegendNamesIt) {
    struct Case {
        std::vector<std::string> options;
        const char* legend;  // nullptr: no second track
    };
    const Case cases[] = {
        {{}, nullptr},
        {{"--filter"}, "track filter (656)"},
        {{"--filter", "track"}, "track filter (656)"},
        {{"--filter", "kinematic"}, "kinematic filter (656)"},
        {{"--smooth"}, "smoothed (656)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kTool, "plot"};
        // The options go before the log, so a bare --filter stands right before the path and must
        // not take it as its value.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(kDrive);
        // The first case has a null legend, which mustn't reach the trace message as a string.
        SCOPED_TRACE(c.legend == nullptr ? "raw only" : c.legend);
        const auto r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(r.out.c_str()));
        const auto filtered = doc.select_node("/svg/g[@class='filtered']");
        // The group has the class "filtered" for the smoothed track too; without a second track it
        // must be missing altogether.
        EXPECT_EQ(static_cast<bool>(filtered), c.legend != nullptr);
        std::vector<std::string> texts;
        for (const auto& t : doc.select_nodes("/svg/g[@class='legend']/text"))
            texts.push_back(t.node().text().get());
        // Stops here on an empty legend, because the next line reads its first entry.
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0], "raw fixes (656)");
        if (c.legend != nullptr) {
            EXPECT_EQ(texts[1], c.legend);
        }
        // The legend has to say which filter drew the track, so the general word "filtered" may
        // not appear in it.
        for (const auto& t : texts) EXPECT_EQ(t.find("filtered"), std::string::npos) << t;
    }
}

}  // namespace
