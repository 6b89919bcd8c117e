// The numbering of the satellites of every navigation system: one table, part
// of the records' contract.
//
// With the `allSystems` setting (records/NmeaSettings.h) every satellite of
// the record's table (_GPS_Satellite::prn) carries an identifier of this
// numbering, one per satellite of every system and without collisions, in
// the identifier byte (1 to 254; 255 marks an empty slot). With the classic
// settings the table holds identifiers 1 to 64 only, the GPS and SBAS rows.
//
//   system   letter  satellites           identifiers  gpsd
//   GPS      G       PRN 1-32             1-32         gnssid 0, PRN 1-32
//   SBAS     S       PRN 120-151          33-64        gnssid 1, PRN 120-151
//   GLONASS  R       slot 1-32            65-96        gnssid 6, PRN 65-96
//   Galileo  E       PRN 1-36             101-136      gnssid 2, PRN 301-336
//   BeiDou   C       PRN 1-63             141-203      gnssid 3, PRN 401-463
//   QZSS     J       PRN 1-10 (193-202)   211-220      gnssid 5, PRN 193-202
//   NavIC    I       PRN 1-14             231-244      gnssid 7, PRN 231-244
//
// NMEA sentences number them by talker: GP and GN give GPS 1-32, SBAS 33-64
// or 120-151, GLONASS 65-96, Galileo 301-336, BeiDou 401-463 and QZSS 193-202
// (NavIC none); GL 1-32 or 65-96, GA 1-36 or 301-336, GB and BD 1-63, 201-263
// or 401-463, GQ 1-10 or 193-202, GI 1-14.
//
// The rows below are the table; the one above only shows it. Each range of
// NMEA numbers is as long as the system's range of identifiers and numbers
// its satellites in the same order. GPS and SBAS keep the numbers of the
// classic table, so identifier n of 1 to 64 lives in slot n - 1 as always.
// Satellites of identifiers above 64 take the slots left free, in ascending
// order of identifier; when the 64 slots are full, the highest identifiers are
// dropped first (a sky of more than 64 satellites keeps GPS, SBAS and GLONASS
// whole, then Galileo, BeiDou, QZSS, NavIC as far as room is left). Satellites
// outside these ranges (SBAS PRN 152-158, for one) are not kept.
//
// What holds for every row, and what applications may rely on:
//   - the ranges of identifiers do not overlap, and none reaches 0 or 255;
//   - within one numbering the ranges of NMEA numbers do not overlap, so an
//     NMEA number of a talker names at most one satellite;
//   - the first NMEA number of a row is of GP and GN sentences when the row
//     has one there (the number a GP or GN writer gives the satellite);
//   - gpsd's svid is the system's own number (PRN or slot), its PRN runs from
//     `gpsdPrn` in the same order.
// tests/records/SatelliteNumberingTest.cpp checks these. Everything here is
// constexpr and inline: nothing of it is in the library's binary.
#pragma once

#include <cstdint>

// The navigation systems, in the order of the table.
enum GPS_SYSTEM : std::uint32_t {
    GPS_SYSTEM_NONE = 0,
    GPS_SYSTEM_GPS,
    GPS_SYSTEM_SBAS,
    GPS_SYSTEM_GLONASS,
    GPS_SYSTEM_GALILEO,
    GPS_SYSTEM_BEIDOU,
    GPS_SYSTEM_QZSS,
    GPS_SYSTEM_NAVIC,
};

// How the sentences of a talker number their satellites. The values are the
// NMEA 4.10 system ids (GSA field 18) of the talkers' systems.
enum GPS_NMEA_NUMBERING : std::uint8_t {
    GPS_NUMBERING_NONE = 0,     // no talker of a navigation system
    GPS_NUMBERING_MIXED = 1,    // GP and GN: the numbers of every system side by side
    GPS_NUMBERING_GLONASS = 2,  // GL
    GPS_NUMBERING_GALILEO = 3,  // GA
    GPS_NUMBERING_BEIDOU = 4,   // GB and BD
    GPS_NUMBERING_QZSS = 5,     // GQ
    GPS_NUMBERING_NAVIC = 6,    // GI
};
constexpr int GPS_NUMBERINGS = 7;  // GPS_NMEA_NUMBERING values, GPS_NUMBERING_NONE counted

// One range of NMEA numbers: the sentences of `numbering` write the system's
// first identifier as `first`, the next one as first + 1, and so on.
struct GPS_NmeaNumbers {
    GPS_NMEA_NUMBERING numbering;  // GPS_NUMBERING_NONE: an unused entry
    std::uint16_t first;
};

// One row per system.
struct GPS_SystemRange {
    GPS_SYSTEM system;
    char letter;           // one-letter system code for labels ("G05", "R12", "E07")
    int firstNumber;       // the system's own number of the first identifier
    std::uint8_t firstId;  // first identifier of the range
    std::uint8_t lastId;   // last identifier of the range
    // Its ranges of NMEA numbers, those of GP and GN first; unused ones last.
    GPS_NmeaNumbers nmea[4];
    // The NMEA 4.10 system ids whose GSA speaks for the system, one bit each
    // (bit 1 for system id 1, ...): the GPS id covers SBAS and QZSS too.
    std::uint8_t nmeaSystemIds;
    std::uint8_t gpsdGnssId;  // gpsd's gnssid of the system
    std::uint16_t gpsdPrn;    // gpsd's PRN of the first identifier

    constexpr int Size() const { return lastId - firstId + 1; }
    constexpr bool Holds(int id) const { return id >= firstId && id <= lastId; }
};

