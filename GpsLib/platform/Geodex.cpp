#include "platform/Geodex.h"

#include <cmath>

namespace {

constexpr double kA = 6378137.0;            // WGS-84 semi-major axis, metres
constexpr double kF = 1.0 / 298.257223563;  // WGS-84 flattening
constexpr double kE2 = kF * (2.0 - kF);     // first eccentricity squared
constexpr double kDegToRad = 0.017453292519943295;

// Metres per degree along the parallel and along the meridian at `latitude`.
// Evaluated in this exact order so results are reproducible to the last bit
// on one platform; sin and cos are the C library's, whose last bit may differ
// between platforms.
void MetresPerDegree(double latitude, double& lon, double& lat) {
    const double phi = latitude * kDegToRad;
    const double s = std::sin(phi);
    const double w = std::sqrt(1.0 - kE2 * s * s);
    const double n = kA / w;                          // prime vertical radius
    const double m = kA * (1.0 - kE2) / (w * w * w);  // meridional radius
    lon = n * std::cos(phi) * kDegToRad;
    lat = m * kDegToRad;
}

}  // namespace

void GetUnitLength(const tagLonLat& at, double& lon, double& lat) {
    MetresPerDegree(at.latitude, lon, lat);
}

void GetUnitDegree(const tagLonLat& at, double& lon, double& lat) {
    double mLon = 0.0;
    double mLat = 0.0;
    MetresPerDegree(at.latitude, mLon, mLat);
    lon = 1.0 / mLon;
    lat = 1.0 / mLat;
}
