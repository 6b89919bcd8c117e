/*
 * Turns decoded GPS epochs and device settings into gpsd's JSON reports, and reads the requests
 * that clients send back. The Append functions add to the end of a string the caller owns, so
 * reports can be chained or nested: AppendPoll embeds a TPV and a SKY report, AppendDevices a
 * DEVICE object. HasFix decides how much of an epoch a TPV report shows. Incoming text goes
 * through SplitRequests, which finds the end of each argument object with RequestObjectScan, and
 * ApplyWatch then merges a JSON argument into the watch settings. CycleMeter guards its intervals
 * with a mutex, so observing and reading may happen on different threads.
 */
#include "serve/GpsdJson.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "output/ShortestDouble.h"
#include "records/SatelliteNumbering.h"

namespace teskgps {
namespace {

std::back_insert_iterator<std::string> To(std::string& out) {
    return std::back_inserter(out);
}

// Range error of a receiver's position at about 95%, in metres: with and
// without differential corrections, horizontal and vertical. Multiplied by
// the dilutions they give the error estimates of a fix, the way gpsd
// estimates them for NMEA receivers, which report no errors of their own.
constexpr double kHorizontalRangeError = 15.0;
constexpr double kHorizontalRangeErrorDgps = 3.75;
constexpr double kVerticalRangeError = 23.0;
constexpr double kVerticalRangeErrorDgps = 5.75;
// A receiver's own estimates (GST) are one standard deviation; twice that is
// about 95%, as the estimates above.
constexpr double kSigmasAt95 = 2.0;

// A satellite of the record's table as gpsd names it: its system (gnssid),
// its number in the system (svid) and gpsd's PRN, from the identifier the
// record holds (records/SatelliteNumbering.h).
struct GpsdSatellite {
    int gnssid, svid, prn;
};

// Shifts the identifier by its offset in its range: where firstId is 65 and firstNumber is 1,
// identifier 70 gets svid 1 + 70 - 65 = 6. An identifier in no range is reported under gnssid 0
// with itself as both svid and PRN.
GpsdSatellite SatelliteOf(int id) {
    const GPS_SystemRange* r = GPS_SystemRangeOfId(id);
    if (r == nullptr) return {0, id, id};
    return {r->gpsdGnssId, r->firstNumber + id - r->firstId, r->gpsdPrn + id - r->firstId};
}

}  // namespace

// The valid flag alone does not suffice: a position may still hold the "no value" constants or a
// non-finite number, and neither may reach the lat and lon members of a report.
bool HasFix(const ServedEpoch& e) {
    return e.hasRecord && e.record.valid != 0 && std::isfinite(e.record.latitude) &&
           std::isfinite(e.record.longitude) && e.record.latitude != GPS_NO_LATITUDE &&
           e.record.longitude != GPS_NO_LONGITUDE;
}

namespace {

// Leaves the member out when the value is NaN or infinite, which JSON cannot express; the NaN of
// ClimbBetween disappears this way. The comma comes first, so the object must already hold a
// member, and `name` is written without escaping.
void AppendMember(std::string& out, const char* name, double value, int decimals) {
    if (!std::isfinite(value)) return;
    fmt::format_to(To(out), ",\"{}\":{:.{}f}", name, value, decimals);
}

// Leaves the object open: the caller adds its members and the closing brace.
void AppendClassAndDevice(std::string& out, const char* cls, const ServedDevice& device) {
    fmt::format_to(To(out), "{{\"class\":\"{}\",\"device\":", cls);
    AppendJsonString(out, device.path);
}

void AppendTimeMember(std::string& out, const ServedEpoch& e) {
    const std::string time = IsoTime(e.time);
    if (time.empty()) return;
    out += ",\"time\":";
    AppendJsonString(out, time);
}

// The length of the UTF-8 sequence starting at s[i], or 0 when none does.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    // The high bits of the lead byte give the length, its low bits the top of the code point. For
    // C3 A9, n is 2 and cp starts as 3; the loop below makes it (3 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1]; a sequence cut off by the end of
    // the text counts as invalid.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by the length and holds the smallest code point that needs it. C0 80
    // decodes to 0, below the 0x80 for two bytes, and is rejected.
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

// A member name for a message: printable ASCII, at most 32 characters.
std::string Printable(const std::string& name) {
    std::string out;
    // Works on bytes, so a two-byte UTF-8 character becomes two question marks. The single quote
    // is replaced too because the error messages put the name between single quotes.
    for (char c : name.substr(0, 32)) {
        out += (c >= 0x20 && c < 0x7f && c != '\'') ? c : '?';
    }
    return out;
}

}  // namespace

// Returns the index of whichever of `a` and `b` comes first at or after `from`, or text.size()
// when neither does. The second search stops where the first one hit: with a quote at 4 and a
// backslash at 2, it looks at indices 0 to 3 and returns 2.
std::size_t FindEither(const std::string& text, std::size_t from, char a, char b) {
    if (from >= text.size()) return text.size();
    const std::string_view rest(text.data() + from, text.size() - from);
    const std::size_t firstA = rest.find(a);
    const std::size_t upTo = firstA == std::string_view::npos ? rest.size() : firstA;
    const std::size_t firstB = rest.substr(0, upTo).find(b);  // no further than `a`
    return from + (firstB == std::string_view::npos ? upTo : firstB);
}

// Yields a valid JSON string for any input bytes, so device paths and messages need no checking
// beforehand. Valid UTF-8 is copied through unchanged.
void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, sizeof escape);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            const std::size_t n = Utf8Length(text, i);
            if (n == 0) {
                // Only the one bad byte is skipped, so a valid character right after a broken lead
                // byte is still kept.
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, n);
                i += n;
            }
        }
    }
    out += '"';
}

