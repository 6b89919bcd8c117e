// A file opened for reading in large blocks, untranslated (binary), through
// the system's own read call: a read returns what is there (a pipe or a
// terminal gives its bytes as soon as they come), not a full block.
#pragma once

#include <cstddef>

namespace platform {

class FileReader {
public:
    FileReader() = default;
    ~FileReader();  // closes
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens `path` for reading (an open file is closed first). False when it
    // cannot be opened; nothing is open then.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return handle_ >= 0; }

    // Reads at most `size` bytes into `into`: the number read, 0 at the end
    // of the file, -1 on a read error (a read that a signal interrupts is
    // taken up again).
    long Read(char* into, std::size_t size);

    // The file has positions (a regular file, not a pipe or a terminal): its
    // offset could be asked when it was opened.
    bool Seekable() const { return seekable_; }

private:
    int handle_ = -1;
    bool seekable_ = false;
};

}  // namespace platform
