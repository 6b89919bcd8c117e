// The part of the output writer (class Output in ToolIo.h) that is the same
// on every system: the buffer in front of the file. How the file is opened,
// written, closed and put in place is in OutputFile_posix.cpp and
// OutputFile_win32.cpp.
#include "ToolIo.h"

namespace teskgps {

Output::Output() = default;

Output::~Output() {
    Discard();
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

}  // namespace teskgps
