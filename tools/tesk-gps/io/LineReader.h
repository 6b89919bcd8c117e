// Splits a stream into lines, with memory bounded on any input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace teskgps {

// A line is everything up to a LF (the LF itself is not part of it, a CR
// before it is), or the text after the last LF when the stream does not end
// with one. Lines may hold any bytes, NULs included.
//
// Memory stays bounded on any input: a line longer than kMaxLine bytes comes
// out cut to its first kMaxLine bytes (cut() says so; the rest up to its LF is
// skipped), and a stream with no LF in kMaxRun bytes (/dev/zero, a binary
// file) ends the reading as a failure.
class LineReader {
public:
    static constexpr std::size_t kMaxLine = 1 << 16;
    static constexpr std::size_t kMaxRun = 1 << 24;

    explicit LineReader(std::FILE* in) : in_(in) {}
    // Reads the next line into `line`; false at the end of the input or on a
    // read error (see failed()).
    bool Next(std::string& line);
    // The line last read was longer than kMaxLine and was cut.
    bool cut() const { return cut_; }
    // Lines cut so far.
    unsigned long long cutLines() const { return cutLines_; }
    bool failed() const { return failed_; }
    // One line on why reading failed ("Is a directory"); empty when it did not.
    std::string reason() const;

private:
    std::FILE* in_;
    char buffer_[65536];
    std::size_t pos_ = 0;
    std::size_t size_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool endless_ = false;  // no LF within kMaxRun bytes
    int failure_ = 0;       // errno of the failed read
    bool cut_ = false;
    unsigned long long cutLines_ = 0;
};

}  // namespace teskgps
