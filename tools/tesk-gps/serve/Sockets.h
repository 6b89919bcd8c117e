// What the servers of serve share on POSIX sockets (Sockets_posix.cpp): the
// listening socket, the text of an address, and the log of refused and
// dropped clients. Not installed; POSIX only.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace teskgps {

// Non-blocking and closed on exec. False when fcntl failed.
bool SetNonBlocking(int fd);

// "ADDRESS:PORT" of `a` ("[::1]:2947" for IPv6), "?" for another family.
std::string AddressText(const sockaddr* a);
// The address of `a` without its port: what the per-address limit counts.
std::string HostText(const sockaddr* a);

// A non-blocking listening socket on `address` and `port` (numeric; "0": the
// kernel chooses) into `fd`, and where it listens into `listeningOn`. False
// with a one-line reason ("cannot listen on 127.0.0.1:2947: Address already
// in use").
bool ListenOn(const std::string& address, const std::string& port, int& fd, std::string& listeningOn,
              std::string& error);

// Lines of one kind ("refused client ADDRESS: WHY") on standard error, at
// most one per few seconds: the first at once, the ones that follow counted
// and told in one line when the time has come. `subcommand` and `what` are
// string literals.
class QuietLog {
public:
    using Clock = std::chrono::steady_clock;
    QuietLog(const char* subcommand, const char* what) : subcommand_(subcommand), what_(what) {}
    explicit QuietLog(const char* what) : QuietLog("serve", what) {}
    void Note(const std::string& client, const std::string& why, Clock::time_point now);
    // Tells the lines held back once their time has come (or at once).
    void Flush(Clock::time_point now, bool force);
    // When Flush has something to tell; max() for nothing.
    Clock::time_point Due() const { return held_ > 0 ? quietUntil_ : Clock::time_point::max(); }

private:
    const char* subcommand_;
    const char* what_;
    Clock::time_point quietUntil_;
    std::size_t held_ = 0;
    std::string last_;
};

}  // namespace teskgps
