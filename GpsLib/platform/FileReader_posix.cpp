/*
 * Reads through a raw descriptor, negative while closed; Open and the destructor both go through
 * Close, so a reader holds at most one.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/Descriptor_posix.h"
#include "platform/FileReader.h"

namespace platform {

FileReader::~FileReader() {
    Close();
}

bool FileReader::Open(const char* path) {
    Close();
    if (path == nullptr) return false;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    handle_ = fd;
    // Moving by 0 leaves the offset alone; on a pipe the call fails, which gives false.
    seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
    return true;
}

void FileReader::Close() {
    CloseDescriptor(handle_);  // read only: nothing to lose
    seekable_ = false;
}

long FileReader::Read(char* into, std::size_t size) {
    if (handle_ < 0) return -1;
    // The count comes back as a long, so a larger request could not be reported.
    if (size > static_cast<std::size_t>(LONG_MAX)) size = static_cast<std::size_t>(LONG_MAX);
    for (;;) {
        const ssize_t n = ::read(handle_, into, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

}  // namespace platform
