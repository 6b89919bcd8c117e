// Helpers of the tests of the tool's commands that keep running (serve,
// live, a virtual receiver) and of the programs that talk to them (gpsd and
// its clients): the server started on a port of the kernel's choice, a line
// client, the fixes of a replay, the programs on PATH. The programs run as a
// testsupport::Process (support/Process.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"

namespace tooltest {

// The port in "... listening on 127.0.0.1:PORT", or 0.
int ListeningPort(const std::string& line);

// `tesk-gps serve ARGS --listen 127.0.0.1:0`: the kernel chooses the port,
// which the server reports on standard error once it listens.
struct ServeProcess {
    // Waits up to `timeoutMs` for the report; port stays 0 without one.
    ServeProcess(std::vector<std::string> args, int timeoutMs);
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::unique_ptr<testsupport::Process> process;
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

// True when `program` is found on PATH (or is an executable path).
bool HaveProgram(const std::string& program);
// Its path, or "".
std::string ProgramPath(const std::string& program);

}  // namespace tooltest
