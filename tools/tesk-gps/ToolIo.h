// Input, output and error reporting shared by the subcommands of tesk-gps.
//
// Every subcommand reads a FILE or '-' (standard input), writes its results to
// standard output or to --out PATH, and reports a failure as one line on
// standard error: "tesk-gps <subcommand>: <what went wrong>".
#pragma once

#include <cstdio>
#include <string>

namespace teskgps {

// Prints "tesk-gps <command>: <message>" and a line end on standard error.
void PrintError(const std::string& command, const std::string& message);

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

// An output stream: a file created (or truncated) for binary writing, or
// standard output. Write failures are remembered and reported by Finish.
class Output {
public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Opens `path`; "-" and "" mean standard output. On failure returns false
    // and sets `error` to one line naming the file and the reason.
    bool Open(const std::string& path, std::string& error);
    std::FILE* file() const { return file_; }

    void Write(const char* text, std::size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    // Flushes (and closes a file). Returns false, with one line in `error`,
    // when any write, the flush or the close failed (disk full, closed pipe).
    bool Finish(std::string& error);

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    int failure_ = 0;  // errno of the first failed write
    std::string name_;
};

// Splits a stream into lines. A line is everything up to a LF (the LF itself
// is not part of it, a CR before it is), or the text after the last LF when
// the stream does not end with one. Lines may hold any bytes, NULs included,
// and have no length limit.
class LineReader {
public:
    explicit LineReader(std::FILE* in) : in_(in) {}
    // Reads the next line into `line`; false at the end of the input or on a
    // read error (see failed()).
    bool Next(std::string& line);
    bool failed() const { return failed_; }
    // One line on why reading failed ("Is a directory"); empty when it did not.
    std::string reason() const;

private:
    std::FILE* in_;
    char buffer_[65536];
    std::size_t pos_ = 0;
    std::size_t size_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    int failure_ = 0;  // errno of the failed read
};

}  // namespace teskgps
