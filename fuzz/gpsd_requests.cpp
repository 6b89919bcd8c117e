// libFuzzer target for what a client of `serve` sends (tool:
// serve/GpsdServer.h): the requests read and answered as the server's loop
// answers a client, in this process without a socket.
//
// Input: byte 0 the reads' sizes (the largest one, 1..4096, and the seed of
// the sizes up to it; at most 16 reads, so a long input has longer ones),
// byte 1 the epochs (bit 0: an epoch published after each of the first 16
// reads, bits 1-2 where the cycle of epochs begins) and bit 3: the client
// first sends 4000 bytes of a request that is not ended yet (so that short
// inputs reach the bound of a request's length), bit 4: the replies compared
// with those to the same bytes in one read; then the client's bytes.
// Checks:
//   - every line the server sends in reply to requests is a JSON object of a
//     known class; with the epochs, NMEA sentences of at most 82 bytes too;
//   - a client never changes the source: VERSION, DEVICES and DEVICE are
//     always the server's own, every "device", "path" and "driver" in any
//     report the source's; the first watch starts the source at most once;
//   - the replies are bounded: at most two lines per request end (';' or a
//     line end) and per 4 KiB read without one, each line short, an ERROR
//     repeating little of the request;
//   - without epochs (and with bit 4), the same bytes in one read give the
//     same replies (the time of a POLL aside) unless a request was too long
//     (where the cut falls then depends on the reads).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "serve/GpsdServer.h"

namespace {

using nlohmann::json;
using teskgps::GpsdServer;
using teskgps::ServedEpoch;
using teskgps::ServerSettings;

const char kPath[] = "/dev/ttyFUZZ0";
const char kDriver[] = "NMEA0183";

ServerSettings Settings() {
    ServerSettings s;
    s.release = "3.25";
    s.device.path = kPath;
    s.device.driver = kDriver;
    s.device.activated = "2024-05-01T12:00:00.000Z";
    s.device.bps = 9600;
    return s;
}

// The reports that no request may change, as the server makes them.
struct Reference {
    std::string version, devices, device;
    Reference() {
        const ServerSettings s = Settings();
        teskgps::AppendVersion(version, s.release);
        teskgps::AppendDevices(devices, s.device);
        teskgps::AppendDevice(device, s.device);
        version.resize(version.size() - 2);  // without CR LF
        devices.resize(devices.size() - 2);
    }
};

// An epoch with a fix and satellites, one without a fix, one with no record.
ServedEpoch EpochOf(int kind, int second) {
    ServedEpoch e;
    if (kind == 2) return e;
    e.hasRecord = true;
    e.record.flags = GPS_FLAG_TIME | GPS_FLAG_DATE;
    e.record.date = _GPS_Date{24, 5, 1};
    e.record.time.hour = 12;
    e.record.time.second = static_cast<std::uint8_t>(second % 60);
    if (kind == 0) {
        e.record.valid = 1;
        e.record.flags |= GPS_FLAG_POSITION;
        e.record.latitude = 48.1173;
        e.record.longitude = 11.5167;
        e.record.satellites.prn[0] = 7;
        e.record.satellites.elevation[0] = 45;
    }
    return e;
}

// A line's room, kept from line to line.
std::string& Scratch() {
    static std::string line;
    return line;
}

// Reads a report line as the parser's events, without building it (no
// allocation per member): whether it is a JSON object, its "class", and
// whether every "device", "path" and "driver" in it, at any depth, is the
// source's.
class ReportReader : public nlohmann::json_sax<json> {
public:
    // False when `line` is no JSON object with a string "class" or names
    // another source; `kind` is its class.
    bool Read(const std::string& line, std::string& kind) {
        depth_ = 0;
        want_ = Want::kAny;
        values_ = 0;
        kind_ = &kind;
        kind.clear();
        hasClass_ = false;
        return json::sax_parse(line, this) && hasClass_;
    }

    bool null() override { return Value(nullptr); }
    bool boolean(bool) override { return Value(nullptr); }
    bool number_integer(number_integer_t) override { return Value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return Value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return Value(nullptr); }
    bool string(string_t& text) override { return Value(&text); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        const bool first = values_ == 0;
        if (!Value(nullptr)) return false;
        if (depth_ == 0 && !first) return false;
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1 && name == "class") want_ = Want::kClass;
        if (name == "device" || name == "path") want_ = Want::kPath;
        if (name == "driver") want_ = Want::kDriver;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (!Value(nullptr) || depth_ == 0) return false;  // the line is an object
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Want { kAny, kClass, kPath, kDriver };
    // A value (`text` when a string), checked against the member it is of.
    bool Value(const std::string* text) {
        if (++values_ == 1 && depth_ == 0 && text != nullptr) return false;  // a line of a lone string
        const Want want = want_;
        want_ = Want::kAny;
        switch (want) {
            case Want::kAny:
                return depth_ > 0 || values_ == 1;
            case Want::kClass:
                if (text == nullptr) return false;
                *kind_ = *text;
                hasClass_ = true;
                return true;
            case Want::kPath:
                return text != nullptr && *text == kPath;
            case Want::kDriver:
                return text != nullptr && *text == kDriver;
        }
        return false;
    }

