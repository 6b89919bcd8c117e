// A server of gpsd's client protocol (GpsdJson.h) on a TCP port, for one
// source of epochs: one thread runs the loop (plain poll()), the source
// publishes its epochs from its own thread.
//
// Every client gets VERSION on connect and what it asks for with ?WATCH:
// TPV and SKY for each epoch (json), the epoch's NMEA sentences (nmea). What
// a client has not read yet waits in its own queue; a client whose queue
// grows past the bound (it stopped reading, or reads slower than the source
// sends) is dropped with a line on standard error, so it never holds up the
// source or the other clients.
//
// No client can hold the loop or its slots: each pass reads at most a few
// KiB of a client and answers at most a few of its requests (a line end or
// a ';' counts as one), sending the replies before it reads more; a request
// left incomplete for `requestTimeout`, and a queue of which the client
// takes nothing for `stallTimeout`, drop it (a client that watches and
// reads, sending nothing, stays); one address holds at most
// `clientsPerAddress` connections. Refused clients, and dropped ones, are
// told on standard error in one line per few seconds, with their count.
// When the process runs out of descriptors the server closes the clients
// past the limit at once (a spare descriptor lets it take them) and says so
// once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "serve/GpsdJson.h"

namespace teskgps {

struct ServerSettings {
    std::string address = "127.0.0.1";  // loopback unless the user names another
    std::string port = "2947";          // "0": the kernel chooses (see GpsdServer::ListeningOn)
    std::size_t clientQueueBytes = std::size_t{256} * 1024;
    std::size_t clientsPerAddress = 64;  // connections from one address (loopback too)
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};  // an incomplete request
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};    // a queue nothing is taken of
    std::string release;                                                 // the VERSION release and rev
    ServedDevice device;
};

// The warning for listening on `address` (as getaddrinfo reads it) when
// other machines can connect: every network for a wildcard address
// ("0.0.0.0", "::", "0"), the address's own network for one that is not
// loopback; "" for loopback.
// `option` is the option that names it, for the hint that keeps it to this
// machine.
std::string ListenWarning(const std::string& address, const std::string& option = "--listen");

class GpsdServer {
public:
    explicit GpsdServer(ServerSettings settings);
    ~GpsdServer();
    GpsdServer(const GpsdServer&) = delete;
    GpsdServer& operator=(const GpsdServer&) = delete;

    // Binds and listens. False with a one-line reason.
    bool Listen(std::string& error);
    // "ADDRESS:PORT" it listens on ("[::1]:2947" for IPv6).
    std::string ListeningOn() const;

    // Called on the loop's thread when a client first enables watching
    // (a source that starts on demand starts then), at most once.
    void OnFirstWatch(std::function<void()> start);

    // Called on the loop's thread with every epoch as the clients get it
    // (its time and climb as TPV reports them), whether a client watches or
    // not: what the web page of serve --http shows.
    void OnEpoch(std::function<void(const ServedEpoch&)> epoch);

    // From any thread: one epoch for every watching client. Never blocks.
    void Publish(const ServedEpoch& epoch);
    // From any thread: the source has no more epochs. Run returns once every
    // client has been sent what was queued for it (or after a few seconds).
    void SourceEnded();
    // From any thread, also from a signal handler: Run returns soon.
    void Stop();
    // Run returns soon once `descriptor` is readable (the stop signals' pipe,
    // StopSignals::Descriptor; -1: none). Not closed by the server.
    void StopWhenReadable(int descriptor);

    // The loop: until Stop, or until the source ended and was flushed.
    // False when the loop failed (the reason is printed).
    bool Run();

    // One client served in this process without a socket (tests and
    // fuzzing; the server need not listen), connected by the first call:
    // `read` is what it sent, taken 4 KiB at a time as the loop reads, and
    // answered as the loop answers a client, pass by pass, until what is
    // left is no whole request. Returns what the server sends it (VERSION
    // first), which it reads at once. A client the server dropped gets
    // nothing more.
    std::string LocalClientSent(const std::string& read);
    // `epoch` handed out to the local client as Publish hands it to every
    // client (and kept for ?POLL); returns what the client is sent.
    std::string LocalClientEpoch(const ServedEpoch& epoch);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace teskgps
