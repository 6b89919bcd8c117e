#include "nmea/NmeaNumber.h"

#include <climits>
#include <cstdint>

namespace nmea {
namespace {

// The blanks that isspace() accepts in the "C" locale.
inline bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Powers of ten that are exact doubles (10^22 is the largest).
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPow10 = 22;
constexpr std::uint64_t kMaxExactMantissa = std::uint64_t{1} << 53;
constexpr int kMaxMantissaDigits = 19;  // 19 decimal digits always fit 64 bits

}  // namespace

double ReadDouble(const char* text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    int significant = 0;  // digits in `mantissa`, counted from the first non-zero one
    int fraction = 0;     // digits after the decimal point
    bool anyDigit = false;
    for (; IsDigit(*p); ++p) {
        anyDigit = true;
        if (mantissa == 0 && *p == '0') continue;
        if (++significant > kMaxMantissaDigits) return ReadDoubleClassic(text);
        mantissa = mantissa * 10 + (*p - '0');
    }
    if (*p == '.') {
        for (++p; IsDigit(*p); ++p) {
            anyDigit = true;
            if (++fraction > kMaxExactPow10) return ReadDoubleClassic(text);
            if (mantissa == 0 && *p == '0') continue;
            if (++significant > kMaxMantissaDigits) return ReadDoubleClassic(text);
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
    if (next == 'e' || next == 'x' || mantissa > kMaxExactMantissa) return ReadDoubleClassic(text);
    double value = static_cast<double>(mantissa);
    if (fraction > 0) value /= kExactPow10[fraction];
    return negative ? -value : value;
}

int ReadInt(const char* text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate the magnitude, stopping to grow once it is past every int.
    constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; IsDigit(*p); ++p) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
    }
    if (negative) return magnitude >= kLimit ? INT_MIN : static_cast<int>(-magnitude);
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace nmea
