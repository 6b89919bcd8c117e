/*
 * Draws two SVG pictures as pugixml documents: a track of fixes on a local metric projection, and
 * a sky plot of satellites by azimuth and elevation. StretchBuilder first cuts a run of records
 * into unbroken stretches; RenderTrack draws these as polylines and marks the gaps between them.
 * RenderSky works from a single satellite report and places its dots with SkyPosition. Both
 * renderers start from AddSvgRoot and share the small text, line and number helpers, and WriteSvg
 * sends a finished document to an Output. SVG paints in document order, so the order of the append
 * calls decides what covers what.
 */
#include "SvgPictures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ToolIo.h"
#include "platform/Geodex.h"

namespace teskgps {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Coordinates and sizes are written with one decimal, a tenth of a pixel. The fmt library ignores
// the locale here, so the decimal separator stays a point, as SVG requires.
std::string Num(double v) {
    return fmt::format("{:.1f}", v);
}

// Returns a handle into doc, which owns the nodes and must outlive it. The white background is the
// first child, so everything added later is painted over it.
pugi::xml_node AddSvgRoot(pugi::xml_document& doc, double width, double height) {
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto svg = doc.append_child("svg");
    svg.append_attribute("xmlns") = "http://www.w3.org/2000/svg";
    svg.append_attribute("width") = Num(width).c_str();
    svg.append_attribute("height") = Num(height).c_str();
    svg.append_attribute("viewBox") = fmt::format("0 0 {} {}", Num(width), Num(height)).c_str();
    svg.append_attribute("font-family") = "DejaVu Sans, Helvetica, Arial, sans-serif";
    auto bg = svg.append_child("rect");
    bg.append_attribute("width") = "100%";
    bg.append_attribute("height") = "100%";
    bg.append_attribute("fill") = "#ffffff";
    return svg;
}

pugi::xml_node AddText(pugi::xml_node parent, double x, double y, const std::string& text, double size,
                       const char* anchor = "start", const char* fill = "#222222") {
    auto t = parent.append_child("text");
    t.append_attribute("x") = Num(x).c_str();
    t.append_attribute("y") = Num(y).c_str();
    t.append_attribute("font-size") = Num(size).c_str();
    t.append_attribute("text-anchor") = anchor;
    t.append_attribute("fill") = fill;
    // pugixml escapes markup characters when saving, so titles and labels may hold '&' or '<' as
    // they are.
    t.text().set(text.c_str());
    return t;
}

pugi::xml_node AddLine(pugi::xml_node parent, double x1, double y1, double x2, double y2, const char* stroke,
                       double width) {
    auto l = parent.append_child("line");
    l.append_attribute("x1") = Num(x1).c_str();
    l.append_attribute("y1") = Num(y1).c_str();
    l.append_attribute("x2") = Num(x2).c_str();
    l.append_attribute("y2") = Num(y2).c_str();
    l.append_attribute("stroke") = stroke;
    l.append_attribute("stroke-width") = Num(width).c_str();
    return l;
}

// A "nice" length (1, 2 or 5 times a power of ten) not above `limit`.
double NiceLength(double limit) {
    // Written as a negation so that NaN takes this exit too, before the logarithm.
    if (!(limit > 0.0)) return 1.0;
    // The power of ten at or below the limit: for 730 it is 100, and the loop tries 500 first and
    // returns it; for 200 it rejects 500 and returns 200.
    const double p = std::pow(10.0, std::floor(std::log10(limit)));
    for (double m : {5.0, 2.0, 1.0}) {
        if (m * p <= limit) return m * p;
    }
    // Reached only if rounding in log10 or pow puts p just above the limit.
    return p;
}

// The {:g} format drops trailing zeros, so 2000 gives "2 km" and 500 gives "500 m".
std::string DistanceLabel(double metres) {
    if (metres >= 1000.0) return fmt::format("{:g} km", metres / 1000.0);
    return fmt::format("{:g} m", metres);
}

// A negative value is SecondOfDay's mark for an unusable time and gives dashes; 3725 gives
// "01:02:05".
std::string TimeLabel(int secondOfDay) {
    if (secondOfDay < 0) return "--:--:--";
    return fmt::format("{:02}:{:02}:{:02}", secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
}

// Returns -1 for a time out of range, which callers test before any arithmetic. Second 60 is
// accepted because UTC has leap seconds.
int SecondOfDay(const _GPS_Data& d) {
    if (d.time.hour > 23 || d.time.minute > 59 || d.time.second > 60) return -1;
    return d.time.hour * 3600 + d.time.minute * 60 + d.time.second;
}

// Seconds from a to b, allowing for one wrap at midnight.
int SecondsBetween(int a, int b) {
    int d = b - a;
    // A drop of more than half a day is read as midnight passing: from 86390 to 5 the difference
    // is -86385, which becomes 15. A smaller step backwards stays negative.
    if (d < -43200) d += 86400;
    return d;
}

}  // namespace

// Adds one record to the current stretch or ends that stretch. An unusable record is not stored;
// it only clears open_, so the next usable one starts a new stretch. Several bad records in a row
// therefore make one gap, and bad records at the start or end make none.
void StretchBuilder::Add(const _GPS_Data& record, bool valid) {
    const bool usable = valid && std::isfinite(record.longitude) && std::isfinite(record.latitude) &&
                        record.longitude > -180.0 && record.longitude < 180.0 && record.latitude > -90.0 &&
                        record.latitude < 90.0;
    if (!usable) {
        open_ = false;
        return;
    }
    const TrackFix fix{record.longitude, record.latitude, SecondOfDay(record)};
    if (open_ && !stretches_.back().empty()) {
        const TrackFix& last = stretches_.back().back();
        // Time splits a stretch only when both fixes have a known time. The absolute value makes a
        // jump backwards by more than maxGap_ split it as well.
        if (last.secondOfDay >= 0 && fix.secondOfDay >= 0 &&
            std::abs(SecondsBetween(last.secondOfDay, fix.secondOfDay)) > maxGap_) {
            open_ = false;
        }
    }
    // A stretch is created only when a fix is about to go into it, so none is ever empty.
    // RenderTrack relies on this when it calls front() and back() on raw stretches.
    if (!open_) {
        stretches_.emplace_back();
        open_ = true;
    }
    stretches_.back().push_back(fix);
}

std::vector<TrackStretch> StretchBuilder::Take() {
    // Moving the vector out leaves no stretch to continue. With open_ cleared, a later Add begins
    // a new stretch instead of reaching for back() of an empty vector.
    open_ = false;
    return std::move(stretches_);
}

// The width is fixed, while the height is derived from the track's shape and held within limits.
// Raw and filtered fixes share one bounding box and projection, so they line up. Gaps, end marks
// and the first fix count come from the raw track alone. Each raw stretch must hold at least one
// fix.
pugi::xml_document RenderTrack(const TrackPicture& picture, double width, double maxHeight) {
    pugi::xml_document doc;

    // Bounding box over every fix drawn.
    double minLon = std::numeric_limits<double>::infinity(), maxLon = -minLon;
    double minLat = minLon, maxLat = -minLon;
    std::size_t rawCount = 0;
    for (const auto* set : {&picture.raw, &picture.filtered}) {
        for (const auto& s : *set) {
            for (const auto& f : s) {
                minLon = std::min(minLon, f.longitude);
                maxLon = std::max(maxLon, f.longitude);
                minLat = std::min(minLat, f.latitude);
                maxLat = std::max(maxLat, f.latitude);
            }
        }
    }
    for (const auto& s : picture.raw) rawCount += s.size();

    const double left = 40.0, right = 40.0, top = 60.0, bottom = 90.0;
    const double frameW = width - left - right;
    // With no fix at all the bounds keep their starting infinities, minimum above maximum, and the
    // comparison fails. The picture is then only a title and a notice, 400 pixels high.
    if (!(minLon <= maxLon)) {
        auto svg = AddSvgRoot(doc, width, 400.0);
        AddText(svg, 24.0, 34.0, picture.title, 20.0).append_attribute("font-weight") = "bold";
        AddText(svg, width / 2, 200.0, "no fix in this log", 22.0, "middle", "#888888");
        return doc;
    }

    // Local metric projection at the centre of the box; the picture's height
    // follows the track's shape so that the track fills the frame.
    const tagLonLat centre{(minLon + maxLon) / 2.0, (minLat + maxLat) / 2.0};
    double kx = 0.0, ky = 0.0;
    // kx and ky are used as metres per degree of longitude and latitude at the centre, and the
    // same factors serve the whole picture.
    GetUnitLength(centre, kx, ky);
    // The floor of one metre keeps the divisions below from dividing by zero when all fixes share
    // a longitude or a latitude.
    const double spanX = std::max((maxLon - minLon) * kx, 1.0);
    const double spanY = std::max((maxLat - minLat) * ky, 1.0);
    // A track 1000 m wide and 500 m high in a 720 pixel frame gets a frame height of 360. The
    // inner max keeps the upper bound from falling below 320 when maxHeight is small, since
    // std::clamp needs ordered bounds.
    const double frameH =
        std::clamp(frameW * spanY / spanX, 320.0, std::max(320.0, maxHeight - top - bottom));
    const double height = top + frameH + bottom;
    auto svg = AddSvgRoot(doc, width, height);
    AddText(svg, 24.0, 34.0, picture.title, 20.0).append_attribute("font-weight") = "bold";
    // The smaller ratio is used for both axes, so shapes are not distorted and the whole track
    // fits. The origins then centre the track along the axis that has room to spare.
    const double scale = std::min(frameW / spanX, frameH / spanY);  // pixels per metre
    const double originX = left + (frameW - spanX * scale) / 2.0;
    const double originY = top + (frameH - spanY * scale) / 2.0;
    auto project = [&](double lon, double lat) {
        // Latitude is subtracted from the maximum because SVG's y axis points down while north
        // must be up.
        return PolarPoint{originX + (lon - minLon) * kx * scale, originY + (maxLat - lat) * ky * scale};
    };

    auto frame = svg.append_child("rect");
    frame.append_attribute("x") = Num(left - 10).c_str();
    frame.append_attribute("y") = Num(top - 10).c_str();
    frame.append_attribute("width") = Num(frameW + 20).c_str();
    frame.append_attribute("height") = Num(frameH + 20).c_str();
    frame.append_attribute("fill") = "#f7f7f2";
    frame.append_attribute("stroke") = "#cccccc";

    // Draws one polyline per stretch inside a group that carries the shared style, so no line
    // crosses a gap. A null dash gives a solid line.
    auto drawStretches = [&](const std::vector<TrackStretch>& set, const char* cls, const char* colour,
                             double strokeWidth, const char* dash) {
        auto g = svg.append_child("g");
        g.append_attribute("class") = cls;
        g.append_attribute("fill") = "none";
        g.append_attribute("stroke") = colour;
        g.append_attribute("stroke-width") = Num(strokeWidth).c_str();
        g.append_attribute("stroke-linejoin") = "round";
        g.append_attribute("stroke-linecap") = "round";
        if (dash) g.append_attribute("stroke-dasharray") = dash;
        for (const auto& s : set) {
            std::string pts;
            pts.reserve(s.size() * 14);
            for (const auto& f : s) {
                const PolarPoint p = project(f.longitude, f.latitude);
                if (!pts.empty()) pts += ' ';
                pts += Num(p.x);
                pts += ',';
                pts += Num(p.y);
            }
            auto pl = g.append_child("polyline");
            pl.append_attribute("points") = pts.c_str();
        }
    };
    // The filtered track underneath, wider; the raw fixes on top of it.
    if (!picture.filtered.empty()) drawStretches(picture.filtered, "filtered", "#6f9fd8", 4.0, nullptr);
    drawStretches(picture.raw, "raw", "#d9622b", 1.6, nullptr);

    // Gaps: a dotted connector and a label where the receiver had no fix.
    auto gaps = svg.append_child("g");
    gaps.append_attribute("class") = "gaps";
    for (std::size_t i = 1; i < picture.raw.size(); ++i) {
        // Each gap lies between the last fix of one stretch and the first of the next, so n
        // stretches give n - 1 connectors. From 23:59:50 to 00:00:05 the label reads "no fix 15
        // s"; without both times it gives no duration.
        const TrackFix& a = picture.raw[i - 1].back();
        const TrackFix& b = picture.raw[i].front();
        const PolarPoint pa = project(a.longitude, a.latitude), pb = project(b.longitude, b.latitude);
        auto l = AddLine(gaps, pa.x, pa.y, pb.x, pb.y, "#999999", 1.5);
        l.append_attribute("stroke-dasharray") = "2,4";
        l.append_attribute("class") = "gap";
        std::string label = "no fix";
        if (a.secondOfDay >= 0 && b.secondOfDay >= 0) {
            label = fmt::format("no fix {} s", SecondsBetween(a.secondOfDay, b.secondOfDay));
        }
        AddText(gaps, (pa.x + pb.x) / 2 + 8, (pa.y + pb.y) / 2 - 8, label, 13.0, "start", "#666666");
    }

    // Start and end marks on the raw track.
    if (rawCount > 0) {
        // Taking front() and back() needs a raw track that is not empty; the picture may have got
        // this far on filtered fixes alone.
        const TrackFix& first = picture.raw.front().front();
        const TrackFix& last = picture.raw.back().back();
        const PolarPoint ps = project(first.longitude, first.latitude);
        const PolarPoint pe = project(last.longitude, last.latitude);
        auto start = svg.append_child("circle");
        start.append_attribute("class") = "start";
        start.append_attribute("cx") = Num(ps.x).c_str();
        start.append_attribute("cy") = Num(ps.y).c_str();
        start.append_attribute("r") = "7";
        start.append_attribute("fill") = "#2e9d4a";
        start.append_attribute("stroke") = "#ffffff";
        start.append_attribute("stroke-width") = "2";
        auto end = svg.append_child("rect");
        end.append_attribute("class") = "end";
        end.append_attribute("x") = Num(pe.x - 7).c_str();
        end.append_attribute("y") = Num(pe.y - 7).c_str();
        end.append_attribute("width") = "14";
        end.append_attribute("height") = "14";
        end.append_attribute("fill") = "#c8322e";
        end.append_attribute("stroke") = "#ffffff";
        end.append_attribute("stroke-width") = "2";
        // Labels stay inside the picture: beside the mark, on the side with room.
        const bool startLeft = ps.x > width - 150.0, endLeft = pe.x > width - 150.0;
        // The start label sits below its mark and the end label above, so they stay apart even
        // when a track ends where it began. Within 150 pixels of the right edge the text runs to
        // the left instead.
        AddText(svg, startLeft ? ps.x - 10 : ps.x + 10, ps.y + 20, "start " + TimeLabel(first.secondOfDay),
                13.0, startLeft ? "end" : "start");
        AddText(svg, endLeft ? pe.x - 12 : pe.x + 12, pe.y - 12, "end " + TimeLabel(last.secondOfDay), 13.0,
                endLeft ? "end" : "start");
    }

    // Scale bar, bottom right: a nice length of about a fifth of the frame.
    const double barMetres = NiceLength(frameW / scale / 5.0);
    // For a 720 pixel frame at 0.72 pixels per metre, a fifth of the frame is 200 m, so the bar is
    // 200 m long and 144 pixels wide.
    const double barPx = barMetres * scale;
    const double barY = height - 40.0, barRight = width - right;
    auto bar = svg.append_child("g");
    bar.append_attribute("class") = "scale";
    AddLine(bar, barRight - barPx, barY, barRight, barY, "#222222", 3.0);
    AddLine(bar, barRight - barPx, barY - 6, barRight - barPx, barY + 6, "#222222", 2.0);
    AddLine(bar, barRight, barY - 6, barRight, barY + 6, "#222222", 2.0);
    AddText(bar, barRight - barPx / 2, barY - 10, DistanceLabel(barMetres), 14.0, "middle");

    // North arrow, top right.
    auto north = svg.append_child("g");
    north.append_attribute("class") = "north";
    const double nx = width - 50.0, ny = 30.0;
    auto arrow = north.append_child("polygon");
    arrow.append_attribute("points") =
        fmt::format("{},{} {},{} {},{} {},{}", Num(nx), Num(ny), Num(nx + 10), Num(ny + 30), Num(nx),
                    Num(ny + 22), Num(nx - 10), Num(ny + 30))
            .c_str();
    arrow.append_attribute("fill") = "#222222";
    AddText(north, nx, ny + 48, "N", 16.0, "middle").append_attribute("font-weight") = "bold";

    // Legend, bottom left.
    auto legend = svg.append_child("g");
    legend.append_attribute("class") = "legend";
    // The legend's two rows, at 46 and 22 pixels above the lower edge, lie in the 90 pixel bottom
    // margin reserved above.
    double lx = left, ly = height - 46.0;
    AddLine(legend, lx, ly, lx + 30, ly, "#d9622b", 1.6);
    AddText(legend, lx + 38, ly + 5, fmt::format("raw fixes ({})", rawCount), 14.0);
    if (!picture.filtered.empty()) {
        std::size_t filteredCount = 0;
        for (const auto& s : picture.filtered) filteredCount += s.size();
        AddLine(legend, lx + 190, ly, lx + 220, ly, "#6f9fd8", 4.0);
        AddText(legend, lx + 228, ly + 5, fmt::format("filtered ({})", filteredCount), 14.0);
    }
    ly += 24.0;
    auto dot = legend.append_child("circle");
    dot.append_attribute("cx") = Num(lx + 6).c_str();
    dot.append_attribute("cy") = Num(ly).c_str();
    dot.append_attribute("r") = "6";
    dot.append_attribute("fill") = "#2e9d4a";
    AddText(legend, lx + 18, ly + 5, "start", 14.0);
    auto sq = legend.append_child("rect");
    sq.append_attribute("x") = Num(lx + 70).c_str();
    sq.append_attribute("y") = Num(ly - 6).c_str();
    sq.append_attribute("width") = "12";
    sq.append_attribute("height") = "12";
    sq.append_attribute("fill") = "#c8322e";
    AddText(legend, lx + 88, ly + 5, "end", 14.0);
    auto gapLine = AddLine(legend, lx + 130, ly, lx + 160, ly, "#999999", 1.5);
    gapLine.append_attribute("stroke-dasharray") = "2,4";
    AddText(legend, lx + 168, ly + 5, "no fix", 14.0);
    return doc;
}

// Maps a direction in the sky to the plot: the zenith is the centre, the horizon the circle of
// radius r, and distance falls linearly with elevation. Elevation 30 at azimuth 90 lands two
// thirds of r to the right of the centre. Azimuth runs clockwise from north at the top, hence sine
// for x and a subtracted cosine for y.
PolarPoint SkyPosition(double azimuthDeg, double elevationDeg, double cx, double cy, double r) {
    // An elevation below the horizon is drawn on the rim, and one above 90 at the centre.
    const double el = std::clamp(elevationDeg, 0.0, 90.0);
    const double radius = r * (90.0 - el) / 90.0;
    const double a = azimuthDeg * kPi / 180.0;
    return PolarPoint{cx + radius * std::sin(a), cy - radius * std::cos(a)};
}

namespace {

struct SnrClass {
    int below;  // SNR values below this fall in the class
    const char* colour;
    const char* label;
};
// Must stay in ascending order of the limit, because ClassOf takes the first class whose limit
// lies above the value: 29 passes 1 and 20 and falls under 30. RenderSky's legend lists the
// classes in this same order.
constexpr SnrClass kSnrClasses[] = {
    {1, "#9e9e9e", "no signal"}, {20, "#d7301f", "< 20 dB-Hz"},  {30, "#fc8d59", "20-29"},
    {40, "#d9c83b", "30-39"},    {1000, "#1a9850", "40+ dB-Hz"},
};

const SnrClass& ClassOf(int snr) {
    for (const auto& c : kSnrClasses) {
        if (snr < c.below) return c;
    }
    // Values of 1000 and more get the last class; this index has to follow if the table changes
    // length.
    return kSnrClasses[4];
}

}  // namespace

// The plot is a square of side size, with the legend in a 190 pixel column to its right. Positions
// of all satellites are collected before the first is drawn, because placing a label requires
// knowing every dot.
pugi::xml_document RenderSky(const _GPS_Satellite& sats, const std::string& title, double size) {
    pugi::xml_document doc;
    const double legendW = 190.0;
    const double width = size + legendW, height = size;
    auto svg = AddSvgRoot(doc, width, height);
    AddText(svg, 24.0, 34.0, title, 20.0).append_attribute("font-weight") = "bold";

    // For a size of 600 the centre is (300, 320) and the radius 230, so the horizon runs from y 90
    // to y 550, clear of the title and with room for the compass letters.
    const double cx = size / 2.0, cy = size / 2.0 + 20.0, r = size / 2.0 - 70.0;
    auto grid = svg.append_child("g");
    grid.append_attribute("class") = "grid";
    grid.append_attribute("fill") = "none";
    grid.append_attribute("stroke") = "#bbbbbb";
    // Rings use the same linear scale as SkyPosition; the horizon, elevation 0, has the heavier
    // stroke.
    for (int el : {0, 30, 60}) {
        auto c = grid.append_child("circle");
        c.append_attribute("cx") = Num(cx).c_str();
        c.append_attribute("cy") = Num(cy).c_str();
        c.append_attribute("r") = Num(r * (90.0 - el) / 90.0).c_str();
        c.append_attribute("stroke-width") = el == 0 ? "2" : "1";
        AddText(svg, cx + 4, cy - r * (90.0 - el) / 90.0 + 14, fmt::format("{}°", el), 12.0, "start",
                "#888888");
    }
    AddLine(grid, cx - r, cy, cx + r, cy, "#dddddd", 1.0);
    AddLine(grid, cx, cy - r, cx, cy + r, "#dddddd", 1.0);
    const char* compass[] = {"N", "E", "S", "W"};
    for (int i = 0; i < 4; ++i) {
        // The negative elevation is clamped to 0, so each letter sits on a circle 18 pixels
        // outside the horizon.
        const PolarPoint p = SkyPosition(i * 90.0, -14.0, cx, cy, r + 18.0);
        AddText(svg, p.x, p.y + 6, compass[i], 16.0, "middle").append_attribute("font-weight") = "bold";
    }

    // Dots sit exactly at their polar position. A label goes inside its dot,
    // unless another dot is close enough to hide it; then it goes beside the
    // dot, on the side farthest from every other dot and label placed so far.
    struct Placed {
        // Index into the report's arrays; it differs from the position in placed once a slot has
        // been skipped.
        int slot;
        PolarPoint at;
    };
    std::vector<Placed> placed;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        const int prn = sats.prn[i];
        // A slot with either value holds no satellite and is neither drawn nor counted.
        if (prn == 0 || prn == GPS_NO_PRN) continue;
        placed.push_back(Placed{i, SkyPosition(sats.azimuth[i], sats.elevation[i], cx, cy, r)});
    }
    std::vector<PolarPoint> obstacles;
    // The dots come first and in the order of placed, so obstacle k is satellite k's own dot and
    // the tests on j != k below leave it out. Displaced labels are appended after them.
    for (const auto& p : placed) obstacles.push_back(p.at);
    auto distance = [](PolarPoint a, PolarPoint b) { return std::hypot(a.x - b.x, a.y - b.y); };

