// Replay throughput of CGPSLogDeviceImpl: a large log read epoch by epoch,
// with and without the track filter.
//
// Two logs, each built once in a temporary file of about 28 MB:
//   drive   the bundled sample drive (examples/drive.nmea) back to back: a clean
//           receiver with RMC, GGA, GSA, a full GSV report and VTG every second
//   corpus  every recorded log of the corpus back to back: other talkers,
//           over-long lines, broken checksums, junk
// Reported: bytes_per_second (log bytes), epochs (per second) and lines (per
// second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/GPSLogDeviceImpl.h"

namespace {

std::string ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct BigLog {
    std::string path;
    std::size_t bytes = 0;
    std::size_t lines = 0;
};

// A log of about `target` bytes made of `unit` repeated, written once per process.
BigLog MakeLog(const std::string& name, const std::string& unit, std::size_t target) {
    BigLog log;
    if (unit.empty()) return log;
    log.path = (std::filesystem::temp_directory_path() / ("tesk-gps-bench-" + name + ".nmea")).string();
    std::ofstream out(log.path, std::ios::binary | std::ios::trunc);
    while (log.bytes < target) {
        out.write(unit.data(), static_cast<std::streamsize>(unit.size()));
        log.bytes += unit.size();
    }
    std::size_t unitLines = 0;
    for (char c : unit) unitLines += c == '\n';
    log.lines = unitLines * (log.bytes / unit.size());
    return log;
}

const BigLog& DriveLog() {
    static const BigLog log =
        MakeLog("drive", ReadWhole(std::filesystem::path(TESK_GPS_SOURCE_DIR) / "examples" / "drive.nmea"),
                28u << 20);
    return log;
}

const BigLog& CorpusLog() {
    static const BigLog log = [] {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(TESK_GPS_CORPUS_DIR) / "gpsd", ec))
            if (e.path().extension() == ".log") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::string unit;
        for (const auto& f : files) unit += ReadWhole(f);
        return MakeLog("corpus", unit, 28u << 20);
    }();
    return log;
}

void Replay(benchmark::State& state, const BigLog& log) {
    if (log.path.empty()) {
        state.SkipWithError("log not available");
        return;
    }
    const bool filtered = state.range(0) != 0;
    std::size_t epochs = 0;
    for (auto _ : state) {
        CGPSLogDeviceImpl device;
        if (filtered) device.OpenFilter();
        if (!device.OpenLogFileForRead(log.path.c_str())) {
            state.SkipWithError("cannot open the log");
            return;
        }
        _GPS_Data d;
        while (device.GetGPSData(d)) ++epochs;
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes));
    state.counters["epochs"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
    state.counters["lines"] =
        benchmark::Counter(static_cast<double>(state.iterations() * log.lines), benchmark::Counter::kIsRate);
}

void BM_ReplayDrive(benchmark::State& state) {
    Replay(state, DriveLog());
}
void BM_ReplayCorpus(benchmark::State& state) {
    Replay(state, CorpusLog());
}

BENCHMARK(BM_ReplayDrive)->ArgName("filter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayCorpus)->ArgName("filter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
