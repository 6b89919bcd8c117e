// The shortest text that reads back to the same double: std::to_chars without
// a precision ("545.4", "-123.18533333333333", "1e+300", "inf", "nan"). Every
// number that tesk-gps prints for a machine to read goes through here.
//
// The numbers of fix records (degrees, metres, km/h, dilutions) take a short
// path that finds the same digits with integer arithmetic: a double is
// M * 2^-s, the decimals that read back to it are the integers c with
// c / 10^k inside the double's rounding interval, and the fewest decimals k
// for which such a c exists (a binary search: an integer at k decimals is one
// at k + 1 too) give the shortest text; at that k the c nearest the double
// (ties to the even one) is the digits. That is how std::to_chars chooses
// them. Its choice between fixed and scientific notation (the shorter, fixed
// on a tie) is made the same way; numbers whose scientific form is shorter
// (100000, 0.00001), tiny, huge and non-finite ones go to std::to_chars.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace teskgps {

// Room for any double in its shortest form: the longest is 24 characters
// ("-2.2250738585072014e-308").
constexpr std::size_t kShortestDoubleRoom = 32;

// The short path needs 128-bit integers (GCC and clang on 64-bit targets);
// elsewhere every value goes to std::to_chars.
#if defined(__SIZEOF_INT128__)
#define TESK_GPS_SHORT_DOUBLES 1
#else
#define TESK_GPS_SHORT_DOUBLES 0
#endif

namespace shortest_detail {

#if TESK_GPS_SHORT_DOUBLES
__extension__ typedef unsigned __int128 U128;

constexpr std::uint64_t kPow10[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

// "00" to "99".
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs{};

// Writes the decimal digits of `v` so that they end at `end`; returns where
// they start.
inline char* DigitsBackwards(char* end, std::uint64_t v) {
    while (v >= 100) {
        const std::uint64_t pair = v % 100;
        v /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs.text + 2 * pair, 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs.text + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// The integers c with lo <= c <= hi read back to the double M * 2^-s, with k
// decimals (c / 10^k): false when there is none.
struct Bounds {
    std::uint64_t lo;
    std::uint64_t hi;
};
inline bool DecimalsAt(std::uint64_t m, int s, bool lowerGapHalf, int k, Bounds& b) {
    // The rounding interval, in units of 2^-(s+2): from 4M - 2 (4M - 1 when
    // the double below is nearer, M a power of two) to 4M + 2; its ends
    // read back to the double when M is even (ties to even).
    const bool inclusive = (m & 1) == 0;
    const U128 p = kPow10[k];
    const U128 lowN = static_cast<U128>(4 * m - (lowerGapHalf ? 1 : 2)) * p;
    const U128 highN = static_cast<U128>(4 * m + 2) * p;
    const int shift = s + 2;
    const U128 mask = (static_cast<U128>(1) << shift) - 1;
    U128 lo = lowN >> shift;
    if ((lowN & mask) != 0 || !inclusive) ++lo;
    U128 hi = highN >> shift;
    if ((highN & mask) == 0 && !inclusive) {
        if (hi == 0) return false;
        --hi;
    }
    if (lo > hi || (hi >> 64) != 0) return false;
    b.lo = static_cast<std::uint64_t>(lo);
    b.hi = static_cast<std::uint64_t>(hi);
    return true;
}

// The short path; null when the value is left to std::to_chars.
inline char* WriteShort(char* at, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((1ull << 52) - 1);
    if (biased == 0) {
        if (fraction != 0) return nullptr;  // subnormal
        if (negative) *at++ = '-';
        *at++ = '0';
        return at;
    }
    // value = M * 2^-s. Integers from 2^53 on (s <= 0) and values below
    // about 1e-20 (no decimal with at most 19 decimals reads back) are left
    // to std::to_chars; so are infinities and NaN (biased 0x7FF).
    const int s = 1075 - biased;
    if (s < 1 || s > 120) return nullptr;
    const std::uint64_t m = fraction | (1ull << 52);
    const bool lowerGapHalf = fraction == 0 && biased > 1;

    // The fewest decimals with a decimal that reads back. The most tried:
    // 19 below 1, else as many as keep value * 10^k below 2^63 (the value is
    // below 2^top); there the interval is wider than 1, so a candidate exists
    // for every value of at least 1. Below 1 there may be none (tiny values):
    // then give up.
    const int top = 53 - s;
    Bounds b{};
    int lowK = 0;
    int highK = top <= 0 ? 19 : ((63 - top) * 1233) >> 12;  // 1233 / 4096 just below log10(2)
    Bounds found{};
    if (!DecimalsAt(m, s, lowerGapHalf, highK, found)) return nullptr;
    while (lowK < highK) {
        const int mid = (lowK + highK) / 2;
        if (DecimalsAt(m, s, lowerGapHalf, mid, b)) {
            highK = mid;
            found = b;
        } else {
            lowK = mid + 1;
        }
    }
    const int k = highK;

    // The candidate nearest the value: M * 10^k / 2^s rounded, ties to even.
    const U128 exact = static_cast<U128>(m) * kPow10[k];
    U128 q = exact >> s;
    const U128 rem = exact & ((static_cast<U128>(1) << s) - 1);
    const U128 half = static_cast<U128>(1) << (s - 1);
    if (rem > half || (rem == half && (q & 1) != 0)) ++q;
    std::uint64_t c = (q >> 64) != 0 ? found.hi : static_cast<std::uint64_t>(q);
    if (c < found.lo) c = found.lo;
    if (c > found.hi) c = found.hi;

    char digits[24];
    char* const digitsEnd = digits + sizeof digits;
    const char* first = DigitsBackwards(digitsEnd, c);
    const int count = static_cast<int>(digitsEnd - first);

    // Fixed against scientific notation, both without the sign.
    int significant = count;
    if (k == 0) {
        for (const char* p = digitsEnd - 1; p > first && *p == '0'; --p) --significant;
    }
    const int exponent = count - 1 - k;
    const int absExponent = exponent < 0 ? -exponent : exponent;
    const int scientificLength = significant + (significant > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixedLength = count > k ? count + (k > 0 ? 1 : 0) : 2 + k;
    if (fixedLength > scientificLength) return nullptr;

    if (negative) *at++ = '-';
    if (count > k) {
        const int whole = count - k;
        std::memcpy(at, first, static_cast<std::size_t>(whole));
        at += whole;
        if (k > 0) {
            *at++ = '.';
            std::memcpy(at, first + whole, static_cast<std::size_t>(k));
            at += k;
        }
    } else {
        *at++ = '0';
        *at++ = '.';
        for (int i = count; i < k; ++i) *at++ = '0';
        std::memcpy(at, first, static_cast<std::size_t>(count));
        at += count;
    }
    return at;
}

#endif  // TESK_GPS_SHORT_DOUBLES

}  // namespace shortest_detail

// Writes `value` at `at`, which must have kShortestDoubleRoom bytes of room,
// and returns the end of what it wrote (no terminating NUL).
inline char* WriteShortestDouble(char* at, double value) {
#if TESK_GPS_SHORT_DOUBLES
    if (char* end = shortest_detail::WriteShort(at, value)) return end;
#endif
    return std::to_chars(at, at + kShortestDoubleRoom, value).ptr;
}

// Appends `value` in its shortest form to `out`.
inline void AppendShortestDouble(std::string& out, double value) {
    char buffer[kShortestDoubleRoom];
    out.append(buffer, WriteShortestDouble(buffer, value));
}

}  // namespace teskgps