    auto dots = svg.append_child("g");
    dots.append_attribute("class") = "satellites";
    int shown = 0, used = 0;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const int i = placed[k].slot;
        const int prn = sats.prn[i];
        const PolarPoint p = placed[k].at;
        ++shown;
        const bool inFix = sats.usedInFix[i] != 0;
        used += inFix ? 1 : 0;
        auto g = dots.append_child("g");
        g.append_attribute("class") = inFix ? "satellite used" : "satellite";
        // The unrounded report values go along as data attributes, so a reader of the SVG need not
        // work them back from pixel positions.
        g.append_attribute("data-prn") = prn;
        g.append_attribute("data-azimuth") = sats.azimuth[i];
        g.append_attribute("data-elevation") = sats.elevation[i];
        g.append_attribute("data-snr") = sats.snr[i];
        auto c = g.append_child("circle");
        c.append_attribute("cx") = Num(p.x).c_str();
        c.append_attribute("cy") = Num(p.y).c_str();
        c.append_attribute("r") = "11";
        c.append_attribute("fill") = ClassOf(sats.snr[i]).colour;
        c.append_attribute("stroke") = inFix ? "#111111" : "#ffffff";
        c.append_attribute("stroke-width") = inFix ? "3" : "1";

        bool crowded = false;
        for (std::size_t j = 0; j < obstacles.size(); ++j) {
            // Dots have a radius of 11, so two touch at 22 pixels; 26 also catches near
            // neighbours. Labels already moved aside count as well.
            if (j != k && distance(obstacles[j], p) < 26.0) crowded = true;
        }
        PolarPoint label = p;
        if (crowded) {
            // Eight places 24 pixels from the dot are tried at steps of 45 degrees, starting on
            // the right. Each is scored by its distance to the nearest obstacle and the highest
            // score wins; a tie keeps the earlier place. Starting at -1 ensures that the first one
            // is accepted.
            double best = -1.0;
            for (int d = 0; d < 8; ++d) {
                const double a = d * kPi / 4.0;
                const PolarPoint cand{p.x + 24.0 * std::cos(a), p.y + 24.0 * std::sin(a)};
                double nearest = 1e9;
                for (std::size_t j = 0; j < obstacles.size(); ++j) {
                    if (j != k) nearest = std::min(nearest, distance(obstacles[j], cand));
                }
                if (nearest > best) {
                    best = nearest;
                    label = cand;
                }
            }
            // Recorded so that later satellites avoid this label. A label inside its dot needs no
            // entry, since the dot is already listed.
            obstacles.push_back(label);
        }
        // Text is placed by its baseline, so the added 4.5 pixels roughly centre the 12 pixel
        // digits vertically.
        AddText(g, label.x, label.y + 4.5, std::to_string(prn), 12.0, "middle", "#111111")
            .append_attribute("font-weight") = "bold";
    }

    auto legend = svg.append_child("g");
    legend.append_attribute("class") = "legend";
    const double lx = size + 10.0;
    double ly = 90.0;
    AddText(legend, lx, ly, "SNR", 15.0).append_attribute("font-weight") = "bold";
    for (const auto& c : kSnrClasses) {
        ly += 26.0;
        auto d = legend.append_child("circle");
        d.append_attribute("cx") = Num(lx + 9).c_str();
        d.append_attribute("cy") = Num(ly - 5).c_str();
        d.append_attribute("r") = "9";
        d.append_attribute("fill") = c.colour;
        AddText(legend, lx + 26, ly, c.label, 14.0);
    }
    ly += 40.0;
    auto ring = legend.append_child("circle");
    ring.append_attribute("cx") = Num(lx + 9).c_str();
    ring.append_attribute("cy") = Num(ly - 5).c_str();
    ring.append_attribute("r") = "9";
    ring.append_attribute("fill") = "#ffffff";
    ring.append_attribute("stroke") = "#111111";
    ring.append_attribute("stroke-width") = "3";
    AddText(legend, lx + 26, ly, "used in fix", 14.0);
    ly += 40.0;
    AddText(legend, lx, ly, fmt::format("{} in view", shown), 14.0);
    AddText(legend, lx, ly + 22, fmt::format("{} used", used), 14.0);
    if (shown == 0) AddText(svg, cx, cy, "no satellites in this report", 20.0, "middle", "#888888");
    return doc;
}

namespace {

// Passes pugixml's output on to an Output. pugixml may deliver a document in several pieces, so
// write must append. Only a reference is held, so the Output has to outlive the writer.
class OutputXmlWriter : public pugi::xml_writer {
public:
    explicit OutputXmlWriter(Output& out) : out_(out) {}
    void write(const void* data, std::size_t size) override {
        out_.Write(static_cast<const char*>(data), size);
    }

private:
    Output& out_;
};

}  // namespace

void WriteSvg(const pugi::xml_document& doc, Output& out) {
    OutputXmlWriter writer(out);
    // Saves with two spaces of indent in pugixml's default encoding, UTF-8, which matches the
    // declaration that AddSvgRoot writes.
    doc.save(writer, "  ");
}

}  // namespace teskgps
