// libFuzzer target for the route simulation (GpsLib/simu).
//
// The input is the speed (two bytes: 0 to 655.35 km/h, so the cap at
// kMaxSpeed is reached), the interval (two bytes: 0 to 655.35 s) and the
// route: guides of one to eight shape points each (a byte gives the count),
// each point two 32-bit numbers spread over [-180, 180] and [-90, 90], the
// ends included. The simulation is run for up to 256 steps. Checks: every
// position a step gives is finite and inside the route's bounding box; a
// finished walk stays finished and reports the same end point.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "simu/GPSSimuDeviceImpl.h"

namespace {

std::uint32_t Take32(const std::uint8_t*& data, std::size_t& size) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) v = v << 8 | *data;
    return v;
}

double Spread(std::uint32_t v, double limit) {
    return (static_cast<double>(v) / 4294967295.0 * 2.0 - 1.0) * limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const double speed = (data[0] << 8 | data[1]) / 100.0;
    const double interval = (data[2] << 8 | data[3]) / 100.0;
    data += 4;
    size -= 4;

    CPath route;
    double west = 180.0, east = -180.0, south = 90.0, north = -90.0;
    std::vector<tagLonLat> points;
    while (size > 0) {
        const std::size_t count = 1 + *data % 8;
        ++data;
        --size;
        points.clear();
        for (std::size_t i = 0; i < count && size > 0; ++i) {
            tagLonLat p;
            p.longitude = Spread(Take32(data, size), 180.0);
            p.latitude = Spread(Take32(data, size), 90.0);
            points.push_back(p);
        }
        if (route.AddGuide(points.data(), points.size())) {
            for (const tagLonLat& p : points) {
                west = std::fmin(west, p.longitude);
                east = std::fmax(east, p.longitude);
                south = std::fmin(south, p.latitude);
                north = std::fmax(north, p.latitude);
            }
        }
    }

    CGPSSimuDeviceImpl simu;
    simu.SetSimuParam(&route, interval, speed);
    if (!simu.BeginSimu()) return 0;
    bool finished = false;
    tagLonLat end{0.0, 0.0};
    for (int step = 0; step < 256; ++step) {
        _GPS_Data d;
        const int result = simu.GetGPSData(d);
        if (result == CGPSSimuDeviceImpl::SIMU_FAILED) break;
        FUZZ_CHECK(std::isfinite(d.longitude) && std::isfinite(d.latitude));
        FUZZ_CHECK(d.longitude >= west && d.longitude <= east && d.latitude >= south && d.latitude <= north);
        if (finished) {
            FUZZ_CHECK(result == CGPSSimuDeviceImpl::SIMU_FINISHED);
            FUZZ_CHECK(d.longitude == end.longitude && d.latitude == end.latitude);
        } else if (result == CGPSSimuDeviceImpl::SIMU_FINISHED) {
            finished = true;
            end = {d.longitude, d.latitude};
        }
    }
    return 0;
}
