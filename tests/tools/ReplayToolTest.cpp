// tesk-gps replay: one output per epoch in each format, the filter and the
// pacing switches, missing files, and every recorded log of the corpus.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/GPSLogDevice.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Lines;
using testsupport::NmeaSentence;
using testsupport::RunProgram;

const std::string kTool = TESK_GPS_TOOL;

// Three epochs of a slow drive, each RMC, GSA, GSV, GGA.
std::string Drive() {
    std::string log;
    const char* lat[] = {"4807.0380", "4807.0480", "4807.0580"};
    const char* lon[] = {"01131.0000", "01131.0100", "01131.0200"};
    for (int i = 0; i < 3; ++i) {
        const std::string t = "12351" + std::to_string(i) + ".00";
        log += NmeaSentence("GPRMC," + t + ",A," + lat[i] + ",N," + lon[i] + ",E,010.0,084.4,230394,003.1,W");
        log += NmeaSentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
        log += NmeaSentence("GPGSV,1,1,02,04,45,120,40,05,30,200,35");
        log += NmeaSentence("GPGGA," + t + "," + lat[i] + ",N," + lon[i] + ",E,1,05,1.3,545.4,M,46.9,M,,");
    }
    return log;
}

// The RECORD of each epoch; with --modern it carries "utc" too.
TEST(ReplayTool, JsonlIsTheRecordOfEachEpoch) {
    const std::string head =
        "{\"flags\":597,\"date\":{\"year\":94,\"month\":3,\"day\":23},\"time\":{\"hour\":12,\"minute\":35,"
        "\"second\":10}";
    const std::string rest =
        ",\"satsUsed\":5,\"longitude\":11.516666666666666,\"latitude\":48.1173,\"speed\":18.52,"
        "\"altitude\":545.4,\"course\":84.4,\"pdop\":2.5,\"hdop\":1.3,\"vdop\":2.1,\"valid\":1,"
        "\"satellites\":{\"inView\":2,\"count\":2,\"sats\":[{\"prn\":4,\"elevation\":45,\"azimuth\":120,"
        "\"snr\":40},{\"prn\":5,\"elevation\":30,\"azimuth\":200,\"snr\":35}],\"usedInFix\":[4,5]}}\n";
    for (const bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "--modern" : "classic");
        const auto r = modern ? RunProgram({kTool, "replay", "--modern", "-"}, Drive())
                              : RunProgram({kTool, "replay", "-"}, Drive());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 3u);
        if (!modern) {
            EXPECT_EQ(lines[0], head + rest);
        } else {
            // The same up to the satellite table (which the modern settings
            // fill by their own rules), with the ISO time after "time".
            // Its flags are those of every sentence of the cycle (GGA's, and
            // the speed, course, date and satellites of the RMC and GSV
            // before it): 597 | 0x12A.
            const std::string upToSky = rest.substr(0, rest.find(",\"satellites\""));
            const std::string modernHead = "{\"flags\":895" + head.substr(head.find(','));
            EXPECT_EQ(lines[0].rfind(modernHead + ",\"utc\":\"1994-03-23T12:35:10.000Z\"" + upToSky, 0), 0u)
                << lines[0];
        }
        EXPECT_EQ(testsupport::ParseJson(lines[2]).at("time").at("second").get<double>(), 12.0);
    }
}

TEST(ReplayTool, TextCsvAndGpxHaveOneEntryPerEpoch) {
    const auto text = RunProgram({kTool, "replay", "-", "--format", "text"}, Drive());
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const auto rows = Lines(text.out);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << "columns line up: " << row;
    EXPECT_EQ(rows[1],
              "1994-03-23 12:35:10    11.51666667   48.11730000     545.4    18.52   84.4    5 gps    yes\n");

    const auto csv = RunProgram({kTool, "replay", "-", "--format", "csv"}, Drive());
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const auto records = Lines(csv.out);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].rfind("date,time,longitude,latitude,", 0), 0u);
    EXPECT_EQ(records[1],
              "1994-03-23,12:35:10,11.516666666666666,48.1173,545.4,18.52,84.4,5,2.5,1.3,2.1,gps,1,597\n");

    const auto gpx = RunProgram({kTool, "replay", "-", "--format", "gpx"}, Drive());
    ASSERT_EQ(gpx.exitCode, 0) << gpx.err;
    EXPECT_NE(gpx.out.find("<trkpt lat=\"48.1173\" lon=\"11.516666666666666\"><ele>545.4</ele>"
                           "<time>1994-03-23T12:35:10Z</time><fix>3d</fix><sat>5</sat><hdop>1.3</hdop>"
                           "<vdop>2.1</vdop><pdop>2.5</pdop>"),
              std::string::npos)
        << gpx.out;
}

