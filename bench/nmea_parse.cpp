// Decoding throughput of CNmeaParser::ParseSentence over a large log held in
// memory, against a baseline pass over the same bytes that only finds the line
// ends and computes each line's checksum.
//
// The log is every receiver log of the corpus (or the bundled sample drive when
// the corpus is absent) concatenated and repeated to about 8 MB, with its line
// ends made CR LF as the log replay and `tesk-gps parse` make them. About a
// third of its lines are refused early (comments, other talkers), so the
// BM_Decoded_* benchmarks also run on a generated log in which every line is a
// sentence the decoder decodes whole (bench/decoded_log.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decoded_log.h"
#include "nmea/NmeaParser.h"

namespace {

struct Log {
    std::string bytes;  // the log as a file holds it: lines ending in CR LF
    std::string text;   // the same lines, each followed by a NUL, as fgets leaves them
    struct Line {
        const char* text;
        int length;  // CR LF counted
    };
    std::vector<Line> lines;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The log of `once`, repeated to at least `size` bytes, cut into lines.
Log MakeLog(const std::string& once, std::size_t size) {
    Log l;
    do l.bytes += once;
    while (l.bytes.size() < size && !once.empty());
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < l.bytes.size();) {
        const std::size_t lf = l.bytes.find('\n', pos);
        const std::size_t end = lf == std::string::npos ? l.bytes.size() : lf + 1;
        starts.push_back(l.text.size());
        l.text.append(l.bytes, pos, end - pos);
        l.text += '\0';
        pos = end;
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t next = i + 1 < starts.size() ? starts[i + 1] : l.text.size();
        l.lines.push_back({l.text.data() + starts[i], static_cast<int>(next - starts[i] - 1)});
    }
    return l;
}

// The corpus mix.
const Log& TheLog() {
    static const Log log = [] {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(std::string(TESK_GPS_CORPUS_DIR) + "/gpsd", ec)) {
            if (e.path().extension() == ".log") files.push_back(e.path());
        }
        if (files.empty()) files.push_back(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
        std::string once;
        for (const auto& f : files) {
            std::istringstream in(ReadAll(f));
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                once += line + "\r\n";
            }
        }
        return MakeLog(once, 8u * 1024 * 1024);
    }();
    return log;
}

// The generated log that the decoder decodes whole, once (84,200 lines).
const Log& TheDecodedLog() {
    static const Log log = MakeLog(bench::DecodedLog(), 0);
    return log;
}

// Reported per benchmark: log bytes and lines per second, and the lines of one
// pass (bench/nmea_against_floor.py divides the instructions of a pass by it).
void SetCounters(benchmark::State& state, std::size_t bytes, std::size_t lines) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
    state.counters["lines_per_pass"] = static_cast<double>(lines);
}

// The passes are kept out of line so that callgrind can count each call: one
// call is one pass over the lines.

// The floor: one pass that finds every line end and computes the line's
// checksum (exclusive or from after the '$' up to the '*').
__attribute__((noinline)) unsigned FloorPass(const char* begin, const char* end) {
    unsigned sink = 0;
    for (const char* p = begin; p < end;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lf == nullptr) lf = end;
        unsigned sum = 0;
        for (const char* c = p + 1; c < lf && *c != '*'; ++c) sum ^= static_cast<unsigned char>(*c);
        sink += sum;
        p = lf + 1;
    }
    return sink;
}

// ParseSentence on every line, the lines already cut and NUL-terminated.
__attribute__((noinline)) void DecodePass(CNmeaParser& parser, _GPS_Data& record,
                                          const std::vector<Log::Line>& lines) {
    for (const Log::Line& line : lines) {
        benchmark::DoNotOptimize(parser.ParseSentence(line.text, line.length, 0, record));
    }
}

void LineEndsAndChecksums(benchmark::State& state, const Log& log) {
    const char* const begin = log.bytes.data();
    const char* const end = begin + log.bytes.size();
    for (auto _ : state) benchmark::DoNotOptimize(FloorPass(begin, end));
    SetCounters(state, log.bytes.size(), log.lines.size());
}

