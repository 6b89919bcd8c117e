// The decoder's field walker: the fields of a sentence read in place from the
// comma positions of the one pass (NmeaScan.h), and the sentence that passed
// the talker and checksum tests with its fields (CNmeaParser::Text), which
// every decoder takes. Part of the decoder's own sources (GpsLib/nmea/*.cpp):
// a header of detail/ is neither installed nor forwarded to the other folders
// of the library.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "nmea/NmeaNumber.h"
#include "nmea/NmeaParser.h"
#include "records/GpsData.h"
#include "records/NmeaSettings.h"

namespace nmea {
namespace detail {

// The longest sentence with `longSentences`, '$' and CR LF counted.
inline constexpr std::size_t kLongSentenceChars = GPS_NMEA_LONG_SENTENCE;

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
inline constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// The longest text the fast decimal path takes after the sign: at most 15
// digits, so the mantissa stays below 2^53 and the fraction below 10^22.
inline constexpr std::ptrdiff_t kFastDecimalChars = 15;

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
    if (e - p == 3 && p[1] == '.') {
        // "d.d", as dilutions are written: the same mantissa and division as below.
        const unsigned a = p[0] - static_cast<unsigned>('0');
        const unsigned b = p[2] - static_cast<unsigned>('0');
        if ((a | b) < 10) {
            value = static_cast<double>(a * 10 + b) / kPow10[1];
            if (negative) value = -value;
            return true;
        }
    }
    // The digits before the point, then those after it. The character at
    // `stop` is no digit: each run ends there at the latest.
    std::uint64_t mantissa = 0;
    const unsigned char* q = p;
    for (unsigned digit; (digit = *q - static_cast<unsigned>('0')) < 10; ++q)
        mantissa = mantissa * 10 + digit;
    if (q == e) {
        value = static_cast<double>(mantissa);
    } else {
        if (*q != '.' || e - p == 1) return false;  // another character, or "." alone: no digit
        const unsigned char* const point = q;
        for (unsigned digit; (digit = *++q - static_cast<unsigned>('0')) < 10;)
            mantissa = mantissa * 10 + digit;
        if (q != e) return false;
        value = static_cast<double>(mantissa);
        if (point + 1 < e) value /= kPow10[e - point - 1];
    }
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

// The timed sentence types of the receiver's cycle (`epochByTime`,
// NmeaEpochCycle.cpp), one bit each; the decoders of GGA, RMC and ZDA hand
// theirs to CNmeaParser::KeepStamp.
inline constexpr std::uint8_t kCycleGga = 1;
inline constexpr std::uint8_t kCycleGll = 2;
inline constexpr std::uint8_t kCycleRmc = 4;
inline constexpr std::uint8_t kCycleZda = 8;
inline constexpr std::uint8_t kCycleGns = 16;
inline constexpr std::uint8_t kCycleGst = 32;

// hhmmss, the fraction of seconds dropped (GGA, GLL, RMC and ZDA); in
// NmeaPosition.cpp, called rather than inlined, as it always was.
_GPS_Time ReadTime(const Field& f);

// The fraction of seconds of an hhmmss.sss field in milliseconds (0-999),
// for `subSecondTimes`: the digits after a point in seventh place, any number
// of them, rounded to the nearest millisecond (a fourth digit of 5 or more
// rounds up). A fraction that would round up to the next second (.9995 and
// above) reads 999: a time never moves into the next second, whose minute,
// hour or date would then be wrong. The digits end at the first character
// that is not one; 0 without a point in seventh place or without digits.
inline std::uint16_t ReadMilliseconds(const Field& f) {
    if (f.size() < 8 || f.begin[6] != '.') return 0;
    unsigned ms = 0;
    const char* p = f.begin + 7;
    for (unsigned scale = 100; scale > 0; scale /= 10, ++p) {
        const unsigned digit = p < f.end ? static_cast<unsigned char>(*p) - static_cast<unsigned>('0') : 10;
        if (digit > 9) return static_cast<std::uint16_t>(ms);
        ms += digit * scale;
    }
    if (p < f.end) {
        const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit >= 5 && digit <= 9 && ms < 999) ++ms;
    }
    return static_cast<std::uint16_t>(ms);
}

}  // namespace detail
}  // namespace nmea

// A sentence that passed the talker and checksum tests, with its fields.
struct CNmeaParser::Text {
    const char* text;
    std::size_t length;      // characters before the terminator
    std::size_t commaCount;  // commas of the whole text, so fields 1 to commaCount exist
    std::size_t lastStop;    // where the numbers of the last field end: its '*', else the terminator
    std::uint8_t commas[nmea::detail::kLongSentenceChars +
                        8];  // their positions, in order; 8 more for the last word's row

    bool HasFields() const { return commaCount > 0; }
    // Field `number` (1 for the text after the first comma); the caller makes
    // sure that 1 <= number <= commaCount.
    nmea::detail::Field At(std::size_t number) const {
        nmea::detail::Field f;
        f.begin = text + commas[number - 1] + 1;
        f.end = text + commas[number];  // the terminator after the last comma: see Checked
        f.stop = text + (number == commaCount ? lastStop : commas[number]);
        return f;
    }
    // True when field `number` exists and is not empty; it is then in `f`.
    bool Taken(std::size_t number, nmea::detail::Field& f) const {
        if (number > commaCount) return false;
        f = At(number);
        return !f.empty();
    }
    // True when field `number` exists and holds something before its end or,
    // as the last field, before its '*' (Taken counts the "*hh" of the last
    // field as its content); it is then in `f`. For the optional fields at
    // the end of a sentence.
    bool Filled(std::size_t number, nmea::detail::Field& f) const {
        return Taken(number, f) && f.begin != f.stop;
    }
    // True when the closing field `number` of a decoder exists and is not
    // empty: the decoder takes the sentence and reads the fields up to it.
    bool Closes(std::size_t number) const {
        nmea::detail::Field f;
        return Taken(number, f);
    }
};
