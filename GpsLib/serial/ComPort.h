// The receiver's byte channel: a serial port opened with the five settings of
// SetGPSCOMParam and read with fixed time-outs.
//
// CComPort keeps the open/closed state and forwards to a CComPortImpl, the
// platform backend (termios on POSIX, the Win32 comm API on Windows; one file
// per backend, chosen by the build).
#pragma once

#include <atomic>

// Platform backend of a serial port. Every operation runs on one port; Read may
// run on the reader thread while Close runs on the application's thread.
class CComPortImpl {
public:
    virtual ~CComPortImpl() {}

    // Opens port `portNumber` (device "COM<n>:"; on POSIX the path bound with
    // BindComPort, else /dev/ttyS<n-1>) for exclusive use and configures it:
    //   baudRate  bits per second (110 ... the fastest rate the OS offers)
    //   parity    0 none, 1 odd, 2 even, 3 mark, 4 space
    //   byteSize  data bits, 5 to 8
    //   stopBits  0 one, 1 one and a half, 2 two
    // False when the device is absent or busy or refuses a setting; the port is
    // then closed and holds nothing.
    virtual bool Open(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                      unsigned int byteSize, unsigned int stopBits) = 0;
    // Releases the port; true also when it was not open.
    virtual bool Close() = 0;
    // Reads up to `size` bytes into `buffer`. Returns when `size` bytes have
    // come, 100 ms after the last byte once one has come, or `size` + 100 ms
    // after the call, whichever is first; true with *got = 0 when nothing came.
    // The bytes of `buffer` past *got are zero. False when the port is not open
    // or the line has failed (a failed line fails only after the time-out has
    // run, so a caller that retries at once does not spin).
    virtual bool Read(void* buffer, unsigned long size, unsigned long* got) = 0;
    // Writes `size` bytes; *written says how many went out. False on failure.
    virtual bool Write(const void* buffer, unsigned long size, unsigned long* written) = 0;

    // The backend of this platform; null when the allocation fails.
    static CComPortImpl* Create();
};

class CComPort {
public:
    // Creates the platform backend (impl is null when that allocation fails;
    // the port then never opens).
    CComPort();
    // Takes ownership of `impl` (a test double or another backend).
    explicit CComPort(CComPortImpl* impl);
    // Deletes the backend; does not close the port (the owner closes it first).
    virtual ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens and configures the port (see CComPortImpl::Open). On a port that is
    // already open: true at once, the arguments are ignored.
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
    std::atomic<bool> isOpen;
};
