#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/FileReader.h"

namespace platform {

FileReader::~FileReader() {
    Close();
}

bool FileReader::Open(const char* path) {
    Close();
    if (path == nullptr) return false;
    const int fd = ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return false;
    handle_ = fd;
    // _lseeki64 gives no defined answer on a pipe or a console: ask for the kind of file.
    seekable_ = ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) == FILE_TYPE_DISK;
    return true;
}

void FileReader::Close() {
    if (handle_ >= 0) (void)::_close(handle_);  // read only: nothing to lose
    handle_ = -1;
    seekable_ = false;
}

long FileReader::Read(char* into, std::size_t size) {
    if (handle_ < 0) return -1;
    // _read takes an unsigned count and returns an int.
    if (size > static_cast<std::size_t>(INT_MAX)) size = static_cast<std::size_t>(INT_MAX);
    for (;;) {
        const int n = ::_read(handle_, into, static_cast<unsigned>(size));
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

}  // namespace platform
