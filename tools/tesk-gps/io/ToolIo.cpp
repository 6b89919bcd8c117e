/*
 * Opens a command's input, splits a stream into lines and words the failures. Input yields a stdio
 * stream of the kind LineReader takes, while InputDescriptor checks an open descriptor and yields
 * a path to it. Both return false with a one-line message, and PrintError escapes whatever it
 * prints through ShownText. LineReader never closes its stream and keeps a failure as state, which
 * reason() puts into words.
 */
#include "io/ToolIo.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace teskgps {

std::string ShownText(const std::string& text, std::size_t limit) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit counts bytes of the input, not of the escaped result, and a text of exactly
        // `limit` bytes gets no "...".
        if (i == limit) {
            shown += "...";
            break;
        }
        // Unsigned, because where char is signed the bytes of UTF-8 text would be negative and
        // pass for control characters below 0x20.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            // The two halves of the byte index the digits: ESC, 0x1b, gives hex[1] and hex[11], so
            // \x1b.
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

// InputDescriptor on Windows: OutputFile_win32.cpp.
#if !defined(_WIN32)
InputDescriptor::~InputDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputDescriptor::Open(const std::string& path, std::string& error) {
    const bool standard = path.empty() || path == "-";
    const std::string shown = standard ? "standard input" : "'" + path + "'";
    int fd = 0;
    if (!standard) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + shown + ": " + Reason(errno);
            return false;
        }
        // Stored before the checks, so the destructor closes it when one of them refuses the
        // input. Standard input leaves fd_ at -1 and is not closed.
        fd_ = fd;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + shown + ": " + Reason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read " + shown + ": " + Reason(EISDIR);
        return false;
    }
    struct stat null;
    const bool isNull = ::stat("/dev/null", &null) == 0 && null.st_rdev == st.st_rdev;
    if (S_ISCHR(st.st_mode) && !::isatty(fd) && !isNull) {
        error =
            "cannot read " + shown + ": a device that is not a log (a receiver is read by 'tesk-gps live')";
        return false;
    }
    path_ = standard ? "/dev/stdin" : "/dev/fd/" + std::to_string(fd);
    return true;
}
#endif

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
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        // Saved now, since is_directory below may change errno.
        const int reason = errno;
        // A folder opens on POSIX and fails on the first read; the Windows C
        // runtime refuses to open it at all. Either way say what it is.
        std::error_code ec;
        error = std::filesystem::is_directory(path, ec) ? "cannot read '" + path + "': Is a directory"
                                                        : "cannot open '" + path + "': " + Reason(reason);
        return false;
    }
    owned_ = true;
    name_ = path;
    return true;
}

std::string LineReader::reason() const {
    if (endless_)
        return "no line end in the first " + std::to_string(kMaxRun >> 20) +
               " MiB of a line: not a text file";
    return failed_ ? Reason(failure_) : std::string();
}

bool LineReader::Next(std::string& line) {
    line.clear();
    if (failed_) return false;
    bool any = false;
    cut_ = false;
    std::size_t run = 0;  // bytes of this line, kept or skipped
    for (;;) {
        if (pos_ == size_) {
            // True here hands out a last line without a LF; after a final LF `any` is still false,
            // so no empty extra line appears.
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
                // After a read error the part already gathered still comes out as a line; the next
                // call returns false.
                return any;
            }
        }
        const char* start = buffer_ + pos_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', size_ - pos_));
        const std::size_t piece = lf != nullptr ? static_cast<std::size_t>(lf - start) : size_ - pos_;
        // With 60000 bytes held and a piece of 10000, 5536 are kept. The rest is skipped, and cut_
        // makes the line count once.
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
        // Tested only when the buffer held no LF: 256 full buffers make exactly kMaxRun and pass,
        // and more without a LF fails.
        if (run > kMaxRun) {
            failed_ = endless_ = true;
            return false;
        }
    }
}

}  // namespace teskgps
