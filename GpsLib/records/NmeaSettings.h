// Decoder settings, the reasons a sentence is not decoded, and the numbering of
// satellite identifiers of every navigation system.
//
// The default settings are the classic rules: talker "GP" only, at most 82
// characters with CR LF, upper-case checksum digits, satellites 1 to 64 of the
// GPS talker, an epoch at every GGA. `GPS_NmeaOptions::Modern()` opens the
// decoder to the receivers of the last decade (GPS, GLONASS, Galileo, BeiDou,
// QZSS and NavIC, alone or combined). A device takes its settings through its
// SetNmeaOptions call; they apply from the next sentence on.
#pragma once

#include <cstdint>

#pragma pack(push)  // natural alignment whatever the includer has set
#pragma pack()

// Each member is 0 (the classic rule) or 1; the members are independent.
struct GPS_NmeaOptions {
    // Talkers GP, GL (GLONASS), GA (Galileo), GB and BD (BeiDou), GQ (QZSS),
    // GI (NavIC) and GN (combined solution); any other talker is refused.
    std::uint8_t allTalkers = 0;
    // Sentences of up to GPS_NMEA_LONG_SENTENCE characters ('$' and CR LF
    // counted) instead of 82: DGPS age and station fields, high-precision
    // coordinates and NMEA 4.x extra fields make sentences longer.
    std::uint8_t longSentences = 0;
    // Checksum digits may be written in lower case ("*4a").
    std::uint8_t lowerCaseChecksum = 0;
    // The satellites of every system go into the satellite table, numbered as
    // below; each talker's (and each signal's) GSV messages are a report of
    // their own, and the reports and the GSA sentences of one epoch together
    // make the table and its used-in-fix marks. The NMEA 4.10 system id of GSA
    // and the signal id of GSV are read.
    std::uint8_t allSystems = 0;
    // A receiver that sends no GGA has its epoch closed by RMC (see
    // CNmeaParser::ClosesEpoch).
    std::uint8_t epochWithoutGga = 0;
    // A sentence without a checksum ("*hh") is taken when its line end follows
    // its last field: some timing receivers write none.
    std::uint8_t noChecksum = 0;
    std::uint8_t reserved[2] = {0, 0};

    // Every member set: the settings for any current receiver.
    static GPS_NmeaOptions Modern() {
        GPS_NmeaOptions o;
        o.allTalkers = o.longSentences = o.lowerCaseChecksum = o.allSystems = o.epochWithoutGga =
            o.noChecksum = 1;
        return o;
    }
    bool IsClassic() const {
        return (allTalkers | longSentences | lowerCaseChecksum | allSystems | epochWithoutGga | noChecksum) ==
               0;
    }
};

#pragma pack(pop)

static_assert(sizeof(GPS_NmeaOptions) == 8, "GPS_NmeaOptions layout");

// Longest sentence with `longSentences`, '$' and CR LF counted.
constexpr int GPS_NMEA_LONG_SENTENCE = 128;

// Why a sentence was not decoded. NO_DOLLAR to TOO_LONG and FOREIGN_TALKER are
// refusals at the gate (the decoder's entry returns false); the others pass
// the gate but no decoder takes anything from them.
enum GPS_NMEA_REASON : std::uint32_t {
    GPS_NMEA_DECODED = 0,    // a decoder took it
    GPS_NMEA_NO_DOLLAR = 1,  // does not begin with '$' (comments, garbage, an empty line)
    GPS_NMEA_OTHER_TALKER =
        2,                     // a navigation system's talker the settings refuse ($GN... without allTalkers)
    GPS_NMEA_TOO_SHORT = 3,    // fewer than 8 characters (9 for the live receiver's framing)
    GPS_NMEA_TOO_LONG = 4,     // more than the longest allowed length
    GPS_NMEA_NO_CHECKSUM = 5,  // no '*' before the line end (taken with noChecksum)
    GPS_NMEA_BAD_CHECKSUM = 6,     // the checksum does not match
    GPS_NMEA_LOWER_CASE_SUM = 7,   // the checksum matches only when its letters are read in lower case
    GPS_NMEA_UNKNOWN_TYPE = 8,     // a sentence type without a decoder (BOD, RMB, TXT, ...)
    GPS_NMEA_CUT = 9,              // a piece of a sentence: no '*', and another '$' or no line end behind it
    GPS_NMEA_BAD_FIELDS = 10,      // checksum good, but the fields are refused (closing field empty, ...)
    GPS_NMEA_FOREIGN_TALKER = 11,  // proprietary ($P...) or another instrument's talker ($HE, $II, ...)
    GPS_NMEA_REASONS = 12,         // number of codes
};

// Short names of the reasons, for reports ("other talker", "too long", ...).
inline const char* GPS_NmeaReasonName(std::uint32_t reason) {
    static const char* const kNames[GPS_NMEA_REASONS] = {
        "decoded",      "no '$'",      "other talker", "too short",
        "too long",     "no checksum", "bad checksum", "lower-case checksum",
        "unknown type", "cut",         "bad fields",   "proprietary or foreign talker",
    };
    return reason < GPS_NMEA_REASONS ? kNames[reason] : "unknown reason";
}

