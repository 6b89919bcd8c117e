#include "ToolProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/TestSupport.h"

extern char** environ;

namespace tooltest {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool ReadSome(int& fd, std::string& into) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    ::close(fd);
    fd = -1;
    return false;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string name = std::string(*e).substr(0, std::string(*e).find('=') + 1);
        bool replaced = false;
        for (const std::string& v : environment) replaced = replaced || v.compare(0, name.size(), name) == 0;
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& v : environment) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool ToolProcess::Collect(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    if (::poll(fds, 2, timeoutMs) <= 0) return true;
    if (fds[0].revents != 0) ReadSome(outFd_, out_);
    if (fds[1].revents != 0) ReadSome(errFd_, err_);
    return true;
}

std::string ToolProcess::WaitForErrLine(const std::string& text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t at = err_.find(text);
        if (at != std::string::npos) {
            const std::size_t start = err_.rfind('\n', at);
            const std::size_t end = err_.find('\n', at);
            if (end != std::string::npos) {
                const std::size_t from = start == std::string::npos ? 0 : start + 1;
                return err_.substr(from, end - from);
            }
        }
        if (MsLeft(deadline) == 0 || !Collect(MsLeft(deadline))) return std::string();
    }
}

bool ToolProcess::WaitForOutLines(std::size_t count, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t lines = 0;
        for (char c : out_) lines += c == '\n';
        if (lines >= count) return true;
        if (MsLeft(deadline) == 0 || !Collect(MsLeft(deadline))) return false;
    }
}

bool ToolProcess::WaitForOut(const std::string& text, std::size_t count, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t seen = 0;
        for (std::size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        if (MsLeft(deadline) == 0 || !Collect(MsLeft(deadline))) return false;
    }
}

void ToolProcess::Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int ToolProcess::Wait(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            while (Collect(0) && (outFd_ >= 0 || errFd_ >= 0)) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (MsLeft(deadline) == 0) return -2;
        // Output closes only when the process ends; until then wait for
        // output in short steps so that its exit is noticed.
        if (!Collect(std::min(MsLeft(deadline), 20))) {
            // Both outputs closed: the exit is near; waitpid blocks briefly.
            if (::waitpid(pid_, &status, 0) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
    }
    return -2;
}

int ListeningPort(const std::string& line) {
    const std::size_t colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) return 0;
    return std::atoi(line.c_str() + colon + 1);
}

ServeProcess::ServeProcess(std::vector<std::string> args, int timeoutMs) {
    args.insert(args.begin(), {TESK_GPS_TOOL, "serve"});
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    process.reset(new ToolProcess(args));
    port = ListeningPort(process->WaitForErrLine("listening on", timeoutMs));
}

std::vector<Fix> ReplayFixes(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> command = {TESK_GPS_TOOL, "replay"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<Fix> fixes;
    for (const std::string& line : testsupport::Lines(testsupport::RunProgram(command, input).out)) {
        if (testsupport::JsonNumber(line, "valid") == 0) continue;
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d", int(testsupport::JsonNumber(line, "hour")),
                      int(testsupport::JsonNumber(line, "minute")),
                      int(testsupport::JsonNumber(line, "second")));
        fixes.push_back(
            {t, testsupport::JsonNumber(line, "latitude"), testsupport::JsonNumber(line, "longitude")});
    }
    return fixes;
}

LineClient::LineClient(int port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    return TakeLines();
}

std::string JsonField(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const std::size_t at = json.find(tag);
    if (at == std::string::npos) return std::string();
    std::size_t from = at + tag.size();
    if (from < json.size() && json[from] == '"') {
        const std::size_t end = json.find('"', from + 1);
        return json.substr(from + 1, end - from - 1);
    }
    std::size_t end = json.find_first_of(",}]", from);
    return json.substr(from, end - from);
}

std::string ProgramPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        struct stat st;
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
