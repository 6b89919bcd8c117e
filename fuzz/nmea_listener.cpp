// The live receiver's sentence assembly on arbitrary bytes, cut into chunks
// of arbitrary sizes as serial reads would deliver them: framing, decoding
// and epoch processing must neither crash nor read or write out of bounds.
// Sentences run from '$' to the line end whatever the chunks: the same bytes
// fed as one chunk must give the same counts of sentences, reasons and epochs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/GPSCOMDeviceImpl.h"
#include "serial/NmeaListener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    CGPSCOMDeviceImpl engine;
    engine.OpenFilter();  // the filter sees whatever positions the bytes decode to
    CNmeaListener listener(&engine, nullptr);
    // The first byte seeds the chunk sizes (1 to 512, like the reader's reads).
    std::uint32_t seed = data[0] * 2654435761u + 1u;
    std::vector<char> chunk(512);
    for (std::size_t at = 1; at < size;) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 512;
        if (n > size - at) n = size - at;
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(data[at + i]);
        unsigned long length = static_cast<unsigned long>(n);
        listener.OnDataReceived(chunk.data(), &length);
        at += n;
    }
    _GPS_Data fix;
    engine.GetGPSData(fix);
    engine.GetVehicleCurrMoveState();
    engine.GetVehicleCurrHeadingState();

    CGPSCOMDeviceImpl whole;
    CNmeaListener oneChunk(&whole, nullptr);
    std::vector<char> all(data + 1, data + size);
    unsigned long length = static_cast<unsigned long>(all.size());
    if (length != 0) oneChunk.OnDataReceived(all.data(), &length);
    const GPS_NmeaCounts a = engine.NmeaCounts();
    const GPS_NmeaCounts b = whole.NmeaCounts();
    if (a.sentences != b.sentences || a.epochs != b.epochs) std::abort();
    for (std::uint32_t r = 0; r < GPS_NMEA_REASONS; ++r) {
        if (a.reason[r] != b.reason[r]) std::abort();
    }
    return 0;
}
