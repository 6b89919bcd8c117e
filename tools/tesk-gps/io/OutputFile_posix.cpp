// The output of a subcommand (class Output in ToolIo.h) on POSIX systems: a
// temporary file renamed over a regular file, or a device, FIFO or terminal
// written in place. The Windows side is OutputFile_win32.cpp; what both share
// is in OutputFile.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/ToolIo.h"

namespace teskgps {
namespace {

// The part of a file's name that goes into its temporary file's name, so that
// the latter stays within the 255 bytes a name may have.
constexpr std::size_t kNameInTemporary = 160;
// Links followed before a path counts as a loop (as the system does).
constexpr int kMaxLinks = 40;

std::string Reason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsStandard(const std::string& path) {
    return path.empty() || path == "-";
}

// The name a write to the path `path`, which does not exist, creates: links
// followed one by one to the name the last of them gives. False, with errno
// set, on a loop or a link that cannot be read.
bool FollowLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= link.size()) {  // the link grew meanwhile
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string next(link.data(), static_cast<std::size_t>(n));
        target = next[0] == '/' ? next : FolderOf(target) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// ---- the temporary files of this run -------------------------------------------
//
// At most a spool of standard input and an output's temporary file exist at
// once. A stop signal removes them and then ends the program as the signal
// would have. Only the signal handler and the functions below touch these.

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
constexpr int kSlots = 2;
char g_temporary[kSlots][4096];
volatile std::sig_atomic_t g_inUse[kSlots] = {};
struct sigaction g_previous[kSignalCount];
bool g_handlersSet[kSignalCount] = {};

extern "C" void RemoveTemporariesAndStop(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_inUse[i] != 0) ::unlink(g_temporary[i]);
        g_inUse[i] = 0;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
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
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_handlersSet[i]) continue;
        struct sigaction current;
        // A signal the caller ignores (nohup) or handles itself is left alone.
        if (::sigaction(kStopSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemoveTemporariesAndStop;
        sigemptyset(&action.sa_mask);
        g_handlersSet[i] = ::sigaction(kStopSignals[i], &action, &g_previous[i]) == 0;
    }
    return slot;
}

// Forgets the file of `slot` (removed or renamed by the caller); the signals
// get their previous handling back once no file is left.
void ReleaseTemporary(int slot) {
    if (slot < 0) return;
    g_inUse[slot] = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (g_inUse[i] != 0) return;
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_handlersSet[i]) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
        g_handlersSet[i] = false;
    }
}

