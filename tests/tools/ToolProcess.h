// The tool (or another program) run as a child process whose standard
// output and error the test reads as they come, for commands that keep
// running (serve, live, a virtual receiver) and for the programs that talk
// to them (gpsd and its clients).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tooltest {

class ToolProcess {
public:
    // Starts args[0] (a path; no shell) with standard input from /dev/null.
    explicit ToolProcess(const std::vector<std::string>& args);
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

// A TCP port free on 127.0.0.1 a moment ago (the kernel's choice), for a
// program that must be told its port (gpsd -S).
int FreeTcpPort();

// A TCP server on 127.0.0.1 that takes one connection at a time: the NMEA
// source of a test.
class LineServer {
public:
    LineServer() = default;
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;
    bool Listen(int port = 0);  // 0: the kernel chooses
    int port() const { return port_; }
    bool Accept(int timeoutMs);
    bool Send(const std::string& bytes);
    void Stop();  // closes the connection and the listening socket

private:
    int listener_ = -1, connection_ = -1, port_ = 0;
};

// Sends `datagram` to 127.0.0.1:`port` over UDP.
bool SendDatagram(int port, const std::string& datagram);
// A UDP port free on 127.0.0.1 a moment ago.
int FreeUdpPort();
// Waits up to `timeoutMs` until a program has bound UDP `port` on
// 127.0.0.1 (a bind of the test's own then fails).
bool WaitUntilUdpBound(int port, int timeoutMs);

// True when `program` is found on PATH (or is an executable path).
bool HaveProgram(const std::string& program);
// Its path, or "".
std::string ProgramPath(const std::string& program);

}  // namespace tooltest
