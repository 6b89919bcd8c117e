#include "output/SvgPictures.h"

#include "records/NmeaSettings.h"
#include "records/SatelliteNumbering.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "io/OutputFile.h"
#include "platform/Geodex.h"

namespace teskgps {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string Num(double v) {
    return fmt::format("{:.1f}", v);
}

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
    if (!(limit > 0.0)) return 1.0;
    const double p = std::pow(10.0, std::floor(std::log10(limit)));
    for (double m : {5.0, 2.0, 1.0}) {
        if (m * p <= limit) return m * p;
    }
    return p;
}

std::string DistanceLabel(double metres) {
    if (metres >= 1000.0) return fmt::format("{:g} km", metres / 1000.0);
    return fmt::format("{:g} m", metres);
}

std::string TimeLabel(int secondOfDay) {
    if (secondOfDay < 0) return "--:--:--";
    return fmt::format("{:02}:{:02}:{:02}", secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
}

int SecondOfDay(const _GPS_Data& d) {
    if (d.time.hour > 23 || d.time.minute > 59 || d.time.second > 60) return -1;
    return d.time.hour * 3600 + d.time.minute * 60 + d.time.second;
}

// Seconds from a to b, allowing for one wrap at midnight.
int SecondsBetween(int a, int b) {
    int d = b - a;
    if (d < -43200) d += 86400;
    return d;
}

}  // namespace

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
        if (last.secondOfDay >= 0 && fix.secondOfDay >= 0 &&
            std::abs(SecondsBetween(last.secondOfDay, fix.secondOfDay)) > maxGap_) {
            open_ = false;
        }
    }
    if (!open_) {
        stretches_.emplace_back();
        open_ = true;
    }
    stretches_.back().push_back(fix);
}

std::vector<TrackStretch> StretchBuilder::Take() {
    open_ = false;
    return std::move(stretches_);
}

namespace {

// ---- the track plot, section by section --------------------------------------------

// The box around every fix drawn, raw and filtered.
struct TrackBounds {
    double minLon = std::numeric_limits<double>::infinity(), maxLon = -minLon;
    double minLat = minLon, maxLat = -minLon;
    bool empty() const { return !(minLon <= maxLon); }
};

TrackBounds BoundsOf(const TrackPicture& picture) {
    TrackBounds b;
    for (const auto* set : {&picture.raw, &picture.filtered}) {
        for (const auto& s : *set) {
            for (const auto& f : s) {
                b.minLon = std::min(b.minLon, f.longitude);
                b.maxLon = std::max(b.maxLon, f.longitude);
                b.minLat = std::min(b.minLat, f.latitude);
                b.maxLat = std::max(b.maxLat, f.latitude);
            }
        }
    }
    return b;
}

std::size_t FixCount(const std::vector<TrackStretch>& set) {
    std::size_t n = 0;
    for (const auto& s : set) n += s.size();
    return n;
}

// Margins around the frame that holds the track (pixels).
constexpr double kLeft = 40.0, kRight = 40.0, kTop = 60.0, kBottom = 90.0;
// The title, top left (baseline and font size).
constexpr double kTitleX = 24.0, kTitleY = 34.0, kTitleSize = 20.0;

// The page and the local metric projection at the centre of the box: the
// picture's height follows the track's shape so that the track fills the
// frame, within 320 pixels and `maxHeight`.
struct TrackFrame {
    double width, height;
    double frameW, frameH;
    double scale;  // pixels per metre
    double originX, originY;
    double minLon, maxLat;
    double kx, ky;  // metres per degree at the centre

    TrackFrame(const TrackBounds& b, double pageWidth, double maxHeight) : width(pageWidth) {
        frameW = width - kLeft - kRight;
        minLon = b.minLon;
        maxLat = b.maxLat;
        const tagLonLat centre{(b.minLon + b.maxLon) / 2.0, (b.minLat + b.maxLat) / 2.0};
        kx = 0.0;
        ky = 0.0;
        GetUnitLength(centre, kx, ky);
        const double spanX = std::max((b.maxLon - b.minLon) * kx, 1.0);
        const double spanY = std::max((b.maxLat - b.minLat) * ky, 1.0);
        frameH = std::clamp(frameW * spanY / spanX, 320.0, std::max(320.0, maxHeight - kTop - kBottom));
        height = kTop + frameH + kBottom;
        scale = std::min(frameW / spanX, frameH / spanY);
        originX = kLeft + (frameW - spanX * scale) / 2.0;
        originY = kTop + (frameH - spanY * scale) / 2.0;
    }

