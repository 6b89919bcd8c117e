// libFuzzer target for the tool's UTC stamps (output/Formats.h): the parser
// of "YYYY-MM-DDTHH:MM:SS[Z]" and the conversions to and from seconds.
//
// The input is the text; its first eight bytes are also read as a count of
// seconds. Checks:
//   - a text that parses is a real date of 1980..2079 and a time of day, and
//     written out again it parses to the same stamp;
//   - the stamp, to seconds and back, is the same stamp;
//   - any second of 1970..9999 gives a stamp whose seconds are that second.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "output/Formats.h"

namespace {

using teskgps::UtcStamp;

bool Same(const UtcStamp& a, const UtcStamp& b) {
    return a.known == b.known && a.year == b.year && a.month == b.month && a.day == b.day &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    UtcStamp t;
    if (teskgps::ParseUtcStamp(text, t)) {
        FUZZ_CHECK(t.known && t.year >= 1980 && t.year <= 2079 && t.month >= 1 && t.month <= 12 &&
                   t.day >= 1 && t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
                   t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.millisecond == 0);
        char again[32];
        std::snprintf(again, sizeof again, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        UtcStamp u;
        FUZZ_CHECK(teskgps::ParseUtcStamp(again, u) && Same(t, u));
        FUZZ_CHECK(Same(teskgps::StampAt(teskgps::UnixSecondsOf(t), 0.0), t));
    }
    if (size >= 8) {
        std::uint64_t raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        const std::int64_t seconds = static_cast<std::int64_t>(raw % 253402300800u);  // to 9999-12-31
        const UtcStamp s = teskgps::StampAt(seconds, 0.0);
        FUZZ_CHECK(s.known && s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= 31 && s.hour <= 23 &&
                   s.minute <= 59 && s.second <= 59 && s.millisecond == 0);
        FUZZ_CHECK(teskgps::UnixSecondsOf(s) == seconds);
    }
    return 0;
}
