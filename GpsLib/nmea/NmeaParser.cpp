#include "nmea/NmeaParser.h"

#include <string.h>  // strnlen
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "nmea/NmeaNumber.h"

#ifndef TESK_GPS_NMEA_SSE2
// The comma and checksum pass in blocks of sixteen bytes on x86-64 (SSE2);
// defined as 0 on the command line, the word form is built there too.
#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64)
#define TESK_GPS_NMEA_SSE2 1
#else
#define TESK_GPS_NMEA_SSE2 0
#endif
#endif
#if TESK_GPS_NMEA_SSE2
#include <emmintrin.h>
#endif

namespace {

// NMEA-0183 limits a sentence to 82 characters, '$' and CR LF included;
// current receivers send longer ones (`longSentences`).
constexpr int kMinSentenceLength = 8;
constexpr int kMaxSentenceLength = 82;
constexpr std::size_t kMaxSentenceChars = 82;
constexpr std::size_t kLongSentenceChars = GPS_NMEA_LONG_SENTENCE;

constexpr double kMinutesToDegrees = 0.016666666666666666;  // nearest double to 1/60
constexpr double kKnotsToKmh = 1.852;

// ---- fields ---------------------------------------------------------------------
//
// Field k of a sentence is the text after its k-th comma, up to the next comma
// or the terminator; the last field therefore carries the "*hh" and whatever
// follows. Fields are read in place, from the comma positions that the
// checksum test found in its one pass over a text it has bounded to 82
// characters (128 with `longSentences`).
//
// Every field ends at a comma or at the terminator, and its numbers end
// there at the latest; in the last field they end at the '*' too. None of
// these characters continues a number, so no number reading ever goes past
// its field, and the fast paths below may take that end as the end of what
// the general readings would read.

// Powers of ten up to the largest that the fast decimal path divides by.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// The longest text the fast decimal path takes after the sign: at most 15
// digits, so the mantissa stays below 2^53 and the fraction below 10^22.
constexpr std::ptrdiff_t kFastDecimalChars = 15;

// The fast path of nmea::ReadDouble for the text [first, stop) when the
// character at `stop` continues no number: an optional sign, then at most 15
// digits with at most one point, and nothing else. ReadDouble would read
// exactly these characters and take its exact path: a mantissa below 2^53
// (leading zeros add nothing to it) divided once by 10^(fraction digits).
// This is the same computation, so the same double. False, with nothing
// written, for every other text.
inline bool FastDecimal(const char* first, const char* stop, double& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(first);
    const auto* e = reinterpret_cast<const unsigned char*>(stop);
    if (p >= e) return false;
    const bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    if (e - p > kFastDecimalChars || e == p) return false;
    std::uint64_t mantissa = 0;
    const unsigned char* point = nullptr;
    for (const unsigned char* q = p; q < e; ++q) {
        const unsigned digit = *q - static_cast<unsigned>('0');
        if (digit < 10) {
            mantissa = mantissa * 10 + digit;
        } else if (*q == '.' && point == nullptr) {
            point = q;
        } else {
            return false;
        }
    }
    if (point != nullptr && e - p == 1) return false;  // "." alone: no digit
    value = static_cast<double>(mantissa);
    if (point != nullptr && point + 1 < e) value /= kPow10[e - point - 1];
    if (negative) value = -value;
    return true;
}

struct Field {
    const char* begin = nullptr;  // first character
    const char* end = nullptr;    // the comma after the field, or the terminator
    const char* stop = nullptr;   // where its numbers end at the latest: `end`, or the '*' in the last field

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

    // The decimal at position `from` of the field, as nmea::ReadDouble reads
    // it (0.0 for text that is no decimal, infinity for a decimal beyond the
    // double range); 0.0 when the field is shorter. Plain decimals take the
    // fast path (FastDecimal).
    double Real(std::size_t from = 0) const {
        if (from >= size()) return 0.0;
        double value = 0.0;
        return FastDecimal(begin + from, stop, value) ? value : nmea::ReadDouble(begin + from);
    }

