// The track and sky pictures drawn directly from inputs made here: the parsed
// SVG holds the sections it should (tracks with their points where the
// projection puts them, gaps, marks, a scale bar that matches the drawing,
// north; each satellite at its polar position with its label), and empty
// inputs give a page that says so. The track is cut into stretches by
// StretchBuilder.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "output/SvgPictures.h"

namespace {

struct Point {
    double x, y;
};

std::vector<Point> PointsOf(const pugi::xml_node& polyline) {
    std::vector<Point> points;
    std::istringstream in(polyline.attribute("points").value());
    std::string pair;
    while (in >> pair) {
        const std::size_t comma = pair.find(',');
        points.push_back(Point{std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
    }
    return points;
}

std::vector<std::vector<Point>> Polylines(const pugi::xml_document& doc, const char* cls) {
    std::vector<std::vector<Point>> lines;
    const auto group = doc.select_node((std::string("/svg/g[@class='") + cls + "']").c_str()).node();
    for (auto pl : group.children("polyline")) lines.push_back(PointsOf(pl));
    return lines;
}

double Attr(const pugi::xml_node& n, const char* name) {
    return n.attribute(name).as_double(std::nan(""));
}

std::string TextOf(const pugi::xml_document& doc, const char* xpath) {
    return doc.select_node(xpath).node().text().get();
}

bool HasText(const pugi::xml_document& doc, const std::string& text) {
    return doc.select_node(("//text[text()='" + text + "']").c_str());
}

// A fix every second from 10:00:00, `east` and `north` in 1e-4 degree steps.
teskgps::TrackFix Fix(int second, double east, double north) {
    return teskgps::TrackFix{11.5 + east * 1e-4, 48.1 + north * 1e-4, 36000 + second};
}

TEST(TrackPicture, EverySectionForTwoStretchesAndAFilteredTrack) {
    teskgps::TrackPicture p;
    p.title = "drive <1> & \"2\"";
    p.raw = {{Fix(0, 0, 0), Fix(1, 10, 0), Fix(2, 20, 0)}, {Fix(12, 20, 10), Fix(13, 20, 20)}};
    p.filtered = {{Fix(0, 0, 0), Fix(1, 10, 0), Fix(2, 20, 0), Fix(12, 20, 10), Fix(13, 20, 20)}};
    const pugi::xml_document doc = teskgps::RenderTrack(p, 1000.0, 1000.0);

    const pugi::xml_node svg = doc.child("svg");
    ASSERT_TRUE(svg);
    const double width = Attr(svg, "width"), height = Attr(svg, "height");
    EXPECT_EQ(width, 1000.0);
    EXPECT_GE(height, 320.0 + 150.0);  // the frame at least 320 high, and the margins
    EXPECT_LE(height, 1000.0);
    EXPECT_EQ(TextOf(doc, "/svg/text[1]"), p.title);

    // One polyline per stretch, one point per fix, all inside the page.
    const auto raw = Polylines(doc, "raw");
    ASSERT_EQ(raw.size(), 2u);
    ASSERT_EQ(raw[0].size(), 3u);
    ASSERT_EQ(raw[1].size(), 2u);
    const auto filtered = Polylines(doc, "filtered");
    ASSERT_EQ(filtered.size(), 1u);
    ASSERT_EQ(filtered[0].size(), 5u);
    for (const auto* set : {&raw, &filtered}) {
        for (const auto& line : *set) {
            for (const Point& q : line) {
                EXPECT_GT(q.x, 0.0);
                EXPECT_LT(q.x, width);
                EXPECT_GT(q.y, 0.0);
                EXPECT_LT(q.y, height);
            }
        }
    }
    // East is to the right, north up, the same fixes in the same place in both.
    EXPECT_LT(raw[0][0].x, raw[0][1].x);
    EXPECT_NEAR(raw[0][0].y, raw[0][2].y, 0.05);
    EXPECT_GT(raw[1][0].y, raw[1][1].y);
    EXPECT_NEAR(raw[1][0].x, raw[1][1].x, 0.05);
    EXPECT_NEAR(filtered[0][4].x, raw[1][1].x, 0.05);
    EXPECT_NEAR(filtered[0][4].y, raw[1][1].y, 0.05);
    // The filtered track lies underneath: drawn first.
    EXPECT_STREQ(doc.select_node("/svg/g[polyline][1]").node().attribute("class").value(), "filtered");

    // The gap between the stretches: one dotted line from the end of one to
    // the start of the next, labelled with its length.
    const auto gaps = doc.select_nodes("/svg/g[@class='gaps']/line[@class='gap']");
    ASSERT_EQ(gaps.size(), 1u);
    const pugi::xml_node gap = gaps.first().node();
    EXPECT_NEAR(Attr(gap, "x1"), raw[0][2].x, 0.05);
    EXPECT_NEAR(Attr(gap, "y1"), raw[0][2].y, 0.05);
    EXPECT_NEAR(Attr(gap, "x2"), raw[1][0].x, 0.05);
    EXPECT_NEAR(Attr(gap, "y2"), raw[1][0].y, 0.05);
    EXPECT_EQ(TextOf(doc, "/svg/g[@class='gaps']/text"), "no fix 10 s");

    // Start and end marks on the first and last raw fixes, with their times.
    const pugi::xml_node start = doc.select_node("/svg/circle[@class='start']").node();
    EXPECT_NEAR(Attr(start, "cx"), raw[0][0].x, 0.05);
    EXPECT_NEAR(Attr(start, "cy"), raw[0][0].y, 0.05);
    const pugi::xml_node end = doc.select_node("/svg/rect[@class='end']").node();
    EXPECT_NEAR(Attr(end, "x") + 7, raw[1][1].x, 0.15);
    EXPECT_NEAR(Attr(end, "y") + 7, raw[1][1].y, 0.15);
    EXPECT_EQ(TextOf(doc, "/svg/text[@class='start-label']"), "start 10:00:00");
    EXPECT_EQ(TextOf(doc, "/svg/text[@class='end-label']"), "end 10:00:13");

    // The scale bar: a length of 1, 2 or 5 times a power of ten, as long on
    // the page as that many metres of the track. The first stretch runs 20e-4
    // degree east at 48.1 N: about 148.9 m.
    const auto bar = doc.select_nodes("/svg/g[@class='scale']/line");
    ASSERT_EQ(bar.size(), 3u);
    const double barPx = Attr(bar.first().node(), "x2") - Attr(bar.first().node(), "x1");
    const std::string label = TextOf(doc, "/svg/g[@class='scale']/text");
    char* unit = nullptr;
    const double length = std::strtod(label.c_str(), &unit);
    const double metres = std::string(unit) == " km" ? length * 1000.0 : length;
    ASSERT_TRUE(std::string(unit) == " m" || std::string(unit) == " km") << label;
    const double mantissa = metres / std::pow(10.0, std::floor(std::log10(metres)));
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                std::fabs(mantissa - 5) < 1e-9)
        << label;
    const double pxPerMetre = (raw[0][2].x - raw[0][0].x) / 148.9;
    EXPECT_NEAR(barPx / metres, pxPerMetre, pxPerMetre * 0.01) << label;
    EXPECT_LE(barPx, (width - 80.0) / 5.0 + 0.1);  // about a fifth of the frame at most

    // North, and the legend with the counts.
    EXPECT_EQ(doc.select_nodes("/svg/g[@class='north']/polygon").size(), 1u);
    EXPECT_EQ(TextOf(doc, "/svg/g[@class='north']/text"), "N");
    EXPECT_TRUE(HasText(doc, "raw fixes (5)"));
    EXPECT_TRUE(HasText(doc, "track filter (5)"));
}

TEST(TrackPicture, NorthAndEastAtTheSameScale) {
    // 100 m east then 100 m north (at 48.1 N a degree of longitude is
    // 0.668 of a degree of latitude): the two legs are as long on the page.
    teskgps::TrackPicture p;
    const double north = 100.0 / 111200.0,
                 east = 100.0 / (111200.0 * std::cos(48.1 * 3.141592653589793 / 180));
    p.raw = {{{11.5, 48.1, 0}, {11.5 + east, 48.1, 1}, {11.5 + east, 48.1 + north, 2}}};
    const auto raw = Polylines(teskgps::RenderTrack(p), "raw");
    ASSERT_EQ(raw.size(), 1u);
    ASSERT_EQ(raw[0].size(), 3u);
    const double eastPx = raw[0][1].x - raw[0][0].x, northPx = raw[0][1].y - raw[0][2].y;
    EXPECT_GT(eastPx, 100.0);
    EXPECT_NEAR(northPx / eastPx, 1.0, 0.01);
}

TEST(TrackPicture, OneFixOnlyRawAndNoTimes) {
    teskgps::TrackPicture p;
    p.raw = {{{-0.1, 51.5, -1}}, {{-0.1, 51.5, -1}}};  // two stretches of one fix, no times
    const pugi::xml_document doc = teskgps::RenderTrack(p);
    const auto raw = Polylines(doc, "raw");
    ASSERT_EQ(raw.size(), 2u);
    ASSERT_EQ(raw[0].size(), 1u);
    EXPECT_TRUE(std::isfinite(raw[0][0].x) && std::isfinite(raw[0][0].y));
    EXPECT_FALSE(doc.select_node("/svg/g[@class='filtered']"));
    EXPECT_FALSE(HasText(doc, "track filter (0)"));
    EXPECT_EQ(TextOf(doc, "/svg/g[@class='gaps']/text"), "no fix");
    EXPECT_EQ(TextOf(doc, "/svg/text[@class='start-label']"), "start --:--:--");
    // Every coordinate on the page is a finite number.
    for (const char* name : {"x", "y", "cx", "cy", "x1", "y1", "x2", "y2", "width", "height"}) {
        for (const auto& n : doc.select_nodes((std::string("//*[@") + name + "]").c_str())) {
            const std::string value = n.node().attribute(name).value();
            if (value.back() == '%') continue;
            EXPECT_TRUE(std::isfinite(Attr(n.node(), name))) << name << "=" << value;
        }
    }
}

TEST(TrackPicture, NothingToDrawSaysSo) {
    teskgps::TrackPicture empty;
    empty.title = "empty";
    for (const auto& stretches :
         {std::vector<teskgps::TrackStretch>{}, std::vector<teskgps::TrackStretch>{{}}}) {
        empty.raw = stretches;
        const pugi::xml_document doc = teskgps::RenderTrack(empty, 600.0);
        EXPECT_EQ(Attr(doc.child("svg"), "width"), 600.0);
        EXPECT_EQ(Attr(doc.child("svg"), "height"), 400.0);
        EXPECT_TRUE(HasText(doc, "no fix in this log"));
        EXPECT_TRUE(HasText(doc, "empty"));
        EXPECT_FALSE(doc.select_node("//polyline"));
    }
}

_GPS_Data At(int h, int m, int s, double lon, double lat) {
    _GPS_Data d;
    d.time.hour = static_cast<std::uint8_t>(h);
    d.time.minute = static_cast<std::uint8_t>(m);
    d.time.second = static_cast<std::uint8_t>(s);
    d.longitude = lon;
    d.latitude = lat;
    return d;
}

TEST(StretchBuilder, BreaksWhereTheFixWasLostOrTimeJumped) {
    teskgps::StretchBuilder b(3);
    b.Add(At(23, 59, 58, 1, 2), true);
    b.Add(At(23, 59, 59, 1, 2), true);
    b.Add(At(0, 0, 1, 1, 2), true);   // past midnight, 2 s later: same stretch
    b.Add(At(0, 0, 2, 1, 2), false);  // no fix: breaks
    b.Add(At(0, 0, 3, 1, 2), true);
    b.Add(At(0, 0, 7, 1, 2), true);         // 4 s later: breaks
    b.Add(At(0, 0, 4, 1, 2), true);         // back 3 s: same stretch
    b.Add(At(0, 0, 5, 180.0, 90.0), true);  // the no-position marker: breaks
    b.Add(At(25, 0, 0, 1, 2), true);        // no usable time: never breaks by time
    b.Add(At(10, 0, 0, 1, 2), true);
    b.Add(At(0, 0, 6, std::nan(""), 2), true);  // not a number: breaks
    const std::vector<teskgps::TrackStretch> s = b.Take();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].size(), 3u);
    EXPECT_EQ(s[0][2].secondOfDay, 1);
    EXPECT_EQ(s[1].size(), 1u);
    EXPECT_EQ(s[2].size(), 2u);
    EXPECT_EQ(s[2][0].secondOfDay, 7);
    EXPECT_EQ(s[3].size(), 2u);
    EXPECT_EQ(s[3][0].secondOfDay, -1);
    EXPECT_EQ(s[3][1].secondOfDay, 36000);
    EXPECT_TRUE(b.Take().empty());
}

