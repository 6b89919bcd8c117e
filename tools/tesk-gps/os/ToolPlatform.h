// What tesk-gps does differently on POSIX systems and on Windows: the standard
// streams, the name of the serial device of `live` and why it did not open,
// and how `live` sleeps until something ends its run. One backend file each
// (ToolPlatform_posix.cpp, ToolPlatform_win32.cpp), chosen by the build; the
// output writer's Windows side is OutputFile_win32.cpp.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace teskgps {

// Makes the standard streams carry bytes unchanged. On Windows the C runtime
// opens them in text mode, which writes every LF as CR LF and ends input at a
// ^Z byte: they are switched to binary mode. Nothing to do on POSIX.
void UseBinaryStandardStreams();

// The device name under which the library opens `live --device DEVICE`.
// POSIX: DEVICE itself (/dev/ttyUSB0, a pseudo-terminal). Windows: a COM port
// written COM<n> or COM<n>: (any case) becomes \\.\COM<n>, the one name that
// reaches every port number (COM10 and up have no other); other names are
// passed on as they are.
std::string LiveDeviceName(const std::string& device);

// Why the device `name` (from LiveDeviceName) did not open with `settings`
// (text such as "4800 baud, 8 data bits, no parity, 1 stop bit"), after the
// library refused it: absent, not accessible, in use, not a serial device,
// or the settings.
std::string OpenFailure(const std::string& name, const std::string& settings);

// How the main thread of `live` sleeps until something ends the run: a stop
// request of the user, a Wake from another thread (the epoch limit, the end of
// the writing thread), or a time-out. One object at a time, for one run.
//
// Stop requests: on POSIX the stop signals of StopSet::kStream (SIGINT,
// SIGTERM, SIGHUP and SIGPIPE, os/StopSignals.h), without SA_RESTART (a
// signal interrupts a write blocked on an unread output); on Windows Ctrl-C,
// Ctrl-Break and the closing of the console. The previous handling is
// restored on destruction. Threads that must never take a stop request are
// started inside WithStopsBlocked (os/StopSignals.h).
class LiveWake {
public:
    LiveWake();
    ~LiveWake();
    LiveWake(const LiveWake&) = delete;
    LiveWake& operator=(const LiveWake&) = delete;

    // False, with one line in `error`, when the wake channel could not be made.
    bool Ready(std::string& error) const;

    // Wakes the sleeping main thread; from any thread.
    static void Wake();

    // Sleeps until woken or `timeout` passes (negative: no limit). Returns the
    // stop request that came (non-zero: the signal's number on POSIX), or 0.
    int Sleep(std::chrono::steady_clock::duration timeout);

    // Makes a write that blocks `thread` fail (POSIX: a SIGPIPE to it;
    // Windows: its synchronous I/O is cancelled). The writer must have been
    // told to give up first (Output::AbandonOnInterrupt).
    static void InterruptWrite(std::thread& thread);

private:
    bool ready_ = false;
    std::string error_;
};

#if defined(_WIN32)
// Windows only: a name under which standard input is opened as a file and
// read as it comes (a pipe stays a stream): a named pipe of this process,
// local clients only, one instance, fed from standard input by a thread of its
// own. False, with one line in `error`, when it cannot be made.
bool OpenStandardInputPipe(std::string& name, std::string& error);
// The system's text for a Win32 error code, without the final period.
std::string SystemMessage(unsigned long error);
#endif

}  // namespace teskgps
