// Number readings for the NMEA field walker, the same on every platform.
//
// NMEA writes numbers as plain decimals with a point, whatever the receiver's
// or the application's locale, so the decoder cannot use atof/atoi: they
// follow the process locale (a decimal-comma locale would cut "4807.038" at
// the point), and C libraries differ on texts beyond plain decimals (glibc
// reads "0x1.8p9" as 768 and "nan" as a NaN, the Windows C runtime reads both
// as 0). These functions read decimals only, by the same code everywhere.
#pragma once

#include <climits>
#include <cstdint>

namespace nmea {

// The decimal at the start of `text` (NUL-terminated): leading blanks (space,
// \t, \n, \v, \f, \r) skipped, an optional sign, digits with an optional
// decimal point (at least one digit, before or after it), and an optional
// exponent ('e' or 'E', an optional sign, at least one digit). The reading
// stops at the first character that does not continue this form; 0.0 when
// the text does not begin with one. So "48.5N" reads 48.5, "nan", "inf" and
// "x" read 0, "0x1.8p9" reads 0 (the decimal "0" before the 'x'), "1e" reads 1.
// The result is the double nearest to the decimal (ties to even), ±0.0 below
// the smallest subnormal; a decimal beyond the largest double gives ±infinity,
// which the decoder treats as a refused sentence. Never NaN.
// Decimals whose digits fit 2^53 with at most 22 fraction digits and no
// exponent are converted inline (one correctly rounded division of two exact
// doubles); the others by ReadDecimalSlow.
inline double ReadDouble(const char* text) noexcept;

// What C-locale atoi gives for `text`: leading blanks, an optional sign and
// the longest run of decimal digits; 0 when there is none. A value beyond the
// range of int, for which atoi itself is undefined, reads as INT_MAX or INT_MIN
// (saturation, as strtol clamps), so an overlong corrupt satellite number
// stays out of every valid range instead of wrapping into it.
inline int ReadInt(const char* text) noexcept;

// The decimal of the characters [first, last) (unsigned digits, an optional
// point, an optional exponent: a complete decimal as ReadDouble scanned it),
// correctly rounded; infinity beyond the largest double.
double ReadDecimalSlow(const char* first, const char* last) noexcept;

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
    const auto* digits = p;
    std::uint64_t mantissa = 0;
    int significant = 0;  // digits in `mantissa`, counted from the first non-zero one
    int fraction = 0;     // digits after the decimal point
    bool anyDigit = false;
    bool exact = true;  // the fast path's domain
    for (; detail::IsDigit(*p); ++p) {
        anyDigit = true;
        if (mantissa == 0 && *p == '0') continue;
        if (++significant > detail::kMaxMantissaDigits) {
            exact = false;
            continue;
        }
        mantissa = mantissa * 10 + (*p - '0');
    }
    if (*p == '.') {
        for (++p; detail::IsDigit(*p); ++p) {
            anyDigit = true;
            if (++fraction > detail::kMaxExactPow10) exact = false;
            if (mantissa == 0 && *p == '0') continue;
            if (++significant > detail::kMaxMantissaDigits) {
                exact = false;
                continue;
            }
            mantissa = mantissa * 10 + (*p - '0');
        }
    }
    if (!anyDigit) return 0.0;  // no decimal: "", ".", "-", "nan", "inf", ...
    // An exponent counts only with a digit: "1e" and "1e+" read 1.
    if ((*p | 0x20) == 'e') {
        const unsigned char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (detail::IsDigit(*q)) {
            while (detail::IsDigit(*q)) ++q;
            p = q;
            exact = false;
        }
    }
    double value;
    if (exact && mantissa <= detail::kMaxExactMantissa) {
        value = static_cast<double>(mantissa);
        if (fraction > 0) value /= detail::kExactPow10[fraction];
    } else {
        value = ReadDecimalSlow(reinterpret_cast<const char*>(digits), reinterpret_cast<const char*>(p));
    }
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
