// The receiver's byte channel: a serial port opened with the five settings of
// SetGPSCOMParam and read with fixed time-outs.
//
// CComPort keeps the open/closed state and forwards to a CComPortImpl, the
// backend of a transport. Which backend serves a port is chosen when it opens,
// from the name of the device its number opens (serial/PortBackends.h): the
// platform's serial backend (termios on POSIX, the Win32 comm API on Windows;
// one file per backend, chosen by the build) or a network source
// (serial/NetSource.h).
#pragma once

#include <atomic>

// The backend of a port: one transport (the platform's serial port, say).
// Every operation runs on one port; Read may run on the reader thread while
// Close runs on the application's thread.
class CComPortImpl {
public:
    virtual ~CComPortImpl() {}

    // Opens the device named `device` (a path such as /dev/ttyUSB0, or a COM
    // port name such as "COM3:" on Windows; never null) for exclusive use and
    // configures it:
    //   baudRate  bits per second (110 ... the fastest rate the OS offers)
    //   parity    0 none, 1 odd, 2 even, 3 mark, 4 space
    //   byteSize  data bits, 5 to 8
    //   stopBits  0 one, 1 one and a half, 2 two
    // False when the device is absent or busy or refuses a setting; the port is
    // then closed and holds nothing.
    virtual bool Open(const char* device, unsigned int baudRate, unsigned int parity, unsigned int byteSize,
                      unsigned int stopBits) = 0;
    // Releases the port; true also when it was not open. A read running on
    // another thread is woken (it returns true with what had come) and has
    // left the device before the device is closed.
    virtual bool Close() = 0;
    // Reads up to `size` bytes into `buffer`. Returns when `size` bytes have
    // come, as soon as a line end ('\n') has come (with the bytes read up to
    // then, which may go on past it; a backend that hands out whole lines
    // stops at the last line end), 100 ms after the last byte once one has
    // come, or `size` + 100 ms after the call, whichever is first; true with
    // *got = 0 when nothing came. So a complete sentence is handed on at its
    // line end, and only bytes that are not yet a line wait for the gap.
    // (The Win32 serial backend cannot stop at a line end: its reads end at
    // the gap.)
    // The bytes of `buffer` past *got are zero. False when the port is not open
    // or the line has failed (a failed line fails only after the time-out has
    // run, so a caller that retries at once does not spin).
    //
    // A backend whose source can come back while the port stays open (a
    // network peer, a USB receiver plugged in again; see serial/SourceReopen.h)
    // reopens it in later reads by itself and announces the loss and the
    // return on the event bus (GPS_EVENT_SOURCE_LOST, GPS_EVENT_SOURCE_BACK);
    // its reads fail while the source is away.
    virtual bool Read(void* buffer, unsigned long size, unsigned long* got) = 0;
    // Writes `size` bytes; *written says how many went out. False on failure.
    virtual bool Write(const void* buffer, unsigned long size, unsigned long* written) = 0;
};

struct PortBackend;

class CComPort {
public:
    // A port whose backend is chosen at each Open by the device name (and
    // created then; a failed allocation makes that Open fail).
    CComPort();
    // A port always served by `impl` (a test double), which it owns.
    explicit CComPort(CComPortImpl* impl);
    // Deletes the backend; does not close the port (the owner closes it first).
    virtual ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens and configures port `portNumber`: the device ComPortPath names
    // for it (platform/ComPortMap.h), through the backend that serves that
    // name (see CComPortImpl::Open). False when the number names no device.
    // On a port that is already open: true at once, the arguments are
    // ignored. Must not run while a Read of this port runs (a backend may be
    // replaced here).
    virtual bool Open(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                      unsigned int byteSize, unsigned int stopBits);
    // True when the port is closed afterwards (also when it was not open);
    // false when the backend could not close it (the port stays open).
    virtual bool Close();
    // Forwarded to the backend whatever the open state says.
    virtual bool Read(void* buffer, unsigned long size, unsigned long* got);
    virtual bool Write(const void* buffer, unsigned long size, unsigned long* written);

    // Read by the reader thread while the application's thread may close the
    // port, hence atomic.
    bool IsOpen() const { return isOpen.load(std::memory_order_acquire); }

private:
    CComPortImpl* impl;
    const PortBackend* backend;  // the row that created impl; null for a given backend
    bool choosesBackend;
    std::atomic<bool> isOpen;
};
