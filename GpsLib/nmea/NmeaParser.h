// NMEA-0183 sentence decoder.
//
// CNmeaParser takes one sentence at a time as text and writes what it carries
// into a `_GPS_Data` record owned by the caller. Accepted sentences: talker "GP"
// with the types GGA, GLL, RMC (position and time), GSA, GSV (satellites), VTG
// (course and speed) and ZDA (date and time).
//
// A sentence is "$GP" + three type letters + fields, each introduced by a
// comma, + "*" + two upper-case hexadecimal checksum digits. What follows the
// checksum digits (normally CR LF) is ignored. At most 82 characters, counting
// the '$' and the CR LF.
//
// The parser has no data members: constructing, copying and destroying it does
// nothing, and any number of instances may exist. The one piece of state behind
// it is the GSV accumulator, a single satellite table for the whole process that
// collects a GSV report over its messages; every instance shares it and each
// ParseGSV call holds a process-wide lock while it uses it, so two threads that
// decode at the same time cannot corrupt it (their reports still share the one
// table).
//
// Nothing here allocates, prints or throws. Numbers are read exactly as the C
// library's atof and atoi read them in the "C" locale, whatever locale the
// application has set.
#pragma once

#include <cstddef>

#include "records/GpsData.h"
#include "records/GpsExport.h"

class TESK_GPS_API CNmeaParser {
public:
    // Entry point. Passes `sentence` through the gate and, when it passes, to
    // the decoder of its type.
    //   sentence  NUL-terminated sentence text; may be null.
    //   length    the caller's count of its characters, a kept CR LF included.
    //             The gate tests this number; it does not measure the text.
    //   kind      kind of sentence text; only 0 (NMEA-0183) is decoded.
    //   data      record to update (in/out).
    // Returns false when the call is refused at the gate (kind not 0, null
    // sentence, length outside 8..82, text not beginning with "$GP"); `data` is
    // then untouched. Returns true when the sentence passed the gate, whether
    // or not a decoder took anything from it (unknown type, bad checksum and a
    // refused field layout all return true with `data` as the decoder left it).
    bool ParseSentence(const char* sentence, int length, int kind, _GPS_Data& data);

    // The gate after the kind test: null sentence, length 8..82, "$GP", then
    // dispatch. Same result as ParseSentence.
    bool PassGate(const char* sentence, int length, _GPS_Data& data);

    // True when `sentence` is not null and begins with "$GP".
    bool IsGPSentence(const char* sentence);

    // True when `sentence`, one that ParseSentence let through, closes an
    // epoch: its fifth character is 'G'. Of the decoded types only GGA, the
    // fix data a receiver sends once per fix, has one there; an undecoded
    // type such as "$GPxGx" closes an epoch just the same. False for a null
    // sentence and for one that ends before its fifth character. The live
    // listener and the log replay both end their epochs here.
    static bool ClosesEpoch(const char* sentence);

    // Writes the NMEA checksum of `text` (exclusive or of all its bytes up to
    // the terminator) as two upper-case hexadecimal digits into out[0] (high
    // nibble) and out[1]. Returns false and writes nothing when `text` is null
    // or empty or `out` is null.
    bool CalcCheckSum(const char* text, char out[2]);

    // True when the two characters after the first '*' are the checksum of
    // everything between the first character and that '*'. Refuses a null
    // text, a text longer than 82 characters, a text without '*', nothing
    // between the first character and the '*', and lower-case hex digits.
    // Characters after the two digits are not examined.
    bool VerifyCheckSum(const char* sentence);

    // Calls the decoder for the sentence's type letters (its 4th to 6th
    // characters) and returns its result; 0 for a null or empty sentence and for
    // any type without a decoder.
    int DispatchSentence(const char* sentence, _GPS_Data& data);

    // The decoders. Each returns 1 when it took the sentence and 0 when it
    // refused it (wrong talker, bad checksum, no field, missing or empty closing
    // field, bad satellite values); a refused sentence leaves `data` untouched.
    // Each documents, next to its code, which members of `data` it writes.
    int ParseGGA(const char* sentence, _GPS_Data& data);
    int ParseGLL(const char* sentence, _GPS_Data& data);
    int ParseRMC(const char* sentence, _GPS_Data& data);
    int ParseGSA(const char* sentence, _GPS_Data& data);
    int ParseGSV(const char* sentence, _GPS_Data& data);
    int ParseVTG(const char* sentence, _GPS_Data& data);
    int ParseZDA(const char* sentence, _GPS_Data& data);

    // One row per decoded sentence type. Rows are unique; their order does not
    // matter.
    struct DispatchRow {
        char type[4];  // three type letters, NUL-terminated
        int (CNmeaParser::*decode)(const char* sentence, _GPS_Data& data);
    };
    // The dispatch table and its number of rows.
    static const DispatchRow* DispatchTable(std::size_t& rows);

    // ---- GSV accumulator access for tests ------------------------------------
    // Puts the accumulator back into its state at process start: every byte
    // zero (so its slots read identifier 0, not 255).
    static void ClearGsvAccumulator();
    // A copy of the accumulator as it is now.
    static _GPS_Satellite GsvAccumulator();
};
