// The names of the sources a live receiver reads, as the tool explains them
// in --help and in its messages.
#pragma once

#include <string>

namespace teskgps {

// The --device help text: the forms of names, with examples.
extern const char* const kDeviceHelp;

// True for a network source (tcp://, udp://, gpsd://).
bool IsNetworkSource(const std::string& device);

// Why `device` did not open, as one phrase for "cannot open 'DEVICE': ...":
// for a network source the name's form or the network's answer
// ("connection refused"), which is `openError`, the errno OpenGPS left;
// for a serial device what OpenFailure of ToolPlatform.h says of `name` (the
// device name the library opened, from LiveDeviceName) and `settings`.
std::string SourceOpenFailure(const std::string& device, const std::string& name, const std::string& settings,
                              int openError);

// The network's answer for a network source that would not open, from the
// errno OpenGPS left: one of the two platform files (SourceNames_posix.cpp,
// SourceNames_win32.cpp).
std::string NetworkSourceFailure(const std::string& scheme, const std::string& host, const std::string& port,
                                 int openError);

}  // namespace teskgps
