// What a log writer records.
#pragma once

#include <cstdint>

// 32 bits wide, as every enumeration the library shares with applications.
enum LOGTYPE : std::int32_t {
    // Every sentence given to the writer, one per line, as received.
    LOG_NMEA = 0,
};
// Any other value opens (and creates) the log file but records nothing.
