/*
 * Reads a GPX file into segments of points and builds a CPath route from them. LoadGpxRoute runs
 * the whole chain: LoadGpxFile takes the file into memory, ReadGpxSegments parses it and uses
 * Reader to check the points, and AddSegment turns each segment into guides. The first bad point
 * or failed step ends the work with one message in `error`. The full text is kept during parsing,
 * because messages find their line numbers in it.
 */
#include "sources/RouteGpx.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/Input.h"
#include "platform/Routeway.h"

namespace teskgps {

namespace {

// 1-based line of a byte offset into the document. One pass over the text up
// to the offset: used only to word an error, never once per point.
long LineOf(const std::string& text, std::ptrdiff_t offset) {
    if (offset < 0) return 0;
    const auto end =
        text.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(text.size()));
    return 1 + static_cast<long>(std::count(text.begin(), end, '\n'));
}

// Text from the file as a message shows it: control characters and DEL as
// \xHH (so a file cannot send escape sequences to a terminal), at most 40
// bytes and "..." after them.
std::string Shown(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    std::size_t n = 0;
    for (; text[n] != '\0' && n < 40; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        // The backslash is escaped too, so that a literal \x1B in the file cannot pass for an
        // escaped ESC byte.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0x0F];
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text[n] != '\0') shown += "...";
    return shown;
}

// The element name without a namespace prefix ("gpx:trkpt" -> "trkpt").
const char* LocalName(const pugi::xml_node& n) {
    const char* name = n.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool Is(const pugi::xml_node& n, const char* local) {
    return n.type() == pugi::node_element && std::strcmp(LocalName(n), local) == 0;
}

// The text of the first child element `local` of `parent`; "" when none.
std::string ChildText(const pugi::xml_node& parent, const char* local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (Is(n, local)) return n.child_value();
    }
    return std::string();
}

// A whole attribute value as a finite double (surrounding blanks allowed).
bool ReadNumber(const char* text, double& value) {
    if (text == nullptr) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    // strtod has already skipped leading blanks; no progress means empty text or no number. Only
    // blanks may follow, so "12abc" fails, and isfinite refuses "nan", "inf" and an overflow such
    // as 1e999.
    if (end == text) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0' && std::isfinite(value);
}

// Keeps references to the caller's text, name, segments and error, so it must not outlive them. A
// Segment call appends to `segments` at most once.
class Reader {
public:
    Reader(const std::string& text, const std::string& name, std::vector<GpxSegment>& segments,
           std::string& error)
        : text_(text), name_(name), segments_(segments), error_(error) {}

    // The points of `parent` named `pointName` as one segment of `type`.
    bool Segment(const pugi::xml_node& parent, const char* pointName, const std::string& type) {
        GpxSegment segment;
        segment.type = type;
        for (pugi::xml_node pt = parent.first_child(); pt; pt = pt.next_sibling()) {
            if (!Is(pt, pointName)) continue;
            tagLonLat p{};
            if (!Coordinate(pt, "lon", 180.0, p.longitude) || !Coordinate(pt, "lat", 90.0, p.latitude))
                return false;
            segment.points.push_back(p);
        }
        // A segment with fewer than two points has no length to drive and is dropped without an
        // error; ReadGpxSegments complains only when no segment is left.
        if (segment.points.size() >= 2) segments_.push_back(std::move(segment));
        return true;
    }

private:
    bool Coordinate(const pugi::xml_node& pt, const char* attr, double limit, double& value) {
        const pugi::xml_attribute a = pt.attribute(attr);
        if (!a) return Fail(pt, fmt::format("<{}> has no {} attribute", Shown(pt.name()), attr));
        if (!ReadNumber(a.value(), value))
            return Fail(
                pt, fmt::format("<{}> {}=\"{}\" is not a number", Shown(pt.name()), attr, Shown(a.value())));
        // Both limits are excluded: longitude 179.9 passes, 180 does not.
        if (!(value > -limit && value < limit))
            return Fail(pt, fmt::format("<{}> {}=\"{}\" is outside ({}, {})", Shown(pt.name()), attr,
                                        Shown(a.value()), -limit, limit));
        return true;
    }

