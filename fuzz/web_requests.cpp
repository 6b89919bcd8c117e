// libFuzzer target for what a browser sends the web page of `serve --http`
// (tool: serve/WebServer.h): the request reader, and the answer a client of
// the server gets, in this process without a socket.
//
// Input: byte 0 where the bytes are cut (the reader sees the first part
// before the whole, as a client's first read), then the client's bytes.
// Checks:
//   - the status is one the server answers (0 while incomplete, 200, 400,
//     404, 405, 414, 431, 505), and a request is never left incomplete past
//     its bound;
//   - a verdict once told does not change with more bytes: a reader that
//     answered the first part answered the whole the same;
//   - a known path only is served, and the answer is one HTTP response with
//     that status whose Content-Length is its body (the stream: its header
//     and the first events), after which the connection is done.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "serve/WebServer.h"

namespace {

bool Known(int status) {
    switch (status) {
        case 0:
        case 200:
        case 400:
        case 404:
        case 405:
        case 414:
        case 431:
        case 505:
            return true;
        default:
            return false;
    }
}

teskgps::WebSettings Settings() {
    teskgps::WebSettings s;
    s.device.path = "fuzz.nmea";
    s.device.driver = "replay";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = bytes.empty() ? 0 : (data[0] * bytes.size()) / 255;

    const teskgps::WebRequest whole = teskgps::ReadWebRequest(bytes);
    FUZZ_CHECK(Known(whole.status));
    FUZZ_CHECK(whole.status != 0 || bytes.size() <= teskgps::kWebMostRequestBytes);
    const teskgps::WebRequest part = teskgps::ReadWebRequest(bytes.substr(0, cut));
    FUZZ_CHECK(Known(part.status));
    if (part.status != 0) {
        FUZZ_CHECK(part.status == whole.status);
        FUZZ_CHECK(part.path == whole.path);
    }
    if (whole.status == 200) {
        FUZZ_CHECK(whole.path == "/" || whole.path == "/app.js" || whole.path == "/style.css" ||
                   whole.path == "/events");
    }

    teskgps::WebServer server(Settings());
    const std::string answer = server.LocalClientSent(bytes);
    if (whole.status == 0) {
        FUZZ_CHECK(answer.empty());
        FUZZ_CHECK(server.LocalClientConnected());
        return 0;
    }
    const std::string statusLine = "HTTP/1.1 " + std::to_string(whole.status) + " ";
    FUZZ_CHECK(answer.compare(0, statusLine.size(), statusLine) == 0);
    const std::size_t end = answer.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos);
    if (whole.path == "/events") {
        FUZZ_CHECK(answer.find("Content-Type: text/event-stream") < end);
        FUZZ_CHECK(server.LocalClientConnected());
        return 0;
    }
    const std::string lengthName = "\r\nContent-Length: ";
    const std::size_t length = answer.find(lengthName);
    FUZZ_CHECK(length < end);
    FUZZ_CHECK(std::stoul(answer.substr(length + lengthName.size())) == answer.size() - end - 4);
    FUZZ_CHECK(!server.LocalClientConnected());
    return 0;
}
