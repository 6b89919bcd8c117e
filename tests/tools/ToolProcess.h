// The tool (or another program) run as a child process whose standard
// output and error the test reads as they come, for commands that keep
// running (serve, live, a virtual receiver) and for the programs that talk
// to them (gpsd and its clients).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tooltest {

class ToolProcess {
public:
    // Starts args[0] (a path; no shell) with standard input from /dev/null,
    // in the test's environment with `environment` ("NAME=value" each) set
    // on top of it.
    explicit ToolProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {});
    // Kills the process (SIGKILL) if it still runs, and reaps it.
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits up to `timeoutMs` for a line of standard error that contains
    // `text`; the whole line, or "" on time-out.
    std::string WaitForErrLine(const std::string& text, int timeoutMs);
    // Waits up to `timeoutMs` until standard output holds `count` lines.
    bool WaitForOutLines(std::size_t count, int timeoutMs);
    // Waits up to `timeoutMs` until `text` occurs `count` times in standard
    // output.
    bool WaitForOut(const std::string& text, std::size_t count, int timeoutMs);
    // Sends `signal`.
    void Signal(int signal);
    // Waits up to `timeoutMs` for the exit; the exit status, -1 when killed
    // by a signal, -2 on time-out. Output is collected meanwhile.
    int Wait(int timeoutMs);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Collects what is there, waiting up to `timeoutMs` for something; false
    // when both outputs are closed.
    bool Collect(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
};

// The port in "... listening on 127.0.0.1:PORT", or 0.
int ListeningPort(const std::string& line);

// `tesk-gps serve ARGS --listen 127.0.0.1:0`: the kernel chooses the port,
// which the server reports on standard error once it listens.
struct ServeProcess {
    // Waits up to `timeoutMs` for the report; port stays 0 without one.
    ServeProcess(std::vector<std::string> args, int timeoutMs);
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::unique_ptr<ToolProcess> process;
    int port = 0;
};

// A fix: UTC time of day ("hh:mm:ss") and position.
struct Fix {
    std::string time;
    double lat, lon;
};
// The fixes `tesk-gps replay ARGS` gives (ARGS name the log, "-" for
// `input` on standard input, and the options), one for each epoch with one.
std::vector<Fix> ReplayFixes(const std::vector<std::string>& args, const std::string& input = std::string());

// A client of a TCP server on 127.0.0.1.
class LineClient {
public:
    explicit LineClient(int port, int receiveBuffer = 0);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Send(const std::string& text);
    // The next line (without its CR LF), or "" on time-out or end.
    std::string ReadLine(int timeoutMs);
    // Lines until the server closes the connection (or `timeoutMs`).
    std::vector<std::string> ReadToEnd(int timeoutMs);
    // Takes what has arrived without waiting; false once the server closed.
    bool Pump();
    // Complete lines taken so far and not yet read.
    std::vector<std::string> TakeLines();
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    std::string buffer_;
    bool closed_ = false;
};

// The value of "key": in a JSON line as text ("" when absent): a number,
// true/false, or a string without its quotes.
std::string JsonField(const std::string& json, const std::string& key);

// True when `program` is found on PATH (or is an executable path).
bool HaveProgram(const std::string& program);
// Its path, or "".
std::string ProgramPath(const std::string& program);

}  // namespace tooltest