// An unknown time gives an empty string, which AppendTimeMember takes as the sign to leave the
// member out.
std::string IsoTime(const UtcStamp& t) {
    if (!t.known) return std::string();
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, t.millisecond);
}

// Records the milliseconds between successive times of day in a ring of kKept entries; Cycle takes
// their median.
void CycleMeter::Observe(const _GPS_Data& d) {
    if ((d.flags & GPS_FLAG_TIME) == 0) return;
    const long now =
        ((d.time.hour * 60L + d.time.minute) * 60L + d.time.second) * 1000L + GPS_TimeMilliseconds(d.time);
    std::lock_guard<std::mutex> guard(lock_);
    long step = now - last_;
    // From 23:59:59.500 to 00:00:00.500 the step is -86399000, which becomes 1000. A clock that
    // goes back one second gives 86399000 instead, and the one-hour limit below drops it.
    if (step < 0) step += 86400000L;  // past midnight (a time going back lands beyond an hour)
    // A zero step means another record of the same epoch, and the first time seen has nothing to
    // be measured against.
    const bool counts = have_ && step > 0 && step <= 3600000L;
    // Updated even when the step is rejected, so that after a long pause or a jump the next
    // interval is measured from the new time.
    have_ = true;
    last_ = now;
    if (!counts) return;
    intervals_[next_] = step;
    next_ = (next_ + 1) % kKept;
    // Stops growing at kKept; from then on each new interval overwrites the oldest one.
    count_ = std::min(count_ + 1, kKept);
}

// Gives the median interval in seconds, or `otherwise` while no interval has been counted. A
// median keeps a few missed epochs from distorting the result.
double CycleMeter::Cycle(double otherwise) const {
    std::array<long, kKept> sorted{};
    std::size_t n = 0;
    {
        // Held only for the copy; the selection below works on the local array and does not block
        // Observe.
        std::lock_guard<std::mutex> guard(lock_);
        n = count_;
        std::copy(intervals_.begin(), intervals_.begin() + static_cast<std::ptrdiff_t>(n), sorted.begin());
    }
    if (n == 0) return otherwise;
    // With an even count this is the upper of the two middle values: 1000 and 5000 give index 1,
    // so 5.0 seconds.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<double>(*middle) / 1000.0;
}

