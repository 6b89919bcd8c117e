// The decoder's entry: the gate, the checksum test and the dispatch to the
// decoders. The decoders are in NmeaPosition.cpp (GGA, GLL, RMC),
// NmeaSatellites.cpp (GSA, GSV and the process-wide GSV accumulator),
// NmeaModernSky.cpp (the satellites of every system, `allSystems`) and
// NmeaCourseDate.cpp (VTG, ZDA); the receiver's cycle of `epochByTime` is
// NmeaEpochCycle.cpp; the talker and checksum tests that every decoder runs
// first (CheckedText, the body of Checked) are inline in
// detail/NmeaChecked.h, the one pass over a sentence behind them is
// detail/NmeaScan.h and the field walker detail/NmeaFields.h.
#include "nmea/NmeaParser.h"

#include <string.h>  // strnlen
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detail/NmeaChecked.h"
#include "detail/NmeaFields.h"
#include "detail/NmeaScan.h"

using namespace nmea::detail;

namespace {

// NMEA-0183 limits a sentence to 82 characters, '$' and CR LF included;
// current receivers send longer ones (`longSentences`).
constexpr int kMinSentenceLength = 8;
constexpr int kMaxSentenceLength = 82;

// The checksum test alone.
std::size_t CheckedLength(const char* sentence, std::size_t maxChars, bool lowerCase,
                          bool noChecksum = false) {
    std::size_t commaCount = 0;
    std::size_t star = 0;
    return ScanText<false>(sentence, maxChars, lowerCase, noChecksum, nullptr, commaCount, star);
}

// The talkers of every navigation system and of the combined solution, the
// '$' before them.
bool NavigationTalker(const char* s) {
    if (s[0] != '$') return false;
    if (s[1] == 'B') return s[2] == 'D';
    if (s[1] != 'G') return false;
    switch (s[2]) {
        case 'L':  // GLONASS
        case 'A':  // Galileo
        case 'B':  // BeiDou
        case 'Q':  // QZSS
        case 'I':  // NavIC
        case 'N':  // several systems
        case 'P':  // GPS
            return true;
        default:
            return false;
    }
}

// ---- dispatch ---------------------------------------------------------------------

// Rows are unique, so their order changes nothing but the search time: the
// most frequent sentences of a typical log come first.
const CNmeaParser::DispatchRow kDispatchTable[] = {
    {"GSV", &CNmeaParser::ParseGSV},
    {"GGA", &CNmeaParser::ParseGGA},
    {"RMC", &CNmeaParser::ParseRMC},
    {"GSA", &CNmeaParser::ParseGSA},
    {"VTG", &CNmeaParser::ParseVTG},
    {"GLL", &CNmeaParser::ParseGLL},
    {"ZDA", &CNmeaParser::ParseZDA},
    // The types of `allSystems` last, so that the classic ones are found as before.
    {"GNS", &CNmeaParser::ParseGNS},
    {"GST", &CNmeaParser::ParseGST},
    {"TXT", &CNmeaParser::ParseTXT},
};
// The rows of the classic settings: the first seven.
constexpr std::size_t kClassicRows = 7;

// True when the sentence's type letters have a row in the dispatch table
// that the settings decode (the last rows only with `allSystems`).
bool HasDecoder(const char* sentence, bool allSystems) {
    for (int i = 0; i < 6; ++i) {
        if (sentence[i] == '\0') return false;
    }
    const std::size_t rows = allSystems ? sizeof kDispatchTable / sizeof kDispatchTable[0] : kClassicRows;
    for (std::size_t r = 0; r < rows; ++r) {
        const CNmeaParser::DispatchRow& row = kDispatchTable[r];
        if (sentence[3] == row.type[0] && sentence[4] == row.type[1] && sentence[5] == row.type[2])
            return true;
    }
    return false;
}

// Field `n` (1 for the text after the first comma) of a NUL-terminated
// sentence, up to the next comma, the '*' or the line end: its start and
// length; false when the sentence has no such field.
bool RawField(const char* s, int n, const char*& begin, std::size_t& size) {
    const char* p = s;
    for (int k = 0; k < n; ++k) {
        while (*p != ',' && *p != '*' && *p != '\0') ++p;
        if (*p != ',') return false;
        ++p;
    }
    begin = p;
    while (*p != ',' && *p != '*' && *p != '\r' && *p != '\n' && *p != '\0') ++p;
    size = static_cast<std::size_t>(p - begin);
    return true;
}

// A field that is missing or empty.
bool EmptyField(const char* s, int n) {
    const char* begin = nullptr;
    std::size_t size = 0;
    return !RawField(s, n, begin, size) || size == 0;
}

// A field that is exactly the one character `c`.
bool FieldIs(const char* s, int n, char c) {
    const char* begin = nullptr;
    std::size_t size = 0;
    return RawField(s, n, begin, size) && size == 1 && *begin == c;
}

// True when a sentence whose fields were refused says the receiver had no
// fix: a GGA of quality 0 or none, an RMC or GLL of status V, a VTG without
// course and speed (fields 1, 3, 5 and 7 empty).
bool SaysNoFix(const char* s) {
    const char* type = s + 3;  // six characters are there: HasDecoder
    if (type[0] == 'G' && type[1] == 'G' && type[2] == 'A') return EmptyField(s, 6) || FieldIs(s, 6, '0');
    if (type[0] == 'R' && type[1] == 'M' && type[2] == 'C') return FieldIs(s, 2, 'V');
    if (type[0] == 'G' && type[1] == 'L' && type[2] == 'L') return FieldIs(s, 6, 'V');
    if (type[0] == 'V' && type[1] == 'T' && type[2] == 'G')
        return EmptyField(s, 1) && EmptyField(s, 3) && EmptyField(s, 5) && EmptyField(s, 7);
    return false;
}

}  // namespace

