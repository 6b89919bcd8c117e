// Where a command's results go: standard output, or the file --out names,
// written so that no failure damages what was there before. What every
// system shares is in OutputFile.cpp, the rest in OutputFile_posix.cpp and
// OutputFile_win32.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace teskgps {

// How the output is written:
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
    // POSIX: opens `path` to be written in place (created and truncated
    // when `truncate`); 0, or 1 with `error`.
    int OpenInPlace(const std::string& path, bool truncate, std::string& error);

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

}  // namespace teskgps
