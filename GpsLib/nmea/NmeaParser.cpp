#include "nmea/NmeaParser.h"

#include <string.h>  // strnlen
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "nmea/NmeaNumber.h"

namespace {

// NMEA-0183 limits a sentence to 82 characters, '$' and CR LF included;
// current receivers send longer ones (`longSentences`).
constexpr int kMinSentenceLength = 8;
constexpr int kMaxSentenceLength = 82;
constexpr std::size_t kMaxSentenceChars = 82;
constexpr std::size_t kLongSentenceChars = GPS_NMEA_LONG_SENTENCE;

constexpr double kMinutesToDegrees = 0.016666666666666666;  // nearest double to 1/60
constexpr double kKnotsToKmh = 1.852;

// ---- the field walker ---------------------------------------------------------
//
// Field k of a sentence is the text after its k-th comma, up to the next comma
// or the terminator; the last field therefore carries the "*hh" and whatever
// follows. Fields are read in place: the decoders only walk a text whose
// checksum test has already bounded it to 82 characters (128 with
// `longSentences`).

struct Field {
    int number = 0;               // 1 for the text after the first comma
    const char* begin = nullptr;  // first character
    const char* end = nullptr;    // the comma after the field, or the terminator

    bool empty() const { return begin == end; }
    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    // First character, for one-letter fields (hemisphere, status, quality, mode).
    char first() const { return *begin; }

    // Value of the character at fixed position `index` (0-based) of a
    // fixed-digit field: its code minus the code of '0', not checked to be a
    // digit (bytes count as unsigned, as on ARM). A position at or beyond the
    // end of the field counts as the digit 0, so a short field ("1234" for
    // hhmmss) reads as if padded with zeros on the right (12:34:00) and no
    // character of the next field or past the terminator is ever taken.
    int Digit(std::size_t index) const {
        return index < size() ? static_cast<unsigned char>(begin[index]) - '0' : 0;
    }
    // `count` fixed digits from position `from`, most significant first.
    int Digits(std::size_t from, std::size_t count) const {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value * 10 + Digit(from + i);
        return value;
    }
    // The decimal at position `from` of the field (nmea::ReadDouble: 0.0 for
    // text that is no decimal, infinity for a decimal beyond the double range);
    // 0.0 when the field is shorter.
    double Real(std::size_t from = 0) const { return from < size() ? nmea::ReadDouble(begin + from) : 0.0; }
    // The integer at the start of the field (nmea::ReadInt).
    int Integer() const { return nmea::ReadInt(begin); }
};

// True when every value is finite. A number field beyond the double range
// reads as infinity; a sentence with one (or whose arithmetic leaves the
// range, as knots to km/h may) is refused, so no record ever holds one.
template <class... Values>
bool Finite(Values... values) {
    return (std::isfinite(values) && ...);
}

// Index of the lowest set bit of a non-zero word.
inline unsigned LowestSetBit(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(v));
#else
    unsigned n = 0;
    while ((v & 1) == 0) {
        v >>= 1;
        ++n;
    }
    return n;
#endif
}

// Up to eight bytes from `p` as a word, byte i in bits 8i to 8i+7; only the
// first `n` bytes are read (the rest of the word is zero).
inline std::uint64_t LoadWord(const char* p, std::size_t n) {
    std::uint64_t word = 0;
    if (n >= 8) {
        std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        return word;
    }
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return word;
}

