// libFuzzer target for the GPX route reader of the tool (sources/RouteGpx.h).
//
// The input is the document. Checks:
//   - a document that reads has at least one segment, each with two or more
//     points strictly inside (-180, 180) / (-90, 90), and every segment goes
//     into a route (AddSegment), which then has a guide for each;
//   - a refused one has its reason on one line, control characters escaped.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "platform/Routeway.h"
#include "sources/RouteGpx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<teskgps::GpxSegment> segments;
    std::string error;
    if (!teskgps::ReadGpxSegments(text, "fuzz.gpx", segments, error)) {
        FUZZ_CHECK(!error.empty());
        for (char c : error) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        return 0;
    }
    FUZZ_CHECK(!segments.empty());
    CPath route;
    for (const teskgps::GpxSegment& s : segments) {
        FUZZ_CHECK(s.points.size() >= 2);
        for (const tagLonLat& p : s.points) {
            FUZZ_CHECK(std::isfinite(p.longitude) && std::isfinite(p.latitude));
            FUZZ_CHECK(p.longitude > -180.0 && p.longitude < 180.0 && p.latitude > -90.0 &&
                       p.latitude < 90.0);
        }
        FUZZ_CHECK(teskgps::AddSegment(route, s, "fuzz.gpx", error));
    }
    FUZZ_CHECK(route.GuideCount() >= segments.size());
    return 0;
}