// Counts of the sentences a device's decoder has seen, by reason.
struct GPS_NmeaCounts {
    std::uint32_t sentences;                 // every sentence (or log line) handed to the decoder
    std::uint32_t reason[GPS_NMEA_REASONS];  // by GPS_NMEA_REASON; reason[GPS_NMEA_DECODED] were decoded
    std::uint32_t epochs;                    // epochs closed

    GPS_NmeaCounts() : sentences(0), reason{}, epochs(0) {}
    // Sentences refused at the gate or by their checksum; comment lines (no
    // '$') and sentences that no navigation receiver's decoder reads
    // (proprietary, other instruments) left out.
    std::uint32_t Refused() const {
        return reason[GPS_NMEA_OTHER_TALKER] + reason[GPS_NMEA_TOO_SHORT] + reason[GPS_NMEA_TOO_LONG] +
               reason[GPS_NMEA_NO_CHECKSUM] + reason[GPS_NMEA_BAD_CHECKSUM] +
               reason[GPS_NMEA_LOWER_CASE_SUM] + reason[GPS_NMEA_CUT];
    }
};

static_assert(sizeof(GPS_NmeaCounts) == sizeof(std::uint32_t) * (GPS_NMEA_REASONS + 2),
              "GPS_NmeaCounts layout");

// ---- satellite numbering with allSystems ------------------------------------------
//
// One identifier per satellite of every system, without collisions, in the
// table's identifier byte (1 to 254; 255 marks an empty slot):
//
//   system   letter  satellites           identifiers
//   GPS      G       PRN 1-32             1-32
//   SBAS     S       PRN 120-151          33-64
//   GLONASS  R       slot 1-32            65-96
//   Galileo  E       PRN 1-36             101-136
//   BeiDou   C       PRN 1-63             141-203
//   QZSS     J       PRN 1-10 (193-202)   211-220
//   NavIC    I       PRN 1-14             231-244
//
// So GPS and SBAS keep the numbers of the classic table, and identifier n of
// 1 to 64 lives in slot n - 1 as always. Satellites of identifiers above 64
// take the slots left free, in ascending order of identifier; when the 64
// slots are full, the highest identifiers are dropped first (a sky of more
// than 64 satellites keeps GPS, SBAS and GLONASS whole, then Galileo, BeiDou,
// QZSS, NavIC as far as room is left). Satellites outside these ranges (SBAS
// PRN 152-158, for one) are not kept.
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

struct GPS_SystemRange {
    GPS_SYSTEM system;
    char letter;           // one-letter system code for labels ("G05", "R12", "E07")
    int firstNumber;       // the system's own number of the first identifier
    std::uint8_t firstId;  // first identifier of the range
    std::uint8_t lastId;   // last identifier of the range
};

// The numbering table above, one row per system.
inline const GPS_SystemRange* GPS_SystemRanges(int& rows) {
    static const GPS_SystemRange kRanges[] = {
        {GPS_SYSTEM_GPS, 'G', 1, 1, 32},       {GPS_SYSTEM_SBAS, 'S', 120, 33, 64},
        {GPS_SYSTEM_GLONASS, 'R', 1, 65, 96},  {GPS_SYSTEM_GALILEO, 'E', 1, 101, 136},
        {GPS_SYSTEM_BEIDOU, 'C', 1, 141, 203}, {GPS_SYSTEM_QZSS, 'J', 1, 211, 220},
        {GPS_SYSTEM_NAVIC, 'I', 1, 231, 244},
    };
    rows = static_cast<int>(sizeof kRanges / sizeof kRanges[0]);
    return kRanges;
}

// The identifier of satellite `number` of `system` (its PRN, or the GLONASS
// slot); 0 when the numbering has no place for it.
inline std::uint8_t GPS_SatelliteId(GPS_SYSTEM system, int number) {
    int rows = 0;
    const GPS_SystemRange* r = GPS_SystemRanges(rows);
    for (int i = 0; i < rows; ++i) {
        if (r[i].system != system) continue;
        // Wide arithmetic: a corrupt number near INT_MAX or INT_MIN (the number
        // reading saturates there) must not overflow on its way out of range.
        const long long id = r[i].firstId + (static_cast<long long>(number) - r[i].firstNumber);
        return id >= r[i].firstId && id <= r[i].lastId ? static_cast<std::uint8_t>(id) : 0;
    }
    return 0;
}

// The system and the system's own number of identifier `id`; false (nothing
// written) for an identifier outside the table.
inline bool GPS_SatelliteOfId(int id, GPS_SYSTEM& system, int& number) {
    int rows = 0;
    const GPS_SystemRange* r = GPS_SystemRanges(rows);
    for (int i = 0; i < rows; ++i) {
        if (id >= r[i].firstId && id <= r[i].lastId) {
            system = r[i].system;
            number = r[i].firstNumber + (id - r[i].firstId);
            return true;
        }
    }
    return false;
}