    int depth_ = 0;
    Want want_ = Want::kAny;
    std::size_t values_ = 0;
    std::string* kind_ = nullptr;
    bool hasClass_ = false;
};

// Checks each line of `text`, which the server sent (each distinct line
// once: `seen`); returns their count.
std::size_t CheckLines(const std::string& text, bool sentences, const Reference& ref,
                       std::unordered_set<std::string>& seen) {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos);  // whole lines only
        const std::size_t from = at;
        at = end + 2;
        ++lines;
        FUZZ_CHECK(end - from < 8192);
        if (sentences && text[from] == '$') {
            FUZZ_CHECK(end - from + 2 <= 82);
            continue;
        }
        std::string& line = Scratch();
        line.assign(text, from, end - from);
        if (line == ref.version || line == ref.devices || line == ref.device) continue;
        if (seen.count(line) != 0) continue;
        static ReportReader reader;
        static std::string kind;
        FUZZ_CHECK(reader.Read(line, kind));
        FUZZ_CHECK(kind == "VERSION" || kind == "DEVICES" || kind == "DEVICE" || kind == "WATCH" ||
                   kind == "POLL" || kind == "ERROR" || (sentences && (kind == "TPV" || kind == "SKY")));
        FUZZ_CHECK(kind != "VERSION" && kind != "DEVICES" && kind != "DEVICE");  // only the server's own
        if (kind == "ERROR") FUZZ_CHECK(line.size() < 320);  // 32 bytes of the request at most, escaped
        seen.insert(line);
    }
    return lines;
}

// `text` with the time of each POLL left out.
std::string WithoutPollTimes(const std::string& text) {
    static const std::string kPoll = "{\"class\":\"POLL\",\"time\":\"";
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t poll = text.find(kPoll, at);
        if (poll == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, poll + kPoll.size() - at);
        at = text.find('"', poll + kPoll.size());
        FUZZ_CHECK(at != std::string::npos);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Reference ref;
    // The start of a request past the bound, whose end the input sends.
    static const std::string kLongStart = "?WATCH={\"device\":\"" + std::string(4000 - 18, 'x');
    static std::string text, read, replies, reply;
    if (size < 2) return 0;
    const std::size_t largest = std::size_t{1} << (data[0] % 13);  // 1..4096
    std::uint32_t seed = 0x9E3779B9u * (static_cast<std::uint32_t>(data[0]) + 1);
    const bool epochs = data[1] & 1u;
    int kind = (data[1] >> 1) & 3;
    text.clear();
    if (data[1] & 8u) text = kLongStart;
    const std::size_t own = text.size();  // where the input's bytes begin
    text.append(reinterpret_cast<const char*>(data) + 2, size - 2);

    GpsdServer server(Settings());
    int starts = 0;
    server.OnFirstWatch([&starts] { ++starts; });
    std::unordered_set<std::string> seen;
    replies = server.LocalClientSent(std::string());
    std::size_t lines = CheckLines(replies, false, ref, seen);
    FUZZ_CHECK(lines == 1);  // VERSION
    std::size_t ends = 0;
    int second = 0;
    std::size_t reads = 0;
    for (std::size_t at = 0; at < text.size(); ++reads) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t piece =
            std::min(std::max<std::size_t>(1 + (seed >> 8) % largest, text.size() / 16), text.size() - at);
        read.assign(text, at, piece);
        // The long start has no request end.
        for (std::size_t i = std::max(at, own); i < at + piece; ++i)
            ends += text[i] == ';' || text[i] == '\n';
        at += piece;
        reply = server.LocalClientSent(read);
        lines += CheckLines(reply, false, ref, seen);
        FUZZ_CHECK(lines <= 1 + 2 * ends + 2 * (at / 4096 + 1));
        replies += reply;
        if (epochs && second < 16) {
            const std::string sent = server.LocalClientEpoch(EpochOf(kind, second++));
            CheckLines(sent, true, ref, seen);
            kind = (kind + 1) % 3;
        }
    }
    FUZZ_CHECK(starts <= 1);

    if ((data[1] & 16u) && !epochs && reads > 1 && replies.find("Request too long") == std::string::npos) {
        GpsdServer whole(Settings());
        const std::string once = whole.LocalClientSent(text);
        if (once != replies) FUZZ_CHECK(WithoutPollTimes(once) == WithoutPollTimes(replies));
    }
    return 0;
}
