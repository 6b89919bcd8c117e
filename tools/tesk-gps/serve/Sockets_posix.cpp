#include "serve/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/Errors.h"
#include "os/Descriptor.h"

namespace teskgps {

namespace {
constexpr auto kQuietLog = std::chrono::seconds(5);  // one line per kind at most this often
}  // namespace

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

std::string AddressText(const sockaddr* a) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return fmt::format("{}:{}", host, port);
    }
    if (a->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        return fmt::format("[{}]:{}", host, port);
    }
    return "?";
}

std::string HostText(const sockaddr* a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, host, sizeof host);
    if (a->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, host, sizeof host);
    return host;
}

bool ListenOn(const std::string& address, const std::string& port, int& fd, std::string& listeningOn,
              std::string& error) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = address + ":" + port;
    const int rc = ::getaddrinfo(address.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot listen on " + where + ": " + ::gai_strerror(rc);
        return false;
    }
    int lastErrno = 0;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        int s = ::socket(a->ai_family, SOCK_STREAM, 0);
        if (s < 0) {
            lastErrno = errno;
            continue;
        }
        const int yes = 1;
        (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (!SetNonBlocking(s) || ::bind(s, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s, 64) != 0) {
            lastErrno = errno;
            CloseDescriptor(s);
            continue;
        }
        fd = s;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(lastErrno);
        return false;
    }
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    listeningOn = AddressText(reinterpret_cast<sockaddr*>(&bound));
    return true;
}

void QuietLog::Note(const std::string& client, const std::string& why, Clock::time_point now) {
    if (now >= quietUntil_) {
        PrintError(subcommand_, fmt::format("{} client {}: {}", what_, client, why));
        quietUntil_ = now + kQuietLog;
        return;
    }
    ++held_;
    last_ = client + ": " + why;
}

void QuietLog::Flush(Clock::time_point now, bool force) {
    if (held_ == 0 || (now < quietUntil_ && !force)) return;
    PrintError(subcommand_, fmt::format("{} {} more client{} since, the last {}", what_, held_,
                                        held_ == 1 ? "" : "s", last_));
    held_ = 0;
    quietUntil_ = now + kQuietLog;
}

}  // namespace teskgps
