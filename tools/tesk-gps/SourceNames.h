// The names of the sources a live receiver reads, as the tool explains them
// in --help and in its messages.
#pragma once

#include <string>

namespace teskgps {

// The --device help text: the forms of names, with examples.
extern const char* const kDeviceHelp;

// True for a network source (tcp://, udp://, gpsd://).
bool IsNetworkSource(const std::string& device);

// Why `device` did not open, as one phrase for "cannot open 'NAME': ...":
// for a network source the name's form or the network's answer
// ("connection refused"); for a device path the file's state (absent, not
// accessible, in use, not a serial device, or the port refusing
// `settings`, a text such as "4800 baud, 8 data bits, ...").
std::string SourceOpenFailure(const std::string& device, const std::string& settings);

}  // namespace teskgps
