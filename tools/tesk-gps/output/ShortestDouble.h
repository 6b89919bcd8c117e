// The shortest text that reads back to the same double: std::to_chars without
// a precision ("545.4", "-123.18533333333333", "1e+300", "inf", "nan"). Every
// number that tesk-gps prints for a machine to read goes through here.
//
// The numbers of fix records (degrees, metres, km/h, dilutions) take a short
// path that finds the same digits with integer arithmetic: a double is
// M * 2^-s, the decimals that read back to it are the integers c with
// c / 10^k inside the double's rounding interval, and the fewest decimals k
// for which such a c exists give the shortest text; at that k the c nearest
// the double (ties to the even one) is the digits. That is how std::to_chars
// chooses them. Few decimals are tried one k after the other in double
// arithmetic, more by a binary search in exact 128-bit integers (an integer
// at k decimals is one at k + 1 too). Its choice between fixed and scientific notation (the shorter, fixed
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

constexpr double kPow10Double[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "00" to "99".
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (std::size_t i = 0; i < 100; ++i) {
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

// The short path; null when the value is left to std::to_chars. One
// algorithm in five steps that hand each other the same few numbers (the
// significand M, the scale s, the digits c, the decimals k), each headed by
// its number below:
//   1. the double's parts; zero is written at once
//   2. few decimals: the nearest integer of a product of doubles
//   3. more decimals: a search with exact integers
//   4. how many digits, and fixed or scientific notation
//   5. the digits, written from the end
inline char* WriteShort(char* at, double value) {
    // 1. The double's parts.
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

    const double magnitude = negative ? -value : value;
    std::uint64_t c = 0;
    int k = 0;
    // 2. Few decimals (metres, km/h, dilutions, degrees of a few decimals): the
    // integer nearest magnitude * 10^k, and whether it reads back: c / 10^k is
    // the magnitude (a division of two exact numbers rounds as reading the
    // text does). While magnitude * 10^k stays below 2^48, the rounding
    // interval scaled by 10^k is narrower than 2^-4 and the product is within
    // 2^-5 of the exact one, so an integer in the interval is the one nearest
    // the product: the first k whose integer reads back is the fewest
    // decimals, and its integer the only candidate. Up to eight decimals.
    bool found = false;
    // The test is exact for every k below, so a value that has a decimal of
    // at most eight decimals passes it at eight: one that fails there (degrees
    // made from minutes) skips the loop.
    if (const double scaled8 = magnitude * kPow10Double[8]; scaled8 < 281474976710656.0) {
        auto whole = static_cast<std::int64_t>(scaled8);
        if (scaled8 - static_cast<double>(whole) >= 0.5) ++whole;
        if (static_cast<double>(whole) / kPow10Double[8] != magnitude) k = 9;
    }
    for (; k < 9; ++k) {
        const double scaled = magnitude * kPow10Double[k];
        if (!(scaled < 281474976710656.0)) break;  // 2^48
        // Rounded half up from the integer part: scaled - whole is exact.
        auto whole = static_cast<std::int64_t>(scaled);
        if (scaled - static_cast<double>(whole) >= 0.5) ++whole;
        const double nearest = static_cast<double>(whole);
        if (nearest / kPow10Double[k] == magnitude) {
            c = static_cast<std::uint64_t>(nearest);
            found = true;
            break;
        }
    }
    if (!found) {
        // 3. More decimals: with exact integers. The most tried: 19 below 1,
        // else as many as keep the value * 10^k below 2^63 (the value is
        // below 2^top); there the interval is wider than 1, so a candidate
        // exists for every value of at least 1. Below 1 there may be none
        // (tiny values): then give up.
        const int top = 53 - s;
        int lowK = k;
        int highK = top <= 0 ? 19 : ((63 - top) * 1233) >> 12;  // 1233 / 4096 just below log10(2)
        Bounds span{};
        Bounds b{};
        bool searched = false;
        // The nearest candidate needs no clamping into the interval.
        bool nearestReadsBack = false;
        if (magnitude >= 1.0) {
            // Seventeen significant digits always read back, and most
            // values that need more than eight decimals need all of them
            // (degrees made from minutes): when sixteen do not, that is it.
            // At seventeen the nearest one is inside the rounding interval
            // (half a unit of the 17th digit, at most 5e-17 of the value, is
            // less than half the gap to either neighbouring double, at least
            // 2^-54 of it), so its bounds are not needed.
            const std::uint64_t whole = static_cast<std::uint64_t>(magnitude);
            int wholeDigits = 1;
            while (wholeDigits < 19 && whole >= kPow10[wholeDigits]) ++wholeDigits;
            const int k17 = 17 - wholeDigits;
            if (k17 > lowK && k17 <= highK) {
                if (!DecimalsAt(m, s, lowerGapHalf, k17 - 1, b)) {
                    lowK = highK = k17;
                    nearestReadsBack = true;
                } else {
                    span = b;
                    highK = k17 - 1;
                }
                searched = true;
            }
        }
        if (!searched && (lowK > highK || !DecimalsAt(m, s, lowerGapHalf, highK, span))) return nullptr;
        while (lowK < highK) {
            const int mid = (lowK + highK) / 2;
            if (DecimalsAt(m, s, lowerGapHalf, mid, b)) {
                highK = mid;
                span = b;
            } else {
                lowK = mid + 1;
            }
        }
        k = highK;
        // The candidate nearest the value: M * 10^k / 2^s rounded, ties to even.
        const U128 exact = static_cast<U128>(m) * kPow10[k];
        U128 q = exact >> s;
        const U128 rem = exact & ((static_cast<U128>(1) << s) - 1);
        const U128 half = static_cast<U128>(1) << (s - 1);
        if (rem > half || (rem == half && (q & 1) != 0)) ++q;
        if (nearestReadsBack) {
            c = static_cast<std::uint64_t>(q);
        } else {
            c = (q >> 64) != 0 ? span.hi : static_cast<std::uint64_t>(q);
            if (c < span.lo) c = span.lo;
            if (c > span.hi) c = span.hi;
        }
    }

    // 4. The digits: c has `count` of them, k of them after the point.
    const int bitsOfC = 64 - __builtin_clzll(c | 1);
    const int guess = (bitsOfC * 1233) >> 12;  // digits - 1 or digits
    const int count = guess + (guess < 20 && c >= kPow10[guess] ? 1 : 0);

    // Fixed against scientific notation, both without the sign.
    int significant = count;
    if (k == 0) {
        for (std::uint64_t v = c; significant > 1 && v % 10 == 0; v /= 10) --significant;
    }
    const int exponent = count - 1 - k;
    const int absExponent = exponent < 0 ? -exponent : exponent;
    const int scientificLength = significant + (significant > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixedLength = count > k ? count + (k > 0 ? 1 : 0) : 2 + k;
    if (fixedLength > scientificLength) return nullptr;

    // 5. Written from the end: the k decimals (with the zeros after the point
    // of a value below 1), the point, the whole part.
    if (negative) *at++ = '-';
    char* const end = at + fixedLength;
    char* p = end;
    std::uint64_t v = c;
    int left = k;
    for (; left >= 2; left -= 2) {
        const std::uint64_t pair = v % 100;
        v /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs.text + 2 * pair, 2);
    }
    if (left == 1) {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    if (k > 0) *--p = '.';
    if (v == 0) {
        *--p = '0';
    } else {
        DigitsBackwards(p, v);
    }
    return end;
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
