// libFuzzer target for the NMEA decoder.
//
// The input is cut at each LF into sentences, fed in order to one record (so
// GSV reports and the GSA/RMC interplay build up state as in a real log), each
// from a heap buffer that ends right after its terminator, so AddressSanitizer
// sees any read past the text. Checks on every sentence:
//   - the entry's answer is exactly the gate's rule (length 8..82, "$GP");
//   - a refused call leaves the record byte for byte as it was;
//   - nothing is written outside the record (guard bytes on both sides);
//   - the record keeps its invariants: no flag outside the defined bits,
//     reserved bytes zero, `valid` 0 or 1, no NaN or infinity;
//   - the checksum test agrees with the rule written out byte by byte.
// Every decoder is also called directly, whatever the type letters say. A
// second parser with the settings for current receivers decodes the same
// sentences into a record of its own, under the same checks (its gate: length
// 8..128 and any GNSS talker), closing an epoch where it says so.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "nmea/NmeaParser.h"

namespace {

struct Guarded {
    unsigned char before[64];
    _GPS_Data record;
    unsigned char after[64];
};

constexpr unsigned char kGuard = 0xA5;

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckGuardsAndRecord(const Guarded& g) {
    for (unsigned char b : g.before) Check(b == kGuard);
    for (unsigned char b : g.after) Check(b == kGuard);
    const _GPS_Data& r = g.record;
    Check((r.flags & ~0x7FFu) == 0);
    Check(r.reserved1 == 0 && r.reserved2 == 0);
    Check(r.time.reserved[0] == 0 && r.time.reserved[1] == 0 && r.time.reserved[2] == 0);
    Check(r.valid <= 1);
    for (double v : {r.longitude, r.latitude, r.speed, r.altitude, r.course, r.pdop, r.hdop, r.vdop})
        Check(std::isfinite(v));
}

// The checksum rule byte by byte, against the word-wise implementation.
bool PlainVerify(const char* s) {
    const std::size_t n = std::strlen(s);
    if (n > 82) return false;
    const char* star = std::strchr(s, '*');
    if (star == nullptr || star - s < 2) return false;
    unsigned sum = 0;
    for (const char* p = s + 1; p < star; ++p) sum ^= static_cast<unsigned char>(*p);
    static const char kHex[] = "0123456789ABCDEF";
    return star[1] == kHex[sum >> 4] && star[1] != '\0' && star[2] == kHex[sum & 0x0F];
}

}  // namespace

bool ModernTalker(const char* s, std::size_t n) {
    if (n < 3 || s[0] != '$') return false;
    static const char* const kTalkers[] = {"GP", "GL", "GA", "GB", "BD", "GQ", "GI", "GN"};
    for (const char* t : kTalkers) {
        if (s[1] == t[0] && s[2] == t[1]) return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Guarded g;
    static Guarded m;  // the modern parser's record
    std::memset(&g, kGuard, sizeof g);
    new (&g.record) _GPS_Data();
    std::memset(&m, kGuard, sizeof m);
    new (&m.record) _GPS_Data();
    CNmeaParser::ClearGsvAccumulator();

    CNmeaParser parser;
    CNmeaParser modern;
    modern.SetOptions(GPS_NmeaOptions::Modern());
    std::size_t start = 0;
    while (start <= size) {
        std::size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        const std::size_t n = end - start;
        std::vector<char> text(data + start, data + end);
        text.push_back('\0');
        const char* s = text.data();

        // As the log replay calls it: the line's own length.
        const int length = static_cast<int>(n);
        unsigned char bytes[sizeof(_GPS_Data)];
        std::memcpy(bytes, &g.record, sizeof bytes);
        const bool passed = parser.ParseSentence(s, length, 0, g.record);
        const bool gate = length >= 8 && length <= 82 && n >= 3 && s[0] == '$' && s[1] == 'G' && s[2] == 'P';
        Check(passed == gate);
        if (!passed) Check(std::memcmp(bytes, &g.record, sizeof bytes) == 0);
        CheckGuardsAndRecord(g);

        // As the COM listener calls it: 82 for every sentence.
        parser.ParseSentence(s, 82, 0, g.record);
        CheckGuardsAndRecord(g);

        std::size_t rows = 0;
        const CNmeaParser::DispatchRow* table = CNmeaParser::DispatchTable(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            (parser.*table[i].decode)(s, g.record);
            CheckGuardsAndRecord(g);
        }
        Check(parser.VerifyCheckSum(s) == PlainVerify(s));

        // The modern settings, as the log replay uses them.
        std::memcpy(bytes, &m.record, sizeof bytes);
        std::uint32_t reason = GPS_NMEA_REASONS;
        const bool modernPassed = modern.ParseSentence(s, length, 0, m.record, reason);
        Check(modernPassed == (length >= 8 && length <= 128 && ModernTalker(s, n)));
        Check(reason < GPS_NMEA_REASONS);
        if (!modernPassed) {
            Check(std::memcmp(bytes, &m.record, sizeof bytes) == 0);
            if (modern.RefusalSpoilsRecord()) {
                ClearToZero(m.record);
                modern.BeginRecord();
            }
        } else if (modern.ClosesEpoch(s)) {
            ClearToZero(m.record);
            modern.BeginRecord();
        }
        CheckGuardsAndRecord(m);
        for (std::size_t i = 0; i < rows; ++i) {
            (modern.*table[i].decode)(s, m.record);
            CheckGuardsAndRecord(m);
        }
        start = end + 1;
    }
    return 0;
}
