// A log's lines exactly as they were recorded, and the time each is due, for
// `replay --raw`: every byte of every line (its CR LF, a comment, a sentence
// the decoder refuses, binary bytes) goes out as it is, paced by the UTC
// times of the sentences that carry one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "sources/Pacer.h"

namespace teskgps {

// Splits a stream into its lines with their line ends: a line is everything
// up to and with its LF, or what follows the last LF. Memory stays bounded:
// a line longer than kMaxPiece bytes comes in pieces of kMaxPiece (none of
// them has a time), so a binary file costs nothing but its bytes.
class RawLineReader {
public:
    static constexpr std::size_t kMaxPiece = 1 << 16;

    explicit RawLineReader(std::FILE* in) : in_(in) {}
    // The next line into `line`; false at the end of the input or on a read
    // error (failed()).
    bool Next(std::string& line);
    bool failed() const { return failure_ != 0; }
    // The errno of the failed read.
    int failure() const { return failure_; }

private:
    bool Fill();

    std::FILE* in_;
    char buffer_[65536];
    std::size_t pos_ = 0;
    std::size_t size_ = 0;
    bool eof_ = false;
    int failure_ = 0;
};

// The UTC time of day, in milliseconds, of the sentence in `line`: the time
// field of a GGA, GNS, RMC, GLL, ZDA, GST, GBS or GRS of any talker whose
// checksum is right, wherever the sentence starts in the line; -1 for a line
// without one. `subSecond`: the fraction of the second counts (else the time
// is its whole second, as the classic settings read it).
long LineTimeOfDay(const std::string& line, bool subSecond);

// When each line of a log is due: a line with a time (LineTimeOfDay) is due
// when the UTC time since the first timed line has passed (UtcPacer: time
// going backwards or jumping ahead by more than an hour starts the schedule
// again); any other line is due with the line before it, and the lines
// before the first time at once.
class RawLinePacer {
public:
    explicit RawLinePacer(bool subSecond, double rate = 1.0) : subSecond_(subSecond), pacer_(rate) {}
    SteadyClock::time_point Due(const std::string& line) { return Due(line, SteadyClock::now()); }
    SteadyClock::time_point Due(const std::string& line, SteadyClock::time_point now);

private:
    bool subSecond_;
    UtcPacer pacer_;
    bool started_ = false;
    SteadyClock::time_point last_;
};

}  // namespace teskgps
