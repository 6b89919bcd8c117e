// The spool of standard input on Windows: a temporary file in the system's
// folder for them (a stop of the program leaves it behind).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "io/Errors.h"
#include "io/OutputFile.h"
#include "io/StdinSpool.h"
#include "io/TemporaryFiles.h"

namespace teskgps {

namespace fs = std::filesystem;

// Spool closes the descriptor on every return after the file is made, since Windows refuses to
// delete a file the C runtime still has open.
StdinSpool::~StdinSpool() {
    if (!path_.empty()) std::remove(path_.c_str());
}

bool StdinSpool::Spool(std::string& error) {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    const int fd = MakeTemporary(ec ? fs::path(".") : folder, "tesk-gps-stdin.", path_);
    if (fd < 0) {
        error = "cannot spool standard input to '" + folder.string() + "': " + SystemReason(errno);
        return false;
    }
    // Static keeps these 64 KiB off the stack, but every call shares them, so two spools must not
    // run at once.
    static char buffer[Output::kBufferBytes];
    bool ok = true;
    int reason = 0;
    for (;;) {
        const int n = _read(_fileno(stdin), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // The reason is taken before _close, which may overwrite errno; path_ stays set, so
            // the destructor removes the partial copy.
            error = "cannot read standard input: " + SystemReason(errno);
            _close(fd);
            return false;
        }
        if (_write(fd, buffer, static_cast<unsigned>(n)) != n) {
            ok = false;
            reason = errno;
            break;
        }
    }
    // The file is closed even after a failed write, but the close sets the reason only when no
    // write failed before it.
    if (_close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (!ok) error = "cannot spool standard input to '" + path_ + "': " + SystemReason(reason);
    return ok;
}

}  // namespace teskgps