    // The integer at the start of the field, as nmea::ReadInt reads it.
    // Fast path by the length of the number's text: one to three digits
    // (satellite numbers, elevations, azimuths, SNRs, counts) are exactly
    // what ReadInt would read, since `stop` ends it. Any other text (signs,
    // blanks, longer numbers) goes to ReadInt.
    int Integer() const {
        const auto* p = reinterpret_cast<const unsigned char*>(begin);
        switch (stop - begin) {
            case 1: {
                const unsigned a = p[0] - static_cast<unsigned>('0');
                if (a < 10) return static_cast<int>(a);
                break;
            }
            case 2: {
                const unsigned a = p[0] - static_cast<unsigned>('0');
                const unsigned b = p[1] - static_cast<unsigned>('0');
                if ((a | b) < 10) return static_cast<int>(a * 10 + b);
                break;
            }
            case 3: {
                const unsigned a = p[0] - static_cast<unsigned>('0');
                const unsigned b = p[1] - static_cast<unsigned>('0');
                const unsigned c = p[2] - static_cast<unsigned>('0');
                if ((a | b | c) < 10) return static_cast<int>(a * 100 + b * 10 + c);
                break;
            }
            default:
                break;
        }
        return nmea::ReadInt(begin);
    }
};

// True when every value is finite. A number field beyond the double range
// reads as infinity; a sentence with one (or whose arithmetic leaves the
// range, as knots to km/h may) is refused, so no record ever holds one.
template <class... Values>
bool Finite(Values... values) {
    return (std::isfinite(values) && ...);
}

// ---- the one pass over a sentence ------------------------------------------------
//
// The checksum test measures the text, then computes the exclusive or up to
// the first '*' and finds every comma in one pass over blocks of the text
// (ScanBlocks on x86-64, ScanWords elsewhere). The length comes from strnlen
// before the loop: nothing after the terminator may be read (a sentence may
// end at the end of its buffer), so no block may be loaded before the
// terminator is known.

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

// Stores `word` at `p` as eight bytes, byte i of the word (bits 8i to 8i+7)
// at p[i].
inline void StoreWord(std::uint8_t* p, std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    std::memcpy(p, &word, sizeof word);
}

// For each eight-bit mask: the indexes of its set bits, in ascending order,
// one per byte from byte 0 (the bytes beyond them zero), and how many there
// are. The comma search stores a word's comma positions with one table
// look-up instead of a loop whose length varies from word to word.
struct CommaTable {
    std::uint64_t indexes[256];
    std::uint8_t count[256];
    constexpr CommaTable() : indexes(), count() {
        for (unsigned mask = 0; mask < 256; ++mask) {
            unsigned n = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if ((mask >> bit) & 1U) indexes[mask] |= std::uint64_t{bit} << (8 * n++);
            }
            count[mask] = static_cast<std::uint8_t>(n);
        }
    }
};
constexpr CommaTable kCommaTable;

// For each eight-bit number: its bits spread one to a byte, bit i in byte i
// (bits 8i to 8i+7) as 0 or 1.
struct SpreadTable {
    std::uint64_t bytes[256];
    constexpr SpreadTable() : bytes() {
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned bit = 0; bit < 8; ++bit) bytes[b] |= std::uint64_t{(b >> bit) & 1U} << (8 * bit);
        }
    }
};
constexpr SpreadTable kSpreadTable;

// The one pass over the characters text[1] to text[n - 1] (n, the length of
// the text, is known, and nothing at or after text[n] is read): with kCommas,
// the positions of all commas (those after the '*' too) into `commas` and
// their number into `count`; the position of the first '*' into `star` (0:
// none); the exclusive or of the characters before that '*' (of all of them
// without one) into `sum`, in eight byte lanes whose exclusive or is the checksum. Two forms give the same
// results: words of eight bytes in plain C++ (byte i of a word in bits 8i to 8i+7, whatever the machine's
// byte order), and blocks of sixteen bytes with the SSE2 instructions that every x86-64 processor has.

// The commas of an eight-bit mask (bit i: a comma at base + i). All eight
// positions of the table row are written (base + index is at most 135: no
// carry between bytes); only the first `count` of them are commas, the others
// are overwritten by the next ones or lie past the last comma. `commas` has
// room for the eight after the last.
inline void StoreCommas(unsigned mask, std::size_t base, std::uint8_t* commas, std::size_t& count) {
    StoreWord(commas + count, kCommaTable.indexes[mask] + base * 0x0101010101010101ULL);
    count += kCommaTable.count[mask];
}

