/*
 * Escapes text for error messages, opens an input stream and cuts it into lines. Input::Open
 * supplies the FILE that a LineReader then reads through its own buffer. The reader does not own
 * that stream, so the Input must outlive it.
 */
#include "ToolIo.h"

#include <cerrno>
#include <cstring>

namespace teskgps {

std::string ShownText(const std::string& text, std::size_t limit) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit counts input bytes, not shown characters: with limit 3, "abcd" gives "abc..."
        // while "abc" stays whole.
        if (i == limit) {
            shown += "...";
            break;
        }
        // Unsigned, so bytes from 0x80 up (UTF-8) don't compare as negative and get escaped as
        // control codes.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            shown += {'\\', 'x', hex[c >> 4], hex[c & 15]};
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

void PrintError(const std::string& command, const std::string& message) {
    const std::string shown = ShownText(message, std::string::npos);
    std::fprintf(stderr, "tesk-gps %s: %s\n", command.c_str(), shown.c_str());
}

namespace {
std::string Reason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}
}  // namespace

Input::~Input() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool Input::Open(const std::string& path, std::string& error) {
    if (path.empty() || path == "-") {
        file_ = stdin;
        owned_ = false;
        name_ = "standard input";
        return true;
    }
    // fopen need not set errno on failure; clearing it makes Reason say "unknown error" instead of
    // giving a stale cause.
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error = "cannot open '" + path + "': " + Reason(errno);
        return false;
    }
    owned_ = true;
    name_ = path;
    return true;
}

std::string LineReader::reason() const {
    return failed_ ? Reason(failure_) : std::string();
}

bool LineReader::Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ == size_) {
            // A last line without LF still counts: "a\nb" yields "a", "b", then false, and "a\n"
            // yields "a", then false.
            if (eof_) return any;
            errno = 0;
            size_ = std::fread(buffer_, 1, sizeof buffer_, in_);
            pos_ = 0;
            if (size_ == 0) {
                eof_ = true;
                // A read error after part of a line still returns that part as true, so check
                // failed() once Next returns false.
                if (std::ferror(in_)) {
                    failed_ = true;
                    failure_ = errno;
                }
                return any;
            }
        }
        const char* start = buffer_ + pos_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', size_ - pos_));
        if (lf != nullptr) {
            line.append(start, static_cast<std::size_t>(lf - start));
            pos_ += static_cast<std::size_t>(lf - start) + 1;
            return true;
        }
        line.append(start, size_ - pos_);
        pos_ = size_;
        any = true;
    }
}

}  // namespace teskgps
