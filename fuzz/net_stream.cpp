// libFuzzer target for what a network source receives: the queue that hands
// bytes to the reader in whole lines (raw, and keeping only the sentences of
// a gpsd stream) and the parser of the source names.
//
// The first three input bytes set the size of the pieces the bytes arrive in
// (1..512) and of the reads that take them (1..2048, on both sides of the
// longest line kept); the rest is the stream. The reader takes what it can
// after each piece arrives, as a source's reader does, so the queue holds
// about one read's worth. Checks:
//   - raw: what the reads hand out, put together, is the stream, byte for
//     byte; no read is longer than its size; a read that is not full ends
//     with a line end, except those of the tail once the source paused;
//   - gpsd: what the reads hand out is exactly the stream's lines that begin
//     with '$' or '!' and are no longer than the longest line kept, each with
//     its line end, in order;
//   - names: a name that parses has a host (an address for udp) and a port
//     from 1 to 65535 in decimal without leading zeros.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "serial/NetSource.h"

namespace {

void TakeReady(CStreamLines& lines, std::vector<char>& buffer, std::size_t size, bool checkShape,
               std::string& out) {
    for (;;) {
        const std::size_t n = lines.Take(buffer.data(), size, false);
        if (n == 0) return;
        FUZZ_CHECK(n <= size);
        if (checkShape && n < size) FUZZ_CHECK(buffer[n - 1] == '\n');
        out.append(buffer.data(), n);
    }
}

std::string Feed(CStreamLines& lines, const std::string& stream, std::size_t piece, std::size_t read,
                 bool checkShape) {
    std::string out;
    static std::vector<char> buffer;
    buffer.resize(read);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        lines.Append(stream.data() + at, std::min(piece, stream.size() - at));
        TakeReady(lines, buffer, read, checkShape, out);
    }
    for (std::size_t n; (n = lines.Take(buffer.data(), read, true)) > 0;) {
        FUZZ_CHECK(n <= read);
        out.append(buffer.data(), n);
    }
    FUZZ_CHECK(lines.Empty() || !checkShape);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = 1 + (data[0] * 2u + (data[1] >> 7)) % 512;
    const std::size_t read = 1 + ((data[1] & 0x7Fu) << 8 | data[2]) % 2048;
    const std::string stream(reinterpret_cast<const char*>(data) + 3, size - 3);

    // Raw: nothing lost, nothing added (the reads keep the queue short).
    CStreamLines raw(false);
    FUZZ_CHECK(Feed(raw, stream, piece, read, true) == stream);

    // gpsd: exactly the sentence lines.
    std::string expected;
    std::size_t start = 0;
    for (std::size_t lf; (lf = stream.find('\n', start)) != std::string::npos; start = lf + 1) {
        const std::size_t n = lf + 1 - start;
        if (n <= CStreamLines::kLongestLine && (stream[start] == '$' || stream[start] == '!'))
            expected.append(stream, start, n);
    }
    CStreamLines gpsd(true);
    FUZZ_CHECK(Feed(gpsd, stream, piece, read, false) == expected);

    // Names.
    NetSourceName name;
    if (ParseNetSourceName(std::string(stream.c_str()).c_str(), name)) {
        FUZZ_CHECK(!name.host.empty() && !name.port.empty() && name.port[0] != '0');
        const long port = std::strtol(name.port.c_str(), nullptr, 10);
        FUZZ_CHECK(port >= 1 && port <= 65535 && std::to_string(port) == name.port);
    }
    return 0;
}