// High bit of each byte of `word` that equals `c` (exact: no carry between bytes).
inline std::uint64_t BytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (0x0101010101010101ULL * c);
    return ~(((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x) & 0x8080808080808080ULL;
}

class FieldWalker {
public:
    // Finds every comma of the sentence of `length` characters, eight bytes at
    // a time. The decoders build a walker only for a text whose checksum test
    // has bounded its length; the scan stops at the longest allowed length in
    // any case, and reads the last, partial word byte by byte so that nothing
    // after the terminator is read.
    FieldWalker(const char* sentence, std::size_t length) : text_(sentence) {
        end_ = length < kLongSentenceChars ? length : kLongSentenceChars;
        commaCount_ = 0;
        for (std::size_t base = 0; base < end_; base += 8) {
            const std::uint64_t word = LoadWord(sentence + base, end_ - base);
            std::uint64_t hits = BytesEqual(word, ',');
            while (hits != 0) {
                commas_[commaCount_++] = static_cast<std::uint8_t>(base + LowestSetBit(hits) / 8);
                hits &= hits - 1;
            }
        }
    }

    // False when the sentence has no comma, so no field at all.
    bool HasFields() const { return commaCount_ > 0; }

    // Moves to the next field, empty ones included; false when none is left.
    bool Next() {
        const std::size_t k = static_cast<std::size_t>(field_.number);  // commas passed so far
        if (k >= commaCount_) return false;
        field_.begin = text_ + commas_[k] + 1;
        field_.end = text_ + (k + 1 < commaCount_ ? commas_[k + 1] : end_);
        field_.number = static_cast<int>(k) + 1;
        return true;
    }

    const Field& field() const { return field_; }

    // Field `number` (1 for the text after the first comma) without walking;
    // the caller makes sure that 1 <= number <= CommaCount().
    Field At(std::size_t number) const {
        Field f;
        f.number = static_cast<int>(number);
        f.begin = text_ + commas_[number - 1] + 1;
        f.end = text_ + (number < commaCount_ ? commas_[number] : end_);
        return f;
    }

    // The commas of the whole sentence: how many, and a pointer to the i-th (0-based).
    std::size_t CommaCount() const { return commaCount_; }
    const char* Comma(std::size_t i) const { return text_ + commas_[i]; }

private:
    const char* text_;
    std::uint8_t commas_[kLongSentenceChars];  // positions of the commas, in order
    std::size_t commaCount_;
    std::size_t end_;  // position of the terminator
    Field field_;
};

// Walks the fields up to `closing`, handing every non-empty one to `take`
// (empty fields are skipped but keep their number). Returns true when the
// closing field was non-empty and taken; false when the fields ran out (or
// went past an empty closing field) first. Fields after it are never read.
template <class Take>
bool WalkToClosingField(const char* sentence, std::size_t length, int closing, Take&& take) {
    FieldWalker walker(sentence, length);
    while (walker.Next()) {
        const Field& field = walker.field();
        if (field.number > closing) return false;
        if (field.empty()) continue;
        take(field);
        if (field.number == closing) return true;
    }
    return false;
}

// ---- common readings of the position sentences ---------------------------------

_GPS_Time ReadTime(const Field& f) {  // hhmmss, fraction of seconds dropped
    _GPS_Time t{};
    t.hour = static_cast<std::uint8_t>(f.Digits(0, 2));
    t.minute = static_cast<std::uint8_t>(f.Digits(2, 2));
    t.second = static_cast<std::uint8_t>(f.Digits(4, 2));
    return t;
}

bool SameSecond(const _GPS_Time& a, const _GPS_Time& b) {
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

// What one GGA, GLL or RMC sentence collects before its write-back. Starts as
// the default record would: no position (180, 90), everything else zero.
struct PositionFix {
    std::uint32_t flags = 0;
    int positionParts = 0;       // non-empty latitude, N/S and longitude fields
    std::uint8_t candidate = 0;  // the `valid` value the sentence proposes
    _GPS_Time time{};
    _GPS_Date date{};
    double longitude = GPS_NO_LONGITUDE;
    double latitude = GPS_NO_LATITUDE;
    double speed = 0.0;
    double altitude = 0.0;
    double course = 0.0;
    std::int32_t satsUsed = 0;

    // ddmm.mmmm: two degree digits, then minutes.
    void ReadLatitude(const Field& f) {
        latitude = f.Real(2) * kMinutesToDegrees + static_cast<double>(f.Digits(0, 2));
        ++positionParts;
    }
    void ReadNorthSouth(const Field& f) {
        if (f.first() == 'S') latitude *= -1.0;
        ++positionParts;
    }
    // dddmm.mmmm: three degree digits, then minutes.
    void ReadLongitude(const Field& f) {
        longitude = f.Real(3) * kMinutesToDegrees + static_cast<double>(f.Digits(0, 3));
        ++positionParts;
    }
    // The position counts as received only with all four of its fields.
    void ReadEastWest(const Field& f) {
        if (f.first() == 'W') longitude *= -1.0;
        if (positionParts == 3) flags |= GPS_FLAG_POSITION;
    }
    // 180.0 east and 90.0 north are the no-position markers, so they are never
    // taken as a position; -180.0 and -90.0 are.
    bool Accepted() const { return longitude != GPS_NO_LONGITUDE && latitude != GPS_NO_LATITUDE; }
    // False when a number read was beyond the double range: the sentence is refused.
    bool InRange() const { return Finite(longitude, latitude, speed, altitude, course); }
};

// ---- the GSV accumulator ---------------------------------------------------------

// One satellite table for the whole process. Static storage: all bytes zero at
// start (slots read identifier 0 until the first reset).
_GPS_Satellite g_gsvAccumulator;
std::mutex g_gsvLock;

void ResetAccumulator() {
    std::memset(&g_gsvAccumulator, 0, sizeof g_gsvAccumulator);
    std::memset(g_gsvAccumulator.prn, GPS_NO_PRN, sizeof g_gsvAccumulator.prn);
}

// ---- checksum helpers -------------------------------------------------------------

// Exclusive or of the bytes of `text` (of `size` characters) from its second
// byte up to its first '*', eight bytes at a time. Returns the position of
// that '*', or 0 when there is none after the first byte.
std::size_t XorUpToStar(const char* text, std::size_t size, unsigned& sum) {
    std::uint64_t wide = 0;
    std::size_t star = 0;
    for (std::size_t base = 1; base < size; base += 8) {
        const std::size_t n = size - base < 8 ? size - base : 8;
        std::uint64_t word = LoadWord(text + base, n);
        const std::uint64_t stars = BytesEqual(word, '*');  // the zero padding never matches
        if (stars != 0) {
            const unsigned at = LowestSetBit(stars) / 8;  // bytes before the '*' in this word
            word &= at == 0 ? 0 : ~0ULL >> (64 - 8 * at);
            wide ^= word;
            star = base + at;
            break;
        }
        wide ^= word;
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    sum = static_cast<unsigned>(wide & 0xFF);
    return star;
}

// The checksum test: the length of `sentence` when the two characters after its
// first '*' are the checksum of everything between its first character and that
// '*', else 0. The text must fit `maxChars` (82, or 128 with `longSentences`)
// plus terminator; no more than maxChars + 1 bytes of it are ever looked at, so
// a long run of garbage is refused without being followed. With nothing
// between the first character and the '*' ("$*hh", or a '*' in first place)
// there is no checksum to compare. Upper-case digits always match; lower-case
// ones only with `lowerCase`.
std::size_t CheckedLength(const char* sentence, std::size_t maxChars, bool lowerCase,
                          bool noChecksum = false) {
    if (sentence == nullptr) return 0;
    const std::size_t n = strnlen(sentence, maxChars + 1);  // reads nothing after the terminator
    if (n > maxChars) return 0;
    if (n == 0 || sentence[0] == '*') return 0;  // the first '*' must come after the first character
    unsigned sum = 0;
    const std::size_t at = XorUpToStar(sentence, n, sum);
    // Without any '*', a whole line (its LF at the end, no second '$') is
    // taken when checksums may be missing.
    if (at == 0 && noChecksum && n > 1 && sentence[n - 1] == '\n' &&
        std::memchr(sentence + 1, '$', n - 1) == nullptr)
        return n;
    if (at < 2) return 0;  // no '*', or nothing before it to check
    const char* star = sentence + at;
    static const char kHex[] = "0123456789ABCDEF";
    // star[1] is the terminator at worst; star[2] is read only when star[1] matched a digit.
    if (star[1] == kHex[sum >> 4] && star[2] == kHex[sum & 0x0F]) return n;
    if (!lowerCase) return 0;
    static const char kLowerHex[] = "0123456789abcdef";
    const bool high = star[1] == kHex[sum >> 4] || star[1] == kLowerHex[sum >> 4];
    return high && (star[2] == kHex[sum & 0x0F] || star[2] == kLowerHex[sum & 0x0F]) ? n : 0;
}

// The accepted talkers: "GP" always; with `allTalkers` also the talkers of
// every navigation system and of the combined solution.
bool TalkerAccepted(const char* s, bool allTalkers) {
    if (s[0] != '$') return false;
    if (s[1] == 'G' && s[2] == 'P') return true;
    if (!allTalkers) return false;
    if (s[1] == 'B') return s[2] == 'D';
    if (s[1] != 'G') return false;
    switch (s[2]) {
        case 'L':  // GLONASS
        case 'A':  // Galileo
        case 'B':  // BeiDou
        case 'Q':  // QZSS
        case 'I':  // NavIC
        case 'N':  // several systems
            return true;
        default:
            return false;
    }
}

// ---- dispatch ---------------------------------------------------------------------

// Rows are unique, so their order changes nothing but the search time: the
// most frequent sentences of a typical log come first.
const CNmeaParser::DispatchRow kDispatchTable[] = {
    {"GSV", &CNmeaParser::ParseGSV}, {"GGA", &CNmeaParser::ParseGGA}, {"RMC", &CNmeaParser::ParseRMC},
    {"GSA", &CNmeaParser::ParseGSA}, {"VTG", &CNmeaParser::ParseVTG}, {"GLL", &CNmeaParser::ParseGLL},
    {"ZDA", &CNmeaParser::ParseZDA},
};

// True when the sentence's type letters have a row in the dispatch table.
bool HasDecoder(const char* sentence) {
    for (int i = 0; i < 6; ++i) {
        if (sentence[i] == '\0') return false;
    }
    for (const CNmeaParser::DispatchRow& row : kDispatchTable) {
        if (sentence[3] == row.type[0] && sentence[4] == row.type[1] && sentence[5] == row.type[2])
            return true;
    }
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
}

std::size_t CNmeaParser::Checked(const char* sentence) const {
    if (sentence == nullptr || !TalkerAccepted(sentence, options_.allTalkers != 0)) return 0;
    return CheckedLength(sentence, options_.longSentences != 0 ? kLongSentenceChars : kMaxSentenceChars,
                         options_.lowerCaseChecksum != 0, options_.noChecksum != 0);
}

bool CNmeaParser::ParseSentence(const char* sentence, int length, int kind, _GPS_Data& data) {
    if (kind != 0) return false;
    return PassGate(sentence, length, data);
}

bool CNmeaParser::ParseSentence(const char* sentence, int length, int kind, _GPS_Data& data,
                                std::uint32_t& reason) {
    lastResult_ = 0;
    const bool passed = kind == 0 && PassGate(sentence, length, data);
    reason =
        lastResult_ == 1 ? static_cast<std::uint32_t>(GPS_NMEA_DECODED) : WhyNotDecoded(sentence, length);
    // A whole, checksum-correct sentence of a talker that is not decoded
    // (proprietary $P..., heading $HE...) is no sign of lost bytes.
    harmlessRefusal_ = !passed && options_.allTalkers != 0 && reason == GPS_NMEA_FOREIGN_TALKER &&
                       CheckedLength(sentence, kLongSentenceChars, true, options_.noChecksum != 0) != 0;
    return passed;
}

bool CNmeaParser::RefusalSpoilsRecord() const {
    return !harmlessRefusal_;
}

// Only for sentences that no decoder took: the first rule that fits, in the
// order of the checks a sentence passes.
std::uint32_t CNmeaParser::WhyNotDecoded(const char* sentence, int length) const {
    if (sentence == nullptr || sentence[0] != '$') return GPS_NMEA_NO_DOLLAR;
    const int longest = options_.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentenceLength;
    if (length < kMinSentenceLength) return GPS_NMEA_TOO_SHORT;
    if (length > longest) return GPS_NMEA_TOO_LONG;
    if (!TalkerAccepted(sentence, options_.allTalkers != 0))
        return TalkerAccepted(sentence, true) ? GPS_NMEA_OTHER_TALKER : GPS_NMEA_FOREIGN_TALKER;
    if (!HasDecoder(sentence)) return GPS_NMEA_UNKNOWN_TYPE;
    const auto maxChars = static_cast<std::size_t>(longest);
    const std::size_t n = strnlen(sentence, maxChars + 1);
    if (n > maxChars) return GPS_NMEA_TOO_LONG;
    const char* star = static_cast<const char*>(std::memchr(sentence + 1, '*', n - 1));
    if (star == nullptr) {
        // A piece of a sentence: the next one began before this one ended, or
        // the text stops without a line end.
        const bool dollar = std::memchr(sentence + 1, '$', n - 1) != nullptr;
        if (dollar || sentence[n - 1] != '\n') return GPS_NMEA_CUT;
        return options_.noChecksum != 0 ? GPS_NMEA_BAD_FIELDS : GPS_NMEA_NO_CHECKSUM;
    }
    if (CheckedLength(sentence, maxChars, options_.lowerCaseChecksum != 0) != 0) return GPS_NMEA_BAD_FIELDS;
    if (CheckedLength(sentence, maxChars, true) != 0) return GPS_NMEA_LOWER_CASE_SUM;
    return GPS_NMEA_BAD_CHECKSUM;
}

bool CNmeaParser::PassGate(const char* sentence, int length, _GPS_Data& data) {
    if (sentence == nullptr) return false;
    const int longest = options_.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentenceLength;
    if (length < kMinSentenceLength || length > longest) return false;
    if (!IsGPSentence(sentence)) return false;
    lastResult_ = DispatchSentence(sentence, data);  // the caller only learns that the gate was passed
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

void CNmeaParser::BeginRecord() {
    if (options_.allSystems == 0) return;
    for (int i = 0; i < reportCount_; ++i) reports_[i].inSky = false;
    std::memset(used_, 0, sizeof used_);
}

const CNmeaParser::DispatchRow* CNmeaParser::DispatchTable(std::size_t& rows) {
    rows = sizeof kDispatchTable / sizeof kDispatchTable[0];
    return kDispatchTable;
}

// ---- GGA ------------------------------------------------------------------------------
//
// $GPGGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,q,nn,h.h,a.a,M,g.g,M,age,stn*hh
//         1         2         3 4          5 6 7  8   9   (10 and later not read)
// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47
//
// Quality 1 (GPS), 2 (differential) and 4 (RTK) are fixes; every other value
// (0 none, 5 float RTK, 6 estimated, 8 simulation, ...) is not. Closing field:
// 9, the altitude. Writes `flags` (replaced) and `time`; with an accepted
// position also `valid`, the position, `satsUsed` and `altitude`; without one
// it clears `valid` and keeps the rest.
int CNmeaParser::ParseGGA(const char* sentence, _GPS_Data& data) {
    const std::size_t length = Checked(sentence);  // IsGPSentence and VerifyCheckSum
    if (length == 0) return 0;
    PositionFix fix;
    const bool closed = WalkToClosingField(sentence, length, 9, [&fix](const Field& f) {
        switch (f.number) {
            case 1:
                fix.time = ReadTime(f);
                fix.flags |= GPS_FLAG_TIME;
                break;
            case 2:
                fix.ReadLatitude(f);
                break;
            case 3:
                fix.ReadNorthSouth(f);
                break;
            case 4:
                fix.ReadLongitude(f);
                break;
            case 5:
                fix.ReadEastWest(f);
                break;
            case 6:
                switch (f.first()) {
                    case '1':
                        fix.candidate = 1;
                        break;
                    case '2':
                        fix.candidate = 1;
                        fix.flags |= GPS_FLAG_DIFFERENTIAL;
                        break;
                    case '4':
                        fix.candidate = 1;
                        fix.flags |= GPS_FLAG_RTK;
                        break;
                    default:
                        break;
                }
                fix.flags |= GPS_FLAG_STATUS;
                break;
            case 7:
                fix.satsUsed = f.Integer();
                fix.flags |= GPS_FLAG_SATS_USED;
                break;
            case 9:
                fix.altitude = f.Real();  // metres; the unit field is not read
                fix.flags |= GPS_FLAG_ALTITUDE;
                break;
            default:
                break;  // 8: HDOP, taken from GSA instead
        }
    });
    if (!closed || !fix.InRange()) return 0;

    data.flags = fix.flags;
    data.time = fix.time;
    if (fix.Accepted()) {
        data.valid = fix.candidate;
        data.longitude = fix.longitude;
        data.latitude = fix.latitude;
        data.satsUsed = fix.satsUsed;
        data.altitude = fix.altitude;
    } else {
        data.valid = 0;
    }
    return 1;
}

// ---- GLL ------------------------------------------------------------------------------
//
// $GPGLL,ddmm.mmmm,N,dddmm.mmmm,W,hhmmss.ss,A,m*hh
//         1         2 3          4 5         6 (7, the mode, not read)
// $GPGLL,4916.45,N,12311.12,W,225444,A*31
//
// Status 'A' is a fix, anything else not. Closing field: 6, so the old form
// without time and status is refused. Writes `flags` (replaced) and `time`;
// with an accepted position also the position and `valid`; without one it
// clears `valid`.
int CNmeaParser::ParseGLL(const char* sentence, _GPS_Data& data) {
    const std::size_t length = Checked(sentence);  // IsGPSentence and VerifyCheckSum
    if (length == 0) return 0;
    PositionFix fix;
    const bool closed = WalkToClosingField(sentence, length, 6, [&fix](const Field& f) {
        switch (f.number) {
            case 1:
                fix.ReadLatitude(f);
                break;
            case 2:
                fix.ReadNorthSouth(f);
                break;
            case 3:
                fix.ReadLongitude(f);
                break;
            case 4:
                fix.ReadEastWest(f);
                break;
            case 5:
                fix.time = ReadTime(f);
                fix.flags |= GPS_FLAG_TIME;
                break;
            case 6:
                fix.candidate = f.first() == 'A' ? 1 : 0;
                fix.flags |= GPS_FLAG_STATUS;
                break;
            default:
                break;
        }
    });
    if (!closed || !fix.InRange()) return 0;

    data.flags = fix.flags;
    data.time = fix.time;
    if (fix.Accepted()) {
        data.longitude = fix.longitude;
        data.latitude = fix.latitude;
        data.valid = fix.candidate;
    } else {
        data.valid = 0;
    }
    return 1;
}

// ---- RMC ------------------------------------------------------------------------------
//
// $GPRMC,hhmmss.ss,A,ddmm.mmmm,N,dddmm.mmmm,E,k.k,c.c,ddmmyy,v.v,W,m*hh
//         1         2 3         4 5          6 7   8   9      (10 and later not read)
// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
//
// Status 'A' is a fix. A receiver sends GGA and RMC for the same second; when
// the record already holds a status for this very second (from the GGA), that
// status stands and RMC's is ignored. Speed arrives in knots and is stored in
// km/h. Closing field: 9, the date. Writes `flags` (replaced), `time`, `date`
// and possibly `valid`; with an accepted position also the position, `speed`
// and `course`; without one it clears `valid`.
int CNmeaParser::ParseRMC(const char* sentence, _GPS_Data& data) {
    const std::size_t length = Checked(sentence);  // IsGPSentence and VerifyCheckSum
    if (length == 0) return 0;
    PositionFix fix;
    const bool closed = WalkToClosingField(sentence, length, 9, [&fix](const Field& f) {
        switch (f.number) {
            case 1:
                fix.time = ReadTime(f);
                fix.flags |= GPS_FLAG_TIME;
                break;
            case 2:
                fix.candidate = f.first() == 'A' ? 1 : 0;
                fix.flags |= GPS_FLAG_STATUS;
                break;
            case 3:
                fix.ReadLatitude(f);
                break;
            case 4:
                fix.ReadNorthSouth(f);
                break;
            case 5:
                fix.ReadLongitude(f);
                break;
            case 6:
                fix.ReadEastWest(f);
                break;
            case 7:
                fix.speed = f.Real() * kKnotsToKmh;
                fix.flags |= GPS_FLAG_SPEED;
                break;
            case 8:
                fix.course = f.Real();
                fix.flags |= GPS_FLAG_COURSE;
                break;
            case 9:  // ddmmyy, two-digit year
                fix.date.day = static_cast<std::uint8_t>(f.Digits(0, 2));
                fix.date.month = static_cast<std::uint8_t>(f.Digits(2, 2));
                fix.date.year = static_cast<std::uint16_t>(f.Digits(4, 2));
                fix.flags |= GPS_FLAG_DATE;
                break;
            default:
                break;
        }
    });
    if (!closed || !fix.InRange()) return 0;

    if ((data.flags & GPS_FLAG_STATUS) == 0 || !SameSecond(data.time, fix.time)) data.valid = fix.candidate;
    data.flags = fix.flags;
    data.time = fix.time;
    data.date = fix.date;
    if (fix.Accepted()) {
        data.longitude = fix.longitude;
        data.latitude = fix.latitude;
        data.speed = fix.speed;
        data.course = fix.course;
    } else {
        data.valid = 0;
    }
    return 1;
}

// ---- GSA ------------------------------------------------------------------------------
//
// $GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39
//         1 2 3 ........................ 14 15  16  17
// 1 selection mode (not read), 2 fix mode ('1' none, '2' 2D, '3' 3D), 3 to 14
// identifiers of the satellites used, 15 PDOP, 16 HDOP, 17 VDOP.
//
// With a fix mode, the dilutions are the last three fields of the sentence and
// the identifiers everything between the fix mode and them. Receivers that add
// a system-id field after VDOP (NMEA 4.10) thus shift every dilution by one and
// have their PDOP read as one more identifier; a sentence with fewer than
// three fields after the fix mode marks no satellite. Without a fix mode the
// fields are taken by number, and an identifier outside 1 to 64 refuses the
// sentence. Each GSA replaces the used-in-fix marks. Writes `flags` (adds
// GPS_FLAG_SATELLITES, and GPS_FLAG_STATUS with a fix mode), `valid` (with a fix
// mode), `satellites.usedInFix` and the dilutions; nothing else.
int CNmeaParser::ParseGSA(const char* sentence, _GPS_Data& data) {
    const std::size_t length = Checked(sentence);  // IsGPSentence and VerifyCheckSum
    if (length == 0) return 0;
    if (options_.allSystems != 0) return ParseGsaAllSystems(sentence, length, data);
    // The members a GSA may change, starting from the record's values; they
    // reach the record only when the sentence is taken. The used-in-fix marks
    // start empty: each GSA replaces them.
    struct {
        std::uint32_t flags;
        std::uint8_t valid;
        double pdop, hdop, vdop;
        std::uint8_t usedInFix[GPS_MAX_SATELLITES];
    } local{data.flags, data.valid, data.pdop, data.hdop, data.vdop, {}};

    FieldWalker walker(sentence, length);
    if (!walker.HasFields()) return 0;
    bool fixModeSeen = false;
    while (walker.Next()) {
        const Field& f = walker.field();
        if (f.empty()) continue;
        if (f.number == 1) continue;  // selection mode
        if (f.number == 2) {
            local.flags |= GPS_FLAG_STATUS;
            local.valid = (f.first() == '2' || f.first() == '3') ? 1 : 0;
            fixModeSeen = true;
            break;
        }
        if (f.number <= 14) {
            const int id = f.Integer();
            if (id < 1 || id > GPS_MAX_SATELLITES) return 0;
            local.usedInFix[id - 1] = 1;
        } else if (f.number == 15) {
            local.pdop = f.Real();
        } else if (f.number == 16) {
            local.hdop = f.Real();
        } else if (f.number == 17) {
            local.vdop = f.Real();
            break;
        }
    }

    if (fixModeSeen) {
        // The commas after the fix mode are the 3rd to the last of the sentence.
        // The last three of them introduce VDOP, HDOP and PDOP (read from the
        // end); the ones before those introduce the satellite identifiers.
        const std::size_t count = walker.CommaCount();
        const std::size_t after = count > 2 ? count - 2 : 0;  // commas following the fix mode
        const std::size_t found = after < 3 ? after : 3;
        double* dilutions[3] = {&local.vdop, &local.hdop, &local.pdop};
        for (std::size_t i = 0; i < found; ++i)
            *dilutions[i] = nmea::ReadDouble(walker.Comma(count - 1 - i) + 1);
        if (found == 3) {
            for (std::size_t c = 2; c < count - 3; ++c) {
                const int id = nmea::ReadInt(walker.Comma(c) + 1);  // 0 for an empty field
                if (id >= 1 && id <= GPS_MAX_SATELLITES) local.usedInFix[id - 1] = 1;
            }
        }
    }

    if (!Finite(local.pdop, local.hdop, local.vdop)) return 0;

    data.flags = local.flags | GPS_FLAG_SATELLITES;
    data.valid = local.valid;
    data.pdop = local.pdop;
    data.hdop = local.hdop;
    data.vdop = local.vdop;
    std::memcpy(data.satellites.usedInFix, local.usedInFix, sizeof local.usedInFix);
    return 1;
}

// ---- GSV ------------------------------------------------------------------------------
//
// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74
//         1 2 3  4  5  6   7  8 ......................... 16 17 18 19
// 1 messages in this report, 2 number of this message, 3 satellites in view,
// then up to four satellites: identifier, elevation (degrees), azimuth
// (degrees), SNR (dB-Hz). Fields after 19 are not read.
//
// The messages of a report are collected in the process-wide accumulator and
// copied into `data.satellites` when the last one arrives (or when a sentence
// carries no message number). A one-message report starts from a reset table;
// a longer report adds to what is there, so satellites of a report that never
// finished are delivered with the next one. Satellites numbered above 64
// (SBAS above 64, QZSS, other systems) do not fit the table: such a message
// resets the accumulator and is refused, losing the report so far. Delivery
// adds GPS_FLAG_SATELLITES to `data.flags`, copies inView, count and the
// identifiers, elevations, azimuths and SNRs of all 64 slots, and clears the
// used-in-fix mark of every empty slot.
int CNmeaParser::ParseGSV(const char* sentence, _GPS_Data& data) {
    const std::size_t length = Checked(sentence);  // IsGPSentence and VerifyCheckSum
    if (length == 0) return 0;
    if (options_.allSystems != 0) return ParseGsvAllSystems(sentence, length, data);
    std::lock_guard<std::mutex> guard(g_gsvLock);
    _GPS_Satellite& acc = g_gsvAccumulator;

    int total = 0;
    int number = 0;
    int slot = -1;  // slot of the last identifier of this sentence
    FieldWalker walker(sentence, length);
    while (walker.Next()) {
        const Field& f = walker.field();
        if (f.number > 19) break;
        if (f.empty()) continue;
        if (f.number == 1) {
            total = f.Integer();
        } else if (f.number == 2) {
            number = f.Integer();
            if (number < 1 || number > total) return 0;
            if (total == 1) ResetAccumulator();
        } else if (f.number == 3) {
            acc.inView = static_cast<std::uint8_t>(f.Integer());
            if (acc.inView > GPS_MAX_SATELLITES) {
                ResetAccumulator();
                return 0;
            }
        } else if ((f.number - 4) % 4 == 0) {  // identifier
            const int id = f.Integer();
            if (id < 1 || id > GPS_MAX_SATELLITES) {
                ResetAccumulator();
                return 0;
            }
            slot = id - 1;
            acc.prn[slot] = static_cast<std::uint8_t>(id);
            ++acc.count;
        } else {
            if (slot < 0) {  // satellite values without an identifier
                ResetAccumulator();
                return 0;
            }
            const int value = f.Integer();
            switch ((f.number - 4) % 4) {
                case 1:
                    acc.elevation[slot] = static_cast<std::uint8_t>(value);
                    break;
                case 2:
                    acc.azimuth[slot] = static_cast<std::uint16_t>(value);
                    break;
                default:
                    acc.snr[slot] = static_cast<std::uint8_t>(value);
                    break;
            }
        }
    }
    if (number >= 1 && number < total) return 1;  // more messages to come

    _GPS_Satellite& out = data.satellites;
    data.flags |= GPS_FLAG_SATELLITES;
    out.inView = acc.inView;
    out.count = acc.count;
    std::memcpy(out.prn, acc.prn, sizeof out.prn);
    std::memcpy(out.snr, acc.snr, sizeof out.snr);
    std::memcpy(out.elevation, acc.elevation, sizeof out.elevation);
    std::memcpy(out.azimuth, acc.azimuth, sizeof out.azimuth);
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        out.usedInFix[i] = acc.prn[i] == GPS_NO_PRN ? 0 : out.usedInFix[i];
    }
    ResetAccumulator();
    return 1;
}

// ---- satellites of every system (allSystems) ------------------------------------
//
// Each talker's GSV messages form reports of their own (one per talker and
// NMEA 4.10 signal id), delivered when their last message arrives; the record's
// table is then built anew from every report delivered since BeginRecord and
// from the used-in-fix lists of the GSA sentences, so the order in which the
// talkers report does not matter. Satellite numbers are read in the numbering
// of the talker and stored under the identifiers of records/NmeaSettings.h.

namespace {

// How a sentence numbers its satellites.
enum class Numbering {
    kMixed,    // GP and GN: 1-32 GPS, 33-64 SBAS (PRN - 87), 65-96 GLONASS, 120-158 SBAS PRN,
               // 193-202 QZSS, 301-336 Galileo, 401-463 BeiDou
    kGlonass,  // GL: 65-96 (slot + 64) or the slot 1-32
    kGalileo,  // GA: PRN 1-36, or 301-336
    kBeidou,   // GB, BD: PRN 1-63, or 201-263, or 401-463
    kQzss,     // GQ: PRN 1-10, or 193-202
    kNavic,    // GI: PRN 1-14
};

Numbering NumberingOfTalker(const char* s) {
    if (s[1] == 'B') return Numbering::kBeidou;  // BD
    switch (s[2]) {
        case 'L':
            return Numbering::kGlonass;
        case 'A':
            return Numbering::kGalileo;
        case 'B':
            return Numbering::kBeidou;
        case 'Q':
            return Numbering::kQzss;
        case 'I':
            return Numbering::kNavic;
        default:
            return Numbering::kMixed;  // GP, GN
    }
}

// NMEA 4.10 system ids (GSA field 18): 1 GPS, 2 GLONASS, 3 Galileo, 4 BeiDou,
// 5 QZSS, 6 NavIC.
bool NumberingOfSystemId(int systemId, Numbering& numbering) {
    static const Numbering kBySystemId[] = {Numbering::kMixed,  Numbering::kGlonass, Numbering::kGalileo,
                                            Numbering::kBeidou, Numbering::kQzss,    Numbering::kNavic};
    if (systemId < 1 || systemId > 6) return false;
    numbering = kBySystemId[systemId - 1];
    return true;
}

bool Within(int n, int first, int last) {
    return n >= first && n <= last;
}

// The identifier of satellite number `n` as the sentence writes it; 0 when the
// numbering has no place for it.
std::uint8_t IdentifierOfOther(Numbering numbering, int n);

// GPS and SBAS numbers of GP and GN sentences, the common case, without a call.
inline std::uint8_t IdentifierOf(Numbering numbering, int n) {
    if (numbering == Numbering::kMixed && n >= 1 && n <= 64) return static_cast<std::uint8_t>(n);
    return IdentifierOfOther(numbering, n);
}

std::uint8_t IdentifierOfOther(Numbering numbering, int n) {
    switch (numbering) {
        case Numbering::kMixed:
            if (Within(n, 1, 64)) return static_cast<std::uint8_t>(n);  // GPS, and SBAS as PRN - 87

            if (Within(n, 65, 96)) return GPS_SatelliteId(GPS_SYSTEM_GLONASS, n - 64);
            if (Within(n, 120, 158)) return GPS_SatelliteId(GPS_SYSTEM_SBAS, n);
            if (Within(n, 193, 202)) return GPS_SatelliteId(GPS_SYSTEM_QZSS, n - 192);
            if (Within(n, 301, 336)) return GPS_SatelliteId(GPS_SYSTEM_GALILEO, n - 300);
            if (Within(n, 401, 463)) return GPS_SatelliteId(GPS_SYSTEM_BEIDOU, n - 400);
            return 0;
        case Numbering::kGlonass:
            return GPS_SatelliteId(GPS_SYSTEM_GLONASS, Within(n, 65, 96) ? n - 64 : n);
        case Numbering::kGalileo:
            return GPS_SatelliteId(GPS_SYSTEM_GALILEO, Within(n, 301, 336) ? n - 300 : n);
        case Numbering::kBeidou:
            if (Within(n, 201, 263)) return GPS_SatelliteId(GPS_SYSTEM_BEIDOU, n - 200);
            return GPS_SatelliteId(GPS_SYSTEM_BEIDOU, Within(n, 401, 463) ? n - 400 : n);
        case Numbering::kQzss:
            return GPS_SatelliteId(GPS_SYSTEM_QZSS, Within(n, 193, 202) ? n - 192 : n);
        case Numbering::kNavic:
            return GPS_SatelliteId(GPS_SYSTEM_NAVIC, n);
    }
    return 0;
}

// The identifier ranges that a GSA of one numbering speaks for.
void RangesOf(Numbering numbering, GPS_SYSTEM systems[3], int& count) {
    count = 1;
    switch (numbering) {
        case Numbering::kMixed:  // the GPS system id covers GPS with its SBAS and QZSS satellites
            systems[0] = GPS_SYSTEM_GPS;
            systems[1] = GPS_SYSTEM_SBAS;
            systems[2] = GPS_SYSTEM_QZSS;
            count = 3;
            return;
        case Numbering::kGlonass:
            systems[0] = GPS_SYSTEM_GLONASS;
            return;
        case Numbering::kGalileo:
            systems[0] = GPS_SYSTEM_GALILEO;
            return;
        case Numbering::kBeidou:
            systems[0] = GPS_SYSTEM_BEIDOU;
            return;
        case Numbering::kQzss:
            systems[0] = GPS_SYSTEM_QZSS;
            return;
        case Numbering::kNavic:
            systems[0] = GPS_SYSTEM_NAVIC;
            return;
    }
}

bool TestBit(const std::uint64_t bits[4], unsigned id) {
    return ((bits[id >> 6] >> (id & 63)) & 1U) != 0;
}
void SetBit(std::uint64_t bits[4], unsigned id) {
    bits[id >> 6] |= std::uint64_t{1} << (id & 63);
}
// The identifiers of one system as a bit set, built once from the numbering table.
struct SystemMasks {
    std::uint64_t bits[GPS_SYSTEM_NAVIC + 1][4];
    SystemMasks() : bits{} {
        int rows = 0;
        const GPS_SystemRange* r = GPS_SystemRanges(rows);
        for (int i = 0; i < rows; ++i) {
            for (unsigned id = r[i].firstId; id <= r[i].lastId; ++id) SetBit(bits[r[i].system], id);
        }
    }
};
const SystemMasks& Masks() {
    static const SystemMasks masks;
    return masks;
}

void ClearSystem(std::uint64_t bits[4], GPS_SYSTEM system) {
    const SystemMasks& masks = Masks();
    for (int w = 0; w < 4; ++w) bits[w] &= ~masks.bits[system][w];
}

// The system of an identifier of the numbering table (GPS_SYSTEM_NONE outside it).
GPS_SYSTEM SystemOfId(unsigned id) {
    if (id <= 32) return id == 0 ? GPS_SYSTEM_NONE : GPS_SYSTEM_GPS;
    if (id <= 64) return GPS_SYSTEM_SBAS;
    GPS_SYSTEM system = GPS_SYSTEM_NONE;
    int number = 0;
    GPS_SatelliteOfId(static_cast<int>(id), system, number);
    return system;
}

}  // namespace

// $GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47,2*0A
//         1 2 3 ..................... 14 15   16   17   18 (NMEA 4.10 system id)
//
// Fields by number: 2 the fix mode, 3 to 14 the satellites used, 15 to 17 the
// dilutions, 18 (when present) the system the satellites belong to. Without
// that field the talker says it (GL, GA, GB, BD, GQ, GI), and for GP and GN the
// number of each satellite does. A GSA replaces the used-in-fix list of the
// systems it speaks for - the one system it names, else the systems of the
// satellites it lists (every system when it lists none) - and leaves the lists
// of the others: the GSA sentences of one epoch together make its list.
// Satellite numbers outside the numbering are passed over. Writes `flags`
// (adds GPS_FLAG_SATELLITES, and GPS_FLAG_STATUS with a fix mode), `valid`
// (with a fix mode), the dilutions whose fields are not empty, and the
// satellite table.
int CNmeaParser::ParseGsaAllSystems(const char* sentence, std::size_t length, _GPS_Data& data) {
    FieldWalker walker(sentence, length);
    if (!walker.HasFields()) return 0;
    const std::size_t fields = walker.CommaCount();
    auto nonEmpty = [&](std::size_t k, Field& f) {
        if (k > fields) return false;
        f = walker.At(k);
        return !f.empty();
    };
    Field f;
    const int fixMode = nonEmpty(2, f) ? f.first() : -1;  // -1 when empty
    int listed[12];
    int listedCount = 0;
    for (std::size_t k = 3; k <= 14 && k <= fields; ++k) {
        if (nonEmpty(k, f)) listed[listedCount++] = f.Integer();
    }
    double dop[3] = {data.pdop, data.hdop, data.vdop};
    for (std::size_t k = 15; k <= 17; ++k) {
        if (nonEmpty(k, f)) dop[k - 15] = f.Real();
    }
    if (!Finite(dop[0], dop[1], dop[2])) return 0;  // beyond the double range: refused, nothing changed
    const int systemId = nonEmpty(18, f) ? f.Integer() : 0;

    Numbering numbering = NumberingOfTalker(sentence);
    const bool named = NumberingOfSystemId(systemId, numbering) || numbering != Numbering::kMixed;
    std::uint8_t ids[12];
    int idCount = 0;
    for (int i = 0; i < listedCount; ++i) {
        const std::uint8_t id = IdentifierOf(numbering, listed[i]);
        if (id != 0) ids[idCount++] = id;
    }
    if (named) {
        GPS_SYSTEM systems[3];
        int count = 0;
        RangesOf(numbering, systems, count);
        for (int i = 0; i < count; ++i) ClearSystem(used_, systems[i]);
    } else if (idCount == 0) {
        std::memset(used_, 0, sizeof used_);
    } else {
        unsigned systems = 0;  // one bit per GPS_SYSTEM
        for (int i = 0; i < idCount; ++i) systems |= 1U << SystemOfId(ids[i]);
        for (unsigned sys = GPS_SYSTEM_GPS; sys <= GPS_SYSTEM_NAVIC; ++sys) {
            if ((systems >> sys) & 1U) ClearSystem(used_, static_cast<GPS_SYSTEM>(sys));
        }
    }
    for (int i = 0; i < idCount; ++i) SetBit(used_, ids[i]);

    if (fixMode >= 0) {
        data.flags |= GPS_FLAG_STATUS;
        data.valid = (fixMode == '2' || fixMode == '3') ? 1 : 0;
    }
    data.pdop = dop[0];
    data.hdop = dop[1];
    data.vdop = dop[2];
    // Used satellites above 64 may need a slot of their own: the whole table
    // is built again. Otherwise only the marks change.
    if ((used_[1] >> 1 | used_[2] | used_[3]) != 0) {
        BuildSky(data);
    } else {
        MarkUsed(data);
    }
    return 1;
}

CNmeaParser::GsvReport* CNmeaParser::ReportOf(const char* talker, std::int32_t signal) {
    for (int i = 0; i < reportCount_; ++i) {
        GsvReport& r = reports_[i];
        if (r.talker[0] == talker[0] && r.talker[1] == talker[1] && r.signal == signal) return &r;
    }
    if (reportCount_ == kReports) return nullptr;
    GsvReport& r = reports_[reportCount_++];
    r.talker[0] = talker[0];
    r.talker[1] = talker[1];
    r.signal = signal;
    r.inSky = false;
    r.inView = 0;
    r.count = 0;
    r.nextNumber = 0;
    r.total = 0;
    r.pendingInView = 0;
    r.pendingCount = 0;
    return &r;
}

// $GPGSV,4,1,13,03,03,074,37,06,15,348,38,07,18,022,52,11,13,133,35,1*6E
//         1 2 3  4  5  6   7  ........................ 16 17 18  19 (20: NMEA 4.10 signal id)
//
// Messages 1 to N of one talker and signal make one report; a message out of
// turn drops the report in progress and is refused (as is one whose number
// lies outside 1 to N). A satellite whose number is outside the talker's
// numbering, or whose identifier field is empty, is passed over; an empty
// elevation, azimuth or SNR reads 0. The last message delivers the report:
// GPS_FLAG_SATELLITES and the table built from all of the epoch's reports.
int CNmeaParser::ParseGsvAllSystems(const char* sentence, std::size_t length, _GPS_Data& data) {
    FieldWalker walker(sentence, length);
    if (!walker.HasFields()) return 0;
    const std::size_t fields = walker.CommaCount();
    // Three fields, then groups of four; one field more is the signal id.
    const bool signalField = fields > 3 && (fields - 3) % 4 == 1;
    std::int32_t signal = 0;
    if (signalField) signal = nmea::ReadInt(walker.Comma(fields - 1) + 1);
    GsvReport* report = ReportOf(sentence + 1, signal);
    if (report == nullptr) return 0;  // no room for one more talker or signal

    const Numbering numbering = NumberingOfTalker(sentence);
    const std::size_t lastGroupField = signalField ? fields - 1 : fields;
    if (lastGroupField < 2) return 0;  // no message number
    const Field totalField = walker.At(1);
    const Field numberField = walker.At(2);
    const int total = totalField.empty() ? 0 : totalField.Integer();
    const int number = numberField.empty() ? 0 : numberField.Integer();
    if (total < 1 || total > 255 || number < 1 || number > total) return 0;
    if (number == 1) {
        report->total = static_cast<std::uint8_t>(total);
        report->pendingCount = 0;
        report->pendingInView = 0;
    } else if (report->nextNumber != number || report->total != total) {
        report->nextNumber = 0;  // a message is missing: the report is lost
        return 0;
    }
    report->nextNumber = static_cast<std::uint8_t>(number + 1);
    if (lastGroupField >= 3) {
        const Field inViewField = walker.At(3);
        const int inView = inViewField.empty() ? 0 : inViewField.Integer();
        report->pendingInView = static_cast<std::uint8_t>(inView < 0 ? 0 : (inView > 255 ? 255 : inView));
    }
    for (std::size_t k = 4; k <= lastGroupField; k += 4) {  // identifier, elevation, azimuth, SNR
        const Field idField = walker.At(k);
        if (idField.empty() || report->pendingCount == kReportSatellites) continue;
        const std::uint8_t id = IdentifierOf(numbering, idField.Integer());
        if (id == 0) continue;
        SkySatellite& sat = report->pending[report->pendingCount++];
        sat = SkySatellite{id, 0, 0, 0};
        if (k + 1 <= lastGroupField) sat.elevation = static_cast<std::uint8_t>(walker.At(k + 1).Integer());
        if (k + 2 <= lastGroupField) sat.azimuth = static_cast<std::uint16_t>(walker.At(k + 2).Integer());
        if (k + 3 <= lastGroupField) sat.snr = static_cast<std::uint8_t>(walker.At(k + 3).Integer());
    }
    if (number < total) return 1;  // more messages to come

    report->nextNumber = 0;
    report->inSky = true;
    report->inView = report->pendingInView;
    report->count = report->pendingCount;
    std::memcpy(report->satellites, report->pending, report->pendingCount * sizeof(SkySatellite));
    BuildSky(data);
    return 1;
}

// The record's table from the delivered reports and the used-in-fix lists:
// identifiers 1 to 64 in their own slots, then the others in ascending order in
// the slots left free (a slot is taken when its own identifier is reported or
// used); what finds no free slot is dropped. A satellite in two reports (two
// signals) keeps the values of the report that was delivered first. inView is
// the sum over the talkers of their largest in-view number, count the number of
// satellite entries of the reports (both at most 255).
void CNmeaParser::BuildSky(_GPS_Data& data) const {
    _GPS_Satellite& table = data.satellites;
    std::memset(table.prn, GPS_NO_PRN, sizeof table.prn);
    std::memset(table.elevation, 0, sizeof table.elevation);
    std::memset(table.snr, 0, sizeof table.snr);
    std::memset(table.azimuth, 0, sizeof table.azimuth);

    std::uint64_t seen[4] = {0, 0, 0, 0};  // identifiers placed or waiting for a slot
    SkySatellite later[256];               // identifiers above 64, by identifier
    int inView = 0;
    int count = 0;
    for (int r = 0; r < reportCount_; ++r) {
        const GsvReport& report = reports_[r];
        if (!report.inSky) continue;
        count += report.count;
        // The largest in-view number among this talker's reports, counted once.
        bool firstOfTalker = true;
        int largest = report.inView;
        for (int o = 0; o < reportCount_; ++o) {
            const GsvReport& other = reports_[o];
            if (o == r || !other.inSky || other.talker[0] != report.talker[0] ||
                other.talker[1] != report.talker[1])
                continue;
            if (o < r) firstOfTalker = false;
            if (other.inView > largest) largest = other.inView;
        }
        if (firstOfTalker) inView += largest;
        for (int i = 0; i < report.count; ++i) {
            const SkySatellite& sat = report.satellites[i];
            if (TestBit(seen, sat.id)) continue;
            SetBit(seen, sat.id);
            if (sat.id <= GPS_MAX_SATELLITES) {
                const int slot = sat.id - 1;
                table.prn[slot] = sat.id;
                table.elevation[slot] = sat.elevation;
                table.snr[slot] = sat.snr;
                table.azimuth[slot] = sat.azimuth;
            } else {
                later[sat.id] = sat;
            }
        }
    }
    // Identifiers above 64 (bit 65 onwards): reported ones, and used ones that
    // no report has shown, which get their slot with zero values.
    std::uint64_t high[4] = {0, (seen[1] | used_[1]) & ~std::uint64_t{1}, seen[2] | used_[2],
                             seen[3] | used_[3]};
    int freeSlot = 0;
    for (unsigned w = 1; w < 4; ++w) {
        while (high[w] != 0) {
            const unsigned id = w * 64 + LowestSetBit(high[w]);
            high[w] &= high[w] - 1;
            if (id == GPS_NO_PRN) continue;
            while (freeSlot < GPS_MAX_SATELLITES &&
                   (table.prn[freeSlot] != GPS_NO_PRN || TestBit(used_, static_cast<unsigned>(freeSlot + 1))))
                ++freeSlot;
            if (freeSlot == GPS_MAX_SATELLITES) break;  // the table is full: the rest is dropped
            table.prn[freeSlot] = static_cast<std::uint8_t>(id);
            if (TestBit(seen, id)) {
                table.elevation[freeSlot] = later[id].elevation;
                table.snr[freeSlot] = later[id].snr;
                table.azimuth[freeSlot] = later[id].azimuth;
            }
            ++freeSlot;
        }
    }
    MarkUsed(data);
    table.inView = static_cast<std::uint8_t>(inView > 255 ? 255 : inView);
    table.count = static_cast<std::uint8_t>(count > 255 ? 255 : count);
}

// The used-in-fix marks from the used lists: an empty slot carries the mark of
// its own identifier (1 to 64), a filled one that of the identifier it holds.
void CNmeaParser::MarkUsed(_GPS_Data& data) const {
    _GPS_Satellite& table = data.satellites;
    const std::uint64_t own = used_[0] >> 1 | used_[1] << 63;  // bit i: identifier i + 1
    for (int slot = 0; slot < GPS_MAX_SATELLITES; ++slot) {
        const unsigned id = table.prn[slot];
        table.usedInFix[slot] = static_cast<std::uint8_t>(
            id > GPS_MAX_SATELLITES && id != GPS_NO_PRN ? TestBit(used_, id) : (own >> slot) & 1U);
    }
    data.flags |= GPS_FLAG_SATELLITES;
}

void CNmeaParser::ClearGsvAccumulator() {
    std::lock_guard<std::mutex> guard(g_gsvLock);
    std::memset(&g_gsvAccumulator, 0, sizeof g_gsvAccumulator);
}

_GPS_Satellite CNmeaParser::GsvAccumulator() {
    std::lock_guard<std::mutex> guard(g_gsvLock);
    return g_gsvAccumulator;
}

// ---- VTG ------------------------------------------------------------------------------
//
// $GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A*hh
//         1     2 3     4 5     6 7     8 (9, the mode, not read)
// 1 course over ground (degrees true), 7 speed over ground in km/h; the
// magnetic course, the knots and the unit letters are not read. Closing field:
// 7. Writes `flags` (replaced by speed and course), `course` (0.0 when field 1
// is empty) and `speed`.
int CNmeaParser::ParseVTG(const char* sentence, _GPS_Data& data) {
    const std::size_t length = Checked(sentence);  // IsGPSentence and VerifyCheckSum
    if (length == 0) return 0;
    double course = 0.0;
    double speed = 0.0;
    const bool closed = WalkToClosingField(sentence, length, 7, [&](const Field& f) {
        if (f.number == 1) course = f.Real();
        if (f.number == 7) speed = f.Real();
    });
    if (!closed || !Finite(course, speed)) return 0;

    data.flags = GPS_FLAG_SPEED | GPS_FLAG_COURSE;
    data.course = course;
    data.speed = speed;
    return 1;
}

// ---- ZDA ------------------------------------------------------------------------------
//
// $GPZDA,hhmmss.ss,dd,mm,yyyy,zh,zm*hh
//         1         2  3  4    (5 and 6, the local zone, not read)
// $GPZDA,201530.00,04,07,2002,00,00*60
//
// The year is stored as RMC stores it for the years 2001 to 2099 (2002 -> 2);
// years up to 2000 are stored whole. Closing field: 4, the year. Writes
// `flags` (replaced by time and date), `time` and `date` (zero where a field
// was empty).
int CNmeaParser::ParseZDA(const char* sentence, _GPS_Data& data) {
    const std::size_t length = Checked(sentence);  // IsGPSentence and VerifyCheckSum
    if (length == 0) return 0;
    _GPS_Time time{};
    _GPS_Date date{};
    const bool closed = WalkToClosingField(sentence, length, 4, [&](const Field& f) {
        switch (f.number) {
            case 1:
                time = ReadTime(f);
                break;
            case 2:
                date.day = static_cast<std::uint8_t>(f.Digits(0, 2));
                break;
            case 3:
                date.month = static_cast<std::uint8_t>(f.Digits(0, 2));
                break;
            case 4: {
                const auto year = static_cast<std::uint16_t>(f.Digits(0, 4));
                date.year = year > 2000 ? static_cast<std::uint16_t>(year - 2000) : year;
                break;
            }
            default:
                break;
        }
    });
    if (!closed) return 0;

    data.flags = GPS_FLAG_TIME | GPS_FLAG_DATE;
    data.time = time;
    data.date = date;
    return 1;
}
