// Locale-independent number readings for the NMEA field walker.
//
// NMEA writes numbers with a decimal point whatever the receiver's or the
// application's locale, so the decoder cannot use atof/atoi, which follow the
// process locale (a decimal-comma locale would cut "4807.038" at the point).
// These functions give exactly what atof and atoi give in the "C" locale.
#pragma once

#include <climits>
#include <cstdint>

namespace nmea {

// What C-locale atof gives for `text` (NUL-terminated): leading blanks
// (space, \t, \n, \v, \f, \r) skipped, an optional sign, then the longest
// prefix that forms a decimal or hexadecimal floating-point number, "inf",
// "infinity" or "nan"; 0.0 when the text does not begin with a number.
// Plain decimals whose digits fit 2^53 with at most 22 fraction digits are
// converted here, exactly (one correctly rounded division of two exact
// doubles); everything else goes to ReadDoubleClassic.
inline double ReadDouble(const char* text) noexcept;

// What C-locale atoi gives for `text`: leading blanks, an optional sign and
// the longest run of decimal digits; 0 when there is none. A value beyond the
// range of int, for which atoi itself is undefined, reads as INT_MAX or INT_MIN
// (saturation, as strtol clamps), so an overlong corrupt satellite number
// stays out of every valid range instead of wrapping into it.
inline int ReadInt(const char* text) noexcept;

// strtod in the "C" locale, from the platform's C library (one backend file per
// platform: NmeaNumber_posix.cpp, NmeaNumber_win32.cpp).
double ReadDoubleClassic(const char* text) noexcept;

// ---- inline definitions: the decoder calls these for every field -----------------

namespace detail {

// The blanks that isspace() accepts in the "C" locale.
constexpr bool IsBlank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Powers of ten that are exact doubles (10^22 is the largest).
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPow10 = 22;
constexpr std::uint64_t kMaxExactMantissa = std::uint64_t{1} << 53;
constexpr int kMaxMantissaDigits = 19;  // 19 decimal digits always fit 64 bits

}  // namespace detail

inline double ReadDouble(const char* text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (detail::IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    int significant = 0;  // digits in `mantissa`, counted from the first non-zero one
    int fraction = 0;     // digits after the decimal point
    bool anyDigit = false;
    for (; detail::IsDigit(*p); ++p) {
        anyDigit = true;
        if (mantissa == 0 && *p == '0') continue;
        if (++significant > detail::kMaxMantissaDigits) return ReadDoubleClassic(text);
        mantissa = mantissa * 10 + (*p - '0');
    }
    if (*p == '.') {
        for (++p; detail::IsDigit(*p); ++p) {
            anyDigit = true;
            if (++fraction > detail::kMaxExactPow10) return ReadDoubleClassic(text);
            if (mantissa == 0 && *p == '0') continue;
            if (++significant > detail::kMaxMantissaDigits) return ReadDoubleClassic(text);
            mantissa = mantissa * 10 + (*p - '0');
        }
    }
    if (!anyDigit) {
        // "inf", "infinity" and "nan" are numbers to atof; any other text is 0.
        const unsigned char c = *p | 0x20;
        return (c == 'i' || c == 'n') ? ReadDoubleClassic(text) : 0.0;
    }
    // An exponent, a hexadecimal prefix ("0x") or too many digits: the C library.
    const unsigned char next = *p | 0x20;
    if (next == 'e' || next == 'x' || mantissa > detail::kMaxExactMantissa) return ReadDoubleClassic(text);
    double value = static_cast<double>(mantissa);
    if (fraction > 0) value /= detail::kExactPow10[fraction];
    return negative ? -value : value;
}

inline int ReadInt(const char* text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (detail::IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate the magnitude, stopping to grow once it is past every int.
    constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; detail::IsDigit(*p); ++p) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
    }
    if (negative) return magnitude >= kLimit ? INT_MIN : static_cast<int>(-magnitude);
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace nmea
