// NMEA-0183 sentence decoder.
//
// CNmeaParser takes one sentence at a time as text and writes what it carries
// into a `_GPS_Data` record owned by the caller. Accepted sentences: talker "GP"
// with the types GGA, GLL, RMC (position and time), GSA, GSV (satellites), VTG
// (course and speed) and ZDA (date and time); with `allSystems` also GNS (fix
// data of every system), GST (the receiver's error estimates) and TXT (its
// text messages).
//
// A sentence is "$GP" + three type letters + fields, each introduced by a
// comma, + "*" + two upper-case hexadecimal checksum digits. What follows the
// checksum digits (normally CR LF) is ignored. At most 82 characters, counting
// the '$' and the CR LF.
//
// With the default settings the parser keeps nothing of its own between
// sentences, and any number of instances may exist. The one piece of state
// behind it is then the GSV accumulator, a single satellite table for the
// whole process that collects a GSV report over its messages; every instance
// shares it and each ParseGSV call holds a process-wide lock while it uses it,
// so two threads that decode at the same time cannot corrupt it (their reports
// still share the one table).
//
// SetOptions opens the decoder to current receivers (records/NmeaSettings.h):
// every talker, longer sentences, lower-case checksums, the satellites of
// every system, the fix data of multi-system receivers. With `allSystems` the satellite reports live in the
// parser object itself, one per talker and signal, so each device decodes its own sky; the caller tells the
// parser when it starts a fresh working record (BeginRecord), and the parser tells the caller which sentence
// closes an epoch (ClosesEpoch, and EndsEpochBefore for the receiver's cycle of `epochByTime`). With
// `subSecondTimes` the decoded times keep their milliseconds (GPS_TimeMilliseconds). One parser object is
// used by one thread at a time.
//
// Nothing here allocates, prints or throws. Number fields are read as plain
// decimals (nmea/NmeaNumber.h) by the same code on every platform, whatever
// locale the application has set: text that is no decimal ("nan", "inf",
// hexadecimal) reads as the decimal before it, and a decimal beyond the range
// of double refuses its sentence, so no record ever holds a NaN or an infinity.
// So does a position (GGA, GLL, RMC) whose degree digits are not all digits or
// that lies beyond 90 degrees of latitude or 180 of longitude.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/EpochExtras.h"
#include "records/GpsData.h"
#include "records/GpsExport.h"
#include "records/NmeaSettings.h"

class TESK_GPS_API CNmeaParser {
public:
    // The classic settings.
    CNmeaParser();

    // Settings for the following sentences. Changing `allSystems` forgets the
    // satellite reports collected so far.
    void SetOptions(const GPS_NmeaOptions& options);
    const GPS_NmeaOptions& Options() const { return options_; }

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

    // The same, and `reason` tells what became of the sentence: GPS_NMEA_DECODED
    // when a decoder took it, else why not (GPS_NMEA_REASON). Working out a
    // reason costs time only for sentences that were not decoded.
    bool ParseSentence(const char* sentence, int length, int kind, _GPS_Data& data, std::uint32_t& reason);

    // After the five-argument ParseSentence refused a sentence: true when the
    // caller should drop its working record, as the classic rule does for every
    // refusal (the refused bytes may be what is left of a damaged sentence).
    // With `allTalkers`, a whole sentence of a talker that is not decoded
    // (proprietary: $PGRME, $PSTI, ...; a correct checksum) spoils nothing.
    bool RefusalSpoilsRecord() const;

    // Asked by the caller after every sentence that passed the gate: true when
    // the sentence closes the epoch (the caller then hands on its working record
    // and starts a fresh one, EpochExtras first); the live listener and the log replay both end
    // their epochs here. Classic rule: the sentence's fifth character is 'G'.
    // Of the decoded types only GGA, the fix data a receiver sends once per
    // fix, has one there; an undecoded type such as "$GPxGx" closes an epoch
    // just the same. False for a null sentence and for one that ends before
    // its fifth character (nothing past the terminator is read). With `epochWithoutGga`: a GGA closes
    // the epoch, and so does an RMC when an RMC was already decoded since the
    // last GGA - a receiver that sends no GGA has each of its RMC sentences but
    // the first close an epoch, while one that sends both has its epochs closed
    // by GGA alone (one GGA missing from a cycle lets that cycle's RMC close it).
    // With `epochByTime` the epoch is the receiver's cycle instead (the rules
    // above do not apply): the sentences that carry one UTC time, whatever
    // their order, and the sentences without a time (GSA, GSV, VTG) that
    // arrive among them. Timed are GGA, GLL, RMC, ZDA, GNS and GST, compared to the
    // millisecond; one with an empty time field joins the cycle it arrives in.
    // The cycle ends
    //   - before a timed sentence of another time, or of a type the cycle
    //     already holds (EndsEpochBefore); the type of the cycle's last timed
    //     sentence is then learnt as the one that ends the receiver's cycles;
    //   - after the learnt type arrives (ClosesEpoch), so a cycle closes with
    //     its own last timed sentence, without waiting for the next cycle.
    //     Until a type is learnt (in the first cycle), the next cycle's first
    //     timed sentence ends the cycle.
    // A timed sentence that arrives after its cycle was closed (of the time of
    // that cycle) goes into the next record without starting a cycle, and its
    // type is learnt as the one that ends the cycles. Sentences without a
    // time that follow the last timed one of a cycle go into the next record.
    // A sentence with a wrong checksum neither begins nor ends a cycle.
    bool ClosesEpoch(const char* sentence);

