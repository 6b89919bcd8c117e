// The JSON of gpsd's client protocol, the part its clients use (cgps,
// gpspipe, gpxlogger, python3-gps, navigation programs): the reports the
// server sends and the requests a client makes.
//
// Reports, one JSON object per line (CR LF):
//   VERSION  on connect and for ?VERSION
//   DEVICES  the one device (the source), for ?DEVICES and on ?WATCH
//   DEVICE   for ?DEVICE
//   WATCH    the client's watch settings, for ?WATCH
//   TPV      time, position, velocity of an epoch
//   SKY      the satellites and dilutions of an epoch
//   POLL     the last TPV and SKY, for ?POLL
//   ERROR    a request that could not be understood
//
// Requests: "?NAME;" or "?NAME={...};" where the object is flat (strings,
// numbers, true, false, null), as gpsd's clients send them.
#pragma once

#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/EpochClock.h"
#include "output/Formats.h"
#include "records/EpochExtras.h"
#include "records/GpsData.h"

namespace teskgps {

// What a client asked to receive with ?WATCH.
struct WatchSettings {
    bool enable = false;
    bool json = false;  // TPV and SKY reports
    bool nmea = false;  // NMEA sentences
    int raw = 0;        // 1 or 2: the sentences too (there is no binary form)
    bool scaled = false;
    bool timing = false;
    bool split24 = false;
    bool pps = false;
};

// The cycle a source keeps, as DEVICE reports it: the median of the last
// intervals between the UTC times of its epochs (0.10 s for a receiver at
// 10 Hz). Epochs at the same time as the one before (a log of whole seconds
// with several epochs in one) and jumps of more than an hour do not count.
// The source observes from its thread while the server reads.
class CycleMeter {
public:
    void Observe(const _GPS_Data& record);
    // Seconds; `otherwise` until an interval was seen.
    double Cycle(double otherwise) const;

private:
    static constexpr std::size_t kKept = 15;
    mutable std::mutex lock_;
    bool have_ = false;
    long last_ = 0;  // milliseconds of the day of the last epoch
    std::array<long, kKept> intervals_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

// The source, as DEVICES and DEVICE describe it.
struct ServedDevice {
    std::string path;       // the source's name: a device, a network source, a log, a route
    std::string driver;     // "NMEA0183", "replay", "simulation"
    std::string activated;  // ISO 8601 time the source started
    unsigned bps = 0;       // a serial device's baud rate; 0 when not one
    char parity = 'N';
    int stopBits = 1;
    double cycle = 1.0;  // seconds per epoch, until `observed` has seen one
    // The cycle the source shows, when it feeds one; shared with it.
    std::shared_ptr<CycleMeter> observed;
};

// One epoch as the sources deliver it.
struct ServedEpoch {
    _GPS_Data record;        // valid 0: an epoch without a fix
    bool hasRecord = false;  // false: the device gave no record (no fix)
    UtcStamp time;           // the epoch's date and time (not known: no time is reported)
    // Metres per second up (ClimbBetween the epoch before and this one); NaN: none.
    double climb = std::numeric_limits<double>::quiet_NaN();
    // What the receiver said beside the record (geoid separation, GST); empty
    // when the source keeps nothing of it (the classic settings, a simulation).
    GPS_EpochExtras extras;
    // The position before the filter, when one runs and the source keeps
    // it (the web page draws both tracks); no part of gpsd's reports.
    bool hasRawPosition = false;
    double rawLatitude = 0.0, rawLongitude = 0.0;
};

// Whether the epoch has a position: a record, valid, with a latitude and a
// longitude (TPV reports mode 2 or 3 for it).
bool HasFix(const ServedEpoch& epoch);

// The rate of climb from `before` to `now`, the epoch right after it: the
// change of altitude over the time between them, when both are fixes with an
// altitude and a known time and `now` is later; NaN otherwise.
double ClimbBetween(const ServedEpoch& before, const ServedEpoch& now);

// Appends `text` as a JSON string, quotes included: quote, backslash and
// control characters escaped; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, const std::string& text);

// "YYYY-MM-DDTHH:MM:SS.sssZ" of `t`, or "" when its date is not known.
std::string IsoTime(const UtcStamp& t);

void AppendVersion(std::string& out, const std::string& release);
void AppendDevice(std::string& out, const ServedDevice& device);
void AppendDevices(std::string& out, const ServedDevice& device);
void AppendWatch(std::string& out, const WatchSettings& watch, const std::string& device);
// TPV: mode 1 without a fix, 3 with an altitude, else 2; time (when the
// record has a date), lat, lon, altMSL and alt (metres above mean sea
// level), altHAE (metres above the WGS-84 ellipsoid: altMSL plus the geoid
// separation, when the epoch's extras have one), climb (m/s, when the epoch
// has one), speed (m/s), track (degrees from true north), the error
// estimates in metres at about 95%: from the receiver's GST when the extras
// have it (epx and epy twice its longitude and latitude errors, eph twice
// their root sum square, epv twice its altitude error), else those that the
// dilutions give (eph, epv); status 2 for a differential fix.
void AppendTpv(std::string& out, const ServedDevice& device, const ServedEpoch& epoch);
// SKY: the dilutions, nSat, uSat, and each satellite's PRN, gnssid, svid,
// el, az, ss, used (PRN, gnssid and svid in gpsd's numbering, as
// records/SatelliteNumbering.h gives it).
void AppendSky(std::string& out, const ServedDevice& device, const ServedEpoch& epoch);
// POLL with the last epoch (none yet: empty lists); `now` is its time.
void AppendPoll(std::string& out, const ServedDevice& device, const ServedEpoch* last,
                const std::string& now);
void AppendError(std::string& out, const std::string& message);

// A request split into its name ("WATCH") and its argument object (empty
// when there is none).
struct ClientRequest {
    std::string name;
    std::string argument;
};

// The first of `a` and `b` in `text` from `from` on; text.size() when
// neither is there.
std::size_t FindEither(const std::string& text, std::size_t from, char a, char b);

// Where the object of a request's argument ends in `text`, for an object
// that begins at `open` (its '{'): just after its closing brace, braces and
// separators inside its strings not counting; at the character that shows it
// is none (no '{' there, a line end inside it) or at the end of `text` when it
// is not closed yet.
std::size_t RequestObjectEnd(const std::string& text, std::size_t open);

// The same scan, read on as the text grows: each Scan reads only what was
// added at the end of `text` since the one before (a client's request that
// arrives in many reads is read once, not once per read).
class RequestObjectScan {
public:
    explicit RequestObjectScan(std::size_t open = 0) : at_(open) {}
    // Where the object ends, as RequestObjectEnd tells it; npos while
    // `text` ends inside it.
    std::size_t Scan(const std::string& text);

private:
    std::size_t at_;
    int depth_ = 0;
    bool inString_ = false, escaped_ = false;
};

// Splits the text a client sent (its longest request is bounded by the
// caller) into requests. Requests end at ';' or a line end; text that is
// not a request (no '?', a name that is not upper-case letters) is returned
// as a request with an empty name and the offending text as argument.
std::vector<ClientRequest> SplitRequests(const std::string& text);

// Applies a ?WATCH argument to `watch`. False, with a one-line reason, when
// the argument is not a flat JSON object or a member has the wrong type
// (`watch` is then unchanged). Unknown members are ignored.
bool ApplyWatch(const std::string& argument, WatchSettings& watch, std::string& error);

}  // namespace teskgps