void AppendVersion(std::string& out, const std::string& release) {
    out += "{\"class\":\"VERSION\",\"release\":";
    AppendJsonString(out, release);
    out += ",\"rev\":";
    AppendJsonString(out, release);
    // The protocol level of the gpsd release whose clients this serves.
    out += ",\"proto_major\":3,\"proto_minor\":14}\r\n";
}

// Writes no line end, unlike the other reports, because AppendDevices places the object inside an
// array.
void AppendDevice(std::string& out, const ServedDevice& d) {
    out += "{\"class\":\"DEVICE\",\"path\":";
    AppendJsonString(out, d.path);
    out += ",\"driver\":";
    AppendJsonString(out, d.driver);
    if (!d.activated.empty()) {
        out += ",\"activated\":";
        AppendJsonString(out, d.activated);
    }
    out += ",\"flags\":1,\"native\":0";  // flags 1: GPS data seen
    // The three serial members appear together or not at all; a speed of 0 or less leaves them
    // out.
    if (d.bps > 0)
        fmt::format_to(To(out), ",\"bps\":{},\"parity\":\"{}\",\"stopbits\":{}", d.bps, d.parity, d.stopBits);
    // The measured cycle takes precedence, and the configured one serves until the meter has an
    // interval.
    fmt::format_to(To(out), ",\"cycle\":{:.2f}}}", d.observed ? d.observed->Cycle(d.cycle) : d.cycle);
}

void AppendDevices(std::string& out, const ServedDevice& d) {
    out += "{\"class\":\"DEVICES\",\"devices\":[";
    AppendDevice(out, d);
    out += "]}\r\n";
}

void AppendWatch(std::string& out, const WatchSettings& w, const std::string& device) {
    fmt::format_to(To(out),
                   "{{\"class\":\"WATCH\",\"enable\":{},\"json\":{},\"nmea\":{},\"raw\":{},\"scaled\":{},"
                   "\"timing\":{},\"split24\":{},\"pps\":{}",
                   w.enable, w.json, w.nmea, w.raw, w.scaled, w.timing, w.split24, w.pps);
    if (!device.empty()) {
        out += ",\"device\":";
        AppendJsonString(out, device);
    }
    out += "}\r\n";
}