TEST(ReplayTool, GpxOfEveryCorpusLogReadsBackWithTheSameNumberOfPoints) {
    const auto logs = testsupport::CorpusLogs();
    if (logs.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    for (const auto& log : logs) {
        SCOPED_TRACE(log);
        for (const bool modern : {false, true}) {
            SCOPED_TRACE(modern ? "--modern" : "classic");
            std::vector<std::string> args = {kTool, "replay", log};
            if (modern) args.push_back("--modern");
            const auto jsonl = RunProgram(args);
            args.insert(args.end(), {"--format", "gpx"});
            const auto gpx = RunProgram(args);
            ASSERT_EQ(gpx.exitCode, 0) << gpx.err;
            const auto babel = RunProgram(
                {"/usr/bin/gpsbabel", "-t", "-i", "gpx", "-f", "-", "-o", "unicsv", "-F", "-"}, gpx.out);
            if (babel.exitCode == -1 || babel.exitCode == 127)
                FAIL() << "gpsbabel not found (apt-get install gpsbabel)";
            ASSERT_EQ(babel.exitCode, 0) << babel.err;
            std::size_t points = 0;
            for (std::size_t at = 0; (at = gpx.out.find("<trkpt ", at)) != std::string::npos; ++at) ++points;
            if (!modern) {
                // One point per epoch.
                EXPECT_EQ(points, Lines(jsonl.out).size());
            } else {
                // Every fix is a point, but for those the log gives no date
                // (the count on standard error).
                std::size_t fixes = 0;
                for (const std::string& line : Lines(jsonl.out))
                    fixes += line.find("\"valid\":0") == std::string::npos;
                std::size_t leftOut = 0;
                const std::size_t note = gpx.err.find("replay: ");
                if (note != std::string::npos &&
                    gpx.err.find("fixes left out of the GPX") != std::string::npos)
                    leftOut = std::stoul(gpx.err.substr(note + 8));
                EXPECT_EQ(points + leftOut, fixes);
            }
            // unicsv writes a header row, then the points.
            EXPECT_EQ(Lines(babel.out).size(), points + 1);
        }
    }
}

// A log of a current receiver ($GN talkers): without the option no epoch and
// one line naming the reason and the option; with it epochs and no line. The
// exit code is 0 both times.
TEST(ReplayTool, SaysWhyALogOfAnotherTalkerGivesNoEpoch) {
    std::string log;
    for (int s = 10; s < 14; ++s) {
        log +=
            NmeaSentence("GNRMC,1235" + std::to_string(s) + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
        log += NmeaSentence("GNGGA,1235" + std::to_string(s) +
                            ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    }
    const auto classic = RunProgram({kTool, "replay", "-"}, log);
    EXPECT_EQ(classic.exitCode, 0);
    EXPECT_EQ(classic.out, "");
    EXPECT_EQ(
        classic.err,
        "tesk-gps replay: no epoch: 8 of 8 sentences refused, most (8) as other talker; --modern accepts "
        "every GNSS talker (GP GL GA GB BD GQ GI GN)\n");
    const auto modern = RunProgram({kTool, "replay", "--modern", "-"}, log);
    EXPECT_EQ(modern.exitCode, 0);
    EXPECT_EQ(Lines(modern.out).size(), 4u);
    EXPECT_EQ(modern.err, "");
    // A receiver that sends no GGA: the option closes its epochs at RMC.
    std::string rmcOnly;
    for (int s = 10; s < 14; ++s)
        rmcOnly +=
            NmeaSentence("GPRMC,1235" + std::to_string(s) + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
    const auto noGga = RunProgram({kTool, "replay", "-"}, rmcOnly);
    EXPECT_EQ(
        noGga.err,
        "tesk-gps replay: no epoch: 4 sentences decoded but no GGA closed an epoch; --modern closes an epoch "
        "at each RMC of a receiver that sends no GGA\n");
    // Each RMC is the receiver's whole cycle, so each is an epoch.
    EXPECT_EQ(Lines(RunProgram({kTool, "replay", "--modern", "-"}, rmcOnly).out).size(), 4u);
}

// The RECORD of an epoch of several systems lists each satellite under its
// identifier of the numbering, the used ones too, in ascending order.
TEST(ReplayTool, ModernRecordsListTheSatellitesOfEverySystem) {
    std::string log;
    for (int s = 0; s < 2; ++s) {
        log += NmeaSentence("GNGGA,12351" + std::to_string(s) +
                            ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
               NmeaSentence("GNGSA,A,3,05,,,,,,,,,,,,1.8,1.0,1.5,1") +
               NmeaSentence("GNGSA,A,3,70,,,,,,,,,,,,1.8,1.0,1.5,2") +
               NmeaSentence("GPGSV,1,1,01,05,40,100,30") +
               NmeaSentence("GLGSV,1,1,02,70,20,300,25,71,10,010,20");
    }
    // The next second's GGA ends the cycle of the satellites before it.
    log += NmeaSentence("GNGGA,123512,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    const auto r = RunProgram({kTool, "replay", "--modern", "-"}, log);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    lines[1] = lines.back();  // the epoch of the second cycle's satellites
    // GLONASS 70 and 71 take the first two free slots; GPS 5 keeps its own.
    EXPECT_NE(lines[1].find("\"sats\":[{\"prn\":70,\"elevation\":20,\"azimuth\":300,\"snr\":25},{\"prn\":71,"
                            "\"elevation\":10,\"azimuth\":10,\"snr\":20},{\"prn\":5,"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("\"usedInFix\":[5,70]"), std::string::npos) << lines[1];
}

TEST(ReplayTool, EveryCorpusLogGivesTheDeviceEpochsExactly) {
    const auto logs = testsupport::CorpusLogs();
    if (logs.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    for (const auto& log : logs) {
        SCOPED_TRACE(log);
        for (bool filter : {false, true}) {
            std::vector<std::string> args = {kTool, "replay", log};
            if (filter) args.push_back("--filter");
            const auto r = RunProgram(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // Nothing on standard error, or the one line saying why nothing came out.
            ASSERT_TRUE(r.err.empty() || (r.err.rfind("tesk-gps replay: ", 0) == 0 &&
                                          std::count(r.err.begin(), r.err.end(), '\n') == 1))
                << r.err;
            const auto lines = Lines(r.out);
            GPS::CGPSLogDevice device;
            if (filter) device.OpenFilter();
            std::string path = log;
            ASSERT_TRUE(device.OpenLogFileForRead(&path[0]));
            _GPS_Data d;
            std::size_t i = 0;
            while (device.GetGPSData(d)) {
                ASSERT_LT(i, lines.size());
                // Shortest round-trip doubles read back to the very same values.
                const nlohmann::json record = testsupport::ParseJson(lines[i]);
                EXPECT_EQ(record.at("longitude").get<double>(), d.longitude) << lines[i];
                EXPECT_EQ(record.at("latitude").get<double>(), d.latitude) << lines[i];
                EXPECT_EQ(record.at("speed").get<double>(), d.speed) << lines[i];
                ++i;
            }
            EXPECT_EQ(i, lines.size());
        }
    }
}

TEST(ReplayTool, FilterSmoothsAndRealtimeWithinOneSecondDoesNotChangeTheOutput) {
    std::string log;
    for (int i = 0; i < 6; ++i) {
        const std::string lon = "01131.0" + std::to_string(i * 2) + "00";
        log += NmeaSentence("GPRMC,123510.00,A,4807.0380,N," + lon + ",E,020.0,090.0,230394,,");
        log += NmeaSentence("GPGGA,123510.00,4807.0380,N," + lon + ",E,1,05,1.3,545.4,M,46.9,M,,");
    }
    const auto plain = RunProgram({kTool, "replay", "-"}, log);
    const auto smooth = RunProgram({kTool, "replay", "-", "--filter"}, log);
    const auto paced = RunProgram({kTool, "replay", "-", "--realtime"}, log);
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_EQ(smooth.exitCode, 0);
    ASSERT_EQ(paced.exitCode, 0);
    EXPECT_EQ(Lines(smooth.out).size(), 6u);
    EXPECT_NE(smooth.out, plain.out);
    EXPECT_EQ(paced.out, plain.out);
}

TEST(ReplayTool, RealtimeDeliversEachEpochWhenItFallsDue) {
    // Two epochs one second apart: the first must reach the reader at once,
    // the second about a second later (not both together at the end).
    testsupport::TempDir dir;
    const std::string log = dir.file("two.nmea");
    {
        std::FILE* f = std::fopen(log.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string text =
            NmeaSentence("GPGGA,123510.00,4807.0380,N,01131.0000,E,1,05,1.3,545.4,M,46.9,M,,") +
            NmeaSentence("GPGGA,123511.00,4807.0480,N,01131.0100,E,1,05,1.3,545.4,M,46.9,M,,");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    testsupport::Process program({kTool, "replay", "--realtime", log});
    ASSERT_TRUE(program.started()) << program.err();
    ASSERT_TRUE(program.WaitForOutLines(1, 60000)) << program.err();
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(program.Wait(testsupport::Process::kForever), 0);
    const auto end = std::chrono::steady_clock::now();
    EXPECT_EQ(testsupport::Lines(program.out()).size(), 2u);
    EXPECT_GE(std::chrono::duration<double>(end - first).count(), 0.5);
}

TEST(ReplayTool, MissingOrUnreadableFileFailsWithOneLineNamingIt) {
    testsupport::TempDir dir;
    for (const std::string& path : {dir.file("missing.log"), dir.path()}) {
        const auto r = RunProgram({kTool, "replay", path});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.empty());
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    }
    const auto usage = RunProgram({kTool, "replay", "-", "--format", "kml"}, Drive());
    EXPECT_EQ(usage.exitCode, 2);
}

TEST(ReplayTool, BinaryJunkAndHugeLinesEndCleanly) {
    std::string log = Drive();
    log += std::string(3 * 1024 * 1024, 'x') + "\n";
    for (int i = 0; i < 4096; ++i) log += static_cast<char>(i * 131 % 256);
    log += "\r" + Drive() + std::string("\0\0\0", 3) + "$GPGGA,1235";
    const auto r = RunProgram({kTool, "replay", "-", "--format", "text"}, log);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GE(Lines(r.out).size(), 4u);
}

}  // namespace

// A receiver's absurd speed (5555555555 knots) does not make the NMEA writer
// write a line beyond 82 bytes, which its own replay would refuse along with
// the date it carries.
TEST(ReplayTool, NmeaOfAnAbsurdSpeedStaysWithinItsLinesAndReadsBack) {
    const std::string log =
        "$GPRMC,123519,A,4807.038,N,01131.000,E,5555555555.0,084.4,230394,003.1,W*5E\r\n"
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    const auto nmea = RunProgram({kTool, "replay", "-", "--format", "nmea"}, log);
    ASSERT_EQ(nmea.exitCode, 0) << nmea.err;
    for (const std::string& line : testsupport::LinesWithoutEnds(nmea.out)) {
        EXPECT_LE(line.size() + 2, 82u) << line;
    }
    const auto again = RunProgram({kTool, "replay", "-", "--format", "jsonl"}, nmea.out);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const std::vector<std::string> records = testsupport::LinesWithoutEnds(again.out);
    ASSERT_EQ(records.size(), 1u) << again.out;
    const auto record = testsupport::ParseJson(records[0]);
    EXPECT_EQ(record["date"]["day"], 23);
    EXPECT_EQ(record["date"]["month"], 3);
    EXPECT_DOUBLE_EQ(record["latitude"].get<double>(), 48.1173);
}
