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
#pragma once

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
    std::string release;  // the VERSION release and rev
    ServedDevice device;
};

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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace teskgps
