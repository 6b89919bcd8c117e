// libFuzzer target for the log replay.
//
// The input is written as a log file and replayed with CGPSLogDeviceImpl until
// GetGPSData returns false, first without and then with the track filter, so
// that the line reader meets every length, line end and NUL placement. Checks:
//   - a replay ends: every call consumes at least one line, so there are never
//     more successful calls than lines in the file;
//   - a completed epoch has a position (its longitude is not 0.0);
//   - GetGPSDataWithoutSate and GetWholeSate answer exactly when the last
//     completed epoch is valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "log/GPSLogDeviceImpl.h"

namespace {

const std::string& LogPath() {
    static const std::string path = "/tmp/fuzz_log_replay_" + std::to_string(getpid()) + ".log";
    return path;
}

void Replay(bool filtered, std::size_t lines) {
    CGPSLogDeviceImpl device;
    if (filtered) device.OpenFilter();
    if (!device.OpenLogFileForRead(LogPath().c_str())) std::abort();
    _GPS_Data d;
    bool lastValid = false;
    std::size_t epochs = 0;
    // A line with a NUL first ends a call with false without ending the file:
    // keep calling until the file itself is exhausted (at most once per line).
    for (std::size_t calls = 0; calls <= lines + 1; ++calls) {
        if (device.GetGPSData(d)) {
            ++epochs;
            if (epochs > lines) std::abort();
            if (d.longitude == 0.0) std::abort();
            lastValid = d.valid != 0;
        }
        _GPS_Data_Without_Sate reduced;
        _GPS_Satellite sats;
        if (device.GetGPSDataWithoutSate(reduced) != lastValid) std::abort();
        if (device.GetWholeSate(sats) != lastValid) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(LogPath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // Lines as the replay counts them: pieces of at most 254 bytes up to a LF.
    std::size_t lines = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        ++run;
        if (data[i] == '\n' || run == 254) {
            ++lines;
            run = 0;
        }
    }
    if (run > 0) ++lines;
    Replay(false, lines);
    Replay(true, lines);
    return 0;
}
