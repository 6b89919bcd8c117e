// Input, output and error reporting shared by the subcommands of tesk-gps.
//
// Every subcommand reads a FILE or '-' (standard input), writes its results to
// standard output or to --out PATH, and reports a failure as one line on
// standard error: "tesk-gps <subcommand>: <what went wrong>".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace teskgps {

// Prints "tesk-gps <command>: <message>" and a line end on standard error,
// always on one line: control characters in the message (from a file name or
// a file's text) are shown escaped, as ShownText does.
void PrintError(const std::string& command, const std::string& message);

// `text` as a message may show it: control characters (a line end, a
// terminal's escape sequence) as \n, \t, \xHH, and cut after `limit` bytes
// with "..." when longer.
std::string ShownText(const std::string& text, std::size_t limit = 64);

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
// refused.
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

// Where a command's results go: standard output, or the file --out names,
// written so that no failure damages what was there before.
//
// - A regular file, or a path that does not exist yet, is written to a new
//   temporary file (mkstemp) in the same folder, which Finish renames over
//   the path. Until then, and whenever the command fails or is stopped, the
//   old file stays whole. The new file keeps the old one's permission bits (a
//   new one gets 0666 less the umask); a file without write permission for
//   the user is refused, as opening it for writing would be.
// - A symbolic link is followed: the link stays, its target gets the content.
// - Anything else (a device, a FIFO, a terminal) is written in place, and so
//   is every output opened with Mode::kStream, whose lines reach the file as
//   they are written (live).
// - An output that is the same file (device and inode) as one of the
//   command's inputs is refused before anything is opened for writing, and so
//   is standard output when it is a regular file that is one of the inputs.
// - Every write, the flush and the close are checked: the first failure and
//   its reason are reported by Finish.
//
// The temporary file is named ".NAME.tesk-gps.PID.XXXXXX" beside NAME. SIGINT,
// SIGTERM and SIGHUP remove it before they end the program; one that a killed
// run left behind is removed by the next run that writes NAME.
class Output {
public:
    enum class Mode {
        kReplace,  // a regular file gets the new content at once, by Finish
        kStream,   // written in place as it comes (a log that is watched)
    };

    // What Write gathers before it hands it to the system.
    static constexpr std::size_t kBufferBytes = 1 << 16;

    Output();
    ~Output();  // without a successful Finish: the temporary file is removed
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Opens `path`; "-" and "" mean standard output. `inputs` are the files
    // the command reads ("-" and "" mean standard input). Returns 0 when the
    // output is open; otherwise the exit status for the command, with one
    // line in `error`: 2 when the output is one of the inputs, 1 when it
    // cannot be opened ("cannot create 'x.svg': Permission denied").
    int Open(const std::string& path, const std::vector<std::string>& inputs, std::string& error,
             Mode mode = Mode::kReplace);

    // Buffered; a failure is remembered (later writes are dropped).
    void Write(const char* text, std::size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Hands what is buffered to the system now; false once a write failed.
    bool Flush();
    // A write failed: what comes later is dropped, and Finish says why.
    bool failed() const { return failed_; }

    // Flushes and closes, then puts a replaced file in place. Returns false,
    // with one line in `error`, when any write, the flush, the close or the
    // rename failed (disk full, closed pipe); the old file then stays.
    bool Finish(std::string& error);

    // A write that a signal interrupts (EINTR) is taken up again, unless
    // `*abandon` is true by then: the write then fails ("Interrupted system
    // call"). A thread blocked writing to an output nobody reads is stopped
    // by setting the flag and signalling it (a handler without SA_RESTART).
    void AbandonOnInterrupt(const std::atomic<bool>* abandon) { abandon_ = abandon; }

private:
    void WriteOut(const char* text, std::size_t size);
    // Closes the file and removes the temporary one, if any.
    void Discard();
    // Discards what an earlier Open left and forgets its failure.
    void Reset();
    // What each system does its own way (OutputFile_posix.cpp,
    // OutputFile_win32.cpp): one write of up to `size` bytes, giving the count
    // written or -1 with errno set; the close of fd_, false with errno set;
    // the move of the temporary file over the target, false with the reason
    // in `why`; and the removal of the temporary file.
    long WriteSome(const char* text, std::size_t size);
    bool CloseFile();
    bool PutInPlace(std::string& why);
    void RemoveTemporary();

    int fd_ = -1;
    bool owned_ = false;     // fd_ is ours to close
    bool failed_ = false;    // a write failed
    int failure_ = 0;        // errno of the first failed write
    std::string name_;       // as messages show it
    std::string target_;     // the file a temporary replaces ("" when written in place)
    std::string temporary_;  // the temporary file ("" when written in place)
    int slot_ = -1;          // its place among the files the stop signals remove
    std::string buffer_;
    const std::atomic<bool>* abandon_ = nullptr;
};

// Standard input copied once to a temporary file, for a reader that opens its
// input by path or reads it twice. The file is made with mkstemp (mode 0600)
// in $TMPDIR or /tmp and removed when the spool goes or a stop signal ends
// the program; one that a killed run left behind is removed by the next spool.
class StdinSpool {
public:
    StdinSpool() = default;
    ~StdinSpool();
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;

    // Reads standard input to its end into the file. False, with one line in
    // `error`, when the file cannot be made or written or the read fails.
    bool Spool(std::string& error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int slot_ = -1;
};

// Splits a stream into lines. A line is everything up to a LF (the LF itself
// is not part of it, a CR before it is), or the text after the last LF when
// the stream does not end with one. Lines may hold any bytes, NULs included.
//
// Memory stays bounded on any input: a line longer than kMaxLine bytes comes
// out cut to its first kMaxLine bytes (cut() says so; the rest up to its LF is
// skipped), and a stream with no LF in kMaxRun bytes (/dev/zero, a binary
// file) ends the reading as a failure.
class LineReader {
public:
    static constexpr std::size_t kMaxLine = 1 << 16;
    static constexpr std::size_t kMaxRun = 1 << 24;

    explicit LineReader(std::FILE* in) : in_(in) {}
    // Reads the next line into `line`; false at the end of the input or on a
    // read error (see failed()).
    bool Next(std::string& line);
    // The line last read was longer than kMaxLine and was cut.
    bool cut() const { return cut_; }
    // Lines cut so far.
    unsigned long long cutLines() const { return cutLines_; }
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
    bool endless_ = false;  // no LF within kMaxRun bytes
    int failure_ = 0;       // errno of the failed read
    bool cut_ = false;
    unsigned long long cutLines_ = 0;
};

}  // namespace teskgps
