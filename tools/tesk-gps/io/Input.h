// Where a subcommand's input comes from: a FILE or '-' (standard input),
// read as a stream (Input) or opened again by a reader that takes a path
// (InputDescriptor).
#pragma once

#include <cstdio>
#include <string>

namespace teskgps {

// An input stream: a file opened for binary reading, or standard input.
class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Opens `path`; "-" and "" mean standard input. On failure returns false
    // and sets `error` to one line naming the file and the reason, e.g.
    // "cannot open 'x.log': No such file or directory".
    bool Open(const std::string& path, std::string& error);
    std::FILE* file() const { return file_; }
    // The path, or "standard input".
    const std::string& name() const { return name_; }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::string name_;
};

// An input that a reader opens by its path (the log device): opened once,
// here, and reached again through "/dev/fd/N", so nothing is read before the
// reader starts and a FIFO or a process substitution is opened only once.
// Standard input is "/dev/stdin". A folder, and a character device that is
// neither a terminal nor /dev/null (one that never ends, as /dev/zero), are
// refused. (Windows: the path itself, and standard input through a named
// pipe; Input_win32.cpp.)
class InputDescriptor {
public:
    InputDescriptor() = default;
    ~InputDescriptor();
    InputDescriptor(const InputDescriptor&) = delete;
    InputDescriptor& operator=(const InputDescriptor&) = delete;

    // "-" and "" mean standard input. False, with one line in `error`
    // naming the file and the reason, when it cannot be used.
    bool Open(const std::string& path, std::string& error);
    // The path the reader opens.
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace teskgps
