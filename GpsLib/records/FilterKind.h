// Which filter a device runs over its epochs (GPS::CGPSCOMDevice and
// GPS::CGPSLogDevice, OpenFilter).
#pragma once

#include <cstdint>

// 32 bits wide, as every enumeration the library shares with applications.
enum GPS_FilterKind : std::int32_t {
    // The track filter (filter/TrackFilter.h): what OpenFilter() switches on.
    GPS_FILTER_TRACK = 0,
    // The filter for moving vehicles (filter/KinematicFilter.h): takes the
    // receiver's speed and course, holds still at a standstill and refuses
    // fixes far outside its uncertainty.
    GPS_FILTER_KINEMATIC = 1,
};
// Any other value is taken as GPS_FILTER_TRACK.
