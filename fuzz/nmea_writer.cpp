// libFuzzer target for the tool's NMEA writer (output/Formats.h), as
// `replay --format nmea` uses it, with a round trip.
//
// The first input byte chooses the decoder settings (its low six bits and bit 7: all 128
// combinations of GPS_NmeaOptions, see fuzz::OptionsFrom); the rest is a log, decoded line by line as
// the replay does. Each epoch's record (one with a position) is written as
// the NMEA format writes it (the sky, then RMC, VTG and GGA) and the lines
// written are read back by a decoder of the same settings. Checks:
//   - every line written is a whole sentence with its checksum and CR LF, at
//     most 82 bytes (128 with longSentences), and the decoder takes it;
//   - what the epoch lines carry reads back to the record: position (within
//     the six decimals of minutes written) and validity when the position is
//     inside the ranges, date and time when the record has them, speed and
//     course (within the decimals written).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "nmea/NmeaParser.h"
#include "output/Formats.h"

namespace {

void Near(double a, double b, double tolerance) {
    if (!(std::fabs(a - b) <= tolerance)) std::fprintf(stderr, "read back %.17g, written %.17g\n", a, b);
    FUZZ_CHECK(std::fabs(a - b) <= tolerance);
}

void RoundTrip(const _GPS_Data& d, const GPS_NmeaOptions& options) {
    const teskgps::UtcStamp t = teskgps::StampOf(d);
    std::string out;
    teskgps::AppendNmeaSky(out, d);
    teskgps::AppendNmeaEpoch(out, d, t);
    // FUZZ_SHOW=1 prints what was written.
    if (std::getenv("FUZZ_SHOW") != nullptr) std::fprintf(stderr, "%s", out.c_str());

    const std::size_t longest = options.longSentences ? GPS_NMEA_LONG_SENTENCE : 82;
    CNmeaParser reader;
    reader.SetOptions(options);
    _GPS_Data back;
    ClearToZero(back);
    reader.BeginRecord();
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t lf = out.find('\n', start);
        FUZZ_CHECK(lf != std::string::npos);
        const std::string line = out.substr(start, lf + 1 - start);
        FUZZ_CHECK(line.size() <= longest);
        FUZZ_CHECK(line[0] == '$' && line[line.size() - 2] == '\r' && line[line.size() - 5] == '*');
        std::uint32_t reason = GPS_NMEA_REASONS;
        FUZZ_CHECK(reader.ParseSentence(line.c_str(), static_cast<int>(line.size()), 0, back, reason));
        FUZZ_CHECK(reason == GPS_NMEA_DECODED);
        start = lf + 1;
    }

    // The epoch lines: what they carry comes back.
    // A record beyond the ranges has no position written, and without one
    // the fix does not read back as valid; nor has a record without a fix
    // whose flags hold no position (the writer leaves its fields empty).
    const bool noFixPlace = d.valid == 0 && (d.flags & GPS_FLAG_POSITION) == 0;
    if (std::fabs(d.latitude) <= 90.0 && std::fabs(d.longitude) <= 180.0 && !noFixPlace) {
        FUZZ_CHECK(back.valid == d.valid);
        Near(back.latitude, d.latitude, 1e-7);
        Near(back.longitude, d.longitude, 1e-7);
    }
    if (t.known && t.hour <= 23 && t.minute <= 59 && t.second <= 59) {
        FUZZ_CHECK(back.time.hour == t.hour && back.time.minute == t.minute && back.time.second == t.second);
        FUZZ_CHECK(back.date.day == t.day && back.date.month == t.month && back.date.year == t.year % 100);
    }
    const double kmh = std::isfinite(d.speed) && d.speed > 0.0 ? d.speed : 0.0;
    // A speed beyond what the writer writes is not written: it reads back as
    // 0, and without the VTG the course comes back only from the RMC of a fix.
    const bool speedWritten = kmh / 1.852 < teskgps::kMaxNmeaKnots;
    Near(back.speed, speedWritten ? kmh : 0.0, 0.002 + kmh * 1e-12);
    if (std::isfinite(d.course) && (speedWritten || d.valid != 0)) {
        const double c = std::fmod(std::fmod(d.course, 360.0) + 360.0, 360.0);
        const double diff = std::fabs(back.course - c);
        if (!(std::fmin(diff, 360.0 - diff) <= 0.006))
            std::fprintf(stderr, "course read back %.17g, written %.17g\n", back.course, c);
        FUZZ_CHECK(std::fmin(diff, 360.0 - diff) <= 0.006);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const GPS_NmeaOptions options = fuzz::OptionsFrom(data[0]);
    ++data;
    --size;
    CNmeaParser::ClearGsvAccumulator();
    CNmeaParser parser;
    parser.SetOptions(options);
    _GPS_Data d;
    ClearToZero(d);
    parser.BeginRecord();
    std::string line;
    for (std::size_t start = 0; start < size;) {
        std::size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        if (end < size) ++end;
        line.assign(reinterpret_cast<const char*>(data) + start, end - start);
        start = end;
        const bool passed = parser.ParseSentence(line.c_str(), static_cast<int>(line.size()), 0, d);
        if (!passed) {
            if (parser.RefusalSpoilsRecord()) {
                ClearToZero(d);
                parser.BeginRecord();
            }
        } else if (parser.ClosesEpoch(line.c_str())) {
            if (d.longitude != 0.0) RoundTrip(d, options);
            ClearToZero(d);
            parser.BeginRecord();
        }
    }
    return 0;
}
