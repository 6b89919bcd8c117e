/*
 * Runs the tool as a child process and talks to it over loopback TCP. ServeProcess starts a server
 * and learns its port from standard error, and a LineClient can then connect to that port.
 * LineClient has one non-blocking socket and one byte buffer: Pump moves what the kernel holds
 * into the buffer, and ReadLine, TakeLines and ReadToEnd cut lines out of it, so calls to them can
 * be mixed without losing bytes. ReplayFixes runs the tool to its end instead and parses its
 * output.
 */
#include "ToolProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/TestSupport.h"

namespace tooltest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait without end". The cast drops
// fractions, so 0.4 ms left already counts as expired.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// The last colon is the one before the port, whatever colons stand earlier in the line. An empty
// line, or one with no digits after the colon, gives 0.
int ListeningPort(const std::string& line) {
    const std::size_t colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) return 0;
    return std::atoi(line.c_str() + colon + 1);
}

ServeProcess::ServeProcess(std::vector<std::string> args, int timeoutMs) {
    args.insert(args.begin(), {TESK_GPS_TOOL, "serve"});
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    process.reset(new testsupport::Process(args));
    // Without the report the port is 0, but process still holds the program, so a test can look at
    // what it printed.
    port = ListeningPort(process->WaitForErrLine("listening on", timeoutMs));
}

std::vector<Fix> ReplayFixes(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> command = {TESK_GPS_TOOL, "replay"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<Fix> fixes;
    for (const std::string& line : testsupport::Lines(testsupport::RunProgram(command, input).out)) {
        const nlohmann::json record = testsupport::ParseJson(line);
        // Epochs without a fix are left out, so the result can be shorter than the output has
        // lines.
        if (record.at("valid") == 0) continue;
        const nlohmann::json& time = record.at("time");
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d", time.at("hour").get<int>(), time.at("minute").get<int>(),
                      time.at("second").get<int>());
        fixes.push_back({t, record.at("latitude").get<double>(), record.at("longitude").get<double>()});
    }
    return fixes;
}

// On failure fd_ is -1, which connected() tells; nothing is thrown.
LineClient::LineClient(int port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Set before connect, since TCP settles the window scale during the handshake.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket still blocks here, so connect gives its final result at once; with O_NONBLOCK
    // already set it could return EINPROGRESS.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
}

LineClient::~LineClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Goes on after partial sends until the whole text is with the kernel. A full socket buffer is
// waited on for up to a second at a time, with no limit on the total. MSG_NOSIGNAL turns a closed
// peer into a false result instead of a SIGPIPE that would end the test program.
bool LineClient::Send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p = {fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the socket is empty. A signal also ends the call with true, and the next call takes
// the rest. After the end closed_ stays set, but bytes already in buffer_ can still be read.
bool LineClient::Pump() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            buffer_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        closed_ = true;
        return false;
    }
}

// Bytes after the last LF stay for a later call: "a\r\nb\nc" gives "a" and "b" and keeps "c".
std::vector<std::string> LineClient::TakeLines() {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = buffer_.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = buffer_.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    buffer_.erase(0, start);
    return lines;
}

// The buffer is searched before closed_ is looked at, so lines that came ahead of the close are
// still handed out. An empty line also reads as "", just like a time-out; closed() tells the end
// apart.
std::string LineClient::ReadLine(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (closed_ || MsLeft(deadline) == 0) return std::string();
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(deadline)) > 0) Pump();
    }
}

std::vector<std::string> LineClient::ReadToEnd(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && MsLeft(deadline) > 0) {
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(deadline)) > 0) Pump();
    }
    // An unfinished last line is not returned; it stays in buffer_.
    return TakeLines();
}

std::string ProgramPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // Daemons are often installed in sbin, which a user's PATH may lack. Added last, these folders
    // do not hide a program that PATH itself finds.
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        struct stat st;
        // An empty PATH entry (end == start) is skipped. The S_ISREG test is needed because access
        // with X_OK also succeeds on a folder that can be searched.
        if (end > start && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

bool HaveProgram(const std::string& program) {
    return !ProgramPath(program).empty();
}

}  // namespace tooltest
