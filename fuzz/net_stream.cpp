// libFuzzer target for what a network source receives: the queue that hands
// bytes to the reader in whole lines (raw, and keeping only the sentences of
// a gpsd stream) and the parser of the source names.
//
// The first input byte sets the size of the pieces the bytes arrive in and
// of the reads that take them; the rest is the stream. Checks:
//   - raw: what the reads hand out, put together, is the stream, byte for
//     byte; no read is longer than its size; a read that is not full ends
//     with a line end, except the last one, which takes the unfinished tail;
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

#include "serial/NetSource.h"

namespace {

std::string TakeAll(CStreamLines& lines, std::size_t size, bool checkShape) {
    std::string out;
    std::vector<char> buffer(size);
    for (;;) {
        const std::size_t n = lines.Take(buffer.data(), size, false);
        if (n == 0) break;
        if (n > size) std::abort();
        if (checkShape && n < size && buffer[n - 1] != '\n') std::abort();
        out.append(buffer.data(), n);
    }
    for (std::size_t n; (n = lines.Take(buffer.data(), size, true)) > 0;) out.append(buffer.data(), n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 37;
    const std::size_t read = 1 + (data[0] / 37) * 73;  // 1 .. 507
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Raw: nothing lost, nothing added, while the stream fits the queue.
    if (stream.size() <= CStreamLines::kCapacity) {
        CStreamLines raw(false);
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            raw.Append(stream.data() + at, std::min(piece, stream.size() - at));
        }
        if (TakeAll(raw, read, true) != stream) std::abort();
        if (!raw.Empty()) std::abort();
    }

    // gpsd: exactly the sentence lines.
    std::string expected;
    std::size_t start = 0;
    for (std::size_t lf; (lf = stream.find('\n', start)) != std::string::npos; start = lf + 1) {
        const std::string line = stream.substr(start, lf + 1 - start);
        if (line.size() <= CStreamLines::kLongestLine && (line[0] == '$' || line[0] == '!')) expected += line;
    }
    if (expected.size() <= CStreamLines::kCapacity) {
        CStreamLines gpsd(true);
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            gpsd.Append(stream.data() + at, std::min(piece, stream.size() - at));
        }
        if (TakeAll(gpsd, read, false) != expected) std::abort();
    }

    // Names.
    NetSourceName name;
    if (ParseNetSourceName(std::string(stream.c_str()).c_str(), name)) {
        if (name.host.empty() || name.port.empty() || name.port[0] == '0') std::abort();
        const long port = std::strtol(name.port.c_str(), nullptr, 10);
        if (port < 1 || port > 65535 || std::to_string(port) != name.port) std::abort();
    }
    return 0;
}
