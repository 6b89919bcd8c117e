// The GPX track the tool writes: a point per fix with a time on each, a new
// segment after every gap, the metadata, and GPSBabel's track filter taking
// the bundled drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/FormatWriter.h"
#include "output/Formats.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunProgram;

// Checks the text of the GPX track in two ways: through GpxTrack itself, on epochs made up here,
// and by running the built tool on the bundled drive. Record turns each Step into a fix record,
// Write passes the records in order to one track and then finishes it, and Segments reduces the
// document to the times of its points, so a case can state its segments as short strings. Each
// Write starts a new track, so cases do not affect each other.
const std::string kTool = TESK_GPS_TOOL;

// One epoch: a fix at `second` past 23:59:00 (seconds above 59 roll into the
// next day's first minute), with or without a date, or without a fix.
struct Step {
    double second;
    bool fix;
    bool date;
};

// Seconds from 0 to just under 120 fit, since the minute is only ever 59 or 0: 59 gives 23:59:59
// on the 12th, 61 gives 00:00:01 on the 13th.
_GPS_Data Record(const Step& s) {
    _GPS_Data d;
    ClearToZero(d);
    d.flags = GPS_FLAG_TIME;
    const int whole = static_cast<int>(s.second);
    const bool nextDay = whole >= 60;
    d.time.hour = nextDay ? 0 : 23;
    d.time.minute = nextDay ? 0 : 59;
    d.time.second = static_cast<std::uint8_t>(whole % 60);
    // The cast truncates, so the added 0.5 rounds to the nearest millisecond: 1.1 gives 100.
    GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>((s.second - whole) * 1000.0 + 0.5));
    if (s.date) {
        d.flags |= GPS_FLAG_DATE;
        d.date.year = 26;
        d.date.month = 6;
        d.date.day = nextDay ? 13 : 12;
    }
    if (s.fix) {
        d.flags |= GPS_FLAG_POSITION;
        d.valid = 1;
        d.latitude = 48.0 + s.second / 1000.0;
        d.longitude = 11.0;
    } else {
        d.latitude = GPS_NO_LATITUDE;
        d.longitude = GPS_NO_LONGITUDE;
    }
    return d;
}

struct Track {
    std::string document;
    std::size_t leftOut = 0;
};

// The count is read after Finish, because only the end of the log settles that a fix waiting for a
// date never gets one.
Track Write(const std::vector<Step>& steps) {
    teskgps::GpxTrack track("a/b/log.nmea");
    Track t;
    for (const Step& s : steps) track.Add(t.document, Record(s), teskgps::UtcStamp());
    track.Finish(t.document);
    t.leftOut = track.leftOut();
    return t;
}

// The segments as the times of their points ("23:59:01|23:59:02" per segment).
std::vector<std::string> Segments(const std::string& doc) {
    std::vector<std::string> segments;
    // Stepping one character past the tag found keeps the search from finding it again.
    for (std::size_t at = 0; (at = doc.find("<trkseg>", at)) != std::string::npos; ++at) {
        const std::size_t end = doc.find("</trkseg>", at);
        std::string times;
        // Starting at the segment's tag leaves out the time in the metadata. After the last time
        // in the document, find gives npos, which is not below end, and the loop stops.
        for (std::size_t p = doc.find("<time>", at); p < end; p = doc.find("<time>", p + 1)) {
            if (!times.empty()) times += '|';
            times += doc.substr(p + 6, doc.find('<', p + 6) - p - 6);
        }
        segments.push_back(times);
    }
    return segments;
}

