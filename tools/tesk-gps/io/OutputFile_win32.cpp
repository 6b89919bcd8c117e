// The output writer on Windows (OutputFile.h says what it does;
// OutputFile_posix.cpp is the POSIX side, OutputFile.cpp what both share).
// What differs here:
// - the temporary file of a replaced output is made with an exclusive create
//   beside the file and moved over it with MoveFileEx; a stop of the program
//   leaves it behind, and the next run that writes the file removes it;
// - an output is the same file as an input when std::filesystem::equivalent
//   says so (same volume and file index).
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "io/Errors.h"
#include "io/OutputFile.h"
#include "io/TemporaryFiles.h"
#include "os/ToolPlatform.h"

namespace teskgps {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameInTemporary = 160;

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

bool IsStandard(const std::string& path) {
    return path.empty() || path == "-";
}

std::string TemporaryPrefix(const fs::path& target) {
    return "." + target.filename().string().substr(0, kNameInTemporary) + ".tesk-gps.";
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
        error = "cannot create " + name_ + ": " + SystemReason(EISDIR);
        return 1;
    }
    if (mode == Mode::kStream || (exists && !fs::is_regular_file(status))) {
        fd_ = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd_ < 0) {
            error = "cannot create " + name_ + ": " + SystemReason(errno);
            return 1;
        }
        owned_ = true;
        return 0;
    }
    // A regular file or a new one: through a temporary file beside it.
    const fs::path target = fs::absolute(path, ec);
    fs::path folder = target.parent_path();
    if (exists && _access(path.c_str(), 2) != 0) {
        error = "cannot create " + name_ + ": " + SystemReason(errno);
        return 1;
    }
    RemoveStaleTemporaries(folder, TemporaryPrefix(target));
    fd_ = MakeTemporary(folder, TemporaryPrefix(target), temporary_);
    if (fd_ < 0) {
        error = "cannot create " + name_ + ": " + SystemReason(errno);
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

}  // namespace teskgps