#if !TESK_GPS_NMEA_SSE2
// Eight bytes from `p` as a word, byte i in bits 8i to 8i+7.
inline std::uint64_t LoadWord(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The first `n` (below 8) bytes from `p` as a word, the rest of the word zero.
inline std::uint64_t LoadBytes(const char* p, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return word;
}

// High bit of each byte of `word` that equals `c` (exact: no carry between bytes).
inline std::uint64_t BytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (0x0101010101010101ULL * c);
    return ~(((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x) & 0x8080808080808080ULL;
}

// The high bits of the eight bytes of `bytes` (a BytesEqual result) as an
// eight-bit number, byte i in bit i. The multiplication moves bit 8i + 7 to
// bit 56 + i; no two of the partial products meet, so nothing carries.
inline unsigned ByteMask(std::uint64_t bytes) {
    return static_cast<unsigned>(((bytes >> 7) * 0x0102040810204080ULL) >> 56);
}

template <bool kCommas>
void ScanWords(const char* text, std::size_t n, std::uint8_t* commas, std::size_t& count, std::size_t& star,
               std::uint64_t& sum) {
    // The text after its first character ('$') in words of eight bytes; the
    // last word is the one that ends at the terminator, its bytes seen
    // already shifted out, so it holds zeros past the end (they match
    // nothing). A text shorter than a word is read byte by byte.
    const auto lastWord = [text, n](std::size_t base) {
        const std::size_t rest = n - base;  // 1 to 7 bytes
        return n >= 8 ? LoadWord(text + n - 8) >> (8 * (8 - rest)) : LoadBytes(text + base, rest);
    };
    const auto findCommas = [&](std::uint64_t w, std::size_t base) {
        if constexpr (kCommas) {
            StoreCommas(ByteMask(BytesEqual(w, ',')), base, commas, count);
        } else {
            static_cast<void>(w);
            static_cast<void>(base);
        }
    };
    // Up to the word with the first '*': exclusive or of the bytes before it,
    // and the commas; after it, the commas only.
    std::uint64_t wide = 0;  // exclusive or, byte by byte, of the words before the '*'
    const auto findStar = [&wide, &star](std::uint64_t w, std::size_t base) {
        // Zero bytes of w ^ "********": the lowest set bit of this cheaper
        // test is exact (a borrow only marks bytes above a true match).
        const std::uint64_t x = w ^ 0x2A2A2A2A2A2A2A2AULL;
        const std::uint64_t stars = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
        if (stars == 0) {
            wide ^= w;
            return false;
        }
        const unsigned at = LowestSetBit(stars) / 8;  // bytes before the '*' in this word
        wide ^= w & (at == 0 ? 0 : ~0ULL >> (64 - 8 * at));
        star = base + at;
        return true;
    };
    std::size_t base = 1;
    for (;;) {
        if (base + 8 > n) {
            if (base < n) {
                const std::uint64_t w = lastWord(base);
                findCommas(w, base);
                findStar(w, base);
            }
            break;
        }
        const std::uint64_t w = LoadWord(text + base);
        findCommas(w, base);
        base += 8;
        if (findStar(w, base - 8)) {
            for (; base + 8 <= n; base += 8) findCommas(LoadWord(text + base), base);
            if (base < n) findCommas(lastWord(base), base);
            break;
        }
    }
    sum = wide;
}
#endif

#if TESK_GPS_NMEA_SSE2
// The mask of lanes k to 15 of a block (0 <= k <= 16): the sixteen bytes at
// kFromLane + 16 - k.
alignas(16) constexpr std::uint8_t kFromLane[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline __m128i LanesFrom(std::size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFromLane + 16 - k));
}

template <bool kCommas>
void ScanBlocks(const char* text, std::size_t n, std::uint8_t* commas, std::size_t& count, std::size_t& star,
                std::uint64_t& sum) {
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i asterisk = _mm_set1_epi8('*');
    __m128i wide = _mm_setzero_si128();  // exclusive or, lane by lane, of the characters before the '*'
    // Block `v` holds text[base] in lane `first` and the characters after it
    // up to the end of the block or of the text; lanes past the text hold
    // zeros (they match nothing), lanes before `first` were seen already.
    const auto take = [&](__m128i v, std::size_t base, unsigned first) {
        if constexpr (kCommas) {
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))) >> first;
            StoreCommas(mask & 0xFFU, base, commas, count);
            StoreCommas(mask >> 8, base + 8, commas, count);
        }
        if (star != 0) return;
        const unsigned stars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, asterisk))) >> first;
        if (stars == 0) {
            wide = _mm_xor_si128(wide, first == 0 ? v : _mm_and_si128(v, LanesFrom(first)));
            return;
        }
        const unsigned at = LowestSetBit(stars);  // characters before the '*' in this block
        wide =
            _mm_xor_si128(wide, _mm_andnot_si128(LanesFrom(first + at), _mm_and_si128(v, LanesFrom(first))));
        star = base + at;
    };
    std::size_t base = 1;
    for (; base + 16 <= n; base += 16)
        take(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base)), base, 0);
    if (base < n) {
        const std::size_t rest = n - base;  // 1 to 15 characters
        if (n >= 16) {
            // The sixteen bytes that end at the terminator.
            take(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16)), base,
                 static_cast<unsigned>(16 - rest));
        } else {
            alignas(16) char block[16] = {};
            std::memcpy(block, text + base, rest);
            take(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), base, 0);
        }
    }
    sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(wide, _mm_unpackhi_epi64(wide, wide))));
}
#endif

