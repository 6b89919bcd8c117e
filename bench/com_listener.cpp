// The live receiver's hot path and its idle cost.
//
//   BM_OnDataReceived  bytes per second through the sentence assembly,
//                      decoding and epoch processing, fed the whole corpus
//                      in 512-byte chunks as the reader thread hands them over.
//   BM_IdleReader      CPU time the reader thread of an open receiver uses
//                      while its line is silent (counter cpu_percent: percent
//                      of one core), on a pseudo-terminal.
//   BM_SustainedRate   a receiver streaming without a pause at 115200 or
//                      460800 baud for 5 s, on a pseudo-terminal, the sample
//                      drive's sentences paced at the line rate: the rate the
//                      writer kept (a pseudo-terminal holds the writer back when
//                      the reader falls behind, where a UART would drop bytes),
//                      the sentences that did not reach the decoder, and the
//                      process's CPU (the reader and the feeding thread).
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

void BM_SustainedRate(benchmark::State& state) {
    const auto baud = static_cast<unsigned>(state.range(0));
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminals here");
        return;
    }
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    std::vector<std::string> lines;
    {
        std::ifstream in(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("$GP", 0) == 0) lines.push_back(line + "\r\n");
        }
    }
    BindComPort(6, name);
    double achieved = 0.0, lost = 0.0, cpuPercent = 0.0;
    for (auto _ : state) {
        GPS::CGPSCOMDevice device;
        device.SetGPSCOMParam(6, baud, 0, 8, 0);
        if (!device.OpenGPS()) {
            state.SkipWithError("cannot open the pseudo-terminal");
            break;
        }
        const double bytesPerSecond = baud / 10.0;
        std::size_t sent = 0, sentences = 0;
        const double cpu0 = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; static_cast<double>(sent) < 5 * bytesPerSecond; ++i) {
            const std::string& line = lines[i % lines.size()];
            const char* p = line.data();
            std::size_t left = line.size();
            while (left > 0) {
                const ssize_t n = write(master, p, left);
                if (n <= 0) break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            sent += line.size();
            ++sentences;
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSecond)));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last read's idle time-out
        device.CloseGPS();
        const double cpu = ProcessCpuSeconds() - cpu0;
        GPS_NmeaCounts counts;
        device.GetNmeaCounts(counts);
        achieved = static_cast<double>(sent) / seconds;
        lost = static_cast<double>(sentences) - counts.sentences;
        cpuPercent = 100.0 * cpu / seconds;
    }
    BindComPort(6, nullptr);
    close(master);
    close(slave);
    state.counters["line_Bps"] = baud / 10.0;
    state.counters["kept_Bps"] = achieved;
    state.counters["lost_sentences"] = lost;
    state.counters["process_cpu_percent"] = cpuPercent;
}
BENCHMARK(BM_SustainedRate)->Arg(115200)->Arg(460800)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