    // Asked before `sentence` (with the caller's `length`, as for
    // ParseSentence) is decoded: true when the caller must hand on its working
    // record first and start a fresh one (BeginRecord), because the sentence
    // begins the receiver's next cycle (`epochByTime`, see ClosesEpoch). The
    // sentence then goes into the fresh record. Always false without
    // `epochByTime` and while the record holds no timed sentence.
    bool EndsEpochBefore(const char* sentence, int length) {
        return options_.epochByTime != 0 && cycle_.seen != 0 && sentence != nullptr &&
               CycleEndsBefore(sentence, length);
    }

    // True when the working record holds a timed sentence of a cycle that has
    // not been closed yet (`epochByTime`): at the end of a log, the last cycle.
    bool CycleOpen() const { return options_.epochByTime != 0 && cycle_.seen != 0; }

    // The caller starts a fresh working record (after an epoch, or after
    // clearing a record that a refused sentence spoilt). With `allSystems` the
    // satellite reports and used-in-fix lists of the old record are forgotten,
    // so the new record's table holds what arrives from now on; reports whose
    // messages are still coming in are kept.
    void BeginRecord();

    // What the sentences of the working record said beyond the record
    // (records/EpochExtras.h): the geoid separation of GGA and GNS, the
    // error estimates of GST, the TXT messages. Filled with `allSystems`
    // only, cleared by BeginRecord; a caller that closes an epoch copies it
    // before it begins the next record.
    const GPS_EpochExtras& EpochExtras() const { return extras_; }

    // The gate after the kind test: null sentence, length 8..82, "$GP", then
    // dispatch. Same result as ParseSentence.
    bool PassGate(const char* sentence, int length, _GPS_Data& data);

    // True when `sentence` is not null and begins with "$GP" (with
    // `allTalkers`, with '$' and any accepted talker).
    bool IsGPSentence(const char* sentence);

    // Writes the NMEA checksum of `text` (exclusive or of all its bytes up to
    // the terminator) as two upper-case hexadecimal digits into out[0] (high
    // nibble) and out[1]. Returns false and writes nothing when `text` is null
    // or empty or `out` is null.
    bool CalcCheckSum(const char* text, char out[2]);

    // True when the two characters after the first '*' are the checksum of
    // everything between the first character and that '*'. Refuses a null
    // text, a text longer than 82 characters (GPS_NMEA_LONG_SENTENCE with
    // `longSentences`), a text without '*', nothing between the first
    // character and the '*', and lower-case hex digits (unless
    // `lowerCaseChecksum`). Characters after the two digits are not examined.
    bool VerifyCheckSum(const char* sentence);

    // Calls the decoder for the sentence's type letters (its 4th to 6th
    // characters) and returns its result; 0 for a null or empty sentence and for
    // any type without a decoder.
    int DispatchSentence(const char* sentence, _GPS_Data& data);

    // The decoders. Each returns 1 when it took the sentence and 0 when it
    // refused it (wrong talker, bad checksum, no field, missing or empty closing
    // field, bad satellite values, a number beyond the range of double); a
    // refused sentence leaves `data` untouched.
    // Each documents, next to its code, which members of `data` it writes.
    int ParseGGA(const char* sentence, _GPS_Data& data);
    int ParseGLL(const char* sentence, _GPS_Data& data);
    int ParseRMC(const char* sentence, _GPS_Data& data);
    int ParseGSA(const char* sentence, _GPS_Data& data);
    int ParseGSV(const char* sentence, _GPS_Data& data);
    int ParseVTG(const char* sentence, _GPS_Data& data);
    int ParseZDA(const char* sentence, _GPS_Data& data);
    // With `allSystems` only; without it they refuse every sentence.
    int ParseGNS(const char* sentence, _GPS_Data& data);
    int ParseGST(const char* sentence, _GPS_Data& data);
    int ParseTXT(const char* sentence, _GPS_Data& data);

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