// ---- entry, gate, checksum ----------------------------------------------------------

CNmeaParser::CNmeaParser()
    : options_(),
      lastResult_(0),
      harmlessRefusal_(false),
      rmcSinceGga_(0),
      reportCount_(0),
      used_{0, 0, 0, 0} {}

void CNmeaParser::SetOptions(const GPS_NmeaOptions& options) {
    if (options.allSystems != options_.allSystems) {
        reportCount_ = 0;
        std::memset(used_, 0, sizeof used_);
    }
    options_ = options;
    rmcSinceGga_ = 0;
    cycle_ = EpochCycle();
}

bool CNmeaParser::Checked(const char* sentence, Text& text) const {
    return CheckedText(sentence, text, options_);
}

bool CNmeaParser::ParseSentence(const char* sentence, int length, int kind, _GPS_Data& data) {
    if (kind != 0) {
        cycle_.stamped = nullptr;  // no ClosesEpoch follows: forget what EndsEpochBefore read
        return false;
    }
    return PassGate(sentence, length, data);
}

bool CNmeaParser::ParseSentence(const char* sentence, int length, int kind, _GPS_Data& data,
                                std::uint32_t& reason) {
    lastResult_ = 0;
    if (kind != 0) cycle_.stamped = nullptr;  // no ClosesEpoch follows: forget what EndsEpochBefore read
    const bool passed = kind == 0 && PassGate(sentence, length, data);
    reason =
        lastResult_ == 1 ? static_cast<std::uint32_t>(GPS_NMEA_DECODED) : WhyNotDecoded(sentence, length);
    // A whole, checksum-correct sentence of a talker that is not decoded
    // (proprietary $P..., a talker that is no two letters) is no sign of lost bytes.
    harmlessRefusal_ = !passed && options_.allTalkers != 0 && reason == GPS_NMEA_FOREIGN_TALKER &&
                       CheckedLength(sentence, kLongSentenceChars, true, options_.noChecksum != 0) != 0;
    return passed;
}

bool CNmeaParser::RefusalSpoilsRecord() const {
    return !harmlessRefusal_;
}

// A sentence whose checksum is right (or not needed) but whose fields were
// refused: NO_FIX when they say so and the settings tell it, else BAD_FIELDS.
std::uint32_t CNmeaParser::FieldsRefused(const char* sentence) const {
    return options_.allSystems != 0 && SaysNoFix(sentence) ? GPS_NMEA_NO_FIX : GPS_NMEA_BAD_FIELDS;
}

// Only for sentences that no decoder took: the first rule that fits, in the
// order of the checks a sentence passes.
std::uint32_t CNmeaParser::WhyNotDecoded(const char* sentence, int length) const {
    if (sentence == nullptr || sentence[0] != '$') return GPS_NMEA_NO_DOLLAR;
    const int longest = options_.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentenceLength;
    if (length < kMinSentenceLength) return GPS_NMEA_TOO_SHORT;
    if (length > longest) return GPS_NMEA_TOO_LONG;
    if (!TalkerAccepted(sentence, options_.allTalkers != 0))
        return NavigationTalker(sentence) ? GPS_NMEA_OTHER_TALKER : GPS_NMEA_FOREIGN_TALKER;
    if (!HasDecoder(sentence, options_.allSystems != 0)) return GPS_NMEA_UNKNOWN_TYPE;
    const auto maxChars = static_cast<std::size_t>(longest);
    const std::size_t n = strnlen(sentence, maxChars + 1);
    if (n > maxChars) return GPS_NMEA_TOO_LONG;
    const char* star = static_cast<const char*>(std::memchr(sentence + 1, '*', n - 1));
    if (star == nullptr) {
        // A piece of a sentence: the next one began before this one ended, or
        // the text stops without a line end.
        const bool dollar = std::memchr(sentence + 1, '$', n - 1) != nullptr;
        if (dollar || sentence[n - 1] != '\n') return GPS_NMEA_CUT;
        return options_.noChecksum != 0 ? FieldsRefused(sentence) : GPS_NMEA_NO_CHECKSUM;
    }
    if (CheckedLength(sentence, maxChars, options_.lowerCaseChecksum != 0) != 0)
        return FieldsRefused(sentence);
    if (CheckedLength(sentence, maxChars, true) != 0) return GPS_NMEA_LOWER_CASE_SUM;
    return GPS_NMEA_BAD_CHECKSUM;
}

