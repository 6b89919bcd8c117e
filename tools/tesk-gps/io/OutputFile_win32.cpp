// The output writer, the spool of standard input and the inputs a reader
// opens by path, on Windows (ToolIo.h says what they do; OutputFile_posix.cpp
// and ToolIo.cpp are the POSIX side, OutputFile.cpp what both share).
// What differs here:
// - the temporary file of a replaced output is made with an exclusive create
//   beside the file and moved over it with MoveFileEx; a stop of the program
//   leaves it behind, and the next run that writes the file removes it;
// - an output is the same file as an input when std::filesystem::equivalent
//   says so (same volume and file index);
// - standard input as a path is a named pipe fed from it (ToolPlatform_win32).
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "io/ToolIo.h"
#include "os/ToolPlatform.h"

namespace teskgps {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameInTemporary = 160;

std::string Reason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

bool IsStandard(const std::string& path) {
    return path.empty() || path == "-";
}

std::string TemporaryPrefix(const fs::path& target) {
    return "." + target.filename().string().substr(0, kNameInTemporary) + ".tesk-gps.";
}

// Removes what earlier runs that were stopped left of `prefix` in `folder`.
void RemoveStaleTemporaries(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && entry.is_regular_file(ec))
            fs::remove(entry.path(), ec);
    }
}

// A new file of its own in `folder` whose name begins with `prefix`; the
// descriptor, or -1 with errno set.
int MakeTemporary(const fs::path& folder, const std::string& prefix, std::string& path) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            (folder / (prefix + std::to_string(GetCurrentProcessId()) + "." + std::to_string(random())))
                .string();
        const int fd = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

// ---- the output ---------------------------------------------------------------

void Output::RemoveTemporary() {
    std::remove(temporary_.c_str());
    temporary_.clear();
}

int Output::Open(const std::string& path, const std::vector<std::string>& inputs, std::string& error,
                 Mode mode) {
    Reset();

    if (IsStandard(path)) {
        name_ = "standard output";
        fd_ = _fileno(stdout);
        owned_ = false;
        return 0;
    }
    name_ = Quoted(path);
    std::error_code ec;
    for (const std::string& input : inputs) {
        if (IsStandard(input) || !fs::equivalent(path, input, ec)) continue;
        error = "cannot write to " + name_ + ": it is " +
                (input == path ? std::string("the input file") : "the input file " + Quoted(input)) +
                "; write the output to another file";
        return 2;
    }
    const fs::file_status status = fs::status(path, ec);
    const bool exists = fs::exists(status);
    if (fs::is_directory(status)) {
        error = "cannot create " + name_ + ": " + Reason(EISDIR);
        return 1;
    }
    if (mode == Mode::kStream || (exists && !fs::is_regular_file(status))) {
        fd_ = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd_ < 0) {
            error = "cannot create " + name_ + ": " + Reason(errno);
            return 1;
        }
        owned_ = true;
        return 0;
    }
    // A regular file or a new one: through a temporary file beside it.
    const fs::path target = fs::absolute(path, ec);
    fs::path folder = target.parent_path();
    if (exists && _access(path.c_str(), 2) != 0) {
        error = "cannot create " + name_ + ": " + Reason(errno);
        return 1;
    }
    RemoveStaleTemporaries(folder, TemporaryPrefix(target));
    fd_ = MakeTemporary(folder, TemporaryPrefix(target), temporary_);
    if (fd_ < 0) {
        error = "cannot create " + name_ + ": " + Reason(errno);
        return 1;
    }
    owned_ = true;
    target_ = target.string();
    return 0;
}

long Output::WriteSome(const char* text, std::size_t size) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return _write(fd_, text, chunk);
}

bool Output::CloseFile() {
    return _close(fd_) == 0;
}

bool Output::PutInPlace(std::string& why) {
    if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = SystemMessage(GetLastError());
        return false;
    }
    temporary_.clear();
    return true;
}

// ---- the spool of standard input -------------------------------------------------

StdinSpool::~StdinSpool() {
    if (!path_.empty()) std::remove(path_.c_str());
}

bool StdinSpool::Spool(std::string& error) {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    const int fd = MakeTemporary(ec ? fs::path(".") : folder, "tesk-gps-stdin.", path_);
    if (fd < 0) {
        error = "cannot spool standard input to " + Quoted(folder.string()) + ": " + Reason(errno);
        return false;
    }
    static char buffer[Output::kBufferBytes];
    bool ok = true;
    int reason = 0;
    for (;;) {
        const int n = _read(_fileno(stdin), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            error = "cannot read standard input: " + Reason(errno);
            _close(fd);
            return false;
        }
        if (_write(fd, buffer, static_cast<unsigned>(n)) != n) {
            ok = false;
            reason = errno;
            break;
        }
    }
    if (_close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (!ok) error = "cannot spool standard input to " + Quoted(path_) + ": " + Reason(reason);
    return ok;
}

// ---- an input opened by path -------------------------------------------------------

InputDescriptor::~InputDescriptor() = default;

bool InputDescriptor::Open(const std::string& path, std::string& error) {
    if (IsStandard(path)) return OpenStandardInputPipe(path_, error);
    const std::string shown = Quoted(path);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "cannot read " + shown + ": " + Reason(EISDIR);
        return false;
    }
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = "cannot open " + shown + ": " + Reason(errno);
        return false;
    }
    _close(fd);
    path_ = path;
    return true;
}

}  // namespace teskgps
