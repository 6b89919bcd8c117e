// The decoder's one pass over a sentence: its length, the exclusive or up to
// the first '*' and the positions of its commas, in blocks of sixteen bytes
// with SSE2 on x86-64 and in words of eight bytes elsewhere. Part of the
// decoder's own sources (GpsLib/nmea/*.cpp): a header of detail/ is neither
// installed nor forwarded to the other folders of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

namespace nmea {
namespace detail {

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
inline constexpr CommaTable kCommaTable;

// ScanWords and ScanBlocks are static: each file of the decoder that uses one
// has its own copy, which the compiler inlines into its one caller as it would
// a function of that file.
//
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

// The word form is compiled everywhere (a template, it costs nothing where
// unused), so that a test can hold both forms side by side on x86-64.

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
static void ScanWords(const char* text, std::size_t n, std::uint8_t* commas, std::size_t& count,
                      std::size_t& star, std::uint64_t& sum) {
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

#if TESK_GPS_NMEA_SSE2
// The mask of lanes k to 15 of a block (0 <= k <= 16): the sixteen bytes at
// kFromLane + 16 - k.
alignas(16) inline constexpr std::uint8_t kFromLane[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline __m128i LanesFrom(std::size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFromLane + 16 - k));
}

template <bool kCommas>
static void ScanBlocks(const char* text, std::size_t n, std::uint8_t* commas, std::size_t& count,
                       std::size_t& star, std::uint64_t& sum) {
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

}  // namespace detail
}  // namespace nmea
