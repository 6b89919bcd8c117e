// What the settings for current receivers cost on a receiver that needs none of
// them: the bundled sample drive (talker GP only: RMC, GGA, GSA, a full GSV
// report and VTG every second) decoded line by line as the log replay does it
// (ParseSentence with its reason, the epoch test, a fresh record after each
// epoch), once with the classic settings and once with GPS_NmeaOptions::Modern().
//
//   options_cost classic|modern [PASSES]
//
// Run it under callgrind and read the instructions of DecodeLog alone:
//
//   valgrind --tool=callgrind --toggle-collect=DecodeLog build/release/bench/options_cost classic 20
//
// It prints the lines and epochs decoded, so the two runs can be checked to do
// the same work.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nmea/NmeaParser.h"

namespace {

struct Line {
    std::string text;  // with CR LF
};

std::vector<Line> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Line> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back({line + "\r\n"});
    }
    return lines;
}

struct Totals {
    std::uint64_t lines = 0;
    std::uint64_t epochs = 0;
    std::uint64_t decoded = 0;
};

// Kept out of line so that callgrind can collect it alone.
__attribute__((noinline)) void DecodeLog(CNmeaParser& parser, const std::vector<Line>& lines, int passes,
                                         Totals& totals) {
    _GPS_Data record;
    ClearToZero(record);
    for (int pass = 0; pass < passes; ++pass) {
        for (const Line& line : lines) {
            if (parser.EndsEpochBefore(line.text.c_str(), static_cast<int>(line.text.size()))) {
                ++totals.epochs;
                ClearToZero(record);
                parser.BeginRecord();
            }
            std::uint32_t reason = 0;
            const bool passed = parser.ParseSentence(line.text.c_str(), static_cast<int>(line.text.size()), 0,
                                                     record, reason);
            ++totals.lines;
            totals.decoded += reason == GPS_NMEA_DECODED ? 1 : 0;
            if (!passed) {
                if (parser.RefusalSpoilsRecord()) {
                    ClearToZero(record);
                    parser.BeginRecord();
                }
            } else if (parser.ClosesEpoch(line.text.c_str()) &&
                       (parser.Options().epochByTime != 0 || record.longitude != 0.0)) {
                ++totals.epochs;
                ClearToZero(record);
                parser.BeginRecord();
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "classic") != 0 && std::strcmp(argv[1], "modern") != 0)) {
        std::fprintf(stderr, "usage: options_cost classic|modern [PASSES]\n");
        return 2;
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::vector<Line> lines = ReadLines(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
    CNmeaParser parser;
    if (std::strcmp(argv[1], "modern") == 0) parser.SetOptions(GPS_NmeaOptions::Modern());
    Totals totals;
    DecodeLog(parser, lines, passes, totals);
    std::printf(
        "%s: %llu lines, %llu decoded, %llu epochs\n", argv[1], static_cast<unsigned long long>(totals.lines),
        static_cast<unsigned long long>(totals.decoded), static_cast<unsigned long long>(totals.epochs));
    return 0;
}
