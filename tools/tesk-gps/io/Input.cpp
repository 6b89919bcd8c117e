#include "io/Input.h"

#include <cerrno>
#include <filesystem>

#include "io/Errors.h"

namespace teskgps {

Input::~Input() {
    if (owned_ && file_ != nullptr) static_cast<void>(std::fclose(file_));  // read only: nothing to lose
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
        const int reason = errno;
        // A folder opens on POSIX and fails on the first read; the Windows C
        // runtime refuses to open it at all. Either way say what it is.
        std::error_code ec;
        error = std::filesystem::is_directory(path, ec)
                    ? "cannot read '" + path + "': Is a directory"
                    : "cannot open '" + path + "': " + SystemReason(reason);
        return false;
    }
    owned_ = true;
    name_ = path;
    return true;
}

}  // namespace teskgps
