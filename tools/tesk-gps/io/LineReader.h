// Splits a stream into lines, with memory bounded on any input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace teskgps {

// A line is everything up to a LF (the LF itself is not part of it, a CR
// before it is), or the text after the last LF when the stream does not end
// with one. Lines may hold any bytes, NULs included.
//
// The stream is read in blocks into one buffer, where the lines are found with
// memchr and handed out in place: a line is not copied, unless it is cut.
//
// Memory stays bounded on any input: a line longer than kMaxLine bytes comes
// out cut to its first kMaxLine bytes (cut() says so; the rest up to its LF is
// skipped), and a stream with no LF in kMaxRun bytes (/dev/zero, a binary
// file) ends the reading as a failure.
class LineReader {
public:
    static constexpr std::size_t kMaxLine = 1 << 16;
    static constexpr std::size_t kMaxRun = 1 << 24;

    explicit LineReader(std::FILE* in);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Reads the next line into `line`; false at the end of the input or on a
    // read error (see failed()).
    bool Next(std::string& line);
    // The same line in place; its bytes stay as read until the next call.
    bool Next(std::string_view& line) {
        GiveBack();
        // A whole line in the buffer: the common case, found here.
        if (!failed_) {
            char* const b = buffer_.get();
            const void* lf = std::memchr(b + pos_, '\n', end_ - pos_);
            if (lf != nullptr) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - b);
                if (at - pos_ <= kMaxLine) {
                    cut_ = false;
                    line = std::string_view(b + pos_, at - pos_);
                    pos_ = at + 1;
                    return true;
                }
            }
        }
        return Read(line);
    }
    // The next line as the decoder takes it: a CR at its end dropped, CR LF
    // put behind it, NUL-terminated behind its length (CR LF counted). Its
    // bytes stay until the next call.
    bool NextSentence(std::string_view& sentence);
    // The line last read was longer than kMaxLine and was cut.
    bool cut() const { return cut_; }
    // Lines cut so far.
    unsigned long long cutLines() const { return cutLines_; }
    bool failed() const { return failed_; }
    // One line on why reading failed ("Is a directory"); empty when it did not.
    std::string reason() const;

private:
    // What one read asks for.
    static constexpr std::size_t kBlock = 1 << 16;
    // Room for a line of kMaxLine bytes and one more, a block read behind
    // it, and the CR LF NUL that NextSentence writes behind a line.
    static constexpr std::size_t kBuffer = kMaxLine + kBlock + 4;

    // Reads a block behind end_; false at the end of the input or on an error.
    bool Fill();
    // A line of more than kMaxLine bytes without its LF in the buffer: its
    // first kMaxLine bytes kept in long_, the rest skipped up to its LF.
    bool Cut(std::string_view& line);
    void GiveBack() {
        if (lent_ == nullptr) return;
        std::memcpy(lent_, lentBytes_, sizeof lentBytes_);
        lent_ = nullptr;
    }
    // Next when the buffer holds no whole line from pos_ on (or a long one).
    bool Read(std::string_view& line);

    std::FILE* in_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;  // first byte not handed out
    std::size_t end_ = 0;  // end of the bytes read
    std::string long_;     // the kept part of a cut line
    bool eof_ = false;
    bool failed_ = false;
    bool endless_ = false;  // no LF within kMaxRun bytes
    int failure_ = 0;       // errno of the failed read
    bool cut_ = false;
    unsigned long long cutLines_ = 0;
    // Bytes behind the last sentence that NextSentence overwrote, put back by
    // the next call.
    char* lent_ = nullptr;
    char lentBytes_[3] = {0, 0, 0};
};

}  // namespace teskgps
