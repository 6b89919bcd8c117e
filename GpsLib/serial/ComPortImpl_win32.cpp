// Win32 serial backend on the comm API of the Windows serial driver.
//
// The driver does the waiting: the time-outs set in Open make a read of n
// bytes return when n bytes have come, 100 ms after the last byte once one has
// come, or n + 100 ms after the call. The driver's time-outs know no line end,
// so here a complete sentence still waits for the 100 ms gap before it is
// handed on (the POSIX backends hand it on at its line end). Close cancels a read that is waiting on
// the reader thread and waits until that read has left the handle before
// closing it, so a handle is never closed (and maybe reused) under a running
// read.
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "serial/ComPort.h"

namespace {

constexpr DWORD kQueueSize = 512;  // receive and transmit queues, the reader's buffer size

class CWin32ComPort final : public CComPortImpl {
public:
    ~CWin32ComPort() override { Close(); }

    bool Open(const char* device, unsigned int baudRate, unsigned int parity, unsigned int byteSize,
              unsigned int stopBits) override;
    bool Close() override;
    bool Read(void* buffer, unsigned long size, unsigned long* got) override;
    bool Write(const void* buffer, unsigned long size, unsigned long* written) override;

private:
    // Registers a read or write; false when the port is closed or closing.
    bool Enter(HANDLE& h);
    void Leave();
    // Closes the handle; the caller holds `lock` and no read or write runs.
    void Release();

    std::mutex lock;
    std::condition_variable idle;  // users dropped to 0
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool closing = false;
    int users = 0;  // reads and writes running on the handle
};

bool CWin32ComPort::Open(const char* device, unsigned int baudRate, unsigned int parity,
                         unsigned int byteSize, unsigned int stopBits) {
    std::lock_guard<std::mutex> guard(lock);
    if (handle != INVALID_HANDLE_VALUE) return false;  // CComPort never opens an open backend

    // The name in the system's code page, as CreateFileA would read it
    // ("COM1:", "\\.\COM10"); names of MAX_PATH characters or more are refused.
    wchar_t name[MAX_PATH];
    if (device == nullptr || *device == '\0' ||
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, device, -1, name, MAX_PATH) == 0) {
        return false;
    }

    // Exclusive access (no sharing), no flags: synchronous I/O.
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle = h;

    SetCommMask(h, EV_RXCHAR);
    SetupComm(h, kQueueSize, kQueueSize);

    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    // Binary, parity checked, no hardware or software flow control, DTR and
    // RTS on, transmission goes on after XOFF, no error or NUL handling.
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.BaudRate = baudRate;
    dcb.ByteSize = static_cast<BYTE>(byteSize);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    if (!SetCommState(h, &dcb)) {
        (void)GetLastError();
        Release();
        return false;
    }

    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    GetCommTimeouts(h, &timeouts);
    timeouts.ReadIntervalTimeout = 100;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 100;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(h, &timeouts)) {
        Release();
        return false;
    }

    EscapeCommFunction(h, SETDTR);
    EscapeCommFunction(h, SETRTS);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return true;
}

bool CWin32ComPort::Close() {
    std::unique_lock<std::mutex> guard(lock);
    if (handle == INVALID_HANDLE_VALUE) return true;
    closing = true;
    // Wake a read waiting in the driver; it hands back what came. Where the
    // cancel does not reach it, the read ends by its time-out.
    if (users > 0) CancelIoEx(handle, nullptr);
    idle.wait(guard, [this] { return users == 0; });
    Release();
    closing = false;
    return true;
}

void CWin32ComPort::Release() {
    SetCommMask(handle, 0);
    PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

bool CWin32ComPort::Enter(HANDLE& h) {
    std::lock_guard<std::mutex> guard(lock);
    if (handle == INVALID_HANDLE_VALUE || closing) return false;
    ++users;
    h = handle;
    return true;
}

void CWin32ComPort::Leave() {
    std::lock_guard<std::mutex> guard(lock);
    if (--users == 0) idle.notify_all();
}

bool CWin32ComPort::Read(void* buffer, unsigned long size, unsigned long* got) {
    if (got != nullptr) *got = 0;
    if (buffer != nullptr) std::memset(buffer, 0, size);
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!Enter(h)) return false;
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    DWORD n = 0;
    BOOL ok = ReadFile(h, buffer, size, &n, nullptr);
    if (!ok) {
        const DWORD error = GetLastError();
        ClearCommError(h, &errors, nullptr);
        ok = error == ERROR_OPERATION_ABORTED;  // cancelled by Close: hand back what came
    }
    Leave();
    if (got != nullptr) *got = n;
    return ok != FALSE;
}

bool CWin32ComPort::Write(const void* buffer, unsigned long size, unsigned long* written) {
    if (written != nullptr) *written = 0;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!Enter(h)) return false;
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    DWORD n = 0;
    const BOOL ok = WriteFile(h, buffer, size, &n, nullptr);
    if (!ok) ClearCommError(h, &errors, nullptr);
    Leave();
    if (written != nullptr) *written = n;
    return ok != FALSE;
}

}  // namespace

// The serial row of serial/PortBackends.cpp.
CComPortImpl* CreateSerialPort() {
    return new (std::nothrow) CWin32ComPort();
}