bool CNmeaParser::PassGate(const char* sentence, int length, _GPS_Data& data) {
    if (sentence == nullptr) return false;
    const int longest = options_.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentenceLength;
    if (length < kMinSentenceLength || length > longest) return false;
    // IsGPSentence and DispatchSentence, written out here so that the gate
    // makes no calls of its own: the talker test has seen the first three
    // characters, so none of them is the terminator.
    if (!TalkerAccepted(sentence, options_.allTalkers != 0)) return false;
    const char* type = sentence + 3;
    lastResult_ = 0;  // the caller only learns that the gate was passed
    for (const DispatchRow& row : kDispatchTable) {
        if (type[0] == row.type[0] && type[1] == row.type[1] && type[2] == row.type[2]) {
            lastResult_ = (this->*row.decode)(sentence, data);
            break;
        }
    }
    return true;
}

bool CNmeaParser::IsGPSentence(const char* sentence) {
    return sentence != nullptr && TalkerAccepted(sentence, options_.allTalkers != 0);
}

bool CNmeaParser::CalcCheckSum(const char* text, char out[2]) {
    if (text == nullptr || *text == '\0' || out == nullptr) return false;
    unsigned sum = 0;
    for (const char* p = text; *p != '\0'; ++p) sum ^= static_cast<unsigned char>(*p);
    static const char kHex[] = "0123456789ABCDEF";
    out[0] = kHex[(sum >> 4) & 0x0F];
    out[1] = kHex[sum & 0x0F];
    return true;
}

bool CNmeaParser::VerifyCheckSum(const char* sentence) {
    return CheckedLength(sentence, options_.longSentences != 0 ? kLongSentenceChars : kMaxSentenceChars,
                         options_.lowerCaseChecksum != 0, options_.noChecksum != 0) != 0;
}

int CNmeaParser::DispatchSentence(const char* sentence, _GPS_Data& data) {
    if (sentence == nullptr) return 0;
    // The type letters are the 4th to 6th characters; stop at a terminator
    // before them.
    for (int i = 0; i < 3; ++i) {
        if (sentence[i] == '\0') return 0;
    }
    const char* type = sentence + 3;
    for (const DispatchRow& row : kDispatchTable) {
        if (type[0] == row.type[0] && type[1] == row.type[1] && type[2] == row.type[2]) {
            return (this->*row.decode)(sentence, data);
        }
    }
    return 0;
}

bool CNmeaParser::ClosesEpoch(const char* sentence) {
    if (sentence == nullptr) return false;
    if (options_.epochByTime != 0) {
        // A decoded sentence that its decoder kept no stamp of has no time
        // (GSA, GSV, VTG: see KeepStamp); every other one goes to the cycle.
        if (lastResult_ == 1 && cycle_.stamped != sentence) return false;
        return CycleCloses(sentence);
    }
    for (int i = 0; i < 4; ++i) {
        if (sentence[i] == '\0') return false;  // never read past the terminator
    }
    if (options_.epochWithoutGga == 0) return sentence[4] == 'G';
    if (sentence[4] == '\0') return false;
    const char* type = sentence + 3;
    if (type[0] == 'G' && type[1] == 'G' && type[2] == 'A') {
        rmcSinceGga_ = 0;
        return true;
    }
    if (type[0] == 'R' && type[1] == 'M' && type[2] == 'C' && lastResult_ == 1) {
        if (rmcSinceGga_ < 2) ++rmcSinceGga_;
        return rmcSinceGga_ >= 2;
    }
    return false;
}

bool CNmeaParser::WouldPassGate(const char* sentence, int length) const {
    const int longest = options_.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentenceLength;
    if (length < kMinSentenceLength || length > longest) return false;
    return TalkerAccepted(sentence, options_.allTalkers != 0);
}

void CNmeaParser::BeginRecord() {
    // The cycle starts afresh where it closes; a record spoilt in the middle
    // of a cycle leaves the cycle going, so its next time still ends it.
    cycle_.stamped = nullptr;
    if (options_.allSystems == 0) return;
    extras_.Clear();
    for (int i = 0; i < reportCount_; ++i) reports_[i].inSky = false;
    std::memset(used_, 0, sizeof used_);
}

const CNmeaParser::DispatchRow* CNmeaParser::DispatchTable(std::size_t& rows) {
    rows = sizeof kDispatchTable / sizeof kDispatchTable[0];
    return kDispatchTable;
}
