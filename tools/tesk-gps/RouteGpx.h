// Routes from GPX files for `tesk-gps simulate`.
//
// Each <rte> and each <trkseg> of each <trk>, in document order, becomes one
// guide whose shape points are its <rtept> / <trkpt> elements (attributes lon
// and lat, degrees). Segments with fewer than two points are skipped; a
// segment longer than a guide can hold is split into consecutive guides that
// share their joining point.
#pragma once

#include <string>

class CPath;

namespace teskgps {

// Builds `path` from the GPX document `text`. `name` is how error messages
// refer to the file. On failure returns false with one line in `error` saying
// what is wrong and where (element and line): text that is not XML, a point
// whose lon or lat is missing, not a number or outside the open ranges
// (-180, 180) and (-90, 90), or no usable guide at all.
bool LoadGpxRoute(const std::string& text, const std::string& name, CPath& path, std::string& error);

}  // namespace teskgps
