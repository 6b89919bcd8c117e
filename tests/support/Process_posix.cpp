// Process on POSIX: fork and exec, the outputs and the input on pipes that
// the test serves with poll() without blocking, so that no pipe fills up.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "support/Process.h"

extern char** environ;

namespace testsupport {

struct Process::Impl {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // the test's ends of the pipes
    std::string input;
    std::size_t written = 0;
    int exitStatus = -1;  // once reaped
};

namespace {

using Clock = std::chrono::steady_clock;

void CloseEnd(int& fd) {
    if (fd >= 0) ::close(fd);  // once: the descriptor is released even on EINTR
    fd = -1;
}

// Appends what `fd` holds to `into`; closes it at its end or on an error.
void ReadSome(int& fd, std::string& into) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        CloseEnd(fd);
    }
}

int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Process::Process(const std::vector<std::string>& args, const ProcessOptions& options) : impl_(new Impl) {
    if (args.empty()) return;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) CloseEnd(fd);
        err_ = "cannot make the pipes of " + args[0];
        return;
    }
    // Everything the child needs is made before fork: after it, the child
    // (a copy of a test that may run threads) only calls what is safe there.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& v : options.environment)
            replaced = replaced || v.compare(0, name.size(), name) == 0;
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& v : options.environment) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    const bool dropRoot = options.unprivileged && ::geteuid() == 0;
    const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

    // A program that ends before it has read its input must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies; every other descriptor of
        // the pipes closes on exec.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (workDir != nullptr && ::chdir(workDir) != 0) ::_exit(127);
        if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    CloseEnd(in[0]);
    CloseEnd(out[1]);
    CloseEnd(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]}) CloseEnd(fd);
        err_ = "cannot start " + args[0];
        return;
    }
    impl_->pid = pid;
    impl_->out = out[0];
    impl_->err = err[0];
    ::fcntl(impl_->out, F_SETFL, O_NONBLOCK);
    ::fcntl(impl_->err, F_SETFL, O_NONBLOCK);
    if (options.input.empty()) {
        CloseEnd(in[1]);
    } else {
        // Non-blocking: a blocking write of a large input would wait for the
        // program to read while the program waits for its full output pipe.
        impl_->in = in[1];
        impl_->input = options.input;
        ::fcntl(impl_->in, F_SETFL, O_NONBLOCK);
    }
}

Process::~Process() {
    if (impl_->pid > 0) {
        ::kill(impl_->pid, SIGKILL);
        int status = 0;
        ::waitpid(impl_->pid, &status, 0);
    }
    CloseEnd(impl_->in);
    CloseEnd(impl_->out);
    CloseEnd(impl_->err);
    delete impl_;
}

bool Process::started() const {
    return impl_->pid > 0;
}

void Process::Signal(int signal) {
    if (impl_->pid > 0) ::kill(impl_->pid, signal);
}

bool Process::Collect(int timeoutMs) {
    Impl& p = *impl_;
    if (p.out < 0 && p.err < 0) {
        CloseEnd(p.in);
        return false;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (p.out >= 0) fds[n++] = {p.out, POLLIN, 0};
    if (p.err >= 0) fds[n++] = {p.err, POLLIN, 0};
    if (p.in >= 0) fds[n++] = {p.in, POLLOUT, 0};
    if (::poll(fds, n, timeoutMs < 0 ? -1 : timeoutMs) <= 0) return true;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == p.out) {
            ReadSome(p.out, out_);
        } else if (fds[i].fd == p.err) {
            ReadSome(p.err, err_);
        } else {
            const ssize_t w = ::write(p.in, p.input.data() + p.written, p.input.size() - p.written);
            if (w > 0) p.written += static_cast<std::size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || p.written == p.input.size()) CloseEnd(p.in);
        }
    }
    return true;
}

int Process::Wait(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const auto msLeft = [&]() {
        if (timeoutMs == kForever) return kForever;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left < 0 ? 0 : static_cast<int>(left);
    };
    while (impl_->pid > 0) {
        int status = 0;
        if (::waitpid(impl_->pid, &status, WNOHANG) == impl_->pid) {
            impl_->pid = -1;
            impl_->exitStatus = ExitStatus(status);
            // What it wrote last (until whatever it started closes the pipes too).
            while (Collect(kForever)) {
            }
            break;
        }
        if (msLeft() == 0) return -2;
        // The outputs close only when the program ends; until then wait for
        // them in short steps so that its exit is noticed.
        const int step = msLeft() == kForever ? 20 : std::min(msLeft(), 20);
        if (!Collect(step) && ::waitpid(impl_->pid, &status, 0) == impl_->pid) {
            // Both outputs closed: the exit is near, and waitpid blocks briefly.
            impl_->pid = -1;
            impl_->exitStatus = ExitStatus(status);
        }
    }
    return impl_->exitStatus;
}

}  // namespace testsupport
