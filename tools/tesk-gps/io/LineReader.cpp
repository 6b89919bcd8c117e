#include "io/LineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/Errors.h"

namespace teskgps {

std::string LineReader::reason() const {
    if (endless_)
        return "no line end in the first " + std::to_string(kMaxRun >> 20) +
               " MiB of a line: not a text file";
    return failed_ ? SystemReason(failure_) : std::string();
}

bool LineReader::Next(std::string& line) {
    line.clear();
    if (failed_) return false;
    bool any = false;
    cut_ = false;
    std::size_t run = 0;  // bytes of this line, kept or skipped
    for (;;) {
        if (pos_ == size_) {
            if (eof_) return any;
            errno = 0;
            size_ = std::fread(buffer_, 1, sizeof buffer_, in_);
            pos_ = 0;
            if (size_ == 0) {
                eof_ = true;
                if (std::ferror(in_)) {
                    failed_ = true;
                    failure_ = errno;
                }
                return any;
            }
        }
        const char* start = buffer_ + pos_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', size_ - pos_));
        const std::size_t piece = lf != nullptr ? static_cast<std::size_t>(lf - start) : size_ - pos_;
        const std::size_t kept = std::min(piece, kMaxLine - line.size());
        line.append(start, kept);
        if (kept < piece && !cut_) {
            cut_ = true;
            ++cutLines_;
        }
        run += piece;
        if (lf != nullptr) {
            pos_ += piece + 1;
            return true;
        }
        pos_ = size_;
        any = true;
        if (run > kMaxRun) {
            failed_ = endless_ = true;
            return false;
        }
    }
}

}  // namespace teskgps