    PolarPoint Project(double lon, double lat) const {
        return PolarPoint{originX + (lon - minLon) * kx * scale, originY + (maxLat - lat) * ky * scale};
    }
};

void AddTitle(pugi::xml_node svg, const std::string& title) {
    AddText(svg, kTitleX, kTitleY, title, kTitleSize).append_attribute("font-weight") = "bold";
}

// A page that says there is nothing to draw.
void DrawNoFix(pugi::xml_document& doc, const std::string& title, double width) {
    auto svg = AddSvgRoot(doc, width, 400.0);
    AddTitle(svg, title);
    AddText(svg, width / 2, 200.0, "no fix in this log", 22.0, "middle", "#888888");
}

// The page, its title and the frame the track is drawn in.
pugi::xml_node DrawTrackFrame(pugi::xml_document& doc, const TrackFrame& f, const std::string& title) {
    auto svg = AddSvgRoot(doc, f.width, f.height);
    AddTitle(svg, title);
    auto frame = svg.append_child("rect");
    frame.append_attribute("x") = Num(kLeft - 10).c_str();
    frame.append_attribute("y") = Num(kTop - 10).c_str();
    frame.append_attribute("width") = Num(f.frameW + 20).c_str();
    frame.append_attribute("height") = Num(f.frameH + 20).c_str();
    frame.append_attribute("fill") = "#f7f7f2";
    frame.append_attribute("stroke") = "#cccccc";
    return svg;
}

// One group of polylines, one per stretch.
void DrawStretches(pugi::xml_node svg, const TrackFrame& f, const std::vector<TrackStretch>& set,
                   const char* cls, const char* colour, double strokeWidth) {
    auto g = svg.append_child("g");
    g.append_attribute("class") = cls;
    g.append_attribute("fill") = "none";
    g.append_attribute("stroke") = colour;
    g.append_attribute("stroke-width") = Num(strokeWidth).c_str();
    g.append_attribute("stroke-linejoin") = "round";
    g.append_attribute("stroke-linecap") = "round";
    for (const auto& s : set) {
        std::string pts;
        pts.reserve(s.size() * 14);
        for (const auto& fix : s) {
            const PolarPoint p = f.Project(fix.longitude, fix.latitude);
            if (!pts.empty()) pts += ' ';
            pts += Num(p.x);
            pts += ',';
            pts += Num(p.y);
        }
        auto pl = g.append_child("polyline");
        pl.append_attribute("points") = pts.c_str();
    }
}

// The filtered track underneath, wider; the raw fixes on top of it.
void DrawTracks(pugi::xml_node svg, const TrackFrame& f, const TrackPicture& picture) {
    if (!picture.filtered.empty()) DrawStretches(svg, f, picture.filtered, "filtered", "#6f9fd8", 4.0);
    DrawStretches(svg, f, picture.raw, "raw", "#d9622b", 1.6);
}

// A dotted connector and a label where the receiver had no fix.
void DrawGaps(pugi::xml_node svg, const TrackFrame& f, const std::vector<TrackStretch>& raw) {
    auto gaps = svg.append_child("g");
    gaps.append_attribute("class") = "gaps";
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const TrackFix& a = raw[i - 1].back();
        const TrackFix& b = raw[i].front();
        const PolarPoint pa = f.Project(a.longitude, a.latitude), pb = f.Project(b.longitude, b.latitude);
        auto l = AddLine(gaps, pa.x, pa.y, pb.x, pb.y, "#999999", 1.5);
        l.append_attribute("stroke-dasharray") = "2,4";
        l.append_attribute("class") = "gap";
        std::string label = "no fix";
        if (a.secondOfDay >= 0 && b.secondOfDay >= 0) {
            label = fmt::format("no fix {} s", SecondsBetween(a.secondOfDay, b.secondOfDay));
        }
        AddText(gaps, (pa.x + pb.x) / 2 + 8, (pa.y + pb.y) / 2 - 8, label, 13.0, "start", "#666666");
    }
}

