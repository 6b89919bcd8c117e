// What tesk-gps does differently on POSIX systems and on Windows: the standard
// streams, standard input as a file name, the name of the serial device of
// `live` and why it did not open, and the requests to stop. One backend file each
// (ToolPlatform_posix.cpp, ToolPlatform_win32.cpp), chosen by the build.
#pragma once

#include <functional>
#include <string>

namespace teskgps {

// Makes the standard streams carry bytes unchanged. On Windows the C runtime
// opens them in text mode, which writes every LF as CR LF and ends input at a
// ^Z byte: they are switched to binary mode. Nothing to do on POSIX.
void UseBinaryStandardStreams();

// A name under which the library's log device opens standard input as a file
// and reads it as it comes (a pipe stays a stream: `replay --realtime` sees
// each line when it arrives). POSIX: /dev/stdin. Windows: a named pipe of this
// process, local clients only, one instance, fed from standard input by a
// thread of its own.
class StandardInputName {
public:
    StandardInputName();
    ~StandardInputName();
    StandardInputName(const StandardInputName&) = delete;
    StandardInputName& operator=(const StandardInputName&) = delete;

    // False, with one line in `error`, when no such name can be made.
    bool Open(std::string& error);
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The device name under which the library opens `live --device DEVICE`.
// POSIX: DEVICE itself (/dev/ttyUSB0, a pseudo-terminal). Windows: a COM port
// written COM<n> or COM<n>: (any case) becomes \\.\COM<n>, the one name that
// reaches every port number (COM10 and up have no other); other names are
// passed on as they are.
std::string LiveDeviceName(const std::string& device);

// Why the device `name` (from LiveDeviceName) did not open with `settings`
// (text such as "4800 baud, 8 data bits, none parity, 1 stop bit"), after
// the library refused it: absent, not accessible, in use, not a serial
// device, or the settings.
std::string OpenFailure(const std::string& name, const std::string& settings);

// The user's requests to stop `live` while an object of this class lives:
// SIGINT and SIGTERM on POSIX (an interrupted write goes on); Ctrl-C,
// Ctrl-Break and the closing of the console on Windows. The previous handling
// is restored on destruction.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    bool requested() const;

    // Runs `start`, which starts threads, so that those threads never take a
    // stop request (POSIX: they start with the stop signals blocked, so a
    // signal always reaches the waiting main thread). Returns its result.
    static bool StartThreads(const std::function<bool()>& start);
};

}  // namespace teskgps
