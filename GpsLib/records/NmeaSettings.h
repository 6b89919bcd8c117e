// Decoder settings and the reasons a sentence is not decoded; the numbering of
// the satellites of every navigation system is records/SatelliteNumbering.h.
//
// The default settings are the classic rules: talker "GP" only, at most 82
// characters with CR LF, upper-case checksum digits, satellites 1 to 64 of the
// GPS talker, whole seconds, an epoch at every GGA. `GPS_NmeaOptions::Modern()` opens the
// decoder to the receivers of the last decade (GPS, GLONASS, Galileo, BeiDou,
// QZSS and NavIC, alone or combined). A device takes its settings through its
// SetNmeaOptions call; they apply from the next sentence on.
#pragma once

#include <cstdint>

#include "records/SatelliteNumbering.h"

#pragma pack(push)  // natural alignment whatever the includer has set
#pragma pack()

// Each member is 0 (the classic rule) or 1; the members are independent.
struct GPS_NmeaOptions {
    // Every talker: any two upper-case letters after the '$' but a first
    // 'P' (proprietary sentences, $PGRME, $PSTI, ...: still refused). So the
    // talkers of every navigation system (GP, GL GLONASS, GA Galileo, GB and
    // BD BeiDou, GQ QZSS, GI NavIC, GN combined solution) and the instruments
    // that carry the decoded sentence types on a boat's network (IN an
    // integrated navigation system, EC an electronic chart system, II an
    // instrument bus, ...).
    std::uint8_t allTalkers = 0;
    // Sentences of up to GPS_NMEA_LONG_SENTENCE characters ('$' and CR LF
    // counted) instead of 82: DGPS age and station fields, high-precision
    // coordinates and NMEA 4.x extra fields make sentences longer. The log
    // replay then also frames each line as the live receiver frames its
    // bytes: a sentence starts at its '$' wherever it stands in the line
    // (binary bytes before it, a doubled '$'), and several on one line are
    // each decoded.
    std::uint8_t longSentences = 0;
    // Checksum digits may be written in lower case ("*4a").
    std::uint8_t lowerCaseChecksum = 0;
    // The satellites of every system go into the satellite table, numbered as
    // records/SatelliteNumbering.h says; each talker's (and each signal's) GSV
    // messages are a report of their own, and the reports and the GSA
    // sentences of one epoch together make the table and its used-in-fix
    // marks. The NMEA 4.10 system id of GSA and the signal id of GSV are read.
    // Also the fix data of multi-system receivers: GGA qualities 5 (RTK float,
    // GPS_FLAG_RTK_FLOAT) and 6 (estimated, GPS_FLAG_ESTIMATED) are fixes; GNS
    // (the fix data of every system) is decoded; GGA's and GNS's geoid
    // separation, GST's error estimates and TXT's messages are kept for the
    // epoch (records/EpochExtras.h); a sentence refused for its fields that
    // says the receiver had no fix is reported as GPS_NMEA_NO_FIX.
    std::uint8_t allSystems = 0;
    // A receiver that sends no GGA has its epoch closed by RMC (see
    // CNmeaParser::ClosesEpoch).
    std::uint8_t epochWithoutGga = 0;
    // A sentence without a checksum ("*hh") is taken when its line end follows
    // its last field: some timing receivers write none.
    std::uint8_t noChecksum = 0;
    // The fraction of a second of the sentences' UTC times is kept in the
    // record, in milliseconds (GPS_TimeMilliseconds in records/GpsData.h):
    // receivers at 5 to 25 Hz send several epochs a second.
    std::uint8_t subSecondTimes = 0;
    // An epoch is the receiver's cycle: the sentences that carry the same UTC
    // time, in whatever order the receiver sends them, with the sentences
    // without a time (GSA, GSV, VTG) that arrive among them. The epoch closes
    // as soon as its cycle is complete (CNmeaParser::EndsEpochBefore and
    // ClosesEpoch); `epochWithoutGga` has no effect then.
    std::uint8_t epochByTime = 0;

    // Every member set: the settings for any current receiver.
    static GPS_NmeaOptions Modern() {
        GPS_NmeaOptions o;
        o.allTalkers = o.longSentences = o.lowerCaseChecksum = o.allSystems = o.epochWithoutGga =
            o.noChecksum = o.subSecondTimes = o.epochByTime = 1;
        return o;
    }
    bool IsClassic() const {
        return (allTalkers | longSentences | lowerCaseChecksum | allSystems | epochWithoutGga | noChecksum |
                subSecondTimes | epochByTime) == 0;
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
    GPS_NMEA_UNKNOWN_TYPE = 8,     // a sentence type without a decoder (BOD, RMB, HDT, ...)
    GPS_NMEA_CUT = 9,              // a piece of a sentence: no '*', and another '$' or no line end behind it
    GPS_NMEA_BAD_FIELDS = 10,      // checksum good, but the fields are refused (closing field empty, ...)
    GPS_NMEA_FOREIGN_TALKER = 11,  // proprietary ($P...) or another instrument's talker ($HE, $II, ...;
                                   // with allTalkers only proprietary and talkers that are no two letters)
    // With allSystems: refused for its fields, and those say the receiver had
    // no fix (a GGA of quality 0 or none, an RMC or GLL of status V, a VTG
    // without course and speed); without allSystems these are BAD_FIELDS.
    GPS_NMEA_NO_FIX = 12,
    GPS_NMEA_REASONS = 13,  // number of codes
};

// Short names of the reasons, for reports ("other talker", "too long", ...).
inline const char* GPS_NmeaReasonName(std::uint32_t reason) {
    static const char* const kNames[GPS_NMEA_REASONS] = {
        "decoded",      "no '$'",      "other talker", "too short",
        "too long",     "no checksum", "bad checksum", "lower-case checksum",
        "unknown type", "cut",         "bad fields",   "proprietary or foreign talker",
        "no fix",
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
