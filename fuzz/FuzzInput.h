// What the fuzz targets share: decoder settings taken from an input byte,
// and a log held in memory that the replay opens by a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "records/NmeaSettings.h"

#define FUZZ_CHECK(condition) fuzz::CheckAt((condition), #condition, __FILE__, __LINE__)

namespace fuzz {

// A failed check names itself on standard error and aborts, which libFuzzer
// reports as a crash and keeps the input of.
inline void CheckAt(bool condition, const char* text, const char* file, int line) {
    if (condition) return;
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text);
    std::abort();
}

// The settings from `bits`: the low six bits one setting each, bit 7 the two
// time settings (subSecondTimes and epochByTime) together; 0xFF is the modern
// settings. Bit 6 is left to the target.
inline GPS_NmeaOptions OptionsFrom(std::uint8_t bits) {
    GPS_NmeaOptions o;
    o.allTalkers = bits & 1u;
    o.longSentences = (bits >> 1) & 1u;
    o.lowerCaseChecksum = (bits >> 2) & 1u;
    o.allSystems = (bits >> 3) & 1u;
    o.epochWithoutGga = (bits >> 4) & 1u;
    o.noChecksum = (bits >> 5) & 1u;
    o.subSecondTimes = o.epochByTime = (bits >> 7) & 1u;
    return o;
}

// A file in memory (memfd_create): written anew for each input and opened
// by the replay as /proc/self/fd/N, which gives a fresh description at
// offset 0. No disk file is touched.
class MemoryFile {
public:
    MemoryFile() {
        fd_ = memfd_create("fuzz-log", 0);
        FUZZ_CHECK(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents with `size` bytes at `data`.
    // The bytes are written first and the file cut to their length after, so
    // its pages stay from input to input.
    void Write(const std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(n > 0);
            done += static_cast<std::size_t>(n);
        }
        FUZZ_CHECK(ftruncate(fd_, static_cast<off_t>(size)) == 0);
    }
    const char* Path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace fuzz
