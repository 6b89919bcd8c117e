// plot and sky: the pictures hold what they claim (one polyline point per
// fix, gaps where the log has no fix, one mark per satellite at its polar
// position), and failures leave no picture behind.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;
using testsupport::RunProgram;

// Builds small NMEA logs from chosen times and positions, runs the tool on them as a separate
// process and reads the SVG back with pugixml, so the checks compare the picture with the numbers
// that went into the log. Elements are found by XPath through their class and data-prn attributes,
// which makes those names part of what the tests fix. Each test writes its logs into the fixture's
// temporary folder; the picture comes from standard output or from the file given with --out.
// Within a log the seconds run forward, and a satellite report stands ahead of the epoch that is
// expected to show it.
const std::string kTool = TESK_GPS_TOOL;

// NMEA time of day for a count of seconds from 10:00:00, so 0 gives 100000.00 and 75 gives
// 100115.00. The --at test relies on this start: its 10:00:01 is second 1.
std::string Clock(int second) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.00", 10 + second / 3600, second / 60 % 60, second % 60);
    return buf;
}

// One epoch: RMC then GGA at `second`, a little further east each second;
// quality 0 makes the epoch invalid (a fix-less stretch).
std::string Epoch(int second, int quality) {
    char lon[32];
    // Only the decimals of the minutes move: second 12 gives 01131.1120. Keep `second` below 900,
    // since 1000 + 900 * 10 has five digits and would be read as .1 again, back at the start.
    std::snprintf(lon, sizeof lon, "01131.%04d", 1000 + second * 10);
    const std::string t = Clock(second);
    // `quality` sets both the RMC status and the GGA fix quality, so the two sentences of an epoch
    // agree on whether there is a fix. The position is filled in even at quality 0, so a track
    // that ignored the status would show up as extra points.
    return NmeaSentence("GPRMC," + t + (quality ? ",A," : ",V,") + "4807.0380,N," + lon +
                        ",E,10.0,90.0,120626,,") +
           NmeaSentence("GPGGA," + t + ",4807.0380,N," + lon + ",E," + std::to_string(quality) +
                        ",08,0.9,545.4,M,46.9,M,,");
}

// Counts the blank-separated "x,y" pairs, so "1,2 3,4" gives 2. A polyline without points, or
// without the attribute, gives 0.
std::size_t PointCount(const pugi::xml_node& polyline) {
    std::istringstream in(polyline.attribute("points").value());
    std::size_t n = 0;
    std::string pair;
    while (in >> pair) ++n;
    return n;
}

// Points in each polyline of the first group whose class is exactly `cls`, in document order. A
// missing group gives a null node without children and so an empty result, the same as a group
// without polylines; the test without --filter relies on that.
std::vector<std::size_t> Polylines(const pugi::xml_document& doc, const char* cls) {
    std::vector<std::size_t> counts;
    const auto group = doc.select_node((std::string("//g[@class='") + cls + "']").c_str()).node();
    for (auto pl : group.children("polyline")) counts.push_back(PointCount(pl));
    return counts;
}

// The folder belongs to the fixture object, and gtest makes a new one for each test, so file names
// need to differ only within one test.
class PictureTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = dir_.file(name);
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the tool opens the path. Binary mode keeps the line ends and NUL bytes as
        // given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    testsupport::TempDir dir_;
};