void BM_LineEndsAndChecksums(benchmark::State& state) {
    LineEndsAndChecksums(state, TheLog());
}
BENCHMARK(BM_LineEndsAndChecksums)->Unit(benchmark::kMillisecond);
void BM_Decoded_LineEndsAndChecksums(benchmark::State& state) {
    LineEndsAndChecksums(state, TheDecodedLog());
}
BENCHMARK(BM_Decoded_LineEndsAndChecksums)->Unit(benchmark::kMillisecond);

void ParseAll(benchmark::State& state, const Log& log) {
    CNmeaParser parser;
    _GPS_Data record;
    for (auto _ : state) {
        DecodePass(parser, record, log.lines);
        benchmark::ClobberMemory();
    }
    SetCounters(state, log.bytes.size(), log.lines.size());
}

void BM_ParseSentence(benchmark::State& state) {
    ParseAll(state, TheLog());
}
BENCHMARK(BM_ParseSentence)->Unit(benchmark::kMillisecond);
void BM_Decoded_ParseSentence(benchmark::State& state) {
    ParseAll(state, TheDecodedLog());
}
BENCHMARK(BM_Decoded_ParseSentence)->Unit(benchmark::kMillisecond);

// ParseSentence on the lines of one sentence type only ("other": every line
// that is none of the seven), to see where the time goes.
void ParseType(benchmark::State& state, const Log& log, const char* type) {
    std::vector<Log::Line> lines;
    std::size_t bytes = 0;
    static const char* const kTypes[] = {"GGA", "GLL", "RMC", "GSA", "GSV", "VTG", "ZDA"};
    for (const Log::Line& line : log.lines) {
        bool known = false;
        for (const char* t : kTypes)
            known =
                known || (std::strncmp(line.text, "$GP", 3) == 0 && std::strncmp(line.text + 3, t, 3) == 0);
        const bool wanted = std::strcmp(type, "other") == 0 ? !known
                                                            : std::strncmp(line.text, "$GP", 3) == 0 &&
                                                                  std::strncmp(line.text + 3, type, 3) == 0;
        if (!wanted) continue;
        lines.push_back(line);
        bytes += static_cast<std::size_t>(line.length);
    }
    CNmeaParser parser;
    _GPS_Data record;
    for (auto _ : state) {
        DecodePass(parser, record, lines);
        benchmark::ClobberMemory();
    }
    SetCounters(state, bytes, lines.size());
}
void BM_ParseType(benchmark::State& state, const char* type) {
    ParseType(state, TheLog(), type);
}
void BM_Decoded_ParseType(benchmark::State& state, const char* type) {
    ParseType(state, TheDecodedLog(), type);
}
BENCHMARK_CAPTURE(BM_ParseType, GGA, "GGA")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseType, GLL, "GLL")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseType, RMC, "RMC")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseType, GSA, "GSA")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseType, GSV, "GSV")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseType, VTG, "VTG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseType, ZDA, "ZDA")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseType, other, "other")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decoded_ParseType, GGA, "GGA")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decoded_ParseType, RMC, "RMC")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decoded_ParseType, GSA, "GSA")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decoded_ParseType, GSV, "GSV")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decoded_ParseType, VTG, "VTG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decoded_ParseType, ZDA, "ZDA")->Unit(benchmark::kMillisecond);

// The whole job from the raw bytes, as a log reader does it: find each line
// end, copy the line into a NUL-terminated buffer, decode it.
void BM_CutAndParse(benchmark::State& state) {
    const Log& log = TheLog();
    const char* const begin = log.bytes.data();
    const char* const end = begin + log.bytes.size();
    CNmeaParser parser;
    _GPS_Data record;
    char buffer[1024];
    for (auto _ : state) {
        for (const char* p = begin; p < end;) {
            const char* lf =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* next = lf == nullptr ? end : lf + 1;
            const std::size_t n = static_cast<std::size_t>(next - p);
            const std::size_t kept = n < sizeof buffer ? n : sizeof buffer - 1;
            std::memcpy(buffer, p, kept);
            buffer[kept] = '\0';
            benchmark::DoNotOptimize(parser.ParseSentence(buffer, static_cast<int>(n), 0, record));
            p = next;
        }
        benchmark::ClobberMemory();
    }
    SetCounters(state, log.bytes.size(), log.lines.size());
}
BENCHMARK(BM_CutAndParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