    // How many satellites one GSV report of `allSystems` holds at most, and how
    // many reports (talker and signal) one parser keeps; a report of a further
    // talker or signal is not kept.
    static constexpr int kReportSatellites = 64;
    static constexpr int kReports = 12;

private:
    // One satellite of a GSV report, under its identifier of the numbering of
    // records/SatelliteNumbering.h.
    struct SkySatellite {
        std::uint8_t id;
        std::uint8_t elevation;
        std::uint8_t snr;
        std::uint16_t azimuth;
    };
    // The GSV messages of one talker and signal.
    struct GsvReport {
        char talker[2];           // the talker letters, "GP", "GL", ...
        std::int32_t signal;      // NMEA 4.10 signal id, 0 when the sentences carry none
        bool inSky;               // delivered since BeginRecord: part of the record's table
        std::uint8_t inView;      // satellites in view, as the last delivered report said
        std::uint8_t count;       // satellites of the last delivered report
        std::uint8_t nextNumber;  // number of the message expected next; 0 when none is in progress
        std::uint8_t total;       // messages of the report in progress
        std::uint8_t pendingInView;
        std::uint8_t pendingCount;
        SkySatellite satellites[kReportSatellites];  // the last delivered report
        SkySatellite pending[kReportSatellites];     // the report in progress
    };

    // The receiver's cycle of the record being gathered (`epochByTime`);
    // NmeaEpochCycle.cpp. Types are bits: GGA 1, GLL 2, RMC 4, ZDA 8, GNS 16, GST 32.
    struct EpochCycle {
        std::uint8_t closer = 0;   // the type that ends the receiver's cycles; 0 until one is learnt
        std::uint8_t seen = 0;     // the timed types in the record
        std::uint8_t last = 0;     // the type of the record's last timed sentence
        bool timed = false;        // the record's cycle has its time
        bool closedTimed = false;  // the cycle closed last had one
        std::uint32_t time = 0;    // milliseconds of the day
        std::uint32_t closedTime = 0;
        // The stamp of the sentence being decoded, kept for its ClosesEpoch
        // (`stamped`, null once used): read by EndsEpochBefore, or else by the
        // sentence's decoder from the time it reads for the record.
        const char* stamped = nullptr;
        std::uint8_t stampType = 0;
        bool stampTimed = false;
        bool stampChecked = false;  // the checksum is known to be right
        bool stampKnown = false;    // stampTimed and stampTime hold it; else ClosesEpoch reads it
        std::uint32_t stampTime = 0;

        void Restart() {
            seen = last = 0;
            timed = false;
        }
        void Close() {
            closedTimed = timed;
            closedTime = time;
            Restart();
        }
    };
    bool CycleEndsBefore(const char* sentence, int length);      // EndsEpochBefore
    bool WouldPassGate(const char* sentence, int length) const;  // the gate's tests before the dispatch
    bool CycleCloses(const char* sentence);                      // ClosesEpoch
    bool CycleBegins(const char* sentence, int length, std::uint8_t type);  // CycleEndsBefore, timed

    struct Text;  // a sentence that passed the talker and checksum tests, with its fields
    // Called by the decoders of the timed types (GGA, GLL, RMC, ZDA, GNS, GST) with
    // `epochByTime` once the sentence passed the checksum test: keeps its
    // stamp for ClosesEpoch, unless EndsEpochBefore read it already; for the
    // time in field 1, from `time` as the decoder read it (null when the
    // field is empty), else ClosesEpoch reads it. NmeaEpochCycle.cpp.
    void KeepStamp(const Text& text, std::uint8_t type, const _GPS_Time* time);
    bool Checked(const char* sentence, Text& text) const;  // talker and checksum tests, one pass
    std::uint32_t WhyNotDecoded(const char* sentence, int length) const;
    std::uint32_t FieldsRefused(const char* sentence) const;    // NO_FIX or BAD_FIELDS
    bool KeepSeparation(const Text& text, std::size_t number);  // GGA and GNS, NmeaPosition.cpp
    // The flags a decoder that writes the flags word keeps of the record's:
    // none with the classic rule (each such sentence replaces the word), all
    // with `epochByTime`, whose record starts each cycle empty and carries
    // what any sentence of the cycle gave (a cycle that ends in RMC or ZDA
    // keeps GGA's altitude and fix kind).
    std::uint32_t KeptFlags(const _GPS_Data& data) const {
        return options_.epochByTime != 0 ? data.flags : 0u;
    }
    int ParseGsaAllSystems(const Text& text, _GPS_Data& data);
    int ParseGsvAllSystems(const Text& text, _GPS_Data& data);
    GsvReport* ReportOf(const char* talker, std::int32_t signal);
    void BuildSky(_GPS_Data& data) const;
    void MarkUsed(_GPS_Data& data) const;

    GPS_NmeaOptions options_;
    int lastResult_;         // result of the last decoder called
    bool harmlessRefusal_;   // the last refused sentence spoils no record (RefusalSpoilsRecord)
    int rmcSinceGga_;        // RMC sentences decoded since the last GGA (epochWithoutGga)
    EpochCycle cycle_;       // epochByTime
    int reportCount_;        // reports in use
    std::uint64_t used_[4];  // used-in-fix identifiers of the record, one bit each (allSystems)
    GsvReport reports_[kReports];
    GPS_EpochExtras extras_;  // of the working record (allSystems)
};
