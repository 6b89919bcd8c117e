// libFuzzer target for the log replay.
//
// The first input byte chooses the decoder settings (its low six bits and bit 7: all 128
// combinations of GPS_NmeaOptions, see fuzz::OptionsFrom); the rest is the log. It is held in a
// memory file (no disk file) and replayed with CGPSLogDeviceImpl until
// GetGPSData returns false, first without and then with the track filter, so
// that the line reader meets every length, line end and NUL placement. Checks:
//   - a replay ends: every call consumes at least one line (with the framing
//     of `longSentences`, at least one sentence, which begins at a '$'), so
//     there are never more successful calls than lines (and '$' bytes);
//   - a completed epoch has a position (its longitude is not 0.0), unless
//     epochs are the receiver's cycles (`epochByTime`), which close without
//     one too;
//   - GetGPSDataWithoutSate and GetWholeSate answer exactly when the last
//     completed epoch is valid;
//   - the counts: every line read (or sentence framed) is counted once, by one reason.
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "log/GPSLogDeviceImpl.h"

namespace {

// Built once, for speed: each input opens the file anew, the decoder's
// satellite reports are forgotten (a change of allSystems does that) and the
// counts are compared as differences. The track filter keeps its state, which
// no check depends on.
void Replay(CGPSLogDeviceImpl& device, const char* path, const GPS_NmeaOptions& options, std::size_t units) {
    GPS_NmeaOptions other = options;
    other.allSystems = options.allSystems ? 0 : 1;
    device.SetNmeaOptions(other);
    device.SetNmeaOptions(options);
    FUZZ_CHECK(device.OpenLogFileForRead(path));
    const GPS_NmeaCounts before = device.NmeaCounts();
    _GPS_Data d;
    _GPS_Data_Without_Sate earlier;
    bool lastValid = device.GetGPSDataWithoutSate(earlier);  // the last input's last epoch
    std::size_t epochs = 0;
    // A line with a NUL first ends a call with false without ending the file:
    // keep calling until the file itself is exhausted (at most once per line).
    for (std::size_t calls = 0; calls <= units + 1; ++calls) {
        if (device.GetGPSData(d)) {
            ++epochs;
            FUZZ_CHECK(epochs <= units);
            // By the receiver's cycle every cycle is an epoch, with a fix or not.
            FUZZ_CHECK(options.epochByTime != 0 || d.longitude != 0.0);
            lastValid = d.valid != 0;
        }
        _GPS_Data_Without_Sate reduced;
        _GPS_Satellite sats;
        FUZZ_CHECK(device.GetGPSDataWithoutSate(reduced) == lastValid);
        FUZZ_CHECK(device.GetWholeSate(sats) == lastValid);
    }
    const GPS_NmeaCounts after = device.NmeaCounts();
    FUZZ_CHECK(after.sentences - before.sentences <= units);
    FUZZ_CHECK(after.epochs - before.epochs == epochs);
    std::uint64_t byReason = 0;
    for (std::uint32_t r = 0; r < GPS_NMEA_REASONS; ++r) byReason += after.reason[r] - before.reason[r];
    FUZZ_CHECK(byReason == after.sentences - before.sentences);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static fuzz::MemoryFile file;
    const GPS_NmeaOptions options = fuzz::OptionsFrom(data[0]);
    ++data;
    --size;
    file.Write(data, size);
    // Lines as the replay counts them: pieces of at most 254 bytes up to a LF.
    std::size_t lines = 0;
    std::size_t dollars = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        dollars += data[i] == '$';
        ++run;
        if (data[i] == '\n' || run == 254) {
            ++lines;
            run = 0;
        }
    }
    if (run > 0) ++lines;
    static CGPSLogDeviceImpl plain;
    static CGPSLogDeviceImpl filtered;
    static const bool filterOn = (filtered.OpenFilter(), true);
    (void)filterOn;
    // With the framing a line may hold several sentences: one for each '$'
    // and the line's own count when it holds none.
    const std::size_t units = options.longSentences != 0 ? lines + dollars : lines;
    Replay(plain, file.Path(), options, units);
    Replay(filtered, file.Path(), options, units);
    return 0;
}
