// The part of the output writer (class Output in OutputFile.h) that is the same
// on every system: the buffer in front of the file, the writes that go on
// until all is written or one fails, and the order of the end (flush, close,
// put in place, or remove the temporary file on any failure). How a file is
// opened, written, closed and put in place is in OutputFile_posix.cpp and
// OutputFile_win32.cpp.
#include <cerrno>
#include <string>

#include "io/Errors.h"
#include "io/OutputFile.h"

namespace teskgps {

Output::Output() = default;

Output::~Output() {
    Discard();
}

void Output::Discard() {
    if (owned_ && fd_ >= 0) CloseFile();
    owned_ = false;
    fd_ = -1;
    if (!temporary_.empty()) RemoveTemporary();
}

void Output::Reset() {
    Discard();
    failed_ = false;
    failure_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
}

void Output::Write(const char* text, std::size_t size) {
    if (failed_ || fd_ < 0 || size == 0) return;
    if (buffer_.size() + size > kBufferBytes) {
        WriteOut(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    if (size >= kBufferBytes) {
        WriteOut(text, size);
    } else {
        buffer_.append(text, size);
    }
}

bool Output::Flush() {
    if (fd_ >= 0 && !buffer_.empty()) WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return !failed_;
}

void Output::WriteOut(const char* text, std::size_t size) {
    while (size > 0 && !failed_) {
        const long n = WriteSome(text, size);
        if (n < 0) {
            // A signal's interruption (POSIX) is taken up again, unless the
            // writer is to be abandoned.
            if (errno == EINTR && (abandon_ == nullptr || !abandon_->load())) continue;
            failed_ = true;
            failure_ = errno;
            return;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool Output::Finish(std::string& error) {
    if (fd_ < 0) return true;
    bool ok = Flush();
    int reason = failure_;
    if (owned_) {
        if (!CloseFile() && ok) {
            ok = false;
            reason = errno;
        }
        owned_ = false;
    }
    fd_ = -1;
    std::string why;  // of a file that could not be put in place
    if (!temporary_.empty()) {
        if (ok) ok = PutInPlace(why);
        if (!ok) Discard();
    }
    if (!ok) error = "cannot write to " + name_ + ": " + (why.empty() ? SystemReason(reason) : why);
    return ok;
}

}  // namespace teskgps