// The checksum test on `text` and, with kCommas, the positions of all its
// commas (those after the '*' too) into `commas` and their number into
// `commaCount`. Returns the length of the text when the two characters after
// its first '*' are the checksum of everything between its first character
// and that '*', else 0 (the commas are then not to be used). The text must fit
// `maxChars` (82, or 128 with `longSentences`) plus terminator; no more than
// maxChars + 1 bytes of it are ever looked at, so a long run of garbage is
// refused without being followed. With nothing between the first character and
// the '*' ("$*hh", or a '*' in first place) there is no checksum to compare.
// Upper-case digits always match; lower-case ones only with `lowerCase`.
// With `noChecksum`, a whole line without any '*' (its LF at the end, no
// second '$') is taken.
template <bool kCommas>
std::size_t ScanText(const char* text, std::size_t maxChars, bool lowerCase, bool noChecksum,
                     std::uint8_t* commas, std::size_t& commaCount, std::size_t& starAt) {
    commaCount = 0;
    starAt = 0;
    if (text == nullptr) return 0;
    // The length before any word is loaded: nothing after the terminator may
    // be read (a sentence may end at the end of its buffer), and the C
    // library's strnlen is the safe way to measure in blocks.
    const std::size_t n = strnlen(text, maxChars + 1);
    if (n > maxChars) return 0;
    if (n == 0 || text[0] == '*') return 0;  // the first '*' must come after the first character

    std::size_t count = 0;
    std::size_t star = 0;
    std::uint64_t wide = 0;  // the exclusive or in eight byte lanes
#if TESK_GPS_NMEA_SSE2
    ScanBlocks<kCommas>(text, n, commas, count, star, wide);
#else
    ScanWords<kCommas>(text, n, commas, count, star, wide);
#endif
    commaCount = count;
    starAt = star;
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    const unsigned sum = static_cast<unsigned>(wide & 0xFF);

    if (star == 0 && noChecksum && n > 1 && text[n - 1] == '\n' &&
        std::memchr(text + 1, '$', n - 1) == nullptr)
        return n;
    if (star < 2) return 0;  // no '*', or nothing before it to check
    const char* at = text + star;
    static const char kHex[] = "0123456789ABCDEF";
    // at[1] is the terminator at worst; at[2] is read only when at[1] matched a digit.
    if (at[1] == kHex[sum >> 4] && at[2] == kHex[sum & 0x0F]) return n;
    if (!lowerCase) return 0;
    static const char kLowerHex[] = "0123456789abcdef";
    const bool high = at[1] == kHex[sum >> 4] || at[1] == kLowerHex[sum >> 4];
    return high && (at[2] == kHex[sum & 0x0F] || at[2] == kLowerHex[sum & 0x0F]) ? n : 0;
}

