// Geometry helpers shared by the simulation tests.
#pragma once

#include "platform/Geodex.h"

namespace simutest {

// Where the test routes start.
const tagLonLat kOrigin{11.5, 48.1};

// A point `east` and `north` metres from `from`, by the scale at `from`.
inline tagLonLat Offset(const tagLonLat& from, double east, double north) {
    double kx = 0.0;
    double ky = 0.0;
    GetUnitLength(from, kx, ky);
    return tagLonLat{from.longitude + east / kx, from.latitude + north / ky};
}

}  // namespace simutest
