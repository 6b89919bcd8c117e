/*
 * Turns a device name that failed to open into one phrase saying why. The functions do this by
 * trying again: a network name is split, resolved and bound or connected once more, and a device
 * path is opened, tested and locked. SourceOpenFailure picks the branch by the name's prefix, and
 * each probe closes its descriptor before the answer is returned. Nothing is kept between calls,
 * so the phrase describes the state at the moment of the probe, which may differ from that of the
 * failed open.
 */
#include "SourceNames.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace teskgps {
namespace {

struct NetName {
    std::string scheme, host, port;
};

// The scheme, host and port of a network name, loosely: enough to probe it
// and to say what is wrong with it.
bool SplitNetName(const std::string& device, NetName& n, std::string& problem) {
    // The name must contain "://", which NetworkFailure's caller ensures by testing
    // IsNetworkSource first; sep is used without a check for npos.
    const std::size_t sep = device.find("://");
    n.scheme = device.substr(0, sep);
    std::string rest = device.substr(sep + 3);
    // Brackets keep an IPv6 address's own colons apart from the port's: "[::1]:10110" gives host
    // "::1" and leaves ":10110" in rest.
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            problem = "an IPv6 address needs its closing ']'";
            return false;
        }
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
    // The order matters: std::stol throws on text without digits or on overflow, so it runs only
    // after the port is known to be one to five digits.
    if (n.port.find_first_not_of("0123456789") != std::string::npos || n.port.size() > 5 ||
        std::stol(n.port) < 1 || std::stol(n.port) > 65535) {
        problem = "the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

// Repeats the step that failed: bind for udp, connect for tcp and gpsd. When the probe succeeds
// there is no errno to report, so a general phrase is returned.
std::string NetworkFailure(const std::string& device) {
    NetName n;
    std::string problem;
    if (!SplitNetName(device, n, problem)) return problem;
    const bool udp = n.scheme == "udp";
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (udp ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(n.host.c_str(), n.port.c_str(), &hints, &found);
    if (rc != 0) return std::string("cannot find '") + n.host + "': " + ::gai_strerror(rc);
    int error = 0;
    // A host may resolve to several addresses. The first that works ends the loop with error 0;
    // otherwise the last address's error is reported.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int rcCall =
            udp ? ::bind(fd, a->ai_addr, a->ai_addrlen) : ::connect(fd, a->ai_addr, a->ai_addrlen);
        error = rcCall == 0 ? 0 : errno;
        ::close(fd);
        if (error == 0) break;
    }
    ::freeaddrinfo(found);
    if (error != 0)
        return std::string(udp ? "cannot receive there: " : "cannot connect: ") + std::strerror(error);
    return udp ? std::string("cannot receive there") : std::string("the connection was refused or closed");
}

}  // namespace

const char* const kDeviceHelp =
    "The receiver: a serial device (/dev/ttyUSB0, /dev/ttyACM0, a pseudo-terminal), "
    "tcp://HOST:PORT (an NMEA stream, e.g. tcp://192.168.4.1:10110), "
    "udp://[ADDRESS]:PORT (NMEA datagrams; udp://:10110 hears this machine only, udp://0.0.0.0:10110 every "
    "network), or gpsd://HOST[:PORT] (the NMEA of gpsd's receivers, e.g. gpsd://localhost)";

bool IsNetworkSource(const std::string& device) {
    for (const char* scheme : {"tcp://", "udp://", "gpsd://"}) {
        if (device.compare(0, std::strlen(scheme), scheme) == 0) return true;
    }
    return false;
}

std::string SourceOpenFailure(const std::string& device, const std::string& settings) {
    if (IsNetworkSource(device)) return NetworkFailure(device);
    if (device.find("://") != std::string::npos) {
        return "not a device path, and not one of tcp://HOST:PORT, udp://[ADDRESS]:PORT, gpsd://HOST[:PORT]";
    }
    // O_NONBLOCK keeps the open from waiting for a modem's carrier, and O_NOCTTY keeps the port
    // from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A tty held for exclusive use refuses further opens with EBUSY.
        return errno == EBUSY ? std::string("in use by another program") : std::string(std::strerror(errno));
    }
    std::string reason;
    // Causes are ruled out in turn; the settings are blamed only once the path has opened, is a
    // terminal and can be locked.
    if (!::isatty(fd)) {
        reason = "not a serial device";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = "in use by another program";
    } else {
        reason = "the port does not support " + settings;
    }
    ::close(fd);
    return reason;
}

}  // namespace teskgps
