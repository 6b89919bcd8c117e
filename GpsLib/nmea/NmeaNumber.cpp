// The decimals that the inline reading leaves: exponents, more than 19
// significant digits, more than 22 fraction digits, mantissas above 2^53.
// std::from_chars converts them correctly rounded and independently of the
// locale and of the platform's C library, without allocating.
#include "nmea/NmeaNumber.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace nmea {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the decimal of [first, last) is at least 1, from the power of ten of
// its first non-zero digit and its exponent. Asked only of decimals beyond the
// double range, to tell an overflow from an underflow.
bool AtLeastOne(const char* first, const char* last) {
    const char* p = first;
    long integerDigits = 0;
    long firstNonZero = -1;  // index of the first non-zero digit among the integer digits
    for (; p < last && IsDigit(*p); ++p, ++integerDigits) {
        if (firstNonZero < 0 && *p != '0') firstNonZero = integerDigits;
    }
    long position = 0;  // power of ten of the first non-zero digit
    if (firstNonZero >= 0) {
        position = integerDigits - 1 - firstNonZero;
    } else {
        if (p < last && *p == '.') ++p;
        long zeros = 0;
        for (; p < last && *p == '0'; ++p) ++zeros;
        if (p == last || !IsDigit(*p)) return false;  // zero
        position = -(zeros + 1);
    }
    while (p < last && (IsDigit(*p) || *p == '.')) ++p;
    long exponent = 0;
    if (p < last && (*p | 0x20) == 'e') {
        ++p;
        const bool negative = p < last && *p == '-';
        if (p < last && (*p == '+' || *p == '-')) ++p;
        for (; p < last && IsDigit(*p); ++p) {
            if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');  // far beyond any double
        }
        if (negative) exponent = -exponent;
    }
    return position + exponent >= 0;
}

}  // namespace

double ReadDecimalSlow(const char* first, const char* last) noexcept {
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        return AtLeastOne(first, last) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return r.ec == std::errc() ? value : 0.0;
}

}  // namespace nmea
