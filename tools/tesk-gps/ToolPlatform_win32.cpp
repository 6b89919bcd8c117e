// Windows side of the tool's platform layer.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>

#include "ToolPlatform.h"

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

std::string SystemMessage(DWORD error) {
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

// ---- stop requests ------------------------------------------------------------

std::atomic<bool> g_stop{false};
HANDLE g_finished = nullptr;  // set once live has closed the receiver

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_stop = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process when this returns: give live the time
            // to close the receiver and the log first (the system allows 5 s).
            g_stop = true;
            if (g_finished != nullptr) WaitForSingleObject(g_finished, 4000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void UseBinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

StandardInputName::StandardInputName() = default;
StandardInputName::~StandardInputName() = default;

bool StandardInputName::Open(std::string& error) {
    std::random_device random;
    const std::string name = "\\\\.\\pipe\\tesk-gps-stdin-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(random()) + std::to_string(random());
    Relay* relay = new Relay;
    relay->input = GetStdHandle(STD_INPUT_HANDLE);
    // One instance, made by this call or not at all; no remote clients; the
    // relay thread serves only this process.
    relay->pipe =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 0, 0, nullptr);
    if (relay->pipe == INVALID_HANDLE_VALUE) {
        error = "cannot read standard input: " + SystemMessage(GetLastError());
        delete relay;
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, RelayStandardInput, relay, 0, nullptr);
    if (thread == nullptr) {
        error = "cannot read standard input: " + SystemMessage(GetLastError());
        CloseHandle(relay->pipe);
        delete relay;
        return false;
    }
    CloseHandle(thread);
    name_ = name;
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
        return SystemMessage(error);
    }
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    const std::string reason =
        GetCommState(h, &dcb) ? "the port does not support " + settings : std::string("not a serial device");
    CloseHandle(h);
    return reason;
}

StopRequests::StopRequests() {
    g_stop = false;
    g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (g_finished != nullptr) SetEvent(g_finished);
}

bool StopRequests::requested() const {
    return g_stop.load();
}

bool StopRequests::StartThreads(const std::function<bool()>& start) {
    return start();  // the console's control handler runs on a thread of its own
}

}  // namespace teskgps
