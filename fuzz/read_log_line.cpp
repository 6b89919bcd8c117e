// libFuzzer target for CGPSLogDeviceImpl::ReadLogLine with the caller's
// capacity.
//
// The first two input bytes give the capacity (-2 to 300, so it is both
// smaller and larger than a piece); the rest is the log, held in a memory
// file. Every call reads into a heap buffer of exactly that capacity, so a
// write past it is seen. The pieces are those of fgets with a 255-byte
// buffer: up to and including a LF, at most 254 bytes. Checks for each call:
//   - it returns 0 for a capacity below 3, otherwise one call per piece
//     before -1, and -1 stays;
//   - the bytes given are the piece up to its first NUL, a final bare LF made
//     CR LF, cut to the capacity (an over-long piece to capacity - 2), and the
//     rest of the buffer is zero.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "log/GPSLogDeviceImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int capacity = (data[0] << 8 | data[1]) % 303 - 2;
    data += 2;
    size -= 2;
    static fuzz::MemoryFile file;
    file.Write(data, size);
    CGPSLogDeviceImpl device;
    FUZZ_CHECK(device.OpenLogFileForRead(file.Path()));
    std::vector<char> buffer(capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
    char* buf = capacity > 0 ? buffer.data() : nullptr;
    if (capacity < 3) {
        FUZZ_CHECK(device.ReadLogLine(buf, capacity) == 0);
        return 0;
    }
    std::size_t at = 0;
    while (at < size) {
        std::size_t end = at;
        while (end < size && end - at < 254 && data[end++] != '\n') {
        }
        // The piece as the decoder takes it.
        std::string piece(reinterpret_cast<const char*>(data) + at, end - at);
        const std::size_t length = std::min(piece.find('\0'), piece.size());
        piece.resize(length);
        if (length > 2 && piece[length - 1] == '\n' && piece[length - 2] != '\r')
            piece.insert(length - 1, "\r");
        const std::size_t want =
            length > static_cast<std::size_t>(capacity)
                ? static_cast<std::size_t>(capacity) - 2
                : std::min<std::size_t>(piece.size(), static_cast<std::size_t>(capacity));
        const int n = device.ReadLogLine(buf, capacity);
        FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) == want);
        FUZZ_CHECK(std::memcmp(buf, piece.data(), want) == 0);
        for (int i = n; i < capacity; ++i) FUZZ_CHECK(buf[i] == '\0');
        at = end;
    }
    FUZZ_CHECK(device.ReadLogLine(buf, capacity) == -1);
    FUZZ_CHECK(device.ReadLogLine(buf, capacity) == -1);
    return 0;
}
