// libFuzzer target for the decoder's one pass over a sentence
// (nmea/detail/NmeaScan.h): the sixteen-byte SSE2 form, which x86-64 runs,
// and the eight-byte word form, which every other processor runs, against a
// plain loop over the bytes.
//
// The input is the text (cut at its first NUL and at 129 characters, the
// longest text the decoder scans). For every form: the position of the first
// '*' (0: none), the exclusive or of the characters between the first one and
// that '*' (all of them without one), and the positions of every comma, in
// order. The forms must give exactly the plain loop's results, for both the
// scan with commas and the one without.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "nmea/detail/NmeaScan.h"

namespace {

constexpr std::size_t kMaxText = 129;

struct Scan {
    std::uint8_t commas[kMaxText + 16] = {};
    std::size_t count = 0;
    std::size_t star = 0;
    unsigned sum = 0;
};

unsigned Fold(std::uint64_t wide) {
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    return static_cast<unsigned>(wide & 0xFF);
}

Scan Plain(const char* text, std::size_t n) {
    Scan r;
    for (std::size_t i = 1; i < n; ++i) {
        if (text[i] == ',') r.commas[r.count++] = static_cast<std::uint8_t>(i);
        if (r.star == 0 && text[i] == '*') r.star = i;
        if (r.star == 0) r.sum ^= static_cast<unsigned char>(text[i]);
    }
    return r;
}

template <class Form>
Scan Run(Form form, const char* text, std::size_t n) {
    Scan r;
    std::uint64_t wide = 0;
    form(text, n, r.commas, r.count, r.star, wide);
    r.sum = Fold(wide);
    return r;
}

void Compare(const Scan& expected, const Scan& got, bool commas) {
    FUZZ_CHECK(got.star == expected.star);
    FUZZ_CHECK(got.sum == expected.sum);
    if (!commas) return;
    FUZZ_CHECK(got.count == expected.count);
    FUZZ_CHECK(std::memcmp(got.commas, expected.commas, expected.count) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text at the end of its own allocation, so that a read past the
    // terminator is caught by AddressSanitizer.
    std::size_t n = 0;
    while (n < size && n < kMaxText && data[n] != 0) ++n;
    char* text = new char[n + 1];
    std::memcpy(text, data, n);
    text[n] = '\0';
    if (n > 0) {
        const Scan expected = Plain(text, n);
        using nmea::detail::ScanWords;
        Compare(expected, Run(ScanWords<true>, text, n), true);
        Compare(expected, Run(ScanWords<false>, text, n), false);
#if TESK_GPS_NMEA_SSE2
        using nmea::detail::ScanBlocks;
        Compare(expected, Run(ScanBlocks<true>, text, n), true);
        Compare(expected, Run(ScanBlocks<false>, text, n), false);
#endif
    }
    delete[] text;
    return 0;
}