TEST(SkyPicture, PolarPositions) {
    struct Case {
        double az, el;
        double x, y;
    };
    const Case cases[] = {
        {0, 90, 400, 400},   {123, 90, 400, 400}, {0, 0, 400, 100},   {90, 0, 700, 400},
        {180, 45, 400, 550}, {270, 0, 100, 400},  {0, -10, 400, 100}, {45, 100, 400, 400},  // clamped
        {360, 60, 400, 300},
    };
    for (const Case& c : cases) {
        const teskgps::PolarPoint p = teskgps::SkyPosition(c.az, c.el, 400, 400, 300);
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.az << "/" << c.el;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.az << "/" << c.el;
    }
}

// Slot `slot` holds satellite `id` at (az, el) with `snr`.
void Put(_GPS_Satellite& s, int slot, int id, int az, int el, int snr, bool used) {
    s.prn[slot] = static_cast<std::uint8_t>(id);
    s.azimuth[slot] = static_cast<std::uint16_t>(az);
    s.elevation[slot] = static_cast<std::uint8_t>(el);
    s.snr[slot] = static_cast<std::uint8_t>(snr);
    s.usedInFix[slot] = used ? 1 : 0;
}

TEST(SkyPicture, EachSatelliteAtItsPlaceWithItsLabelAndTheOthersListed) {
    _GPS_Data d;  // every slot empty (255)
    _GPS_Satellite& s = d.satellites;
    Put(s, 4, 5, 0, 90, 45, true);       // overhead
    Put(s, 11, 12, 90, 0, 25, true);     // east, on the horizon
    Put(s, 20, 70, 180, 45, 0, false);   // GLONASS 6, south
    Put(s, 30, 33, 270, 30, 35, false);  // SBAS 120, west
    Put(s, 40, 20, 0, 0, 30, false);     // heard, not placed
    Put(s, 41, 21, 400, 10, 30, false);  // off the sky
    s.prn[0] = 0;                        // 0 is an empty slot too

    for (const bool systemLabels : {false, true}) {
        const double size = 800.0;
        const pugi::xml_document doc = teskgps::RenderSky(s, "sky", size, systemLabels);
        EXPECT_EQ(Attr(doc.child("svg"), "width"), size + 190.0);
        const auto dots = doc.select_nodes("//g[@class='satellites']/g");
        ASSERT_EQ(dots.size(), 4u);
        struct Expect {
            int id;
            const char* label;
            const char* systemLabel;
            const char* cls;
            const char* colour;
        };
        const Expect expected[] = {
            {5, "5", "G05", "satellite used", "#1a9850"},
            {12, "12", "G12", "satellite used", "#fc8d59"},
            {70, "70", "R06", "satellite", "#9e9e9e"},
            {33, "33", "S120", "satellite", "#d9c83b"},
        };
        std::size_t k = 0;
        for (const auto& dot : dots) {
            const pugi::xml_node g = dot.node();
            const Expect& e = expected[k++];
            EXPECT_EQ(g.attribute("data-prn").as_int(), e.id);
            EXPECT_STREQ(g.attribute("class").value(), e.cls) << e.id;
            const pugi::xml_node c = g.child("circle");
            EXPECT_STREQ(c.attribute("fill").value(), e.colour) << e.id;
            const teskgps::PolarPoint at = teskgps::SkyPosition(g.attribute("data-azimuth").as_double(),
                                                                g.attribute("data-elevation").as_double(),
                                                                size / 2, size / 2 + 20, size / 2 - 70);
            EXPECT_NEAR(Attr(c, "cx"), at.x, 0.05) << e.id;
            EXPECT_NEAR(Attr(c, "cy"), at.y, 0.05) << e.id;
            EXPECT_STREQ(g.child("text").text().get(), systemLabels ? e.systemLabel : e.label);
        }
        EXPECT_TRUE(HasText(doc, "6 in view"));
        EXPECT_TRUE(HasText(doc, "2 used"));
        EXPECT_TRUE(HasText(doc, "2 without position:"));
        EXPECT_EQ(TextOf(doc, "//g[@class='unplaced']/text[@class='prns']"),
                  systemLabels ? "G20, G21" : "20, 21");
        EXPECT_FALSE(HasText(doc, "no satellites in this report"));
    }
}

TEST(SkyPicture, NoSatellitesSaysSo) {
    _GPS_Data d;
    const pugi::xml_document doc = teskgps::RenderSky(d.satellites, "nothing");
    EXPECT_TRUE(HasText(doc, "no satellites in this report"));
    EXPECT_TRUE(HasText(doc, "0 in view"));
    EXPECT_FALSE(doc.select_node("//g[@class='satellites']/g"));
    EXPECT_FALSE(doc.select_node("//g[@class='unplaced']"));
    // The grid is there all the same: three rings and the compass.
    EXPECT_EQ(doc.select_nodes("//g[@class='grid']/circle").size(), 3u);
    for (const char* letter : {"N", "E", "S", "W"}) EXPECT_TRUE(HasText(doc, letter)) << letter;
}

}  // namespace
