/*
 * Turns a device name that would not open into a phrase for the user. SourceOpenFailure sorts the
 * name by its form: a network scheme, some other "://" name, or a device path. A network name is
 * split first, and a fault in its form is reported ahead of the open error; only a well-formed one
 * goes on to NetworkSourceFailure.
 */
#include "sources/SourceNames.h"

#include <cstring>

#include "os/ToolPlatform.h"

namespace teskgps {
namespace {

struct NetName {
    std::string scheme, host, port;
};

// The scheme, host and port of a network name, loosely: enough to probe it
// and to say what is wrong with it.
bool SplitNetName(const std::string& device, NetName& n, std::string& problem) {
    // The name must contain "://", which IsNetworkSource has established before the call.
    const std::size_t sep = device.find("://");
    n.scheme = device.substr(0, sep);
    std::string rest = device.substr(sep + 3);
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            problem = "an IPv6 address needs its closing ']'";
            return false;
        }
        // The host is kept without brackets and `rest` with its colon: "[::1]:10110" gives "::1"
        // and ":10110".
        n.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        n.host = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon);
    }
    if (n.scheme == "udp" && n.host.empty()) n.host = "127.0.0.1";
    if (n.scheme == "gpsd" && rest.empty()) rest = ":2947";
    if (n.host.empty() || rest.size() < 2 || rest[0] != ':') {
        problem = n.scheme == "gpsd"
                      ? "the name must be gpsd://HOST or gpsd://HOST:PORT"
                      : "the name must be " + n.scheme + "://" +
                            (n.scheme == "udp" ? std::string("[ADDRESS]") : std::string("HOST")) + ":PORT";
        return false;
    }
    n.port = rest.substr(1);
    // The order matters: std::stol throws on text without digits or out of range, so it runs only
    // on one to five digits.
    if (n.port.find_first_not_of("0123456789") != std::string::npos || n.port.size() > 5 ||
        std::stol(n.port) < 1 || std::stol(n.port) > 65535) {
        problem = "the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

}  // namespace

const char* const kDeviceHelp =
    "The receiver: a serial device (/dev/ttyUSB0, /dev/ttyACM0, a pseudo-terminal; on Windows its COM "
    "port, e.g. COM3), tcp://HOST:PORT (an NMEA stream, e.g. tcp://192.168.4.1:10110), "
    "udp://[ADDRESS]:PORT (NMEA datagrams; udp://:10110 hears this machine only, udp://0.0.0.0:10110 every "
    "network), or gpsd://HOST[:PORT] (the NMEA of gpsd's receivers, e.g. gpsd://localhost); network "
    "sources on POSIX systems only";

bool IsNetworkSource(const std::string& device) {
    for (const char* scheme : {"tcp://", "udp://", "gpsd://"}) {
        // Case-sensitive; a device shorter than the scheme simply compares unequal.
        if (device.compare(0, std::strlen(scheme), scheme) == 0) return true;
    }
    return false;
}

std::string SourceOpenFailure(const std::string& device, const std::string& name, const std::string& settings,
                              int openError) {
    if (IsNetworkSource(device)) {
        NetName n;
        std::string problem;
        if (!SplitNetName(device, n, problem)) return problem;
        return NetworkSourceFailure(n.scheme, n.host, n.port, openError);
    }
    if (device.find("://") != std::string::npos) {
        return "not a device path, and not one of tcp://HOST:PORT, udp://[ADDRESS]:PORT, gpsd://HOST[:PORT]";
    }
    return OpenFailure(name, settings);
}

}  // namespace teskgps