// A box on the page (pixels), and the box a line of text takes: the width is
// estimated from the character count (0.62 em per character is wide enough
// for the digits and lower-case letters of the fonts named on the page).
struct Box {
    double x0, y0, x1, y1;
    bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};
Box TextBox(double x, double y, std::size_t chars, double size, const char* anchor) {
    const double w = 0.62 * size * static_cast<double>(chars);
    const double left = anchor[0] == 's' ? x : anchor[0] == 'e' ? x - w : x - w / 2.0;
    return Box{left, y - 0.8 * size, left + w, y + 0.25 * size};
}

// Whether the segment a-b passes through the box (Liang-Barsky clipping).
bool SegmentCrosses(PolarPoint a, PolarPoint b, const Box& box) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return false;
    }
    return true;
}

// Where a mark's label goes: the first of the candidate places around the mark
// (near ones first) whose box stays on the page and clear of the title, the
// north arrow, the other label and every segment of the drawn tracks; when no
// place is clear, the one crossing the fewest segments.
struct LabelPlace {
    double x, y;
    const char* anchor;
};
LabelPlace PlaceMarkLabel(PolarPoint mark, std::size_t chars, double size, const TrackFrame& f,
                          const std::vector<std::vector<PolarPoint>>& lines,
                          const std::vector<Box>& keepOut) {
    struct Offset {
        double dx, dy;
        const char* anchor;
    };
    constexpr Offset kOffsets[] = {{12, 5, "start"},   {-12, 5, "end"},   {0, 26, "middle"},
                                   {0, -14, "middle"}, {10, 22, "start"}, {10, -12, "start"},
                                   {-10, 22, "end"},   {-10, -12, "end"}};
    LabelPlace best{mark.x + 12, mark.y + 5, "start"};
    std::size_t bestCrossings = std::numeric_limits<std::size_t>::max();
    for (double reach : {1.0, 2.0, 3.5, 5.0}) {
        for (const auto& o : kOffsets) {
            const double x = mark.x + o.dx * reach, y = mark.y + o.dy * reach;
            const Box box = TextBox(x, y, chars, size, o.anchor);
            if (box.x0 < 2.0 || box.y0 < 2.0 || box.x1 > f.width - 2.0 || box.y1 > f.height - 2.0) continue;
            bool blocked = false;
            for (const auto& k : keepOut) blocked = blocked || k.Overlaps(box);
            if (blocked) continue;
            const Box margin{box.x0 - 3, box.y0 - 3, box.x1 + 3, box.y1 + 3};
            std::size_t crossings = 0;
            for (const auto& line : lines) {
                for (std::size_t i = 0; i < line.size(); ++i) {
                    const PolarPoint a = line[i], b = line[i + 1 < line.size() ? i + 1 : i];
                    if (SegmentCrosses(a, b, margin)) ++crossings;
                }
            }
            if (crossings < bestCrossings) {
                bestCrossings = crossings;
                best = LabelPlace{x, y, o.anchor};
            }
            if (crossings == 0) return best;
        }
    }
    return best;
}

// Start and end marks on the raw track, labelled with their times.
void DrawMarks(pugi::xml_node svg, const TrackFrame& f, const TrackPicture& picture) {
    const std::vector<TrackStretch>& raw = picture.raw;
    if (FixCount(raw) == 0) return;
    const TrackFix& first = raw.front().front();
    const TrackFix& last = raw.back().back();
    const PolarPoint ps = f.Project(first.longitude, first.latitude);
    const PolarPoint pe = f.Project(last.longitude, last.latitude);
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

    // The drawn tracks (as the picture shows them) and the boxes no label may touch.
    std::vector<std::vector<PolarPoint>> lines;
    for (const auto* set : {&picture.raw, &picture.filtered}) {
        for (const auto& stretch : *set) {
            auto& line = lines.emplace_back();
            line.reserve(stretch.size());
            for (const auto& fix : stretch) line.push_back(f.Project(fix.longitude, fix.latitude));
        }
    }
    std::vector<Box> keepOut = {
        TextBox(kTitleX, kTitleY, picture.title.size(), kTitleSize * 1.1, "start"),
        Box{f.width - 62.0, 26.0, f.width - 38.0, 84.0},  // north arrow and its letter
        Box{ps.x - 9, ps.y - 9, ps.x + 9, ps.y + 9},      // the marks themselves
        Box{pe.x - 9, pe.y - 9, pe.x + 9, pe.y + 9},
    };
    constexpr double kSize = 13.0;
    const std::string startText = "start " + TimeLabel(first.secondOfDay);
    const std::string endText = "end " + TimeLabel(last.secondOfDay);
    const LabelPlace sp = PlaceMarkLabel(ps, startText.size(), kSize, f, lines, keepOut);
    AddText(svg, sp.x, sp.y, startText, kSize, sp.anchor).append_attribute("class") = "start-label";
    keepOut.push_back(TextBox(sp.x, sp.y, startText.size(), kSize, sp.anchor));
    const LabelPlace ep = PlaceMarkLabel(pe, endText.size(), kSize, f, lines, keepOut);
    AddText(svg, ep.x, ep.y, endText, kSize, ep.anchor).append_attribute("class") = "end-label";
}

