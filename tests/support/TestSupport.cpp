#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
thread_local std::size_t g_allocations = 0;
}

// Global allocation hooks: every test binary links this file, so these replace
// the library's operator new for the whole binary.
void* operator new(std::size_t size) {
    ++g_allocations;
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    ++g_allocations;
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace testsupport {

AllocationCounter::AllocationCounter() : start_(g_allocations) {}
AllocationCounter::~AllocationCounter() = default;
std::size_t AllocationCounter::count() const {
    return g_allocations - start_;
}

std::string NmeaChecksum(const std::string& body) {
    unsigned char sum = 0;
    for (unsigned char c : body) sum ^= c;
    static const char* hex = "0123456789ABCDEF";
    return std::string{hex[sum >> 4], hex[sum & 0x0F]};
}

std::string NmeaSentence(const std::string& body) {
    return "$" + body + "*" + NmeaChecksum(body) + "\r\n";
}

std::string CorpusDir() {
    const char* env = std::getenv("TESK_GPS_CORPUS_DIR");
    std::string dir = env && *env ? env : TESK_GPS_CORPUS_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

std::vector<std::string> CorpusLogs() {
    std::vector<std::string> out;
    const std::string dir = CorpusDir();
    if (dir.empty()) return out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/gpsd", ec)) {
        if (entry.path().extension() == ".log") out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        out.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> LinesWithoutEnds(const std::string& text) {
    std::vector<std::string> out = Lines(text);
    for (std::string& line : out) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return out;
}

double JsonNumber(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#if !defined(_WIN32)
RunResult RunProgram(const std::vector<std::string>& args, const std::string& input,
                     const std::string& workDir) {
    RunResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (args.empty() || pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Feed standard input and drain both outputs together so that no pipe fills up.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    // Non-blocking input too: a blocking write of a large input would wait for
    // the child to read while the child waits for its full output pipe to drain.
    if (inPipe[1] >= 0) fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), 1000) < 0) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inPipe[1]) {
                const ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    close(inPipe[1]);
                    inPipe[1] = -1;
                }
                continue;
            }
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == outPipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (fds[i].fd == outPipe[0])
                    outOpen = false;
                else
                    errOpen = false;
            }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProgramOutput::ProgramOutput(const std::vector<std::string>& args) {
    int out[2];
    if (args.empty() || pipe(out) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return;
    }
    process_ = pid;
    file_ = fdopen(out[0], "r");
}

int ProgramOutput::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (process_ < 0) return -1;
    int status = 0;
    const pid_t pid = static_cast<pid_t>(process_);
    process_ = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

#if defined(_WIN32)
namespace {

// One argument as the C runtime's command-line parser reads it back: in
// quotes, with backslashes doubled where a quote follows them.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring Wide(const std::string& text) {
    return std::filesystem::path(text).wstring();
}

// Reads `from` to its end into `into` (on a thread of its own).
void Drain(HANDLE from, std::string& into) {
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& args, const std::string& input,
                     const std::string& workDir) {
    RunResult result;
    if (args.empty()) return result;
    // A path from the root of the current drive ("/work/...", as the build
    // names files under Wine) is made whole, so it still holds in `workDir`.
    std::error_code ec;
    const std::wstring program = std::filesystem::absolute(Wide(args[0]), ec).wstring();
    std::wstring line;
    AppendQuoted(line, program);
    for (std::size_t i = 1; i < args.size(); ++i) {
        line += L' ';
        AppendQuoted(line, Wide(args[i]));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return result;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // The child inherits only its own ends.
    for (HANDLE mine : {inWrite, outRead, errRead}) SetHandleInformation(mine, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const std::wstring dir = Wide(workDir);
    // Under Wine on a busy machine a start can fail now and then (no child at
    // all, nothing on its standard error): try again a few times, and say why
    // when it never starts.
    BOOL started = FALSE;
    DWORD why = 0;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(250U * static_cast<DWORD>(attempt));
        started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 workDir.empty() ? nullptr : dir.c_str(), &startup, &process);
        if (!started) why = ::GetLastError();
    }
    for (HANDLE child : {inRead, outWrite, errWrite}) CloseHandle(child);
    if (!started) {
        for (HANDLE mine : {inWrite, outRead, errRead}) CloseHandle(mine);
        result.err = "cannot start " + args[0] + ": Windows error " + std::to_string(why);
        return result;
    }
    // Feed standard input and drain both outputs together so that no pipe fills up.
    std::thread feeder([&]() {
        DWORD written = 0;
        for (std::size_t at = 0; at < input.size(); at += written) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - at, 65536));
            if (!::WriteFile(inWrite, input.data() + at, chunk, &written, nullptr)) break;
        }
        CloseHandle(inWrite);
    });
    std::thread errors([&]() { Drain(errRead, result.err); });
    Drain(outRead, result.out);
    errors.join();
    feeder.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

ProgramOutput::ProgramOutput(const std::vector<std::string>& args) {
    if (args.empty()) return;
    std::error_code ec;
    std::wstring line;
    AppendQuoted(line, std::filesystem::absolute(Wide(args[0]), ec).wstring());
    for (std::size_t i = 1; i < args.size(); ++i) {
        line += L' ';
        AppendQuoted(line, Wide(args[i]));
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead, outWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return;
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE none = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = none;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(outWrite);
    if (none != INVALID_HANDLE_VALUE) CloseHandle(none);
    if (!started) {
        CloseHandle(outRead);
        return;
    }
    CloseHandle(process.hThread);
    process_ = reinterpret_cast<long long>(process.hProcess);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(outRead), _O_RDONLY | _O_BINARY);
    file_ = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
}

int ProgramOutput::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (process_ < 0) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    process_ = -1;
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ok ? static_cast<int>(code) : -1;
}
#endif

ProgramOutput::~ProgramOutput() {
    Close();
}

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("tesk-gps-test-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
