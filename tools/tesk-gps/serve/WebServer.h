// The web page of serve --http: a small HTTP server on its own thread and
// poll() loop (WebServer_posix.cpp) that serves the page, its style and
// script (serve/web/, built into the tool) and, at /events, the epochs the
// gpsd port sends, as Server-Sent Events. POSIX only, as serve.
//
// It is as careful as the gpsd port: GET of the known paths only, a request
// of at most kWebMostRequestBytes in at most kWebMostHeaders header lines,
// one request per connection; a request left incomplete for
// `requestTimeout` and a stream of which the client takes nothing for
// `stallTimeout` drop it, as does a stream that falls `clientQueueBytes`
// behind; one address holds at most `clientsPerAddress` connections.
// Refused and dropped clients are told on standard error in one line per
// few seconds; when the process runs out of descriptors, the clients past
// the limit are closed at once.
//
// The stream, one event per message, each a JSON object on one data line:
//   hello   on connect: the source (path, driver), the filter's name or
//           null, whether the labels are the systems' letters (--modern)
//   track   on connect: the recent track, [lat, lon] points (with the raw
//           point after them, [lat, lon, rawLat, rawLon], when a filter
//           runs), 0 where it broke (no fix, or more than 3 s without one)
//   epoch   each epoch: "tpv" (gpsd's TPV), "sats" (id, label, el, az, snr,
//           used), "point" and "raw" ([lat, lon] or null), "break"
//   source  the source went away or came back: "state" ("lost", "back"),
//           "at" (UTC, ISO 8601), "name"
//   end     the source has no more epochs (a replay or a drive ended)
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "serve/GpsdJson.h"

namespace teskgps {

constexpr std::size_t kWebMostRequestBytes = 8192;  // the request line and its headers, with line ends
constexpr std::size_t kWebMostHeaders = 64;         // header lines

// What a client's request asks, as far as `in` holds it.
struct WebRequest {
    // 0: not complete yet; 200: a known path to GET; else the error to
    // answer (400 malformed, 404 unknown path, 405 not GET, 414 request line
    // too long, 431 headers too long or too many, 505 not HTTP/1.x).
    int status = 0;
    std::string path;  // the path asked, without its query ("/events"); "" unless 200
};

// Reads the request `in` begins with: the request line and its headers up
// to the empty line (CR LF or LF line ends). An error is told as soon as the
// text shows it, without waiting for the rest.
WebRequest ReadWebRequest(const std::string& in);

// The reason phrase of `status` ("Not Found").
const char* WebStatusText(int status);

struct WebSettings {
    std::string address = "127.0.0.1";  // loopback unless the user names another
    std::string port = "8080";          // "0": the kernel chooses (see WebServer::ListeningOn)
    std::size_t clientQueueBytes = std::size_t{256} * 1024;
    std::size_t clientsPerAddress = 64;
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
    bool systemLabels = false;  // --modern: satellites labelled G05, R12
    std::string filterName;     // the filter's name for the legend; "" for none
    ServedDevice device;
};

class WebServer {
public:
    explicit WebServer(WebSettings settings);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and listens. False with a one-line reason.
    bool Listen(std::string& error);
    // "ADDRESS:PORT" it listens on.
    std::string ListeningOn() const;

    // Called on the loop's thread when the first client opens the stream
    // (a source that starts on demand starts then), at most once.
    void OnFirstStream(std::function<void()> start);

    // From any thread: one epoch, as the gpsd clients got it (with its raw
    // position when a filter runs). Never blocks.
    void Publish(const ServedEpoch& epoch);
    // From any thread: the source went away (`lost`) or came back.
    void SourceChanged(bool lost);
    // From any thread: no more epochs; Run returns once the streams were sent
    // what was queued for them (or after a few seconds).
    void SourceEnded();
    // From any thread: Run returns soon.
    void Stop();
    // Run returns soon once `descriptor` is readable (the stop signals' pipe;
    // -1: none). Not closed by the server.
    void StopWhenReadable(int descriptor);

    // The loop: until Stop, or until the source ended and was flushed. False
    // when the loop failed (the reason is printed).
    bool Run();

    // One client served without a socket (tests): `read` is what it sent,
    // taken as the loop reads it, 4 KiB a pass, with `passes` passes of the
    // loop at most; returns what the server sends it. A client served a file
    // or an error is done; one on the stream keeps being sent the epochs
    // (LocalClientEpoch).
    std::string LocalClientSent(const std::string& read);
    std::string LocalClientEpoch(const ServedEpoch& epoch);
    // Whether the local client is still connected.
    bool LocalClientConnected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace teskgps