TEST(GpxTrack, SegmentsAndTimes) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> segments;
        std::size_t leftOut;
    };
    // The gap cases need both limits passed. With steps of 1 s, the 4 s from 2 to 6 exceed three
    // steps and two seconds. At 10 Hz, the 0.5 s from 1.1 to 1.6 exceed three steps (0.3 s) but
    // not two seconds, while the 2.4 s up to 4.0 exceed both. In the last case only two are
    // counted, as the third epoch has no fix.
    const Case cases[] = {
        {"epochs without a fix break the track and are no points",
         {{1, true, true}, {2, true, true}, {3, false, true}, {4, false, true}, {5, true, true}},
         {"2026-06-12T23:59:01Z|2026-06-12T23:59:02Z", "2026-06-12T23:59:05Z"},
         0},
        {"a silence of more than three steps and two seconds breaks the track",
         {{1, true, true}, {2, true, true}, {6, true, true}, {7, true, true}},
         {"2026-06-12T23:59:01Z|2026-06-12T23:59:02Z", "2026-06-12T23:59:06Z|2026-06-12T23:59:07Z"},
         0},
        {"at 10 Hz, half a second missing is no gap, but more than two seconds is",
         {{1.0, true, true}, {1.1, true, true}, {1.6, true, true}, {4.0, true, true}},
         {"2026-06-12T23:59:01Z|2026-06-12T23:59:01.10Z|2026-06-12T23:59:01.60Z", "2026-06-12T23:59:04Z"},
         0},
        {"an epoch without a date takes the last one, past midnight the next day",
         {{59, true, true}, {60, true, false}, {61, true, false}},
         {"2026-06-12T23:59:59Z|2026-06-13T00:00:00Z|2026-06-13T00:00:01Z"},
         0},
        {"a log that begins without a date takes the first one, the day before before midnight",
         {{58, true, false}, {59, false, false}, {60, true, true}},
         {"2026-06-12T23:59:58Z", "2026-06-13T00:00:00Z"},
         0},
        {"fixes that never meet a date are left out and counted",
         {{1, true, false}, {2, true, false}, {3, false, false}},
         {},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Track t = Write(c.steps);
        EXPECT_EQ(Segments(t.document), c.segments) << t.document;
        EXPECT_EQ(t.leftOut, c.leftOut);
        EXPECT_NE(t.document.rfind("</trk>\n</gpx>\n"), std::string::npos) << t.document;
    }
}

// The first fix has no date of its own and takes it from the second, yet the metadata must show
// the first one's time.
TEST(GpxTrack, MetadataHoldsTheNameTheCreatorAndTheFirstPointsTime) {
    const Track t = Write({{58, true, false}, {59, true, true}});
    EXPECT_NE(t.document.find("<metadata><name>a/b/log.nmea</name><desc>written by tesk-gps</desc>"
                              "<time>2026-06-12T23:59:58Z</time></metadata>"),
              std::string::npos)
        << t.document;
    // Without a point, no time.
    const Track empty = Write({});
    EXPECT_NE(empty.document.find("<desc>written by tesk-gps</desc></metadata>"), std::string::npos);
    EXPECT_EQ(teskgps::BaseName("logs/2026/drive.nmea"), "drive.nmea");
    EXPECT_EQ(teskgps::BaseName("drive.nmea"), "drive.nmea");
}

// The bundled drive with the receiver's cycle: the tunnel is a second
// segment, every point has its time, GPSBabel's track filter takes it, and
// the track is named by the file's name.
TEST(GpxTrack, TheBundledDriveIsTwoSegmentsThatGpsbabelTakes) {
    const std::string log = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";
    const auto gpx = RunProgram({kTool, "replay", "--modern", "--format", "gpx", log});
    ASSERT_EQ(gpx.exitCode, 0) << gpx.err;
    EXPECT_EQ(gpx.err, "");
    const std::vector<std::string> segments = Segments(gpx.out);
    ASSERT_EQ(segments.size(), 2u);
    std::size_t points = 0;
    for (std::size_t at = 0; (at = gpx.out.find("<trkpt ", at)) != std::string::npos; ++at) ++points;
    EXPECT_EQ(points, 656u);
    std::size_t pointTimes = 0;
    // The search starts at the track, since the metadata has a time of its own that would make the
    // count one too high.
    for (std::size_t at = gpx.out.find("<trk>"); (at = gpx.out.find("<time>", at)) != std::string::npos; ++at)
        ++pointTimes;
    EXPECT_EQ(pointTimes, points);
    EXPECT_NE(gpx.out.find("<name>drive.nmea</name>"), std::string::npos);
    // Packing and splitting both work on the points' times, so this tests the times as well as the
    // XML.
    const auto babel = RunProgram(
        {"/usr/bin/gpsbabel", "-i", "gpx", "-f", "-", "-x", "track,pack,split=10s", "-o", "gpx", "-F", "-"},
        gpx.out);
    // These codes are taken to mean that the program did not run, which is reported apart from a
    // refusal of the track.
    if (babel.exitCode == -1 || babel.exitCode == 127)
        FAIL() << "gpsbabel not found (apt-get install gpsbabel)";
    EXPECT_EQ(babel.exitCode, 0) << babel.err;
    EXPECT_EQ(babel.err, "");
}

}  // namespace
