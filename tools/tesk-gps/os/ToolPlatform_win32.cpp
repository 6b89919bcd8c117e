// Windows side of the tool's platform layer.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <pthread.h>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

#include "os/ToolPlatform.h"

namespace teskgps {

namespace {

// ---- standard input through a named pipe -------------------------------------

// Owned by the relay thread, which frees it when it ends; the process may end
// first while the thread still waits for standard input.
struct Relay {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE input = INVALID_HANDLE_VALUE;
};

// Waits for the one client, checks that it is this process, then copies
// standard input into the pipe until its end, and lets the client read the
// rest before the pipe closes (the client then reads the end of the file).
DWORD WINAPI RelayStandardInput(void* arg) {
    Relay* relay = static_cast<Relay*>(arg);
    const BOOL connected = ConnectNamedPipe(relay->pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    ULONG client = 0;
    if (connected && GetNamedPipeClientProcessId(relay->pipe, &client) && client == GetCurrentProcessId()) {
        static char buffer[65536];
        DWORD got = 0;
        while (ReadFile(relay->input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            DWORD offset = 0;
            while (offset < got) {
                DWORD written = 0;
                if (!WriteFile(relay->pipe, buffer + offset, got - offset, &written, nullptr)) break;
                offset += written;
            }
            if (offset < got) break;  // the reader has gone
        }
        FlushFileBuffers(relay->pipe);
    }
    CloseHandle(relay->pipe);
    delete relay;
    return 0;
}

// ---- live: the COM port ---------------------------------------------------------

// "COM7", "com7" or "COM7:" -> 7; 0 for anything else (COM0 included).
unsigned ComPortNumber(std::string text) {
    if (!text.empty() && text.back() == ':') text.pop_back();
    if (text.size() < 4 || text.size() > 13) return 0;
    for (int i = 0; i < 3; ++i)
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (text.compare(0, 3, "COM") != 0) return 0;
    unsigned long long n = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
        n = n * 10 + static_cast<unsigned long long>(text[i] - '0');
        if (n > 0xFFFFFFFFULL) return 0;
    }
    return static_cast<unsigned>(n);
}

std::string Message(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' '))
        message.pop_back();
    return message;
}

// ---- waking the main thread of live ----------------------------------------------

std::mutex g_wakeLock;
std::condition_variable g_woken;
bool g_wakeUp = false;        // a Wake came
int g_stopRequest = 0;        // the console's request, as the number of the matching signal
HANDLE g_finished = nullptr;  // set when the run's LiveWake goes

BOOL WINAPI OnConsoleControl(DWORD type) {
    int request = 0;
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            request = 2;  // SIGINT
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            request = 1;  // SIGHUP
            break;
        default:
            return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(g_wakeLock);
        g_stopRequest = request;
    }
    g_woken.notify_all();
    // Windows ends the process when a close handler returns: give live the
    // time to close the receiver and the log first (the system allows 5 s).
    if (request == 1 && g_finished != nullptr) WaitForSingleObject(g_finished, 4000);
    return TRUE;
}

}  // namespace

void UseBinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::string SystemMessage(unsigned long error) {
    return Message(error);
}

bool OpenStandardInputPipe(std::string& name, std::string& error) {
    std::random_device random;
    const std::string pipe = "\\\\.\\pipe\\tesk-gps-stdin-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(random()) + std::to_string(random());
    Relay* relay = new Relay;
    relay->input = GetStdHandle(STD_INPUT_HANDLE);
    // One instance, made by this call or not at all; no remote clients; the
    // relay thread serves only this process.
    relay->pipe =
        CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 0, 0, nullptr);
    if (relay->pipe == INVALID_HANDLE_VALUE) {
        error = "cannot read standard input: " + Message(GetLastError());
        delete relay;
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, RelayStandardInput, relay, 0, nullptr);
    if (thread == nullptr) {
        error = "cannot read standard input: " + Message(GetLastError());
        CloseHandle(relay->pipe);
        delete relay;
        return false;
    }
    CloseHandle(thread);
    name = pipe;
    return true;
}

std::string LiveDeviceName(const std::string& device) {
    const unsigned port = ComPortNumber(device);
    return port != 0 ? "\\\\.\\COM" + std::to_string(port) : device;
}

std::string OpenFailure(const std::string& name, const std::string& settings) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "no such port";
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return "in use by another program";
        return Message(error);
    }
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    const std::string reason =
        GetCommState(h, &dcb) ? "the port does not support " + settings : std::string("not a serial device");
    CloseHandle(h);
    return reason;
}

LiveWake::LiveWake() {
    {
        std::lock_guard<std::mutex> guard(g_wakeLock);
        g_wakeUp = false;
        g_stopRequest = 0;
    }
    g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    ready_ = true;
}

LiveWake::~LiveWake() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (g_finished != nullptr) SetEvent(g_finished);  // a waiting close handler may return
}

bool LiveWake::Ready(std::string& error) const {
    if (!ready_) error = error_;
    return ready_;
}

void LiveWake::Wake() {
    {
        std::lock_guard<std::mutex> guard(g_wakeLock);
        g_wakeUp = true;
    }
    g_woken.notify_all();
}

int LiveWake::Sleep(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> guard(g_wakeLock);
    const auto woken = [] { return g_wakeUp || g_stopRequest != 0; };
    if (timeout.count() < 0) {
        g_woken.wait(guard, woken);
    } else {
        g_woken.wait_for(guard, timeout, woken);
    }
    g_wakeUp = false;
    const int request = g_stopRequest;
    g_stopRequest = 0;
    return request;
}

void LiveWake::InterruptWrite(std::thread& thread) {
    CancelSynchronousIo(pthread_gethandle(thread.native_handle()));
}

}  // namespace teskgps
