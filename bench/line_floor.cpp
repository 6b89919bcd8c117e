// The floor of a log replay as a whole process: read the log from standard
// input in 64 KiB blocks, find every line end (memchr) and compute every
// line's NMEA checksum (exclusive or from after the '$' to the '*'). Nothing
// is decoded or written; the line count and the combined checksums are
// printed so that no work can be left out. bench/compare_floor.sh runs it
// beside `tesk-gps replay` and `tesk-gps parse` on the same logs.
//
//   build/release/bench/line_floor < LOG
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    std::vector<char> buffer(1 << 16);
    std::size_t have = 0;  // bytes of an unfinished line at the front
    unsigned long long lines = 0;
    unsigned long long sums = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data() + have, 1, buffer.size() - have, stdin);
        const std::size_t end = have + got;
        std::size_t pos = 0;
        for (;;) {
            const char* line = buffer.data() + pos;
            const auto* lf = static_cast<const char*>(std::memchr(line, '\n', end - pos));
            if (lf == nullptr && got != 0) break;  // unfinished: read on
            const std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - line) : end - pos;
            if (length == 0 && lf == nullptr) break;
            unsigned char sum = 0;
            std::size_t i = line[0] == '$' ? 1 : 0;
            for (; i < length && line[i] != '*'; ++i) sum ^= static_cast<unsigned char>(line[i]);
            sums += sum;
            ++lines;
            pos += length + (lf != nullptr ? 1 : 0);
            if (lf == nullptr) break;
        }
        if (got == 0) break;
        have = end - pos;
        std::memmove(buffer.data(), buffer.data() + pos, have);
        if (have == buffer.size()) have = 0;  // a line longer than the buffer: dropped
    }
    std::printf("%llu lines, checksums %llu\n", lines, sums);
    return 0;
}
