// A program the test starts, on POSIX (Process_posix.cpp) and on Windows
// (Process_win32.cpp): the one way the tests run the tool and the other
// programs they talk to (gpsd and its clients, GPSBabel, scripts).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// How a program is started.
struct ProcessOptions {
    // Written to its standard input, which is then closed; empty: a standard
    // input with nothing to read.
    std::string input;
    // The folder it runs in; empty: the test's.
    std::string workDir;
    // "NAME=value" each, set on top of the test's environment.
    std::vector<std::string> environment;
    // POSIX, when the test runs as root: the program runs as the unprivileged
    // user and group 65534 (nobody), whom permissions stop.
    bool unprivileged = false;
};

// A program started with `args` (args[0] is its path; no shell is involved)
// whose standard output and error the test collects as they come. The
// destructor ends it if it still runs (SIGKILL; TerminateProcess on Windows).
class Process {
public:
    // For Wait: no time limit.
    static constexpr int kForever = -1;

    explicit Process(const std::vector<std::string>& args, const ProcessOptions& options = ProcessOptions());
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const;

    // Waits up to `timeoutMs` for a line of standard error that contains
    // `text`; the whole line, or "" on time-out.
    std::string WaitForErrLine(const std::string& text, int timeoutMs);
    // Waits up to `timeoutMs` until standard output holds `count` lines.
    bool WaitForOutLines(std::size_t count, int timeoutMs);
    // Waits up to `timeoutMs` until `text` occurs `count` times in standard
    // output.
    bool WaitForOut(const std::string& text, std::size_t count, int timeoutMs);
    // Sends `signal` (POSIX). On Windows, which has no signals, ends the
    // program whatever `signal` is.
    void Signal(int signal);
    // Waits up to `timeoutMs` (or kForever) for the exit, collecting the
    // output meanwhile and all of it once the program ended: the exit status,
    // -1 when it did not exit normally (killed by a signal) or did not start,
    // -2 on time-out.
    int Wait(int timeoutMs);

    const std::string& out() const { return out_; }
    // Standard error; for a program that did not start, why.
    const std::string& err() const { return err_; }

private:
    // Takes what the program wrote, waiting up to `timeoutMs` (or kForever)
    // for something; false once both outputs are closed.
    bool Collect(int timeoutMs);

    struct Impl;
    Impl* impl_;
    std::string out_, err_;
};

// Result of running a program to completion.
struct RunResult {
    int exitCode = -1;  // exit status, or -1 when it did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
};
// Runs `args` with `input` on its standard input, in `workDir` when not
// empty, to its end (a Process waited for without a time limit).
RunResult RunProgram(const std::vector<std::string>& args, const std::string& input = std::string(),
                     const std::string& workDir = std::string());

}  // namespace testsupport
