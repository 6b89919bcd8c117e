/*
 * Builds a CPath from GPX text held in memory. LoadGpxRoute parses the text, checks the root
 * element and walks its children, handing each route and track segment to Loader, which validates
 * the points and adds them as guides. The first failure ends the walk with a message in the
 * caller's error string, and byte offsets from pugixml are turned into line numbers for it.
 * Element names are compared without their namespace prefix.
 */
#include "RouteGpx.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Routeway.h"

namespace teskgps {

namespace {

// 1-based line of a byte offset into the document.
long LineOf(const std::string& text, std::ptrdiff_t offset) {
    if (offset < 0) return 0;
    const auto end =
        text.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(text.size()));
    return 1 + static_cast<long>(std::count(text.begin(), end, '\n'));
}

// The element name without a namespace prefix ("gpx:trkpt" -> "trkpt").
const char* LocalName(const pugi::xml_node& n) {
    const char* name = n.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// Comments and text between elements fail the type test, so callers can walk all siblings without
// filtering them first.
bool Is(const pugi::xml_node& n, const char* local) {
    return n.type() == pugi::node_element && std::strcmp(LocalName(n), local) == 0;
}

// A whole attribute value as a finite double (surrounding blanks allowed).
bool ReadNumber(const char* text, double& value) {
    if (text == nullptr) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    // Nothing was converted, as with an empty attribute.
    if (end == text) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    // Trailing text such as the N in "12.5N" is refused, and so are "inf" and "nan", which strtod
    // itself accepts.
    return *end == '\0' && std::isfinite(value);
}

// Holds references only, so it must not outlive the arguments of the LoadGpxRoute call that
// creates it.
class Loader {
public:
    Loader(const std::string& text, const std::string& name, CPath& path, std::string& error)
        : text_(text), name_(name), path_(path), error_(error) {}

    // Returns false only with the error set; a segment that is too short counts as success. All
    // points are read before the first guide is added, so a bad point keeps its whole segment out
    // of the path.
    bool Segment(const pugi::xml_node& parent, const char* pointName) {
        std::vector<tagLonLat> points;
        for (pugi::xml_node pt = parent.first_child(); pt; pt = pt.next_sibling()) {
            if (!Is(pt, pointName)) continue;
            tagLonLat p{};
            if (!Coordinate(pt, "lon", 180.0, p.longitude) || !Coordinate(pt, "lat", 90.0, p.latitude))
                return false;
            points.push_back(p);
        }
        if (points.size() < 2) return true;  // skipped
        // Long segments become consecutive guides joined at a shared point.
        std::size_t start = 0;
        // If a guide held 4 points, 7 points would become 0 to 3 and 3 to 6; start is then 6, only
        // the shared point is left and the loop ends.
        while (start + 1 < points.size()) {
            const std::size_t count = std::min(CPath::kMaxShapePoints, points.size() - start);
            if (!path_.AddGuide(points.data() + start, count)) {
                error_ = fmt::format("{}: out of memory while building the route", name_);
                return false;
            }
            // Stepping by one less than count makes the last point of this guide the first of the
            // next, so the route has no gap.
            start += count - 1;
        }
        return true;
    }

private:
    bool Coordinate(const pugi::xml_node& pt, const char* attr, double limit, double& value) {
        const pugi::xml_attribute a = pt.attribute(attr);
        const long line = LineOf(text_, pt.offset_debug());
        if (!a) {
            error_ = fmt::format("{}:{}: <{}> has no {} attribute", name_, line, pt.name(), attr);
            return false;
        }
        if (!ReadNumber(a.value(), value)) {
            error_ =
                fmt::format("{}:{}: <{}> {}=\"{}\" is not a number", name_, line, pt.name(), attr, a.value());
            return false;
        }
        // The limits themselves are refused: a longitude of exactly 180 or a latitude of exactly
        // -90 is an error.
        if (!(value > -limit && value < limit)) {
            error_ = fmt::format("{}:{}: <{}> {}=\"{}\" is outside ({}, {})", name_, line, pt.name(), attr,
                                 a.value(), -limit, limit);
            return false;
        }
        return true;
    }

    const std::string& text_;
    const std::string& name_;
    CPath& path_;
    std::string& error_;
};

}  // namespace

bool LoadGpxRoute(const std::string& text, const std::string& name, CPath& path, std::string& error) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed) {
        error =
            fmt::format("{}:{}: not a GPX file: {}", name, LineOf(text, parsed.offset), parsed.description());
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    if (!Is(root, "gpx")) {
        error = fmt::format("{}:{}: not a GPX file: the root element is <{}>, not <gpx>", name,
                            LineOf(text, root.offset_debug()), root.name());
        return false;
    }
    // Cleared only after the text has proved to be GPX, so the two failures above leave the
    // caller's path untouched. A failure further down can leave it holding the guides of earlier
    // segments.
    path.Clear();
    Loader loader(text, name, path, error);
    // Children other than rte and trk, such as waypoints and metadata, are passed over without an
    // error.
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (Is(n, "rte")) {
            if (!loader.Segment(n, "rtept")) return false;
        } else if (Is(n, "trk")) {
            for (pugi::xml_node seg = n.first_child(); seg; seg = seg.next_sibling()) {
                if (Is(seg, "trkseg") && !loader.Segment(seg, "trkpt")) return false;
            }
        }
    }
    // Skipped segments report success, so a file with nothing but short ones is caught only here.
    if (path.GuideCount() == 0) {
        error = fmt::format("{}: no usable route: no <rte> or <trkseg> with at least two points", name);
        return false;
    }
    return true;
}

}  // namespace teskgps
