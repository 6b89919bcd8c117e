// The output of a subcommand (class Output in OutputFile.h) on POSIX
// systems: a temporary file renamed over a regular file, or a device, FIFO
// or terminal written in place. The Windows side is OutputFile_win32.cpp;
// what both share is in OutputFile.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/Errors.h"
#include "io/OutputFile.h"
#include "io/TemporaryFiles.h"
#include "os/Descriptor.h"

namespace teskgps {
namespace {

// The part of a file's name that goes into its temporary file's name, so that
// the latter stays within the 255 bytes a name may have.
constexpr std::size_t kNameInTemporary = 160;
// Links followed before a path counts as a loop (as the system does).
constexpr int kMaxLinks = 40;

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
        if (next[0] == '/') {
            target = next;
        } else {
            target = FolderOf(target).append("/").append(next);
        }
    }
    errno = ELOOP;
    return false;
}

// The name the new content of `path` goes under: the file a chain of links
// ends at, or the name a link to nothing yet names. False with errno set.
bool TargetOf(const std::string& path, bool exists, std::string& target) {
    if (!exists) return FollowLinks(path, target);
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    target = real;
    std::free(real);
    return true;
}

// "." + the start of NAME + ".tesk-gps."
std::string TemporaryPrefix(const std::string& target) {
    return "." + BaseOf(target).substr(0, kNameInTemporary) + ".tesk-gps.";
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The files a command reads, to refuse writing over one of them.
class KnownInputs {
public:
    explicit KnownInputs(const std::vector<std::string>& inputs) {
        for (const std::string& input : inputs) {
            // A terminal is often both standard input and the output: typed
            // sentences in, results on the screen.
            if (IsStandard(input) && ::isatty(0)) continue;
            struct stat st;
            const bool found = IsStandard(input) ? ::fstat(0, &st) == 0 : ::stat(input.c_str(), &st) == 0;
            if (found) known_.push_back(Known{st.st_dev, st.st_ino, IsStandard(input) ? "" : input});
        }
    }

    // Why `st`, reached by `path`, may not be written: it is one of the
    // inputs ("" when it is none).
    std::string Which(const struct stat& st, const std::string& path) const {
        for (const Known& k : known_) {
            if (st.st_dev != k.device || st.st_ino != k.inode) continue;
            if (k.name.empty()) return "standard input";
            return k.name == path ? "the input file" : "the input file " + Quoted(k.name);
        }
        return std::string();
    }

private:
    struct Known {
        dev_t device;
        ino_t inode;
        std::string name;
    };
    std::vector<Known> known_;
};

// Whether standard output may be written: 0, or 2 with `error` when it is a
// regular file that is also an input (it would be read while it grows, as in
// LOG >> LOG); a device or pipe is left to the caller.
int CheckStandardOutput(const KnownInputs& known, std::string& error) {
    struct stat st;
    if (::fstat(1, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const std::string input = known.Which(st, "");
    if (input.empty()) return 0;
    error = "cannot write to standard output: it is " + input + "; write the output to a file";
    return 2;
}

// What `path` (shown as `name`) reaches now, links followed by the system
// (also the links of /proc and /dev/fd that name pipes and terminals), in
// `st` and `exists`: 0 when it may be written, else the exit status with
// `error` (2: an input, 1: a folder or a path that cannot be looked at).
int CheckPath(const std::string& path, const std::string& name, const KnownInputs& known, struct stat& st,
              bool& exists, std::string& error) {
    errno = 0;
    exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = "cannot create " + name + ": " + SystemReason(errno);
        return 1;
    }
    if (!exists) return 0;
    const std::string input = known.Which(st, path);
    if (!input.empty()) {
        error = "cannot write to " + name + ": it is " + input + "; write the output to another file";
        return 2;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot create " + name + ": " + SystemReason(EISDIR);
        return 1;
    }
    return 0;
}

// The new file gets the old one's permission bits and owner, best effort
// as a copy keeps them: a file system without permission bits (or a file of
// another user) cannot take them.
void KeepPermissions(int fd, bool exists, const struct stat& st) {
    ::fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode());
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away: the new file is then the
            // running user's, as a copy would be.
        }
    }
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
    const KnownInputs known(inputs);
    if (IsStandard(path)) {
        name_ = "standard output";
        if (const int status = CheckStandardOutput(known, error)) return status;
        fd_ = 1;
        owned_ = false;
        return 0;
    }
    name_ = Quoted(path);
    struct stat st;
    bool exists = false;
    if (const int status = CheckPath(path, name_, known, st, exists, error)) return status;
    if (mode == Mode::kStream || (exists && !S_ISREG(st.st_mode))) {
        return OpenInPlace(path, !exists || S_ISREG(st.st_mode), error);
    }
    // A regular file or a new one: through a temporary file beside it.
    std::string target;
    if (!TargetOf(path, exists, target) || (exists && ::access(target.c_str(), W_OK) != 0)) {
        error = "cannot create " + name_ + ": " + SystemReason(errno);
        return 1;
    }
    fd_ = MakeTemporary(FolderOf(target), TemporaryPrefix(target), temporary_, slot_);
    if (fd_ < 0) {
        error = "cannot create " + name_ + ": " + SystemReason(errno);
        return 1;
    }
    owned_ = true;
    target_ = target;
    KeepPermissions(fd_, exists, st);
    return 0;
}

int Output::OpenInPlace(const std::string& path, bool truncate, std::string& error) {
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (truncate) flags |= O_CREAT | O_TRUNC;
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        error = "cannot create " + name_ + ": " + SystemReason(errno);
        return 1;
    }
    owned_ = true;
    return 0;
}

long Output::WriteSome(const char* text, std::size_t size) {
    return static_cast<long>(::write(fd_, text, size));
}

bool Output::CloseFile() {
    return CloseDescriptor(fd_);
}

bool Output::PutInPlace(std::string& why) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        why = SystemReason(errno);
        return false;
    }
    ReleaseTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

}  // namespace teskgps
