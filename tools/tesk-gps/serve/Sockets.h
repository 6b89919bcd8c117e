// What the servers of serve share on POSIX sockets (Sockets_posix.cpp): the
// listening socket, the text of an address, and the log of refused and
// dropped clients. Not installed; POSIX only.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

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

// The pipe that wakes a server's poll() from another thread, or from a
// signal handler.
class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    // False with a one-line reason.
    bool Open(std::string& error);
    // One byte; a full pipe already wakes the loop. Safe in a signal handler.
    void Wake() const {
        const char byte = 1;
        (void)!::write(write_, &byte, 1);
    }
    // The end to poll.
    int ReadEnd() const { return read_; }
    // Reads what woke the loop.
    void Drain() const;

private:
    int read_ = -1, write_ = -1;
};

// What a server keeps of a client's connection: its descriptor (-1 once
// closed), its names for the log and the limits, and what waits to be sent.
struct ServedClient {
    using Clock = std::chrono::steady_clock;
    int fd = -1;
    std::string name;  // its address and port, for the log
    std::string host;  // its address, for the per-address limit
    std::string out;   // to send; bytes before `sent` are gone
    std::size_t sent = 0;
    Clock::time_point takenAt;  // when the client last took some of `out` (or it began to wait)
    bool closing = false;       // close once `out` is sent

    std::size_t Waiting() const { return out.size() - sent; }
};

// Appends `text` to what waits for `c` (nothing for a client closing or
// gone). False, with nothing appended, when it would then wait for more
// than `mostBytes`: the server drops the client with BehindReason.
bool QueueOut(ServedClient& c, const std::string& text, std::size_t mostBytes);
std::string BehindReason(std::size_t mostBytes);
// Sends what waits as far as the kernel takes it; closes a client that is
// gone, and one closing once all is sent.
void SendOut(ServedClient& c);
// True when `c` has taken nothing of what waits for it for `stall`; the
// reason the server drops it with.
bool Stalled(const ServedClient& c, ServedClient::Clock::time_point now, std::chrono::milliseconds stall);
std::string StallReason(std::chrono::milliseconds stall);

// The listening side of a server: the listening socket, a spare descriptor
// given up to take a client and close it at once when the descriptors ran
// out (so that it does not wait for an answer that never comes), and the
// rest the listener takes after an accept that failed otherwise.
class Acceptor {
public:
    using Clock = std::chrono::steady_clock;
    // `clients` names them in the out-of-descriptors line ("clients", "web
    // clients"); a string literal.
    explicit Acceptor(const char* clients) : clients_(clients) {}
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Listens as ListenOn does; false with its reason.
    bool Listen(const std::string& address, const std::string& port, std::string& error);
    const std::string& ListeningOn() const { return listeningOn_; }
    // The descriptor to poll: -1 while the listener rests (or `ending`).
    int PollDescriptor(bool ending);
    // When the rest ends; the zero time point when it does not rest.
    Clock::time_point RestsUntil() const { return listenAgainAt_; }
    // The next waiting connection with its "ADDRESS:PORT" and address; -1
    // when none is waiting or the listener must rest. A client taken and
    // closed for want of a descriptor is noted in `refused`.
    int Next(std::string& name, std::string& host, QuietLog& refused);

private:
    bool PastTheLimit(int error, QuietLog& refused);

    const char* clients_;
    int listener_ = -1;
    int spare_ = -1;
    std::string listeningOn_;
    Clock::time_point listenAgainAt_;
    Clock::time_point descriptorsToldAt_;
    bool descriptorsTold_ = false;
};

// A client's connection without delay, with the kernel's share of its
// queue set.
void TuneClient(int fd);

// Takes the client `fd` of `host` (`name`) among `connected` clients,
// `fromHost` of them from that address: non-blocking and tuned
// (TuneClient). False, with the client closed and
// noted in `refused`, past `most` clients or `perAddress` from one address.
bool AdmitClient(int fd, const std::string& name, const std::string& host, std::size_t connected,
                 std::size_t most, std::size_t fromHost, std::size_t perAddress, QuietLog& refused);

}  // namespace teskgps