    // Returns false in every case, so that a check can set the message and leave in one statement.
    bool Fail(const pugi::xml_node& at, const std::string& what) {
        error_ = fmt::format("{}:{}: {}", name_, LineOf(text_, at.offset_debug()), what);
        return false;
    }

    const std::string& text_;
    const std::string& name_;
    std::vector<GpxSegment>& segments_;
    std::string& error_;
};

}  // namespace

bool ReadGpxSegments(const std::string& text, const std::string& name, std::vector<GpxSegment>& segments,
                     std::string& error) {
    pugi::xml_document doc;
    // load_buffer parses a copy, so `text` stays as it was and LineOf can still count its line
    // ends.
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed) {
        error =
            fmt::format("{}:{}: not a GPX file: {}", name, LineOf(text, parsed.offset), parsed.description());
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    if (!Is(root, "gpx")) {
        error = fmt::format("{}:{}: not a GPX file: the root element is <{}>, not <gpx>", name,
                            LineOf(text, root.offset_debug()), Shown(root.name()));
        return false;
    }
    // Cleared only now: the caller's segments survive a file that does not parse or has another
    // root, but not a bad point.
    segments.clear();
    Reader reader(text, name, segments, error);
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (Is(n, "rte")) {
            if (!reader.Segment(n, "rtept", ChildText(n, "type"))) return false;
        } else if (Is(n, "trk")) {
            // The type belongs to the track and is shared by its segments.
            const std::string type = ChildText(n, "type");
            for (pugi::xml_node seg = n.first_child(); seg; seg = seg.next_sibling()) {
                if (Is(seg, "trkseg") && !reader.Segment(seg, "trkpt", type)) return false;
            }
        }
    }
    if (segments.empty()) {
        error = fmt::format("{}: no usable route: no <rte> or <trkseg> with at least two points", name);
        return false;
    }
    return true;
}

bool LoadGpxFile(const std::string& path, std::vector<GpxSegment>& segments, std::string& name,
                 std::string& error) {
    Input input;
    if (!input.Open(path, error)) return false;
    name = input.name();
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    // Cleared so that an old errno is not reported when fread fails without setting one.
    errno = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, input.file())) > 0) text.append(buffer, n);
    if (std::ferror(input.file())) {
        // Saved before the message is built, as that may change errno.
        const int reason = errno;
        error = fmt::format("cannot read {}: {}", path == "-" || path.empty() ? name : "'" + name + "'",
                            reason != 0 ? std::strerror(reason) : "read error");
        return false;
    }
    return ReadGpxSegments(text, name, segments, error);
}

bool AddSegment(CPath& route, const GpxSegment& segment, const std::string& name, std::string& error) {
    std::size_t start = 0;
    // Pieces share their end point so that no gap opens between guides. With a limit of 100, 250
    // points go in as 0-99, 99-198 and 198-249; then start is 249 and the loop ends, where a lone
    // last point would otherwise repeat forever.
    while (start + 1 < segment.points.size()) {
        const std::size_t count = std::min(CPath::kMaxShapePoints, segment.points.size() - start);
        if (!route.AddGuide(segment.points.data() + start, count)) {
            error = fmt::format("{}: out of memory while building the route", name);
            return false;
        }
        start += count - 1;
    }
    return true;
}

bool LoadGpxRoute(const std::string& path, CPath& route, std::string& name, std::string& error) {
    std::vector<GpxSegment> segments;
    if (!LoadGpxFile(path, segments, name, error)) return false;
    // The old route is dropped only once the file has been read and checked; a failure in
    // AddSegment leaves the route partly built.
    route.Clear();
    for (const GpxSegment& segment : segments) {
        if (!AddSegment(route, segment, name, error)) return false;
    }
    return true;
}

}  // namespace teskgps