// Scale bar, bottom right: a nice length of about a fifth of the frame.
void DrawScale(pugi::xml_node svg, const TrackFrame& f) {
    const double barMetres = NiceLength(f.frameW / f.scale / 5.0);
    const double barPx = barMetres * f.scale;
    const double barY = f.height - 40.0, barRight = f.width - kRight;
    auto bar = svg.append_child("g");
    bar.append_attribute("class") = "scale";
    AddLine(bar, barRight - barPx, barY, barRight, barY, "#222222", 3.0);
    AddLine(bar, barRight - barPx, barY - 6, barRight - barPx, barY + 6, "#222222", 2.0);
    AddLine(bar, barRight, barY - 6, barRight, barY + 6, "#222222", 2.0);
    AddText(bar, barRight - barPx / 2, barY - 10, DistanceLabel(barMetres), 14.0, "middle");
}

// North arrow, top right.
void DrawNorth(pugi::xml_node svg, const TrackFrame& f) {
    auto north = svg.append_child("g");
    north.append_attribute("class") = "north";
    const double nx = f.width - 50.0, ny = 30.0;
    auto arrow = north.append_child("polygon");
    arrow.append_attribute("points") =
        fmt::format("{},{} {},{} {},{} {},{}", Num(nx), Num(ny), Num(nx + 10), Num(ny + 30), Num(nx),
                    Num(ny + 22), Num(nx - 10), Num(ny + 30))
            .c_str();
    arrow.append_attribute("fill") = "#222222";
    AddText(north, nx, ny + 48, "N", 16.0, "middle").append_attribute("font-weight") = "bold";
}

// Legend, bottom left: the tracks with their fix counts, the marks, a gap.
void DrawTrackLegend(pugi::xml_node svg, const TrackFrame& f, const TrackPicture& picture) {
    auto legend = svg.append_child("g");
    legend.append_attribute("class") = "legend";
    double lx = kLeft, ly = f.height - 46.0;
    AddLine(legend, lx, ly, lx + 30, ly, "#d9622b", 1.6);
    AddText(legend, lx + 38, ly + 5, fmt::format("raw fixes ({})", FixCount(picture.raw)), 14.0);
    if (!picture.filtered.empty()) {
        AddLine(legend, lx + 190, ly, lx + 220, ly, "#6f9fd8", 4.0);
        AddText(legend, lx + 228, ly + 5,
                fmt::format("{} ({})", picture.filteredName, FixCount(picture.filtered)), 14.0);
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
}

}  // namespace

pugi::xml_document RenderTrack(const TrackPicture& picture, double width, double maxHeight) {
    pugi::xml_document doc;
    const TrackBounds bounds = BoundsOf(picture);
    if (bounds.empty()) {
        DrawNoFix(doc, picture.title, width);
        return doc;
    }
    const TrackFrame frame(bounds, width, maxHeight);
    pugi::xml_node svg = DrawTrackFrame(doc, frame, picture.title);
    DrawTracks(svg, frame, picture);
    DrawGaps(svg, frame, picture.raw);
    DrawMarks(svg, frame, picture);
    DrawScale(svg, frame);
    DrawNorth(svg, frame);
    DrawTrackLegend(svg, frame, picture);
    return doc;
}

