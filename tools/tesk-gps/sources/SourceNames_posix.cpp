// The network's answer for a network source that would not open, found by
// doing what the library did: resolve the name, then connect (tcp, gpsd) or
// bind (udp).
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sources/SourceNames.h"

namespace teskgps {

std::string NetworkSourceFailure(const std::string& scheme, const std::string& host,
                                 const std::string& port) {
    const bool udp = scheme == "udp";
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (udp ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return "cannot find '" + host + "': " + ::gai_strerror(rc);
    int error = 0;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int result =
            udp ? ::bind(fd, a->ai_addr, a->ai_addrlen) : ::connect(fd, a->ai_addr, a->ai_addrlen);
        error = result == 0 ? 0 : errno;
        ::close(fd);
        if (error == 0) break;
    }
    ::freeaddrinfo(found);
    if (error != 0)
        return std::string(udp ? "cannot receive there: " : "cannot connect: ") + std::strerror(error);
    return udp ? std::string("cannot receive there") : std::string("the connection was refused or closed");
}

}  // namespace teskgps