TEST_F(PictureTest, TrackHasOnePointPerFixAndAGapWhereTheFixWasLost) {
    std::string log;
    for (int s = 0; s < 12; ++s) log += Epoch(s, 1);
    for (int s = 12; s < 20; ++s) log += Epoch(s, 0);  // eight epochs without a fix
    for (int s = 20; s < 27; ++s) log += Epoch(s, 1);
    const std::string path = Write("drive.nmea", log);
    const std::string out = dir_.file("track.svg");

    const auto r = RunProgram({kTool, "plot", path, "--filter", "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(out.c_str()));
    // Seconds 0 to 11 make the first 12 points and 20 to 26 the other 7. The split into two
    // polylines matters as much as the total: a single one of 19 would mean the track was drawn
    // across the lost stretch.
    EXPECT_EQ(Polylines(doc, "raw"), (std::vector<std::size_t>{12, 7}));
    EXPECT_EQ(Polylines(doc, "filtered"), (std::vector<std::size_t>{12, 7}));
    EXPECT_EQ(doc.select_nodes("//line[@class='gap']").size(), 1u);
    EXPECT_TRUE(doc.select_node("//circle[@class='start']"));
    EXPECT_TRUE(doc.select_node("//rect[@class='end']"));
    EXPECT_TRUE(doc.select_node("//g[@class='scale']/text"));
    EXPECT_TRUE(doc.select_node("//g[@class='north']"));
    EXPECT_TRUE(doc.select_node("//g[@class='legend']"));

    // Without --filter only the raw track is drawn.
    const auto raw = RunProgram({kTool, "plot", path});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    pugi::xml_document rawDoc;
    ASSERT_TRUE(rawDoc.load_string(raw.out.c_str()));
    EXPECT_EQ(Polylines(rawDoc, "raw"), (std::vector<std::size_t>{12, 7}));
    EXPECT_TRUE(Polylines(rawDoc, "filtered").empty());
}

// One satellite as it goes into the GSV sentence and as it is expected back in the picture; an
// `snr` of 0 stands for an empty field.
struct SkyCase {
    int prn;
    int elevation;
    int azimuth;
    int snr;
};

// One valid epoch (RMC then GGA) at `second`, at a position given in degrees.
std::string EpochAt(int second, double lat, double lon) {
    char pos[64];
    // NMEA wants whole degrees followed by minutes, so latitude 48.11 becomes 4806.6000 and
    // longitude 11.65 becomes 01139.0000. The hemispheres are fixed at N and E and the degrees are
    // cut toward zero, so both coordinates must be positive.
    std::snprintf(pos, sizeof pos, "%02d%07.4f,N,%03d%07.4f,E", static_cast<int>(lat),
                  (lat - std::floor(lat)) * 60.0, static_cast<int>(lon), (lon - std::floor(lon)) * 60.0);
    const std::string t = Clock(second);
    return NmeaSentence("GPRMC," + t + ",A," + pos + ",10.0,90.0,120626,,") +
           NmeaSentence("GPGGA," + t + "," + pos + ",1,08,0.9,545.4,M,46.9,M,,");
}

// The page box a text element takes: 0.6 em per character (a little narrower
// than the picture estimates it, so that only a real overlap counts), from the
// font's ascent above the baseline to its descent below.
struct TextArea {
    // Left, top, right and bottom. In SVG y grows downward, so y0 is the upper edge and the
    // smaller value.
    double x0, y0, x1, y1;
};
TextArea AreaOf(const pugi::xml_node& text) {
    const double x = text.attribute("x").as_double(), y = text.attribute("y").as_double();
    const double size = text.attribute("font-size").as_double();
    const double w = 0.6 * size * static_cast<double>(std::string(text.text().get()).size());
    const std::string anchor = text.attribute("text-anchor").value();
    // `x` is the left end, the right end or the middle of the text, depending on the anchor. Five
    // characters at size 10 are 30 wide, so with a middle anchor at x 100 they reach from 85 to
    // 115, and with the baseline at y 50 from 42.4 to 52.4.
    const double left = anchor == "start" ? x : anchor == "end" ? x - w : x - w / 2.0;
    return TextArea{left, y - 0.76 * size, left + w, y + 0.24 * size};
}
// The edges themselves count as outside, so a track that just touches the box is not a crossing.
bool Inside(const TextArea& a, double x, double y) {
    return x > a.x0 && x < a.x1 && y > a.y0 && y < a.y1;
}

// Start and end labels stay clear of both tracks and of the title, whichever
// way the track leaves its start and reaches its end (each of these used to
// run through a label, or put the end label on a long title).
TEST_F(PictureTest, StartAndEndLabelsClearTheTrackAndTheTitle) {
    // `name` labels the case in failure messages and becomes the file name of its log.
    struct Path {
        const char* name;
        std::vector<std::pair<double, double>> corners;  // (lat, lon), driven in straight lines
    };
    const std::vector<Path> paths = {
        {"south-east", {{48.20, 11.50}, {48.10, 11.65}}},
        {"from-the-north-east", {{48.10, 11.50}, {48.10, 11.60}, {48.20, 11.65}, {48.15, 11.60}}},
        {"north-with-a-long-title-that-reaches-across-the-top-of-the-picture",
         {{48.10, 11.50}, {48.20, 11.50}}},
        {"loop", {{48.10, 11.50}, {48.10, 11.60}, {48.20, 11.60}, {48.20, 11.50}, {48.11, 11.50}}},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        std::string log;
        int second = 0;
        // Each leg gives 20 epochs from its first corner up to, but not including, its last; the
        // next leg starts with that corner, so none is logged twice. `second` runs on across the
        // legs to keep the times rising. Three legs give 60 epochs, and the one added after the
        // loop closes the path at its final corner.
        for (std::size_t c = 1; c < path.corners.size(); ++c) {
            const auto [lat0, lon0] = path.corners[c - 1];
            const auto [lat1, lon1] = path.corners[c];
            for (int k = 0; k < 20; ++k) {
                log += EpochAt(second++, lat0 + (lat1 - lat0) * k / 20.0, lon0 + (lon1 - lon0) * k / 20.0);
            }
        }
        log += EpochAt(second, path.corners.back().first, path.corners.back().second);
        const auto r = RunProgram({kTool, "plot", "--filter", Write(std::string(path.name) + ".nmea", log)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(r.out.c_str()));
        const auto title = doc.select_node("/svg/text[@font-weight='bold']").node();
        ASSERT_TRUE(title);
        const TextArea titleArea = AreaOf(title);
        for (const char* cls : {"start-label", "end-label"}) {
            SCOPED_TRACE(cls);
            const auto label = doc.select_node((std::string("//text[@class='") + cls + "']").c_str()).node();
            ASSERT_TRUE(label);
            const TextArea a = AreaOf(label);
            // Two boxes overlap only when their ranges overlap on both axes; boxes that share just
            // an edge pass.
            EXPECT_FALSE(a.x0 < titleArea.x1 && titleArea.x0 < a.x1 && a.y0 < titleArea.y1 &&
                         titleArea.y0 < a.y1)
                << "the label overlaps the title";
            // Every segment of both tracks, walked a pixel at a time, stays out of the label.
            std::string crossing;
            for (auto pl : doc.select_nodes("//g[@class='raw' or @class='filtered']/polyline")) {
                std::istringstream in(pl.node().attribute("points").value());
                std::vector<std::pair<double, double>> pts;
                std::string pair;
                // std::stod stops at the comma, so the whole pair gives x and the part after the
                // comma gives y.
                while (in >> pair)
                    pts.emplace_back(std::stod(pair), std::stod(pair.substr(pair.find(',') + 1)));
                for (std::size_t i = 1; i < pts.size() && crossing.empty(); ++i) {
                    const double len =
                        std::hypot(pts[i].first - pts[i - 1].first, pts[i].second - pts[i - 1].second);
                    // A segment 50 long is sampled in steps of 0.02, one unit apart. The lower
                    // limit of 1 keeps a repeated point from dividing by zero, and a shorter
                    // segment is tested at its two ends. The walk stops at the first hit, whose
                    // position then appears in the failure message.
                    for (double t = 0; t <= 1.0 && crossing.empty(); t += 1.0 / std::max(1.0, len)) {
                        const double x = pts[i - 1].first + (pts[i].first - pts[i - 1].first) * t;
                        const double y = pts[i - 1].second + (pts[i].second - pts[i - 1].second) * t;
                        if (Inside(a, x, y)) crossing = std::to_string(x) + "," + std::to_string(y);
                    }
                }
            }
            EXPECT_EQ(crossing, "") << "the track runs through the label";
        }
    }
}

TEST_F(PictureTest, SkyPutsEachSatelliteAtItsPolarPosition) {
    const std::vector<SkyCase> sats = {
        {1, 90, 0, 45}, {2, 10, 0, 30},  {3, 0, 90, 20},   {4, 0, 180, 10},
        {5, 0, 270, 0}, {6, 30, 45, 35}, {7, 60, 300, 41}, {32, 45, 135, 25},
    };
    // A GSV sentence holds at most four satellites, so the eight are split over two, numbered 1
    // and 2 of 2, and both headers carry the total of 8.
    std::string gsv1 = "GPGSV,2,1,08", gsv2 = "GPGSV,2,2,08";
    for (std::size_t i = 0; i < sats.size(); ++i) {
        char group[32];
        std::snprintf(group, sizeof group, ",%02d,%02d,%03d,", sats[i].prn, sats[i].elevation,
                      sats[i].azimuth);
        std::string g = group;
        // The group already ends in a comma, so leaving the number out gives an empty SNR field,
        // as for satellite 5.
        if (sats[i].snr > 0) g += std::to_string(sats[i].snr);
        (i < 4 ? gsv1 : gsv2) += g;
    }
    // The GSA sentence marks satellites 1, 6 and 7 as used, the same three that the class check
    // below expects. The valid epoch at the end comes after the reports, so there is one that can
    // hold them.
    const std::string log = Epoch(0, 1) + NmeaSentence("GPGSA,A,3,01,06,07,,,,,,,,,,1.8,1.0,1.5") +
                            NmeaSentence(gsv1) + NmeaSentence(gsv2) + Epoch(1, 1);
    const auto r = RunProgram({kTool, "sky", Write("sky.nmea", log)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.out.c_str()));

    // The horizon is the grid's widest circle.
    double cx = 0, cy = 0, radius = 0;
    for (auto c : doc.select_nodes("//g[@class='grid']/circle")) {
        const double rr = c.node().attribute("r").as_double();
        // Centre and radius are taken from the same circle, because every expected position below
        // is measured from them.
        if (rr > radius) {
            radius = rr;
            cx = c.node().attribute("cx").as_double();
            cy = c.node().attribute("cy").as_double();
        }
    }
    // Without this check a picture with no grid would leave the radius at 0 and put every expected
    // mark at one point.
    ASSERT_GT(radius, 100.0);
    EXPECT_EQ(doc.select_nodes("//g[@class='grid']/circle").size(), 3u);  // 0, 30 and 60 degrees

    const auto marks = doc.select_nodes("//g[@class='satellites']/g");
    // Together with the lookup of each PRN below, the equal count rules out both missing and
    // surplus marks.
    ASSERT_EQ(marks.size(), sats.size());
    const double pi = std::acos(-1.0);
    for (const auto& s : sats) {
        SCOPED_TRACE(s.prn);
        const auto mark =
            doc.select_node(("//g[@class='satellites']/g[@data-prn='" + std::to_string(s.prn) + "']").c_str())
                .node();
        ASSERT_TRUE(mark);
        const auto dot = mark.child("circle");
        // The zenith is the centre and the horizon the rim, with distance linear in between:
        // elevation 90 gives 0, 60 a third of the radius and 0 all of it.
        const double dist = radius * (90.0 - s.elevation) / 90.0;
        // Azimuth runs clockwise from north at the top, hence sine for x and a subtracted cosine
        // for y, which grows downward. Satellite 3 at azimuth 90 on the horizon belongs at cx +
        // radius, level with the centre.
        EXPECT_NEAR(dot.attribute("cx").as_double(), cx + dist * std::sin(s.azimuth * pi / 180.0), 0.11);
        EXPECT_NEAR(dot.attribute("cy").as_double(), cy - dist * std::cos(s.azimuth * pi / 180.0), 0.11);
        EXPECT_EQ(std::string(mark.child("text").text().get()), std::to_string(s.prn));
        const bool used = s.prn == 1 || s.prn == 6 || s.prn == 7;
        EXPECT_EQ(std::string(mark.attribute("class").value()), used ? "satellite used" : "satellite");
    }
    // Colours follow the SNR: a satellite without signal differs from a strong one.
    const auto colour = [&](int prn) {
        return std::string(doc.select_node(("//g[@data-prn='" + std::to_string(prn) + "']/circle").c_str())
                               .node()
                               .attribute("fill")
                               .value());
    };
    // Satellite 5 has no SNR and 4 has 10, against 45 for satellite 1. Only the difference is
    // checked, so the palette may change freely.
    EXPECT_NE(colour(5), colour(1));
    EXPECT_NE(colour(4), colour(1));
}

// A receiver of several systems: with --modern every system's satellites are
// drawn, labelled by system letter and number, the used ones ringed; without
// it the log gives no epoch and the failure line says why.
TEST_F(PictureTest, SkyOfSeveralSystemsWithModern) {
    std::string log;
    for (int s = 0; s < 2; ++s) {
        // The last field of each GSA sentence names the system its numbers belong to: 1 is GPS and
        // 3 is Galileo. That is why 07 must ring the Galileo satellite.
        log += NmeaSentence("GNGGA,12351" + std::to_string(s) +
                            ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
               NmeaSentence("GNGSA,A,3,05,,,,,,,,,,,,1.8,1.0,1.5,1") +
               NmeaSentence("GNGSA,A,3,07,,,,,,,,,,,,1.8,1.0,1.5,3") +
               NmeaSentence("GPGSV,1,1,02,05,40,100,30,120,30,200,35") +
               NmeaSentence("GLGSV,1,1,01,70,20,300,25") + NmeaSentence("GAGSV,1,1,01,07,50,050,40") +
               NmeaSentence("GBGSV,1,1,01,21,60,150,33");
    }
    const std::string path = Write("gnss.nmea", log);
    const auto r = RunProgram({kTool, "sky", "--modern", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.out.c_str()));
    // `id` is the data-prn in the picture, which need not be the number sent: 120 in the GPS
    // report is held as 33, Galileo 07 as 107 and BeiDou 21 as 161. GLONASS 70 keeps its number
    // but is labelled R06.
    struct Label {
        int id;
        const char* text;
        bool used;
    } labels[] = {
        {5, "G05", true}, {33, "S120", false}, {70, "R06", false}, {107, "E07", true}, {161, "C21", false}};
    EXPECT_EQ(doc.select_nodes("//g[@class='satellites']/g").size(), 5u);
    for (const Label& l : labels) {
        SCOPED_TRACE(l.text);
        const auto mark =
            doc.select_node(("//g[@class='satellites']/g[@data-prn='" + std::to_string(l.id) + "']").c_str())
                .node();
        ASSERT_TRUE(mark);
        EXPECT_EQ(std::string(mark.child("text").text().get()), l.text);
        EXPECT_EQ(std::string(mark.attribute("class").value()), l.used ? "satellite used" : "satellite");
    }
    // Each of the two rounds has seven sentences, and only its GPGSV has the GP talker. That
    // leaves 6 refused per round, the 12 of 14 in the message; changing the log above changes
    // these counts.
    const auto classic = RunProgram({kTool, "sky", path});
    EXPECT_EQ(classic.exitCode, 1);
    EXPECT_NE(classic.err.find(
                  "holds no complete satellite report (no epoch: 12 of 14 sentences refused, most (12) "
                  "as other talker; --modern accepts every GNSS talker"),
              std::string::npos)
        << classic.err;
    EXPECT_EQ(std::count(classic.err.begin(), classic.err.end(), '\n'), 1);
}

// A satellite heard but not yet placed comes with empty elevation and azimuth
// fields (held as 0 and 0); a damaged report may give values off the sky.
// Neither is drawn (they used to pile up on the horizon due north, under the
// "N"); both are listed in the legend and counted in view.
TEST_F(PictureTest, SkyListsSatellitesWithoutAPositionInTheLegend) {
    // Satellites 11 and 22 have empty positions, 14 has elevation 95 and 19 has azimuth 400.
    // Satellite 27 lies due north at azimuth 0 but has an elevation of 10, so it must still be
    // drawn: a zero azimuth alone does not mean unplaced.
    const std::string log = Epoch(0, 1) +
                            NmeaSentence("GPGSV,2,1,06,03,40,100,30,11,,,25,14,95,100,20,19,30,400,22") +
                            NmeaSentence("GPGSV,2,2,06,22,,,,27,10,0,33") + Epoch(1, 1);
    const auto r = RunProgram({kTool, "sky", Write("unplaced.nmea", log)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.out.c_str()));
    std::vector<std::string> drawn;
    for (auto m : doc.select_nodes("//g[@class='satellites']/g"))
        drawn.push_back(m.node().attribute("data-prn").value());
    EXPECT_EQ(drawn, (std::vector<std::string>{"3", "27"}));
    std::string listed;
    for (auto t : doc.select_nodes("//g[@class='legend']/g[@class='unplaced']/text[@class='prns']")) {
        listed += t.node().text().get();
    }
    EXPECT_EQ(listed, "11, 14, 19, 22");
    // The two drawn and the four listed satellites together.
    EXPECT_TRUE(doc.select_node("//g[@class='legend']/text[text()='6 in view']"));
}

TEST_F(PictureTest, SkyAtPicksTheReportOfThatSecond) {
    // Satellite 5 is reported just before the epoch of 10:00:01 and satellite 9 just before that
    // of 10:00:02, so each second shows the report that precedes it. No new report comes before
    // the last epoch, and satellite 9 is still expected when no time is given.
    const std::string log = Epoch(0, 1) + NmeaSentence("GPGSV,1,1,01,05,40,100,30") + Epoch(1, 1) +
                            NmeaSentence("GPGSV,1,1,01,09,20,200,30") + Epoch(2, 1) + Epoch(3, 1);
    const std::string path = Write("at.nmea", log);
    const auto at = RunProgram({kTool, "sky", path, "--at", "10:00:01"});
    ASSERT_EQ(at.exitCode, 0) << at.err;
    EXPECT_NE(at.out.find("data-prn=\"5\""), std::string::npos);
    EXPECT_EQ(at.out.find("data-prn=\"9\""), std::string::npos);
    const auto last = RunProgram({kTool, "sky", path});
    ASSERT_EQ(last.exitCode, 0) << last.err;
    EXPECT_NE(last.out.find("data-prn=\"9\""), std::string::npos);
    // 25:00:00 is no time of day and counts as a usage error, exit code 2. 11:00:00 is a proper
    // time that the log does not reach, which is a failure of the run, exit code 1.
    EXPECT_EQ(RunProgram({kTool, "sky", path, "--at", "25:00:00"}).exitCode, 2);
    EXPECT_EQ(RunProgram({kTool, "sky", path, "--at", "11:00:00"}).exitCode, 1);
}

TEST_F(PictureTest, BadInputFailsWithOneLineAndLeavesNoPicture) {
    const std::string empty = Write("empty.nmea", "");
    // The length is given because the text starts with a NUL byte; built from the literal alone
    // the string would be empty.
    const std::string junk = Write("junk.bin", std::string("\x00\xff\x13$GP\x00garbage\n\x7f", 17));
    struct Case {
        std::string input;
        int exitCode;
    };
    const std::vector<Case> cases = {{dir_.file("missing.nmea"), 1}, {dir_.path(), 1}, {empty, 1}, {junk, 1}};
    for (const char* command : {"plot", "sky"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.input);
            const std::string out = dir_.file(std::string(command) + ".svg");
            const auto r = RunProgram({kTool, command, c.input, "--out", out});
            EXPECT_EQ(r.exitCode, c.exitCode);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            // Searching backward from position 0 can match only at the very start, so this checks
            // that the line begins with the program and command names.
            EXPECT_EQ(r.err.rfind(std::string("tesk-gps ") + command + ": ", 0), 0u) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
    // An output folder that does not exist: nothing is written anywhere.
    const std::string log =
        Write("ok.nmea", Epoch(0, 1) + NmeaSentence("GPGSV,1,1,01,05,40,100,30") + Epoch(1, 1));
    // The log itself is good, so the missing folder is the only reason left for the failure.
    const auto r = RunProgram({kTool, "plot", log, "--out", dir_.file("no/such/dir/track.svg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