PolarPoint SkyPosition(double azimuthDeg, double elevationDeg, double cx, double cy, double r) {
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
constexpr SnrClass kSnrClasses[] = {
    {1, "#9e9e9e", "no signal"}, {20, "#d7301f", "< 20 dB-Hz"},  {30, "#fc8d59", "20-29"},
    {40, "#d9c83b", "30-39"},    {1000, "#1a9850", "40+ dB-Hz"},
};

const SnrClass& ClassOf(int snr) {
    for (const auto& c : kSnrClasses) {
        if (snr < c.below) return c;
    }
    return kSnrClasses[4];
}

}  // namespace

namespace {

// ---- the sky plot, section by section ----------------------------------------------

constexpr double kSkyLegendWidth = 190.0;

// The horizon circle: centre and radius (pixels).
struct SkyFrame {
    double cx, cy, r;
    explicit SkyFrame(double size) : cx(size / 2.0), cy(size / 2.0 + 20.0), r(size / 2.0 - 70.0) {}
};

// Rings at 0, 30 and 60 degrees of elevation with their labels, the
// north-south and east-west lines, and the compass letters.
void DrawSkyGrid(pugi::xml_node svg, const SkyFrame& f) {
    auto grid = svg.append_child("g");
    grid.append_attribute("class") = "grid";
    grid.append_attribute("fill") = "none";
    grid.append_attribute("stroke") = "#bbbbbb";
    for (int el : {0, 30, 60}) {
        auto c = grid.append_child("circle");
        c.append_attribute("cx") = Num(f.cx).c_str();
        c.append_attribute("cy") = Num(f.cy).c_str();
        c.append_attribute("r") = Num(f.r * (90.0 - el) / 90.0).c_str();
        c.append_attribute("stroke-width") = el == 0 ? "2" : "1";
        AddText(svg, f.cx + 4, f.cy - f.r * (90.0 - el) / 90.0 + 14, fmt::format("{}°", el), 12.0, "start",
                "#888888");
    }
    AddLine(grid, f.cx - f.r, f.cy, f.cx + f.r, f.cy, "#dddddd", 1.0);
    AddLine(grid, f.cx, f.cy - f.r, f.cx, f.cy + f.r, "#dddddd", 1.0);
    const char* compass[] = {"N", "E", "S", "W"};
    for (int i = 0; i < 4; ++i) {
        const PolarPoint p = SkyPosition(i * 90.0, -14.0, f.cx, f.cy, f.r + 18.0);
        AddText(svg, p.x, p.y + 6, compass[i], 16.0, "middle").append_attribute("font-weight") = "bold";
    }
}

struct SkyCounts {
    int shown = 0;                      // satellites drawn
    int used = 0;                       // of them used in the fix
    std::vector<std::string> unplaced;  // labels of the satellites in view without a position
};

// A report gives no elevation or azimuth for a satellite it hears but has not
// placed yet (empty fields, which the record holds as 0 and 0), and a
// damaged one may give values off the sky. Such a satellite is listed in the
// legend rather than drawn on the horizon due north.
bool HasSkyPosition(const _GPS_Satellite& sats, int slot) {
    const int el = sats.elevation[slot], az = sats.azimuth[slot];
    if (el == 0 && az == 0) return false;
    return el <= 90 && az < 360;
}

// Where the label of dot `k` goes; `obstacles` holds every dot (in order,
// dot k at k) and the labels placed beside their dots so far. A label goes
// inside its dot, unless another dot is close enough to hide it; then it goes
// beside the dot, on the side farthest from every other dot and label, and
// becomes an obstacle itself.
PolarPoint PlaceLabel(std::size_t k, std::vector<PolarPoint>& obstacles) {
    auto distance = [](PolarPoint a, PolarPoint b) { return std::hypot(a.x - b.x, a.y - b.y); };
    const PolarPoint p = obstacles[k];
    bool crowded = false;
    for (std::size_t j = 0; j < obstacles.size(); ++j) {
        if (j != k && distance(obstacles[j], p) < 26.0) crowded = true;
    }
    if (!crowded) return p;
    PolarPoint label = p;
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
    obstacles.push_back(label);
    return label;
}

// The label of identifier `id`: its system letter and number ("G05", "S120"),
// or the identifier itself when the numbering has no system for it.
std::string SystemLabel(int id) {
    const GPS_SystemRange* r = GPS_SystemRangeOfId(id);
    if (r == nullptr) return std::to_string(id);
    return fmt::format("{}{:02}", r->letter, r->firstNumber + (id - r->firstId));
}

// A dot per filled slot at its polar position, coloured by SNR, ringed when
// used in the fix, with its identifier (or system and number) as the label.
SkyCounts DrawSatellites(pugi::xml_node svg, const SkyFrame& f, const _GPS_Satellite& sats,
                         bool systemLabels) {
    struct Placed {
        int slot;
        PolarPoint at;
    };
    std::vector<Placed> placed;
    std::vector<std::string> unplaced;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        const int prn = sats.prn[i];
        if (prn == 0 || prn == GPS_NO_PRN) continue;
        if (!HasSkyPosition(sats, i)) {
            unplaced.push_back(systemLabels ? SystemLabel(prn) : std::to_string(prn));
            continue;
        }
        placed.push_back(Placed{i, SkyPosition(sats.azimuth[i], sats.elevation[i], f.cx, f.cy, f.r)});
    }
    std::vector<PolarPoint> obstacles;
    obstacles.reserve(placed.size());
    for (const auto& p : placed) obstacles.push_back(p.at);

