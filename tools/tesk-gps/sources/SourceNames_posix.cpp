// The network's answer for a network source that would not open: the name
// resolved again (a name that does not resolve is told by the resolver), then
// the reason the library's last connection (tcp, gpsd) or bind (udp) failed
// with, which it leaves in errno. Nothing is connected here: a peer that
// never answers has already cost the library's wait.
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "sources/SourceNames.h"

namespace teskgps {

std::string NetworkSourceFailure(const std::string& scheme, const std::string& host, const std::string& port,
                                 int openError) {
    const bool udp = scheme == "udp";
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (udp ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return "cannot find '" + host + "': " + ::gai_strerror(rc);
    ::freeaddrinfo(found);
    if (openError != 0)
        return std::string(udp ? "cannot receive there: " : "cannot connect: ") + std::strerror(openError);
    return udp ? std::string("cannot receive there") : std::string("the connection was refused or closed");
}

}  // namespace teskgps
