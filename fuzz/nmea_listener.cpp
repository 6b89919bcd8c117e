// The live receiver's sentence assembly on arbitrary bytes, cut into chunks
// of arbitrary sizes as serial reads would deliver them: framing, decoding
// and epoch processing must neither crash nor read or write out of bounds.
//
// The first input byte chooses the decoder settings (its low six bits: all 64
// combinations of GPS_NmeaOptions) and the track filter (bit 6); the second
// seeds the chunk sizes (1 to 512, like the reader's reads); the rest is the
// receiver's stream. Sentences run from '$' to the line end whatever the
// chunks: the same bytes fed one at a time must give the same counts of
// sentences, reasons and epochs, and the same record for every epoch (looked
// at after each chunk that closed one).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "nmea/NmeaParser.h"
#include "serial/GPSCOMDeviceImpl.h"
#include "serial/NmeaListener.h"

namespace {

// The last epoch's record as the engine's queries give it.
struct Epoch {
    bool valid;
    _GPS_Data current;
    _GPS_Data lastValid;
};

Epoch LastEpoch(CGPSCOMDeviceImpl& engine) {
    Epoch e;
    ClearToZero(e.current);
    ClearToZero(e.lastValid);
    e.valid = engine.GetGPSData(e.current);
    engine.GetLastValidData(e.lastValid);
    return e;
}

bool Same(const Epoch& a, const Epoch& b) {
    return a.valid == b.valid && std::memcmp(&a.current, &b.current, sizeof a.current) == 0 &&
           std::memcmp(&a.lastValid, &b.lastValid, sizeof a.lastValid) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const GPS_NmeaOptions options = fuzz::OptionsFrom(data[0]);
    const bool filtered = (data[0] & 0x40u) != 0;
    std::uint32_t seed = data[1] * 2654435761u + 1u;
    data += 2;
    size -= 2;

    // The reference: one byte per call; the record of every epoch kept.
    // Classic GSV reports gather in one table for the whole process: each
    // feed starts from it cleared.
    CNmeaParser::ClearGsvAccumulator();
    CGPSCOMDeviceImpl whole;
    if (filtered) whole.OpenFilter();
    CNmeaListener byteWise(&whole, nullptr);
    byteWise.SetOptions(options);
    static std::vector<Epoch> epochs;
    epochs.clear();
    for (std::size_t at = 0; at < size; ++at) {
        char c = static_cast<char>(data[at]);
        unsigned long length = 1;
        byteWise.OnDataReceived(&c, &length);
        if (whole.NmeaCounts().epochs != epochs.size()) {
            FUZZ_CHECK(whole.NmeaCounts().epochs == epochs.size() + 1);
            epochs.push_back(LastEpoch(whole));
        }
    }

    CNmeaParser::ClearGsvAccumulator();
    CGPSCOMDeviceImpl engine;
    if (filtered) engine.OpenFilter();
    CNmeaListener listener(&engine, nullptr);
    listener.SetOptions(options);
    static std::vector<char> chunk(512);
    std::uint32_t seen = 0;
    for (std::size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 512;
        if (n > size - at) n = size - at;
        std::memcpy(chunk.data(), data + at, n);
        unsigned long length = static_cast<unsigned long>(n);
        listener.OnDataReceived(chunk.data(), &length);
        at += n;
        const std::uint32_t now = engine.NmeaCounts().epochs;
        if (now != seen) {
            FUZZ_CHECK(now > seen && now <= epochs.size());
            FUZZ_CHECK(Same(LastEpoch(engine), epochs[now - 1]));
            seen = now;
        }
    }
    engine.GetVehicleCurrMoveState();
    engine.GetVehicleCurrHeadingState();

    const GPS_NmeaCounts a = engine.NmeaCounts();
    const GPS_NmeaCounts b = whole.NmeaCounts();
    FUZZ_CHECK(a.sentences == b.sentences && a.epochs == b.epochs);
    for (std::uint32_t r = 0; r < GPS_NMEA_REASONS; ++r) FUZZ_CHECK(a.reason[r] == b.reason[r]);
    return 0;
}
