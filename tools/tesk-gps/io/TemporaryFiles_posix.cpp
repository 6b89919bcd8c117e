// The temporary files of a run on POSIX systems, and the handler of the stop
// signals that removes them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/TemporaryFiles.h"
#include "os/StopSignals.h"

namespace teskgps {
namespace {

// At most a spool of standard input and an output's temporary file exist at
// once. A stop signal removes them and then ends the program as the signal
// would have. Only the signal handler and the functions below touch these.
constexpr int kSlots = 2;
char g_temporary[kSlots][4096];
volatile std::sig_atomic_t g_inUse[kSlots] = {};
SignalHandlers g_handlers;

extern "C" void RemoveTemporariesAndStop(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_inUse[i] != 0) ::unlink(g_temporary[i]);
        g_inUse[i] = 0;
    }
    static_cast<void>(::signal(signal, SIG_DFL));
    static_cast<void>(::raise(signal));
}

// Registers `path` for removal by a stop signal; the slot to release, or -1
// when none is free or the path is too long (then a later run removes it).
int GuardTemporary(const std::string& path) {
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        if (g_inUse[i] == 0) slot = i;
    }
    if (slot < 0 || path.size() >= sizeof g_temporary[slot]) return -1;
    std::memcpy(g_temporary[slot], path.c_str(), path.size() + 1);
    g_inUse[slot] = 1;
    g_handlers.Catch(StopSet::kCommand, RemoveTemporariesAndStop, Restart::kNo,
                     SignalHandlers::Take::kIfDefault);
    return slot;
}

// Removes the temporary files in `folder` that runs which no longer exist
// left behind (killed before they could clean up): ours, regular, named
// `prefix` + PID + "." + six characters, with no process PID alive.
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* digits = name + prefix.size();
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(digits, &end, 10);
        if (end == digits || errno != 0 || pid <= 0 || *end != '.' || std::strlen(end + 1) != 6) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

}  // namespace

void ReleaseTemporary(int slot) {
    if (slot < 0) return;
    g_inUse[slot] = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (g_inUse[i] != 0) return;
    }
    g_handlers.Restore();
}

int MakeTemporary(const std::string& folder, const std::string& prefix, std::string& path, int& slot) {
    RemoveStaleTemporaries(folder, prefix);
    const std::string pattern =
        folder + "/" + prefix + std::to_string(static_cast<long>(::getpid())) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = -1;
    int made = 0;
    WithStopsBlocked([&] {
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        made = errno;
        if (fd >= 0) {
            path = name.data();
            slot = GuardTemporary(path);
        }
    });
    errno = made;
    return fd;
}

}  // namespace teskgps