// Gives the change of altitude per second, or NaN when either epoch lacks a fix, an altitude or a
// known time.
double ClimbBetween(const ServedEpoch& before, const ServedEpoch& now) {
    const auto hasAltitude = [](const ServedEpoch& e) {
        return HasFix(e) && (e.record.flags & GPS_FLAG_ALTITUDE) != 0 && std::isfinite(e.record.altitude) &&
               e.time.known;
    };
    if (!hasAltitude(before) || !hasAltitude(now)) return std::numeric_limits<double>::quiet_NaN();
    // The millisecond difference may be negative: from 10:00:00.800 to 10:00:01.300 it is 1 + (300
    // - 800) / 1000 = 0.5 seconds, so a rise of 1 gives a climb of 2.
    const double seconds = static_cast<double>(UnixSecondsOf(now.time) - UnixSecondsOf(before.time)) +
                           (now.time.millisecond - before.time.millisecond) / 1000.0;
    // Epochs with the same time, or in reverse order, would otherwise divide by zero or turn the
    // sign round.
    if (!(seconds > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    return (now.record.altitude - before.record.altitude) / seconds;
}

void AppendTpv(std::string& out, const ServedDevice& device, const ServedEpoch& e) {
    AppendClassAndDevice(out, "TPV", device);
    const _GPS_Data& d = e.record;
    // Without a fix the report ends after the mode and the time, so no stale or placeholder
    // position is sent.
    if (!HasFix(e)) {
        out += ",\"mode\":1";
        AppendTimeMember(out, e);
        out += "}\r\n";
        return;
    }
    const bool altitude = (d.flags & GPS_FLAG_ALTITUDE) != 0 && std::isfinite(d.altitude);
    const bool dgps = (d.flags & (GPS_FLAG_DIFFERENTIAL | GPS_FLAG_RTK)) != 0;
    // Mode 3 is a fix with altitude, mode 2 one without. The same `altitude` flag gates alt, climb
    // and epv below, which keeps the members consistent with the mode.
    fmt::format_to(To(out), ",\"mode\":{}", altitude ? 3 : 2);
    if (dgps) out += ",\"status\":2";
    AppendTimeMember(out, e);
    out += ",\"lat\":";
    AppendShortestDouble(out, d.latitude);
    out += ",\"lon\":";
    AppendShortestDouble(out, d.longitude);
    const GPS_EpochExtras& x = e.extras;
    if (altitude) {
        AppendMember(out, "altMSL", d.altitude, 3);
        AppendMember(out, "alt", d.altitude, 3);
        // The height above the ellipsoid is the altitude plus the separation: 100 and 47 give
        // 147.000.
        if ((x.flags & GPS_EXTRA_SEPARATION) != 0 && std::isfinite(x.separation))
            AppendMember(out, "altHAE", d.altitude + x.separation, 3);
    }
    // Every fix carries its speed and course (zero when the receiver sent
    // none): the record's flags do not say which sentences gave them.
    if (altitude) AppendMember(out, "climb", e.climb, 3);
    AppendMember(out, "track", d.course, 4);
    // Converts to the metres per second of TPV: 36 becomes 10.000.
    AppendMember(out, "speed", d.speed / 3.6, 3);
    // The receiver's own estimates (GST, one standard deviation) before the
    // dilutions' ones.
    const bool gst = (x.flags & GPS_EXTRA_ERRORS) != 0;
    // Both sigmas must be finite, since eph combines them; otherwise the horizontal estimate falls
    // back to hdop.
    const bool gstHorizontal = gst && std::isfinite(x.latitudeSigma) && std::isfinite(x.longitudeSigma);
    const bool gstVertical = gst && std::isfinite(x.altitudeSigma);
    if (gstHorizontal) {
        AppendMember(out, "epx", kSigmasAt95 * x.longitudeSigma, 3);
        AppendMember(out, "epy", kSigmasAt95 * x.latitudeSigma, 3);
        // Sigmas of 3 in latitude and 4 in longitude give epy 6, epx 8 and eph 2 * 5 = 10.
        AppendMember(out, "eph", kSigmasAt95 * std::hypot(x.latitudeSigma, x.longitudeSigma), 3);
    } else if (d.hdop > 0.0) {
        // An hdop of 1.2 gives 18.000 metres, or 4.500 with differential corrections. A dilution
        // of zero writes no estimate at all.
        AppendMember(out, "eph", d.hdop * (dgps ? kHorizontalRangeErrorDgps : kHorizontalRangeError), 3);
    }
    // Chosen independently of the horizontal case, so one report may mix a GST estimate with one
    // from a dilution.
    if (altitude && gstVertical) {
        AppendMember(out, "epv", kSigmasAt95 * x.altitudeSigma, 3);
    } else if (altitude && d.vdop > 0.0) {
        AppendMember(out, "epv", d.vdop * (dgps ? kVerticalRangeErrorDgps : kVerticalRangeError), 3);
    }
    out += "}\r\n";
}

// An epoch without a record still yields a complete report, with zero counts and an empty
// satellite array.
void AppendSky(std::string& out, const ServedDevice& device, const ServedEpoch& e) {
    AppendClassAndDevice(out, "SKY", device);
    AppendTimeMember(out, e);
    const _GPS_Data& d = e.record;
    if (e.hasRecord) {
        if (d.hdop > 0.0) AppendMember(out, "hdop", d.hdop, 2);
        if (d.vdop > 0.0) AppendMember(out, "vdop", d.vdop, 2);
        if (d.pdop > 0.0) AppendMember(out, "pdop", d.pdop, 2);
    }
    // Collected apart because nSat and uSat are written ahead of the list and are known only after
    // the loop.
    std::string sats;
    int seen = 0, used = 0;
    if (e.hasRecord) {
        const _GPS_Satellite& s = d.satellites;
        for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
            // Empty slots may lie between filled ones, so the loop skips them and goes on; the
            // comma therefore depends on `seen`, not on i.
            if (s.prn[i] == 0 || s.prn[i] == GPS_NO_PRN) continue;
            const bool inFix = s.usedInFix[i] != 0;
            const GpsdSatellite g = SatelliteOf(s.prn[i]);
            fmt::format_to(To(sats),
                           "{}{{\"PRN\":{},\"gnssid\":{},\"svid\":{},\"el\":{}.0,\"az\":{}.0,\"ss\":{}.0,"
                           "\"used\":{}}}",
                           seen > 0 ? "," : "", g.prn, g.gnssid, g.svid, s.elevation[i], s.azimuth[i],
                           s.snr[i], inFix);
            ++seen;
            used += inFix;
        }
    }
    fmt::format_to(To(out), ",\"nSat\":{},\"uSat\":{},\"satellites\":[{}]}}\r\n", seen, used, sats);
}

// `last` may be null, before any epoch is there to report: active is then 0 and the tpv and sky
// arrays stay empty.
void AppendPoll(std::string& out, const ServedDevice& device, const ServedEpoch* last,
                const std::string& now) {
    out += "{\"class\":\"POLL\",\"time\":";
    AppendJsonString(out, now);
    fmt::format_to(To(out), ",\"active\":{},\"tpv\":[", last != nullptr ? 1 : 0);
    std::string report;
    if (last != nullptr) {
        // Cutting two characters below relies on AppendTpv ending in CR LF on both of its ways
        // out; the same holds for AppendSky.
        AppendTpv(report, device, *last);
        report.resize(report.size() - 2);  // the CR LF of a report of its own
        out += report;
    }
    out += "],\"gst\":[],\"sky\":[";
    if (last != nullptr) {
        report.clear();
        AppendSky(report, device, *last);
        report.resize(report.size() - 2);
        out += report;
    }
    out += "]}\r\n";
}

void AppendError(std::string& out, const std::string& message) {
    out += "{\"class\":\"ERROR\",\"message\":";
    AppendJsonString(out, message);
    out += "}\r\n";
}

// Returns the index just past the closing brace, or npos when the text ends first. Position, depth
// and string state survive that, so a later call with the same text grown longer goes on where
// this one stopped. For {"a":"}"}; the brace at 6 lies in a string and the result is 9.
std::size_t RequestObjectScan::Scan(const std::string& text) {
    for (; at_ < text.size(); ++at_) {
        // After a backslash the next character must be consumed by itself below; jumping ahead
        // would take an escaped quote for the end of the string.
        if (inString_ && !escaped_) {
            // The string's text to its next quote or backslash at once.
            at_ = FindEither(text, at_, '"', '\\');
            if (at_ == text.size()) break;
        }
        const char c = text[at_];
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
            }
            continue;
        }
        if (c == '"') inString_ = true;
        if (c == '{') ++depth_;
        if (c == '}' && --depth_ <= 0) return at_ + 1;
        // A first character other than an opening brace returns at once with nothing consumed. A
        // newline outside strings ends even an unfinished object.
        if (depth_ == 0 || c == '\n') return at_;  // not an object, or the line ended
    }
    return std::string::npos;
}

