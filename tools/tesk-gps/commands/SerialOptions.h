// The serial settings of a receiver that `live` and `serve` open (--baud,
// --parity, --data-bits, --stop-bits): added to a subcommand by one function
// and turned into the settings of GPS::CGPSCOMDevice by another.
#pragma once

#include <string>

namespace CLI {
class App;
}
namespace GPS {
class CGPSCOMDevice;
}

namespace teskgps {

struct SerialOptions {
    unsigned baud = 4800;
    std::string parity = "none";  // none, odd, even, mark, space
    unsigned dataBits = 8;
    std::string stopBits = "1";  // 1, 1.5, 2
};

// Which subcommand offers them, for its help texts, its checks and its
// messages. live reads a serial device first of all: it takes only the rates
// a port can be set to and 5 to 8 data bits. serve uses them only for a serial
// --device: it takes any rate above 0 and leaves the data bits to the port.
enum class SerialCommand { kLive, kServe };

// Adds --baud, --parity, --data-bits and --stop-bits, in that order, bound to `o`.
void AddSerialOptions(CLI::App& sub, SerialOptions& o, SerialCommand command);

// The parity as CGPSCOMDevice numbers it: 0 none, 1 odd, 2 even, 3 mark, 4 space.
unsigned ParityCode(const std::string& parity);

// Sets the settings of `o` on `device` for the port number `port`.
void SetSerialSettings(GPS::CGPSCOMDevice& device, unsigned port, const SerialOptions& o);

// The settings in words, for "cannot open 'DEVICE': ..." (SourceOpenFailure
// of sources/SourceNames.h): "4800 baud, 8 data bits, no parity, 1 stop bit"
// from live, "4800 baud, 8 data bits, none parity, 1 stop bits" from serve.
std::string SerialSettingsText(const SerialOptions& o, SerialCommand command);

}  // namespace teskgps
