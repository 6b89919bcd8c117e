#include "io/LineReader.h"

#include <cerrno>
#include <cstring>

#include "io/Errors.h"

namespace teskgps {

LineReader::LineReader(std::FILE* in) : in_(in), buffer_(new char[kBuffer]) {}

std::string LineReader::reason() const {
    if (endless_)
        return "no line end in the first " + std::to_string(kMaxRun >> 20) +
               " MiB of a line: not a text file";
    return failed_ ? SystemReason(failure_) : std::string();
}

bool LineReader::Fill() {
    if (eof_) return false;
    errno = 0;
    const std::size_t got = std::fread(buffer_.get() + end_, 1, kBlock, in_);
    if (got == 0) {
        eof_ = true;
        if (std::ferror(in_)) {
            failed_ = true;
            failure_ = errno;
        }
        return false;
    }
    end_ += got;
    return true;
}

bool LineReader::Cut(std::string_view& line) {
    cut_ = true;
    ++cutLines_;
    long_.assign(buffer_.get() + pos_, kMaxLine);
    std::size_t run = end_ - pos_;  // bytes of this line, kept or skipped
    line = long_;
    for (;;) {
        pos_ = end_ = 0;
        if (!Fill()) return true;  // the last line, or the line a read error ended
        const void* lf = std::memchr(buffer_.get(), '\n', end_);
        if (lf != nullptr) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
            return true;
        }
        run += end_;
        if (run > kMaxRun) {
            failed_ = endless_ = true;
            return false;
        }
    }
}

bool LineReader::Read(std::string_view& line) {
    if (failed_) return false;
    cut_ = false;
    std::size_t searched = pos_;  // no LF from pos_ up to here
    for (;;) {
        char* const b = buffer_.get();
        const void* lf = std::memchr(b + searched, '\n', end_ - searched);
        if (lf != nullptr) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - b);
            std::size_t length = at - pos_;
            if (length > kMaxLine) {
                length = kMaxLine;
                cut_ = true;
                ++cutLines_;
            }
            line = std::string_view(b + pos_, length);
            pos_ = at + 1;
            return true;
        }
        const std::size_t have = end_ - pos_;
        if (have > kMaxLine) return Cut(line);
        // Less than a line: move it to the front and read behind it.
        if (pos_ != 0) {
            std::memmove(b, b + pos_, have);
            pos_ = 0;
            end_ = have;
        }
        searched = end_;
        if (!Fill()) {
            if (have == 0) return false;
            line = std::string_view(b, have);  // the last line, without a line end
            pos_ = end_;
            return true;
        }
    }
}

bool LineReader::Next(std::string& line) {
    std::string_view view;
    const bool got = Next(view);
    line.assign(view.data(), view.size());
    return got;
}

bool LineReader::NextSentence(std::string_view& sentence) {
    std::string_view line;
    if (!Next(line)) return false;
    std::size_t length = line.size();
    if (length != 0 && line[length - 1] == '\r') --length;
    if (line.data() == long_.data()) {
        long_.resize(length);
        long_ += "\r\n";
        sentence = long_;
        return true;
    }
    // In the buffer, the bytes behind a line are its LF and what follows it
    // (or room behind the data): lent for the CR LF NUL, given back by the
    // next call.
    char* const text = buffer_.get() + (line.data() - buffer_.get());
    lent_ = text + length;
    std::memcpy(lentBytes_, lent_, sizeof lentBytes_);
    std::memcpy(lent_, "\r\n", sizeof lentBytes_);
    sentence = std::string_view(text, length + 2);
    return true;
}

}  // namespace teskgps
