// InputDescriptor on Windows: a file is opened by its own path again, and
// standard input is a named pipe fed from it (ToolPlatform_win32.cpp).
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "io/Errors.h"
#include "io/Input.h"
#include "os/ToolPlatform.h"

namespace teskgps {

InputDescriptor::~InputDescriptor() = default;

bool InputDescriptor::Open(const std::string& path, std::string& error) {
    if (path.empty() || path == "-") return OpenStandardInputPipe(path_, error);
    const std::string shown = "'" + path + "'";
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read " + shown + ": " + SystemReason(EISDIR);
        return false;
    }
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = "cannot open " + shown + ": " + SystemReason(errno);
        return false;
    }
    _close(fd);
    path_ = path;
    return true;
}

}  // namespace teskgps
