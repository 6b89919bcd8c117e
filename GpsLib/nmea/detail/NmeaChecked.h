// The talker and checksum tests of the decoders (CheckedText, the body of
// CNmeaParser::Checked) and the one pass behind them, inline in every
// decoder's file: each decoder runs them once a sentence, and a call for them
// (saving and restoring registers) counted for much of a short sentence. One
// of the decoder's own sources (GpsLib/nmea/*.cpp), like the other headers of
// detail/.
#pragma once

#include <string.h>  // strnlen
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NmeaFields.h"
#include "NmeaScan.h"
#include "nmea/NmeaParser.h"

namespace nmea {
namespace detail {

// NMEA-0183 limits a sentence to 82 characters, '$' and CR LF included;
// current receivers send longer ones (`longSentences`).
inline constexpr std::size_t kMaxSentenceChars = 82;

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
static std::size_t ScanText(const char* text, std::size_t maxChars, bool lowerCase, bool noChecksum,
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

// An upper-case letter.
inline bool Letter(char c) {
    return c >= 'A' && c <= 'Z';
}

// The accepted talkers: "GP" always; with `allTalkers` every talker of two
// upper-case letters but the proprietary ones ('P' first).
inline bool TalkerAccepted(const char* s, bool allTalkers) {
    if (s[0] != '$') return false;
    if (s[1] == 'G' && s[2] == 'P') return true;
    if (!allTalkers) return false;
    return Letter(s[1]) && s[1] != 'P' && Letter(s[2]);
}

}  // namespace detail
}  // namespace nmea

namespace nmea {
namespace detail {

// The body of CNmeaParser::Checked with the parser's settings `options`: the
// decoders call it inline, the member (exported, as its class's functions
// are) calls it too. A template on the text (CNmeaParser::Text), so that it
// needs no access to the parser's private types.
template <class SentenceText>
inline bool CheckedText(const char* sentence, SentenceText& text, const GPS_NmeaOptions& options) {
    text.text = sentence;
    text.commaCount = 0;
    if (sentence == nullptr || !TalkerAccepted(sentence, options.allTalkers != 0)) return false;
    std::size_t star = 0;
    text.length = ScanText<true>(
        sentence, options.longSentences != 0 ? kLongSentenceChars : kMaxSentenceChars,
        options.lowerCaseChecksum != 0, options.noChecksum != 0, text.commas, text.commaCount, star);
    // The '*' ends the numbers of the last field when it lies in that field.
    const bool starInLast = text.commaCount > 0 && star > text.commas[text.commaCount - 1];
    text.lastStop = starInLast ? star : text.length;
    // The terminator ends the last field as the next comma ends the others.
    text.commas[text.commaCount] = static_cast<std::uint8_t>(text.length);
    return text.length != 0;
}

}  // namespace detail
}  // namespace nmea