// An object still open at the end of the text takes all the rest, which leaves it to the JSON
// parser to reject.
std::size_t RequestObjectEnd(const std::string& text, std::size_t open) {
    RequestObjectScan scan(open);
    const std::size_t end = scan.Scan(text);
    return end == std::string::npos ? std::max(open, text.size()) : end;
}

// Cuts the text into requests in order. An empty name marks text that is not a well-formed
// request, with that text in `argument`. ?WATCH={"enable":true}; gives the name WATCH and the
// object, while ?DEVICES; gives a name and an empty argument.
std::vector<ClientRequest> SplitRequests(const std::string& text) {
    std::vector<ClientRequest> requests;
    std::size_t at = 0;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';'; };
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at])) ++at;
        if (at >= text.size()) break;
        ClientRequest r;
        const std::size_t start = at;
        if (text[at] != '?') {
            // Not a request: up to the next separator.
            while (at < text.size() && text[at] != ';' && text[at] != '\n') ++at;
            r.argument = text.substr(start, at - start);
            requests.push_back(r);
            continue;
        }
        ++at;
        while (at < text.size() && text[at] >= 'A' && text[at] <= 'Z') r.name += text[at++];
        if (at < text.size() && text[at] == '=') {
            ++at;
            // The object, to its closing brace (braces inside strings do not count).
            const std::size_t open = at;
            // Finding the object's end first keeps a semicolon inside one of its strings from
            // splitting the request.
            at = RequestObjectEnd(text, open);
            r.argument = text.substr(open, at - open);
        }
        // Anything else before the separator spoils the request.
        const std::size_t rest = at;
        while (at < text.size() && text[at] != ';' && text[at] != '\n') ++at;
        // Only blanks may follow the name or object. ?WATCH x; and ?watch; both lose their name
        // and are returned whole as the argument, the second because names are capitals only.
        bool spoilt = r.name.empty();
        for (std::size_t i = rest; i < at; ++i)
            spoilt = spoilt || !(text[i] == ' ' || text[i] == '\r' || text[i] == '\t');
        if (spoilt) {
            r.name.clear();
            r.argument = text.substr(start, at - start);
        }
        requests.push_back(r);
    }
    return requests;
}

