/*
 * Splits a listening address into host and port by text alone, without resolving the host.
 */
#include "commands/ListenAddress.h"

namespace teskgps {

bool SplitListen(const std::string& given, std::string& address, std::string& port) {
    const std::string scheme = "tcp://";
    const std::string text =
        given.compare(0, scheme.size(), scheme) == 0 ? given.substr(scheme.size()) : given;
    // The last colon, so those of an IPv6 address stay in it: "[::1]:8080" gives "::1" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        return false;  // IPv6 needs its brackets
    }
    if (address.empty()) address = "127.0.0.1";
    // At most five digits keeps stol in range; 65536 is refused below.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stol(port) <= 65535;
}

}  // namespace teskgps
