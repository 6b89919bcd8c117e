// Win32 serial backend on the comm API of the Windows serial driver.
//
// The driver does the waiting: the time-outs set in Open make a read of n
// bytes return when n bytes have come, 100 ms after the last byte once one has
// come, or n + 100 ms after the call.
#include <windows.h>

#include <atomic>
#include <cstring>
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
    // Read on the reader thread while Close may run on the application's.
    std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
};

bool CWin32ComPort::Open(const char* device, unsigned int baudRate, unsigned int parity,
                         unsigned int byteSize, unsigned int stopBits) {
    if (handle.load() != INVALID_HANDLE_VALUE) return false;  // CComPort never opens an open backend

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
    handle.store(h);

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
        Close();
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
        Close();
        return false;
    }

    EscapeCommFunction(h, SETDTR);
    EscapeCommFunction(h, SETRTS);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return true;
}

bool CWin32ComPort::Close() {
    HANDLE h = handle.exchange(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return true;
    SetCommMask(h, 0);
    PurgeComm(h, PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(h);
    return true;
}

bool CWin32ComPort::Read(void* buffer, unsigned long size, unsigned long* got) {
    HANDLE h = handle.load();
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    if (buffer != nullptr) std::memset(buffer, 0, size);
    DWORD n = 0;
    const BOOL ok = ReadFile(h, buffer, size, &n, nullptr);
    if (got != nullptr) *got = n;
    if (ok) return true;
    ClearCommError(h, &errors, nullptr);
    return false;
}

bool CWin32ComPort::Write(const void* buffer, unsigned long size, unsigned long* written) {
    HANDLE h = handle.load();
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    DWORD n = 0;
    const BOOL ok = WriteFile(h, buffer, size, &n, nullptr);
    if (written != nullptr) *written = n;
    if (ok) return true;
    ClearCommError(h, &errors, nullptr);
    return false;
}

}  // namespace

// The serial row of serial/PortBackends.cpp.
CComPortImpl* CreateSerialPort() {
    return new (std::nothrow) CWin32ComPort();
}
