// Local scale between degrees and metres on the WGS-84 ellipsoid.
//
// Both functions are pure (no state), safe to call from any thread, and give
// finite positive values for every point strictly inside longitude (-180, 180)
// and latitude (-90, 90).
#pragma once

#include "records/GpsData.h"
#include "records/GpsExport.h"

// A point: longitude then latitude, in degrees. The `longitude` and `latitude`
// members of _GPS_Data are two adjacent doubles in this order, so a record's
// position can be viewed as one (see LonLatOf).
struct tagLonLat {
    double longitude;
    double latitude;
};
static_assert(sizeof(tagLonLat) == 2 * sizeof(double), "tagLonLat is two doubles");
static_assert(offsetof(_GPS_Data, latitude) - offsetof(_GPS_Data, longitude) == sizeof(double),
              "record position must be two adjacent doubles");

// Metres per degree of longitude (lon) and of latitude (lat) at `at`.
TESK_GPS_API void GetUnitLength(const tagLonLat& at, double& lon, double& lat);
// Degrees of longitude (lon) and of latitude (lat) per metre at `at`.
TESK_GPS_API void GetUnitDegree(const tagLonLat& at, double& lon, double& lat);

// The position of a record as a point (a copy, so no aliasing questions arise).
inline tagLonLat LonLatOf(const _GPS_Data& d) {
    return tagLonLat{d.longitude, d.latitude};
}