// The checksum test alone.
std::size_t CheckedLength(const char* sentence, std::size_t maxChars, bool lowerCase,
                          bool noChecksum = false) {
    std::size_t commaCount = 0;
    std::size_t star = 0;
    return ScanText<false>(sentence, maxChars, lowerCase, noChecksum, nullptr, commaCount, star);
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
    // Latitude, N/S, longitude and E/W, in this order; empty ones are passed over.
    void ReadPosition(const Field& lat, const Field& northSouth, const Field& lon, const Field& eastWest) {
        if (!lat.empty()) ReadLatitude(lat);
        if (!northSouth.empty()) ReadNorthSouth(northSouth);
        if (!lon.empty()) ReadLongitude(lon);
        if (!eastWest.empty()) ReadEastWest(eastWest);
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

// A sentence that passed the talker and checksum tests, with its fields.
struct CNmeaParser::Text {
    const char* text;
    std::size_t length;      // characters before the terminator
    std::size_t commaCount;  // commas of the whole text, so fields 1 to commaCount exist
    std::size_t lastStop;    // where the numbers of the last field end: its '*', else the terminator
    std::uint8_t commas[kLongSentenceChars + 8];  // their positions, in order; 8 more for the last word's row

    bool HasFields() const { return commaCount > 0; }
    // Field `number` (1 for the text after the first comma); the caller makes
    // sure that 1 <= number <= commaCount.
    Field At(std::size_t number) const {
        Field f;
        f.begin = text + commas[number - 1] + 1;
        f.end = text + commas[number];  // the terminator after the last comma: see Checked
        f.stop = text + (number == commaCount ? lastStop : commas[number]);
        return f;
    }
    // True when field `number` exists and is not empty; it is then in `f`.
    bool Taken(std::size_t number, Field& f) const {
        if (number > commaCount) return false;
        f = At(number);
        return !f.empty();
    }
    // True when the closing field `number` of a decoder exists and is not
    // empty: the decoder takes the sentence and reads the fields up to it.
    bool Closes(std::size_t number) const {
        Field f;
        return Taken(number, f);
    }
};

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

bool CNmeaParser::Checked(const char* sentence, Text& text) const {
    text.text = sentence;
    text.commaCount = 0;
    if (sentence == nullptr || !TalkerAccepted(sentence, options_.allTalkers != 0)) return false;
    std::size_t star = 0;
    text.length = ScanText<true>(
        sentence, options_.longSentences != 0 ? kLongSentenceChars : kMaxSentenceChars,
        options_.lowerCaseChecksum != 0, options_.noChecksum != 0, text.commas, text.commaCount, star);
    // The '*' ends the numbers of the last field when it lies in that field.
    const bool starInLast = text.commaCount > 0 && star > text.commas[text.commaCount - 1];
    text.lastStop = starInLast ? star : text.length;
    // The terminator ends the last field as the next comma ends the others.
    text.commas[text.commaCount] = static_cast<std::uint8_t>(text.length);
    return text.length != 0;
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
    Text text;
    if (!Checked(sentence, text) || !text.Closes(9)) return 0;
    // Fields 1 to 9 exist; the empty ones are passed over.
    PositionFix fix;
    Field f = text.At(1);
    if (!f.empty()) {
        fix.time = ReadTime(f);
        fix.flags |= GPS_FLAG_TIME;
    }
    fix.ReadPosition(text.At(2), text.At(3), text.At(4), text.At(5));
    if (!(f = text.At(6)).empty()) {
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
    }
    if (!(f = text.At(7)).empty()) {
        fix.satsUsed = f.Integer();
        fix.flags |= GPS_FLAG_SATS_USED;
    }
    // 8: HDOP, taken from GSA instead.
    fix.altitude = text.At(9).Real();  // metres; the unit field is not read
    fix.flags |= GPS_FLAG_ALTITUDE;
    if (!fix.InRange()) return 0;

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
    Text text;
    if (!Checked(sentence, text) || !text.Closes(6)) return 0;
    // Fields 1 to 6 exist; the empty ones are passed over.
    PositionFix fix;
    fix.ReadPosition(text.At(1), text.At(2), text.At(3), text.At(4));
    Field f = text.At(5);
    if (!f.empty()) {
        fix.time = ReadTime(f);
        fix.flags |= GPS_FLAG_TIME;
    }
    fix.candidate = text.At(6).first() == 'A' ? 1 : 0;
    fix.flags |= GPS_FLAG_STATUS;
    if (!fix.InRange()) return 0;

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
    Text text;
    if (!Checked(sentence, text) || !text.Closes(9)) return 0;
    // Fields 1 to 9 exist; the empty ones are passed over.
    PositionFix fix;
    Field f = text.At(1);
    if (!f.empty()) {
        fix.time = ReadTime(f);
        fix.flags |= GPS_FLAG_TIME;
    }
    if (!(f = text.At(2)).empty()) {
        fix.candidate = f.first() == 'A' ? 1 : 0;
        fix.flags |= GPS_FLAG_STATUS;
    }
    fix.ReadPosition(text.At(3), text.At(4), text.At(5), text.At(6));
    if (!(f = text.At(7)).empty()) {
        fix.speed = f.Real() * kKnotsToKmh;
        fix.flags |= GPS_FLAG_SPEED;
    }
    if (!(f = text.At(8)).empty()) {
        fix.course = f.Real();
        fix.flags |= GPS_FLAG_COURSE;
    }
    f = text.At(9);  // ddmmyy, two-digit year
    fix.date.day = static_cast<std::uint8_t>(f.Digits(0, 2));
    fix.date.month = static_cast<std::uint8_t>(f.Digits(2, 2));
    fix.date.year = static_cast<std::uint16_t>(f.Digits(4, 2));
    fix.flags |= GPS_FLAG_DATE;
    if (!fix.InRange()) return 0;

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
    Text text;
    if (!Checked(sentence, text)) return 0;
    if (options_.allSystems != 0) return ParseGsaAllSystems(text, data);
    // The members a GSA may change, starting from the record's values; they
    // reach the record only when the sentence is taken. The used-in-fix marks
    // start empty: each GSA replaces them.
    struct {
        std::uint32_t flags;
        std::uint8_t valid;
        double pdop, hdop, vdop;
        std::uint8_t usedInFix[GPS_MAX_SATELLITES];
    } local{data.flags, data.valid, data.pdop, data.hdop, data.vdop, {}};

    if (!text.HasFields()) return 0;
    const std::size_t count = text.commaCount;
    Field f;
    if (text.Taken(2, f)) {
        local.flags |= GPS_FLAG_STATUS;
        local.valid = (f.first() == '2' || f.first() == '3') ? 1 : 0;
        // The fields after the fix mode are the 3rd to the last of the
        // sentence. The last three are VDOP, HDOP and PDOP (read from the end);
        // the ones before those are the satellite identifiers.
        const std::size_t after = count - 2;  // fields following the fix mode
        const std::size_t found = after < 3 ? after : 3;
        double* dilutions[3] = {&local.vdop, &local.hdop, &local.pdop};
        for (std::size_t i = 0; i < found; ++i) *dilutions[i] = text.At(count - i).Real();
        if (found == 3) {
            for (std::size_t k = 3; k + 3 <= count; ++k) {
                const int id = text.At(k).Integer();  // 0 for an empty field
                if (id >= 1 && id <= GPS_MAX_SATELLITES) local.usedInFix[id - 1] = 1;
            }
        }
    } else {
        // No fix mode: the fields by number, 1 (selection mode) not read.
        for (std::size_t k = 3; k <= count && k <= 17; ++k) {
            if ((f = text.At(k)).empty()) continue;
            if (k <= 14) {
                const int id = f.Integer();
                if (id < 1 || id > GPS_MAX_SATELLITES) return 0;
                local.usedInFix[id - 1] = 1;
            } else if (k == 15) {
                local.pdop = f.Real();
            } else if (k == 16) {
                local.hdop = f.Real();
            } else {
                local.vdop = f.Real();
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
    Text text;
    if (!Checked(sentence, text)) return 0;
    if (options_.allSystems != 0) return ParseGsvAllSystems(text, data);
    std::lock_guard<std::mutex> guard(g_gsvLock);
    _GPS_Satellite& acc = g_gsvAccumulator;

    // The fields in order, empty ones passed over, none after 19.
    const std::size_t count = text.commaCount < 19 ? text.commaCount : 19;
    int total = 0;
    int number = 0;
    Field f;
    if (text.Taken(1, f)) total = f.Integer();
    if (text.Taken(2, f)) {
        number = f.Integer();
        if (number < 1 || number > total) return 0;
        if (total == 1) ResetAccumulator();
    }
    if (text.Taken(3, f)) {
        acc.inView = static_cast<std::uint8_t>(f.Integer());
        if (acc.inView > GPS_MAX_SATELLITES) {
            ResetAccumulator();
            return 0;
        }
    }
    // Groups of four: identifier, elevation, azimuth, SNR. The values go to
    // the slot of the last identifier of this sentence (a group without one
    // fills the slot of the group before).
    int slot = -1;
    for (std::size_t k = 4; k <= count; k += 4) {
        if (!(f = text.At(k)).empty()) {
            const int id = f.Integer();
            if (id < 1 || id > GPS_MAX_SATELLITES) {
                ResetAccumulator();
                return 0;
            }
            slot = id - 1;
            acc.prn[slot] = static_cast<std::uint8_t>(id);
            ++acc.count;
        }
        Field values[3];  // elevation, azimuth, SNR; empty when missing
        for (std::size_t v = 0; v < 3 && k + 1 + v <= count; ++v) values[v] = text.At(k + 1 + v);
        if (slot < 0 && !(values[0].empty() && values[1].empty() && values[2].empty())) {
            ResetAccumulator();  // satellite values without an identifier
            return 0;
        }
        if (!values[0].empty()) acc.elevation[slot] = static_cast<std::uint8_t>(values[0].Integer());
        if (!values[1].empty()) acc.azimuth[slot] = static_cast<std::uint16_t>(values[1].Integer());
        if (!values[2].empty()) acc.snr[slot] = static_cast<std::uint8_t>(values[2].Integer());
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
int CNmeaParser::ParseGsaAllSystems(const Text& text, _GPS_Data& data) {
    if (!text.HasFields()) return 0;
    const char* sentence = text.text;
    Field f;
    const int fixMode = text.Taken(2, f) ? f.first() : -1;  // -1 when empty
    int listed[12];
    int listedCount = 0;
    for (std::size_t k = 3; k <= 14; ++k) {
        if (text.Taken(k, f)) listed[listedCount++] = f.Integer();
    }
    double dop[3] = {data.pdop, data.hdop, data.vdop};
    for (std::size_t k = 15; k <= 17; ++k) {
        if (text.Taken(k, f)) dop[k - 15] = f.Real();
    }
    if (!Finite(dop[0], dop[1], dop[2])) return 0;  // beyond the double range: refused, nothing changed
    const int systemId = text.Taken(18, f) ? f.Integer() : 0;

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
int CNmeaParser::ParseGsvAllSystems(const Text& text, _GPS_Data& data) {
    if (!text.HasFields()) return 0;
    const char* sentence = text.text;
    const std::size_t fields = text.commaCount;
    // Three fields, then groups of four; one field more is the signal id.
    const bool signalField = fields > 3 && (fields - 3) % 4 == 1;
    std::int32_t signal = 0;
    if (signalField) signal = text.At(fields).Integer();
    GsvReport* report = ReportOf(sentence + 1, signal);
    if (report == nullptr) return 0;  // no room for one more talker or signal

    const Numbering numbering = NumberingOfTalker(sentence);
    const std::size_t lastGroupField = signalField ? fields - 1 : fields;
    if (lastGroupField < 2) return 0;  // no message number
    const Field totalField = text.At(1);
    const Field numberField = text.At(2);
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
        const Field inViewField = text.At(3);
        const int inView = inViewField.empty() ? 0 : inViewField.Integer();
        report->pendingInView = static_cast<std::uint8_t>(inView < 0 ? 0 : (inView > 255 ? 255 : inView));
    }
    for (std::size_t k = 4; k <= lastGroupField; k += 4) {  // identifier, elevation, azimuth, SNR
        const Field idField = text.At(k);
        if (idField.empty() || report->pendingCount == kReportSatellites) continue;
        const std::uint8_t id = IdentifierOf(numbering, idField.Integer());
        if (id == 0) continue;
        SkySatellite sat{id, 0, 0, 0};
        if (k + 1 <= lastGroupField) sat.elevation = static_cast<std::uint8_t>(text.At(k + 1).Integer());
        if (k + 2 <= lastGroupField) sat.azimuth = static_cast<std::uint16_t>(text.At(k + 2).Integer());
        if (k + 3 <= lastGroupField) sat.snr = static_cast<std::uint8_t>(text.At(k + 3).Integer());
        report->pending[report->pendingCount++] = sat;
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
    }
    // The satellites from the last report's last one to the first report's
    // first, each written over what came later: the first appearance of an
    // identifier is the one that stays, without a test per satellite.
    std::uint64_t seen[4] = {0, 0, 0, 0};  // identifiers placed or waiting for a slot
    SkySatellite later[256];               // identifiers above 64, by identifier
    for (int r = reportCount_ - 1; r >= 0; --r) {
        const GsvReport& report = reports_[r];
        if (!report.inSky) continue;
        for (int i = report.count - 1; i >= 0; --i) {
            const SkySatellite& sat = report.satellites[i];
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
// The marks of the own identifiers are spread one bit to a byte and taken
// where a slot holds no identifier from 65 to 254 (a loop the compiler turns
// into vector operations); only when a used identifier lies above 64 are the
// other slots looked up one by one.
void CNmeaParser::MarkUsed(_GPS_Data& data) const {
    _GPS_Satellite& table = data.satellites;
    const std::uint64_t own = used_[0] >> 1 | used_[1] << 63;  // bit i: identifier i + 1
    std::uint8_t ownMarks[GPS_MAX_SATELLITES];
    for (std::size_t w = 0; w < std::size_t{GPS_MAX_SATELLITES} / 8; ++w)
        StoreWord(ownMarks + 8 * w, kSpreadTable.bytes[(own >> (8 * w)) & 0xFFU]);
    for (int slot = 0; slot < GPS_MAX_SATELLITES; ++slot) {
        const bool high = static_cast<std::uint8_t>(table.prn[slot] - 65U) < GPS_NO_PRN - 65U;  // 65 to 254
        table.usedInFix[slot] = high ? 0 : ownMarks[slot];
    }
    if ((used_[1] >> 1 | used_[2] | used_[3]) != 0) {
        for (int slot = 0; slot < GPS_MAX_SATELLITES; ++slot) {
            const unsigned id = table.prn[slot];
            if (id > GPS_MAX_SATELLITES && id != GPS_NO_PRN)
                table.usedInFix[slot] = static_cast<std::uint8_t>(TestBit(used_, id));
        }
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
    Text text;
    if (!Checked(sentence, text) || !text.Closes(7)) return 0;
    const double course = text.At(1).Real();  // 0.0 when empty
    const double speed = text.At(7).Real();
    if (!Finite(course, speed)) return 0;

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
    Text text;
    if (!Checked(sentence, text) || !text.Closes(4)) return 0;
    // Fields 1 to 4 exist; an empty one leaves its members zero.
    _GPS_Time time{};
    _GPS_Date date{};
    Field f = text.At(1);
    if (!f.empty()) time = ReadTime(f);
    if (!(f = text.At(2)).empty()) date.day = static_cast<std::uint8_t>(f.Digits(0, 2));
    if (!(f = text.At(3)).empty()) date.month = static_cast<std::uint8_t>(f.Digits(0, 2));
    const auto year = static_cast<std::uint16_t>(text.At(4).Digits(0, 4));
    date.year = year > 2000 ? static_cast<std::uint16_t>(year - 2000) : year;

    data.flags = GPS_FLAG_TIME | GPS_FLAG_DATE;
    data.time = time;
    data.date = date;
    return 1;
}