// "." + the start of NAME + ".tesk-gps."
std::string TemporaryPrefix(const std::string& target) {
    return "." + BaseOf(target).substr(0, kNameInTemporary) + ".tesk-gps.";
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

// A new temporary file `folder`/`prefix`PID.XXXXXX (mode 0600), guarded by
// the stop signals from the moment it exists: they are held back until the
// file is registered, so none can end the program between the two. Returns
// the descriptor and sets `path` and `slot`; -1 with errno on failure.
int MakeTemporary(const std::string& folder, const std::string& prefix, std::string& path, int& slot) {
    RemoveStaleTemporaries(folder, prefix);
    const std::string pattern =
        folder + "/" + prefix + std::to_string(static_cast<long>(::getpid())) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    const int made = errno;
    if (fd >= 0) {
        path = name.data();
        slot = GuardTemporary(path);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = made;
    return fd;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

struct FileId {
    dev_t device;
    ino_t inode;
};

bool Same(const struct stat& st, const FileId& id) {
    return st.st_dev == id.device && st.st_ino == id.inode;
}

}  // namespace

void Output::RemoveTemporary() {
    ::unlink(temporary_.c_str());
    ReleaseTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
}

int Output::Open(const std::string& path, const std::vector<std::string>& inputs, std::string& error,
                 Mode mode) {
    Reset();

    // What the inputs are, to refuse writing over one of them.
    struct Known {
        FileId id;
        std::string name;
    };
    std::vector<Known> known;
    for (const std::string& input : inputs) {
        // A terminal is often both standard input and the output: typed
        // sentences in, results on the screen.
        if (IsStandard(input) && ::isatty(0)) continue;
        struct stat st;
        const bool found = IsStandard(input) ? ::fstat(0, &st) == 0 : ::stat(input.c_str(), &st) == 0;
        if (found) known.push_back(Known{FileId{st.st_dev, st.st_ino}, IsStandard(input) ? "" : input});
    }
    // Why `st` may not be written: it is one of the inputs ("" when it is none).
    auto inputItIs = [&known, &path](const struct stat& st) -> std::string {
        for (const Known& k : known) {
            if (!Same(st, k.id)) continue;
            if (k.name.empty()) return "standard input";
            return k.name == path ? "the input file" : "the input file " + Quoted(k.name);
        }
        return std::string();
    };

    if (IsStandard(path)) {
        name_ = "standard output";
        struct stat st;
        // A regular file that is also an input would be read while it grows
        // (LOG >> LOG); a device or pipe is left to the caller.
        if (::fstat(1, &st) == 0 && S_ISREG(st.st_mode)) {
            const std::string input = inputItIs(st);
            if (!input.empty()) {
                error = "cannot write to standard output: it is " + input + "; write the output to a file";
                return 2;
            }
        }
        fd_ = 1;
        owned_ = false;
        return 0;
    }

    name_ = Quoted(path);
    // What the path reaches now, links followed by the system (also the
    // links of /proc and /dev/fd that name pipes and terminals).
    struct stat st;
    errno = 0;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = "cannot create " + name_ + ": " + Reason(errno);
        return 1;
    }
    if (exists) {
        const std::string input = inputItIs(st);
        if (!input.empty()) {
            error = "cannot write to " + name_ + ": it is " + input + "; write the output to another file";
            return 2;
        }
        if (S_ISDIR(st.st_mode)) {
            error = "cannot create " + name_ + ": " + Reason(EISDIR);
            return 1;
        }
    }

    if (mode == Mode::kStream || (exists && !S_ISREG(st.st_mode))) {
        int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
        if (!exists || S_ISREG(st.st_mode)) flags |= O_CREAT | O_TRUNC;
        fd_ = ::open(path.c_str(), flags, 0666);
        if (fd_ < 0) {
            error = "cannot create " + name_ + ": " + Reason(errno);
            return 1;
        }
        owned_ = true;
        return 0;
    }

    // The name the new content goes under: the file a chain of links ends
    // at, or the name a link to nothing yet names.
    std::string target;
    bool resolved = false;
    if (exists) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            target = real;
            std::free(real);
            resolved = true;
        }
    } else {
        resolved = FollowLinks(path, target);
    }
    if (!resolved) {
        error = "cannot create " + name_ + ": " + Reason(errno);
        return 1;
    }

    // A regular file or a new one: through a temporary file beside it.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        error = "cannot create " + name_ + ": " + Reason(errno);
        return 1;
    }
    fd_ = MakeTemporary(FolderOf(target), TemporaryPrefix(target), temporary_, slot_);
    if (fd_ < 0) {
        error = "cannot create " + name_ + ": " + Reason(errno);
        return 1;
    }
    owned_ = true;
    target_ = target;
    // Best effort, as a copy keeps them: a file system without permission
    // bits (or a file of another user) cannot take them.
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : NewFileMode());
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away: the new file is then the
            // running user's, as a copy would be.
        }
    }
    return 0;
}

long Output::WriteSome(const char* text, std::size_t size) {
    return static_cast<long>(::write(fd_, text, size));
}

bool Output::CloseFile() {
    return ::close(fd_) == 0;
}

bool Output::PutInPlace(std::string& why) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        why = Reason(errno);
        return false;
    }
    ReleaseTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

// ---- the spool of standard input ---------------------------------------------------

StdinSpool::~StdinSpool() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    ReleaseTemporary(slot_);
}

bool StdinSpool::Spool(std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    const int fd = MakeTemporary(folder, "tesk-gps-stdin.", path_, slot_);
    if (fd < 0) {
        error = "cannot spool standard input to " + Quoted(folder) + ": " + Reason(errno);
        return false;
    }
    char buffer[Output::kBufferBytes];
    bool ok = true;
    int reason = 0;
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read standard input: " + Reason(errno);
            ::close(fd);
            return false;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                reason = errno;
            } else {
                done += w;
            }
        }
        if (!ok) break;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (!ok) error = "cannot spool standard input to " + Quoted(path_) + ": " + Reason(reason);
    return ok;
}

}  // namespace teskgps
