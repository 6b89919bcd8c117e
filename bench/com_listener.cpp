// The live receiver's hot path and its idle cost.
//
//   BM_OnDataReceived  bytes per second through the sentence assembly,
//                      decoding and epoch processing, fed the whole corpus
//                      in 512-byte chunks as the reader thread hands them over.
//   BM_IdleReader      CPU time the reader thread of an open receiver uses
//                      while its line is silent (counter cpu_percent: percent
//                      of one core), on a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/GPSCOMDevice.h"
#include "platform/ComPortMap.h"
#include "serial/GPSCOMDeviceImpl.h"
#include "serial/NmeaListener.h"

namespace {

// Every corpus log back to back, as one receiver stream.
std::string CorpusStream() {
    std::vector<std::filesystem::path> logs;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TESK_GPS_CORPUS_DIR) + "/gpsd", ec)) {
        if (entry.path().extension() == ".log") logs.push_back(entry.path());
    }
    std::sort(logs.begin(), logs.end());
    std::string stream;
    for (const auto& path : logs) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        stream += text.str();
    }
    return stream;
}

void BM_OnDataReceived(benchmark::State& state) {
    const std::string stream = CorpusStream();
    if (stream.empty()) {
        state.SkipWithError("corpus not available");
        return;
    }
    CGPSCOMDeviceImpl engine;
    CNmeaListener listener(&engine, nullptr);
    std::vector<char> chunk(512);
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += chunk.size()) {
            unsigned long n = static_cast<unsigned long>(std::min(chunk.size(), stream.size() - at));
            std::copy_n(stream.data() + at, n, chunk.data());  // the reader's buffer is reused too
            listener.OnDataReceived(chunk.data(), &n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_OnDataReceived)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_IdleReader(benchmark::State& state) {
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminals here");
        return;
    }
    BindComPort(5, name);
    GPS::CGPSCOMDevice device;
    device.SetGPSCOMParam(5, 4800, 0, 8, 0);
    if (!device.OpenGPS()) {
        state.SkipWithError("cannot open the pseudo-terminal");
        close(master);
        close(slave);
        return;
    }
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        // This thread only sleeps, so the process's CPU time is the reader's.
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += ProcessCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    device.CloseGPS();
    BindComPort(5, nullptr);
    close(master);
    close(slave);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_IdleReader)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
