// A TCP listener that sends the same bytes to every client connected at the
// time (replay --raw --listen): a client that connects late gets what is
// sent from then on. Single-threaded: the caller's thread accepts, sends and
// waits in ServeUntil.
//
// What a client has not taken yet waits in its own queue; a client that is
// `queueBytes` behind when more comes (it stopped reading, or reads slower
// than the log goes) is dropped with a line on standard error, so it never
// holds up the others, and a queue holds at most `queueBytes` and one block
// of Send.
// What clients send is read and dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace teskgps {

class LineBroadcast {
public:
    explicit LineBroadcast(std::size_t queueBytes = std::size_t{256} * 1024);
    ~LineBroadcast();
    LineBroadcast(const LineBroadcast&) = delete;
    LineBroadcast& operator=(const LineBroadcast&) = delete;

    // Binds and listens on `address` (as getaddrinfo reads it) and `port`
    // ("0": the kernel chooses). False with a one-line reason ("cannot
    // listen on 127.0.0.1:2947: Address already in use"; Windows: not
    // available).
    bool Listen(const std::string& address, const std::string& port, std::string& error);
    // "ADDRESS:PORT" it listens on ("[::1]:2947" for IPv6).
    std::string ListeningOn() const;
    // The warning for an address other machines can reach, or "" (the one
    // serve gives, ListenWarning in GpsdServer.h).
    std::string Warning() const;

    // Accepts clients, sends what is queued and drops what they send, until
    // `when`. False (as soon as it shows) once `stop` is readable (the stop
    // signals' pipe; -1: none).
    bool ServeUntil(std::chrono::steady_clock::time_point when, int stop);
    // Serves as ServeUntil does until a client is connected. False once
    // `stop` is readable.
    bool AwaitClient(int stop);
    // Queues `bytes` for every client and sends what each takes at once.
    void Send(const std::string& bytes);
    // Sends what is queued, for at most `grace`, then closes every client.
    // False when `stop` became readable first.
    bool Finish(std::chrono::steady_clock::duration grace, int stop);
    // Clients connected now.
    std::size_t clients() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace teskgps
