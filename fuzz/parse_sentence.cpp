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
//     reserved bytes zero, `valid` 0 or 1;
//   - the checksum test agrees with the rule written out byte by byte.
// Every decoder is also called directly, whatever the type letters say.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Guarded g;
    std::memset(&g, kGuard, sizeof g);
    new (&g.record) _GPS_Data();
    CNmeaParser::ClearGsvAccumulator();

    CNmeaParser parser;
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
        start = end + 1;
    }
    return 0;
}
