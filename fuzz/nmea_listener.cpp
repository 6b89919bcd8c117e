// The live receiver's sentence assembly on arbitrary bytes, cut into chunks
// of arbitrary sizes as serial reads would deliver them: framing, decoding
// and epoch processing must neither crash nor read or write out of bounds.
//
// The first input byte chooses the decoder settings (its low six bits and bit 7: all 128
// combinations of GPS_NmeaOptions, see fuzz::OptionsFrom) and the track filter (bit 6); the second
// seeds the chunk sizes (1 to 512, like the reader's reads); the rest is the
// receiver's stream. Sentences run from '$' to the line end whatever the
// chunks: the same bytes fed in pieces that end at each line end and '$' must
// give the same counts of sentences, reasons and epochs, and the same record
// for every epoch (looked at after each chunk that closed one). With epochs
// by the receiver's cycle one sentence may close two (the cycle before it,
// then its own): the first of them is not seen apart and not compared.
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
    bool known = true;  // false: closed together with the next one, its record not seen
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

// One engine and its listener, and the counts at the start of the input.
struct Feed {
    CGPSCOMDeviceImpl engine;
    CNmeaListener listener{&engine, nullptr};
    GPS_NmeaCounts start{};

    void Send(char* bytes, std::size_t n) {
        unsigned long length = static_cast<unsigned long>(n);
        if (length != 0) listener.OnDataReceived(bytes, &length);
    }
    void Begin(const GPS_NmeaOptions& options, bool filtered) {
        // Classic GSV reports gather in one table for the whole process: it is
        // cleared before the line end and again after it, so each feed starts
        // from the same table.
        CNmeaParser::ClearGsvAccumulator();
        char end[] = "\r\n";
        Send(end, 2);
        CNmeaParser::ClearGsvAccumulator();
        listener.SetOptions(options);
        if (filtered) {
            engine.OpenFilter();
        } else {
            engine.CloseFilter();
        }
        start = engine.NmeaCounts();
    }
    std::uint32_t Epochs() const { return engine.NmeaCounts().epochs - start.epochs; }
    GPS_NmeaCounts Counts() const {
        GPS_NmeaCounts c = engine.NmeaCounts();
        c.sentences -= start.sentences;
        c.epochs -= start.epochs;
        for (std::uint32_t r = 0; r < GPS_NMEA_REASONS; ++r) c.reason[r] -= start.reason[r];
        return c;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const GPS_NmeaOptions options = fuzz::OptionsFrom(data[0]);
    const bool filtered = (data[0] & 0x40u) != 0;
    std::uint32_t seed = data[1] * 2654435761u + 1u;
    data += 2;
    size -= 2;

    // Both engines and listeners are built once: they see the same bytes, so
    // they stay in the same state from input to input. Between inputs each
    // listener gets a line end, which ends any sentence left unfinished; the
    // counts are compared as differences.
    static Feed reference;
    static Feed chunked;
    reference.Begin(options, filtered);

    // The reference: fed up to and including each line end and each '$' (the
    // only bytes that end a sentence, so one sentence per call: at most one
    // epoch closes, or two by the receiver's cycle); the record of every
    // epoch kept.
    static std::vector<Epoch> epochs;
    static std::vector<char> copy;
    copy.assign(data, data + size);
    epochs.clear();
    for (std::size_t at = 0; at < size;) {
        std::size_t end = at;
        while (end < size && copy[end] != '\n' && copy[end] != '$') ++end;
        if (end < size) ++end;
        reference.Send(copy.data() + at, end - at);
        at = end;
        const std::uint32_t now = reference.Epochs();
        if (now != epochs.size()) {
            // By the receiver's cycle, one sentence may close two epochs: the
            // cycle before it, and its own when it is the type that ends a cycle.
            FUZZ_CHECK(now == epochs.size() + 1 || (options.epochByTime != 0 && now == epochs.size() + 2));
            if (now == epochs.size() + 2) {
                epochs.emplace_back();
                epochs.back().known = false;
            }
            epochs.push_back(LastEpoch(reference.engine));
        }
    }

    // Chunks of 1 to 512 bytes, each record compared after the chunk that closed its epoch.
    chunked.Begin(options, filtered);
    static std::vector<char> chunk(512);
    std::uint32_t seen = 0;
    for (std::size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 512;
        if (n > size - at) n = size - at;
        std::memcpy(chunk.data(), data + at, n);
        chunked.Send(chunk.data(), n);
        at += n;
        const std::uint32_t now = chunked.Epochs();
        if (now != seen) {
            FUZZ_CHECK(now > seen && now <= epochs.size());
            if (epochs[now - 1].known) FUZZ_CHECK(Same(LastEpoch(chunked.engine), epochs[now - 1]));
            seen = now;
        }
    }
    chunked.engine.GetVehicleCurrMoveState();
    chunked.engine.GetVehicleCurrHeadingState();

    const GPS_NmeaCounts a = chunked.Counts();
    const GPS_NmeaCounts b = reference.Counts();
    FUZZ_CHECK(a.sentences == b.sentences && a.epochs == b.epochs);
    for (std::uint32_t r = 0; r < GPS_NMEA_REASONS; ++r) FUZZ_CHECK(a.reason[r] == b.reason[r]);
    return 0;
}