// Merges the members present in the argument into `watch`; those absent keep their current values.
// On failure it returns false with `error` set and leaves `watch` untouched.
bool ApplyWatch(const std::string& argument, WatchSettings& watch, std::string& error) {
    // With exceptions off, a parse failure comes back as a discarded value; an empty argument ends
    // up there too.
    const nlohmann::json request = nlohmann::json::parse(argument, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) {
        error = "not JSON";
        return false;
    }
    if (!request.is_object()) {
        error = "expected a JSON object";
        return false;
    }
    // Changes go to a copy, so a bad member after several good ones does not leave the settings
    // half applied.
    WatchSettings w = watch;
    for (const auto& [name, value] : request.items()) {
        bool* flag = nullptr;
        if (name == "enable") flag = &w.enable;
        if (name == "json") flag = &w.json;
        if (name == "nmea") flag = &w.nmea;
        if (name == "scaled") flag = &w.scaled;
        if (name == "timing") flag = &w.timing;
        if (name == "split24") flag = &w.split24;
        if (name == "pps") flag = &w.pps;
        if (flag != nullptr) {
            if (!value.is_boolean()) {
                error = "'" + Printable(name) + "' must be true or false";
                return false;
            }
            *flag = value.get<bool>();
        } else if (name == "raw") {
            // The type test must come first, as get throws on a value that is not a number. 1.0 is
            // refused because it parses as a floating-point number.
            if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 2) {
                error = "'raw' must be 0, 1 or 2";
                return false;
            }
            w.raw = static_cast<int>(value.get<long long>());
        }
        // Others ("device", "remote", ...) do not change what this server sends.
    }
    // Enabling without naming a form asks for the JSON reports, as gpsd does.
    if (w.enable && !w.json && !w.nmea && w.raw == 0) w.json = true;
    watch = w;
    return true;
}

}  // namespace teskgps
