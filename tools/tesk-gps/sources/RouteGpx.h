// Routes from GPX files, for every subcommand that drives one (simulate,
// make-drive).
//
// Each <rte> and each <trkseg> of each <trk>, in document order, is one
// segment whose shape points are its <rtept> / <trkpt> elements (attributes
// lon and lat, degrees). Segments with fewer than two points are skipped. A
// segment becomes one guide of a route, or several consecutive guides that
// share their joining point when it is longer than a guide can hold.
//
// Loading takes time and memory in proportion to the size of the file.
#pragma once

#include <string>
#include <vector>

#include "platform/Geodex.h"

class CPath;

namespace teskgps {

// One <rte> or <trkseg> of a GPX file.
struct GpxSegment {
    std::vector<tagLonLat> points;  // two or more, each inside the ranges below
    std::string type;               // the <type> of its <rte> or <trk>; "" when it has none
};

// Reads the segments of the GPX document `text`; `name` is how messages refer
// to the file. On failure returns false with one line in `error` saying what
// is wrong and where (file:line): text that is not XML, a root element other
// than <gpx>, a point whose lon or lat is missing, not a number or outside the
// open ranges (-180, 180) and (-90, 90), or no segment with two points at all.
// Text quoted from the file has its control characters escaped.
bool ReadGpxSegments(const std::string& text, const std::string& name, std::vector<GpxSegment>& segments,
                     std::string& error);

// Reads the GPX file at `path` ("-" reads standard input) as ReadGpxSegments
// does. `name` is set to how messages refer to it ("standard input" or the
// path); a file that cannot be opened or read is an error naming the reason.
bool LoadGpxFile(const std::string& path, std::vector<GpxSegment>& segments, std::string& name,
                 std::string& error);

// Appends `segment` to `route` as one guide, or as consecutive guides joined
// at a shared point when it has more than CPath::kMaxShapePoints points.
// False, with `error` set, when the route cannot take a guide (out of memory).
bool AddSegment(CPath& route, const GpxSegment& segment, const std::string& name, std::string& error);

// The whole route of the GPX file at `path`: every segment, in order. `name`
// and `error` as for LoadGpxFile.
bool LoadGpxRoute(const std::string& path, CPath& route, std::string& name, std::string& error);

}  // namespace teskgps
