// libFuzzer target for the NMEA decoder.
//
// The first input byte chooses the decoder settings (its low six bits and bit 7: all 128
// combinations of GPS_NmeaOptions, see fuzz::OptionsFrom) and whether each line keeps its LF (bit 6).
// The rest is cut at each LF into sentences, fed in order to one record (so
// GSV reports and the GSA/RMC interplay build up state as in a real log), each
// from the end of a heap block, its terminator the block's last byte, so
// AddressSanitizer sees any read past the text. Checks on every sentence:
//   - the entry's answer is exactly the gate's rule (length 8..82, or 8..128
//     with longSentences; "$GP", or any GNSS talker with allTalkers);
//   - a refused call leaves the record byte for byte as it was, and the reason
//     given is a defined one;
//   - nothing is written outside the record (guard bytes on both sides);
//   - the record keeps its invariants: no flag outside the defined bits,
//     reserved bytes zero, `valid` 0 or 1, no NaN or infinity;
//   - the checksum test agrees with the rule written out byte by byte.
// Every decoder is also called once on each line, whatever its type letters say.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "FuzzInput.h"
#include "nmea/NmeaParser.h"

namespace {

struct Guarded {
    unsigned char before[64];
    _GPS_Data record;
    unsigned char after[64];
};

constexpr unsigned char kGuard = 0xA5;

void CheckGuardsAndRecord(const Guarded& g) {
    for (unsigned char b : g.before) FUZZ_CHECK(b == kGuard);
    for (unsigned char b : g.after) FUZZ_CHECK(b == kGuard);
    const _GPS_Data& r = g.record;
    FUZZ_CHECK((r.flags & ~(0x7FFu | GPS_FLAG_RTK_FLOAT | GPS_FLAG_ESTIMATED)) == 0);
    FUZZ_CHECK(r.reserved1 == 0 && r.reserved2 == 0);
    FUZZ_CHECK(r.time.reserved[2] == 0 && GPS_TimeMilliseconds(r.time) <= 999);
    FUZZ_CHECK(r.valid <= 1);
    for (double v : {r.longitude, r.latitude, r.speed, r.altitude, r.course, r.pdop, r.hdop, r.vdop})
        FUZZ_CHECK(std::isfinite(v));
}

int HexValue(char c, bool lowerCase) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (lowerCase && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The checksum rule byte by byte, against the decoder's block-wise scan.
bool PlainVerify(const char* s, const GPS_NmeaOptions& o) {
    const std::size_t n = std::strlen(s);
    if (n > (o.longSentences ? 128u : 82u)) return false;
    const char* star = std::strchr(s, '*');
    if (star == nullptr || star - s < 2) return false;
    unsigned sum = 0;
    for (const char* p = s + 1; p < star; ++p) sum ^= static_cast<unsigned char>(*p);
    const int high = HexValue(star[1], o.lowerCaseChecksum != 0);
    if (high < 0) return false;
    const int low = HexValue(star[2], o.lowerCaseChecksum != 0);
    return low >= 0 && static_cast<unsigned>(high * 16 + low) == sum;
}

bool TalkerPasses(const char* s, std::size_t n, const GPS_NmeaOptions& o) {
    if (n < 3 || s[0] != '$') return false;
    if (!o.allTalkers) return s[1] == 'G' && s[2] == 'P';
    // Every talker of two upper-case letters but the proprietary ones.
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    return letter(s[1]) && s[1] != 'P' && letter(s[2]);
}

// What the decoder keeps beside the record: known flags, numbers finite or
// NaN (none), texts terminated within their room and printable ASCII, the
// classic settings keeping nothing.
void CheckExtras(const CNmeaParser& parser, const GPS_NmeaOptions& o) {
    const GPS_EpochExtras& x = parser.EpochExtras();
    FUZZ_CHECK((x.flags & ~(GPS_EXTRA_SEPARATION | GPS_EXTRA_ERRORS)) == 0);
    if (!o.allSystems) FUZZ_CHECK(x.flags == 0 && x.textCount == 0);
    for (double v : {x.separation, x.rangeRms, x.semiMajor, x.semiMinor, x.orientation, x.latitudeSigma,
                     x.longitudeSigma, x.altitudeSigma})
        FUZZ_CHECK(std::isnan(v) || std::isfinite(v));
    if ((x.flags & GPS_EXTRA_SEPARATION) != 0) FUZZ_CHECK(std::isfinite(x.separation));
    for (const auto& text : x.texts) {
        const void* end = std::memchr(text, '\0', sizeof text);
        FUZZ_CHECK(end != nullptr);
        for (const char* c = text; c != end; ++c) FUZZ_CHECK(*c >= 0x20 && *c <= 0x7E);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const GPS_NmeaOptions options = fuzz::OptionsFrom(data[0]);
    const bool keepLf = (data[0] & 0x40u) != 0;
    const int longest = options.longSentences ? GPS_NMEA_LONG_SENTENCE : 82;
    ++data;
    --size;

    static Guarded g;
    std::memset(&g, kGuard, sizeof g);
    new (&g.record) _GPS_Data();
    CNmeaParser::ClearGsvAccumulator();
    CNmeaParser parser;
    parser.SetOptions(options);
    std::size_t rows = 0;
    const CNmeaParser::DispatchRow* table = CNmeaParser::DispatchTable(rows);

    // Each line is copied to the end of one heap block, so that its terminator
    // is the block's last byte: a read past it is seen.
    static const std::size_t kBlock = 4096;
    static char* const block = new char[kBlock];
    for (std::size_t start = 0; start <= size;) {
        std::size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        std::size_t n = end - start + (keepLf && end < size ? 1 : 0);
        if (n > kBlock - 1) n = kBlock - 1;
        char* s = block + kBlock - 1 - n;
        std::memcpy(s, data + start, n);
        s[n] = '\0';

        unsigned char bytes[sizeof(_GPS_Data)];
        std::memcpy(bytes, &g.record, sizeof bytes);
        std::uint32_t reason = GPS_NMEA_REASONS;
        const int length = static_cast<int>(n);
        const bool passed = parser.ParseSentence(s, length, 0, g.record, reason);
        FUZZ_CHECK(passed == (length >= 8 && length <= longest && TalkerPasses(s, n, options)));
        FUZZ_CHECK(reason < GPS_NMEA_REASONS);
        if (!passed) {
            FUZZ_CHECK(std::memcmp(bytes, &g.record, sizeof bytes) == 0);
            if (parser.RefusalSpoilsRecord()) {
                ClearToZero(g.record);
                parser.BeginRecord();
            }
        } else if (parser.ClosesEpoch(s)) {
            ClearToZero(g.record);
            parser.BeginRecord();
        }
        CheckGuardsAndRecord(g);
        CheckExtras(parser, options);

        for (std::size_t i = 0; i < rows; ++i) {
            (parser.*table[i].decode)(s, g.record);
            CheckGuardsAndRecord(g);
        }
        // Without a checksum some sentences pass too (noChecksum): those with
        // one must still pass.
        if (options.noChecksum) {
            if (PlainVerify(s, options)) FUZZ_CHECK(parser.VerifyCheckSum(s));
        } else {
            FUZZ_CHECK(parser.VerifyCheckSum(s) == PlainVerify(s, options));
        }
        start = end + 1;
    }
    return 0;
}