// The table.
inline constexpr GPS_SystemRange GPS_SYSTEM_RANGES[] = {
    {GPS_SYSTEM_GPS, 'G', 1, 1, 32, {{GPS_NUMBERING_MIXED, 1}}, 1U << 1, 0, 1},
    {GPS_SYSTEM_SBAS,
     'S',
     120,
     33,
     64,
     {{GPS_NUMBERING_MIXED, 33}, {GPS_NUMBERING_MIXED, 120}},
     1U << 1,
     1,
     120},
    {GPS_SYSTEM_GLONASS,
     'R',
     1,
     65,
     96,
     {{GPS_NUMBERING_MIXED, 65}, {GPS_NUMBERING_GLONASS, 1}, {GPS_NUMBERING_GLONASS, 65}},
     1U << 2,
     6,
     65},
    {GPS_SYSTEM_GALILEO,
     'E',
     1,
     101,
     136,
     {{GPS_NUMBERING_MIXED, 301}, {GPS_NUMBERING_GALILEO, 1}, {GPS_NUMBERING_GALILEO, 301}},
     1U << 3,
     2,
     301},
    {GPS_SYSTEM_BEIDOU,
     'C',
     1,
     141,
     203,
     {{GPS_NUMBERING_MIXED, 401},
      {GPS_NUMBERING_BEIDOU, 1},
      {GPS_NUMBERING_BEIDOU, 201},
      {GPS_NUMBERING_BEIDOU, 401}},
     1U << 4,
     3,
     401},
    {GPS_SYSTEM_QZSS,
     'J',
     1,
     211,
     220,
     {{GPS_NUMBERING_MIXED, 193}, {GPS_NUMBERING_QZSS, 1}, {GPS_NUMBERING_QZSS, 193}},
     1U << 1 | 1U << 5,
     5,
     193},
    {GPS_SYSTEM_NAVIC, 'I', 1, 231, 244, {{GPS_NUMBERING_NAVIC, 1}}, 1U << 6, 7, 231},
};
constexpr int GPS_SYSTEM_RANGE_ROWS =
    static_cast<int>(sizeof GPS_SYSTEM_RANGES / sizeof GPS_SYSTEM_RANGES[0]);

// The table and its number of rows.
inline const GPS_SystemRange* GPS_SystemRanges(int& rows) {
    rows = GPS_SYSTEM_RANGE_ROWS;
    return GPS_SYSTEM_RANGES;
}

// The row that holds identifier `id`; null for an identifier outside the table.
constexpr const GPS_SystemRange* GPS_SystemRangeOfId(int id) {
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        if (r.Holds(id)) return &r;
    }
    return nullptr;
}

// The row of `system`; null for GPS_SYSTEM_NONE and values outside the enum.
constexpr const GPS_SystemRange* GPS_SystemRangeOf(GPS_SYSTEM system) {
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        if (r.system == system) return &r;
    }
    return nullptr;
}

// The identifier of satellite `number` of `system` (its PRN, or the GLONASS
// slot); 0 when the numbering has no place for it.
constexpr std::uint8_t GPS_SatelliteId(GPS_SYSTEM system, int number) {
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        if (r.system != system) continue;
        // Wide arithmetic: a corrupt number near INT_MAX or INT_MIN (the number
        // reading saturates there) must not overflow on its way out of range.
        const long long id = r.firstId + (static_cast<long long>(number) - r.firstNumber);
        return id >= r.firstId && id <= r.lastId ? static_cast<std::uint8_t>(id) : 0;
    }
    return 0;
}

// The system and the system's own number of identifier `id`; false (nothing
// written) for an identifier outside the table.
constexpr bool GPS_SatelliteOfId(int id, GPS_SYSTEM& system, int& number) {
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        if (!r.Holds(id)) continue;
        system = r.system;
        number = r.firstNumber + (id - r.firstId);
        return true;
    }
    return false;
}

// The numbering of the talker whose two letters are `a` and `b` ("GL": 'G',
// 'L'); GPS_NUMBERING_NONE for a talker of no navigation system.
constexpr GPS_NMEA_NUMBERING GPS_NumberingOfTalker(char a, char b) {
    if (a == 'B') return b == 'D' ? GPS_NUMBERING_BEIDOU : GPS_NUMBERING_NONE;
    if (a != 'G') return GPS_NUMBERING_NONE;
    switch (b) {
        case 'P':
        case 'N':
            return GPS_NUMBERING_MIXED;
        case 'L':
            return GPS_NUMBERING_GLONASS;
        case 'A':
            return GPS_NUMBERING_GALILEO;
        case 'B':
            return GPS_NUMBERING_BEIDOU;
        case 'Q':
            return GPS_NUMBERING_QZSS;
        case 'I':
            return GPS_NUMBERING_NAVIC;
        default:
            return GPS_NUMBERING_NONE;
    }
}

// The identifier of the satellite that sentences of `numbering` number `n`;
// 0 when the numbering has no place for it.
constexpr std::uint8_t GPS_SatelliteIdOfNmea(GPS_NMEA_NUMBERING numbering, int n) {
    if (numbering == GPS_NUMBERING_NONE) return 0;
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        for (const GPS_NmeaNumbers& form : r.nmea) {
            if (form.numbering == numbering && n >= form.first && n < form.first + r.Size())
                return static_cast<std::uint8_t>(r.firstId + (n - form.first));
        }
    }
    return 0;
}

// The number that sentences of `numbering` give identifier `id` (the first of
// its ranges there); 0 when they have none for it.
constexpr int GPS_NmeaNumberOfId(GPS_NMEA_NUMBERING numbering, int id) {
    if (numbering == GPS_NUMBERING_NONE) return 0;
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        if (!r.Holds(id)) continue;
        for (const GPS_NmeaNumbers& form : r.nmea) {
            if (form.numbering == numbering) return form.first + (id - r.firstId);
        }
        return 0;
    }
    return 0;
}