    auto dots = svg.append_child("g");
    dots.append_attribute("class") = "satellites";
    SkyCounts counts;
    counts.unplaced = unplaced;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const int i = placed[k].slot;
        const int prn = sats.prn[i];
        const PolarPoint p = placed[k].at;
        ++counts.shown;
        const bool inFix = sats.usedInFix[i] != 0;
        counts.used += inFix ? 1 : 0;
        auto g = dots.append_child("g");
        g.append_attribute("class") = inFix ? "satellite used" : "satellite";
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

        const PolarPoint label = PlaceLabel(k, obstacles);
        AddText(g, label.x, label.y + 4.5, systemLabels ? SystemLabel(prn) : std::to_string(prn),
                systemLabels ? 10.0 : 12.0, "middle", "#111111")
            .append_attribute("font-weight") = "bold";
    }
    return counts;
}

// Legend, right of the sky: the SNR colours, the used-in-fix ring, the counts.
void DrawSkyLegend(pugi::xml_node svg, double size, const SkyCounts& counts) {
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
    const int inView = counts.shown + static_cast<int>(counts.unplaced.size());
    AddText(legend, lx, ly, fmt::format("{} in view", inView), 14.0);
    AddText(legend, lx, ly + 22, fmt::format("{} used", counts.used), 14.0);
    if (counts.unplaced.empty()) return;
    // The satellites not drawn, a few identifiers to a line.
    ly += 62.0;
    auto list = legend.append_child("g");
    list.append_attribute("class") = "unplaced";
    AddText(list, lx, ly, fmt::format("{} without position:", counts.unplaced.size()), 14.0);
    std::string line;
    for (std::size_t i = 0; i < counts.unplaced.size(); ++i) {
        line += counts.unplaced[i];
        if (i + 1 < counts.unplaced.size()) line += ", ";
        if (line.size() >= 18 || i + 1 == counts.unplaced.size()) {
            ly += 22.0;
            AddText(list, lx, ly, line, 14.0).append_attribute("class") = "prns";
            line.clear();
        }
    }
}

}  // namespace

pugi::xml_document RenderSky(const _GPS_Satellite& sats, const std::string& title, double size,
                             bool systemLabels) {
    pugi::xml_document doc;
    auto svg = AddSvgRoot(doc, size + kSkyLegendWidth, size);
    AddTitle(svg, title);
    const SkyFrame frame(size);
    DrawSkyGrid(svg, frame);
    const SkyCounts counts = DrawSatellites(svg, frame, sats, systemLabels);
    DrawSkyLegend(svg, size, counts);
    if (counts.shown == 0 && counts.unplaced.empty())
        AddText(svg, frame.cx, frame.cy, "no satellites in this report", 20.0, "middle", "#888888");
    return doc;
}

namespace {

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
    doc.save(writer, "  ");
}

}  // namespace teskgps
