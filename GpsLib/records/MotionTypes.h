// How the vehicle moves, as the live receiver classifies its last three
// epochs: speed steady or changing, heading held or turning.
#pragma once

#include <cstdint>

// Motion class (32 bits wide, as it crosses the library's interface).
enum MOVESTATETYPE : std::int32_t {
    MOVESTATE_STILL = 0,     // all three speeds below 10 km/h
    MOVESTATE_STEADY = 1,    // moving; at least one of the two speed changes is 5 km/h or less
    MOVESTATE_CHANGING = 4,  // moving; both speed changes exceed 5 km/h
    MOVESTATE_UNKNOWN = 5,   // no valid current fix, or a position out of range
};

// Heading class (32 bits wide).
enum HEADINGSTATETYPE : std::int32_t {
    HEADINGSTATE_TURNING = 1,  // at least one of the two course changes is 5 degrees or more
    HEADINGSTATE_STEADY = 4,   // both course changes below 5 degrees
    HEADINGSTATE_UNKNOWN = 5,  // no valid current fix, or a position out of range
};

static_assert(sizeof(MOVESTATETYPE) == 4 && sizeof(HEADINGSTATETYPE) == 4, "32-bit enumerations");
