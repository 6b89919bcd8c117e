// The temporary files of a run on Windows: an exclusive create with a random
// name; a stop of the program leaves the file behind, and the next run that
// writes the same file removes it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "io/TemporaryFiles.h"

namespace teskgps {

namespace fs = std::filesystem;

void RemoveStaleTemporaries(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && entry.is_regular_file(ec))
            fs::remove(entry.path(), ec);
    }
}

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

}  // namespace teskgps
