// Process on Windows: CreateProcessW with the standard handles on pipes; a
// thread of its own feeds the input and one drains each output, so that no
// pipe fills up, and the test takes what they collected.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/Process.h"

namespace testsupport {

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

// The environment block of the test with `environment` ("NAME=value" each)
// set on top of it; empty when there is nothing to set (the child then gets
// the test's own).
std::wstring EnvironmentBlock(const std::vector<std::string>& environment) {
    if (environment.empty()) return std::wstring();
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) entries.emplace_back(e);
        FreeEnvironmentStringsW(block);
    }
    for (const std::string& v : environment) {
        const std::wstring wide = Wide(v);
        const std::wstring name = wide.substr(0, wide.find(L'=') + 1);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) {
                                         return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0;
                                     }),
                      entries.end());
        entries.push_back(wide);
    }
    std::wstring block;
    for (const std::wstring& e : entries) block += e + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

struct Process::Impl {
    HANDLE process = nullptr;
    std::thread feeder, outDrain, errDrain;
    std::mutex lock;
    std::condition_variable changed;
    std::string out, err;  // collected and not yet taken
    int open = 0;          // outputs not yet at their end
    int exitStatus = -1;   // once ended

    // Reads `from` to its end into `into` (on a thread of its own).
    void Drain(HANDLE from, std::string Impl::*into) {
        char buf[65536];
        DWORD got = 0;
        while (::ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> hold(lock);
            (this->*into).append(buf, got);
            changed.notify_all();
        }
        CloseHandle(from);
        std::lock_guard<std::mutex> hold(lock);
        --open;
        changed.notify_all();
    }
    void Join() {
        for (std::thread* t : {&feeder, &outDrain, &errDrain}) {
            if (t->joinable()) t->join();
        }
    }
};

Process::Process(const std::vector<std::string>& args, const ProcessOptions& options) : impl_(new Impl) {
    if (args.empty()) return;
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
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
        err_ = "cannot make the pipes of " + args[0];
        return;
    }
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
    const std::wstring dir = Wide(options.workDir);
    std::wstring environment = EnvironmentBlock(options.environment);
    // Under Wine on a busy machine a start can fail now and then (no child at
    // all, nothing on its standard error): try again a few times, and say why
    // when it never starts.
    BOOL created = FALSE;
    DWORD why = 0;
    for (int attempt = 0; attempt < 4 && !created; ++attempt) {
        if (attempt > 0) ::Sleep(250U * static_cast<DWORD>(attempt));
        created = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                                 environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                                 environment.empty() ? nullptr : &environment[0],
                                 options.workDir.empty() ? nullptr : dir.c_str(), &startup, &process);
        if (!created) why = ::GetLastError();
    }
    for (HANDLE child : {inRead, outWrite, errWrite}) CloseHandle(child);
    if (!created) {
        for (HANDLE mine : {inWrite, outRead, errRead}) CloseHandle(mine);
        err_ = "cannot start " + args[0] + ": Windows error " + std::to_string(why);
        return;
    }
    CloseHandle(process.hThread);
    impl_->process = process.hProcess;
    impl_->open = 2;
    // Feed standard input and drain both outputs together so that no pipe fills up.
    impl_->feeder = std::thread([inWrite, input = options.input]() {
        DWORD written = 0;
        for (std::size_t at = 0; at < input.size(); at += written) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - at, 65536));
            if (!::WriteFile(inWrite, input.data() + at, chunk, &written, nullptr)) break;
        }
        CloseHandle(inWrite);
    });
    Impl* impl = impl_;
    impl_->outDrain = std::thread([impl, outRead]() { impl->Drain(outRead, &Impl::out); });
    impl_->errDrain = std::thread([impl, errRead]() { impl->Drain(errRead, &Impl::err); });
}

Process::~Process() {
    if (impl_->process != nullptr) {
        if (WaitForSingleObject(impl_->process, 0) != WAIT_OBJECT_0) TerminateProcess(impl_->process, 1);
        WaitForSingleObject(impl_->process, INFINITE);
        CloseHandle(impl_->process);
    }
    impl_->Join();
    delete impl_;
}

bool Process::started() const {
    return impl_->process != nullptr;
}

void Process::Signal(int) {
    if (impl_->process != nullptr) TerminateProcess(impl_->process, 1);
}

bool Process::Collect(int timeoutMs) {
    Impl& p = *impl_;
    std::unique_lock<std::mutex> hold(p.lock);
    const auto ready = [&]() { return !p.out.empty() || !p.err.empty() || p.open == 0; };
    if (timeoutMs < 0) {
        p.changed.wait(hold, ready);
    } else {
        p.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready);
    }
    out_ += p.out;
    err_ += p.err;
    p.out.clear();
    p.err.clear();
    return p.open > 0;
}

int Process::Wait(int timeoutMs) {
    if (impl_->process == nullptr) return impl_->exitStatus;
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    const auto start = std::chrono::steady_clock::now();
    // Take the output as it comes, so that a WaitFor* after a time-out sees it.
    while (WaitForSingleObject(impl_->process, 0) != WAIT_OBJECT_0) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (limit != INFINITE && spent.count() >= static_cast<long long>(limit)) return -2;
        if (!Collect(20)) WaitForSingleObject(impl_->process, limit == INFINITE ? INFINITE : 20);
    }
    DWORD code = 0;
    if (GetExitCodeProcess(impl_->process, &code)) impl_->exitStatus = static_cast<int>(code);
    CloseHandle(impl_->process);
    impl_->process = nullptr;
    while (Collect(Process::kForever)) {
    }
    impl_->Join();
    return impl_->exitStatus;
}

}  // namespace testsupport
