// Output formats shared by the subcommands that print fixes (replay, simulate,
// live): JSON lines, aligned text columns, CSV, a GPX 1.1 track and NMEA-0183
// sentences in the log format (one sentence per line, CR LF).
//
// Every format is one row of a table (OutputFormats): its name, the
// subcommands that offer it, and its writers. A subcommand finds its format
// there by name and lists the names it offers in its --help from there, so a
// new format is its writers in Formats.cpp and one row.
//
// Every writer appends to a std::string, so a command fills a buffer and
// writes it out in large pieces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/GpsData.h"

namespace teskgps {

// A UTC date and time with milliseconds.
struct UtcStamp {
    bool known = false;  // false: no usable date; writers then leave the time out
    int year = 0;        // four digits
    int month = 0;       // 1..12
    int day = 0;         // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;  // 0..999; 0 is a whole second
};

// The fraction of a second as the text outputs show it: nothing for a whole
// second, else "." and the hundredths, with a third digit only when the
// milliseconds need it (".10", ".25", ".999", ".005"), as text, csv, gpx and
// the live text events write it (serve's ISO times always have three digits).
void AppendSecondFraction(std::string& out, int millisecond);

// The date and time a record carries. A record holds the year as a receiver
// gave it (two digits from RMC, year - 2000 from ZDA for years after 2000):
// 0..79 are 2000..2079, 80..99 are 1980..1999, 100..1979 are 2100..3979. `known` is false when the month or
// day is out of range (a record without a date). The milliseconds are the
// record's (GPS_TimeMilliseconds).
UtcStamp StampOf(const _GPS_Data& d);
// `unixSeconds` (seconds since 1970-01-01T00:00:00Z) plus `offset` seconds,
// rounded to the millisecond.
UtcStamp StampAt(std::int64_t unixSeconds, double offset);
// Seconds since 1970-01-01T00:00:00Z of a known stamp (milliseconds ignored).
std::int64_t UnixSecondsOf(const UtcStamp& t);
// Reads "YYYY-MM-DDTHH:MM:SS" with an optional trailing "Z"; false when the
// text is not such a time.
bool ParseUtcStamp(const std::string& text, UtcStamp& t);
// Writes the date and time of `t` into the record (the milliseconds too,
// year as the two-digit year a receiver's RMC gives).
void SetRecordTime(const UtcStamp& t, _GPS_Data& d);

// ---- aligned text ----------------------------------------------------------
// One header line naming the columns, then one row per fix: UTC date and
// time, longitude, latitude, altitude (m), speed (km/h), course (deg),
// satellites used, fix kind (none/gps/dgps/rtk) and validity. A time with
// milliseconds shows its fraction (AppendSecondFraction), which widens that
// row's time column.
void AppendTextHeader(std::string& out);
void AppendTextRow(std::string& out, const _GPS_Data& d);

// ---- CSV -----------------------------------------------------------------------
// Header row, then one row per fix; doubles in their shortest exact form; a
// time with milliseconds shows its fraction (AppendSecondFraction).
void AppendCsvHeader(std::string& out);
void AppendCsvRow(std::string& out, const _GPS_Data& d);

// ---- GPX 1.1 -------------------------------------------------------------------
// The pieces of a GPX track. The head: the <gpx> element, with `first` (the
// --modern form, FormatWriter.h's GpxTrack) <metadata> (the name, "written by
// tesk-gps", the time of `*first` when known), and the <trk> with its name;
// the plain form (`first` null) is the <gpx> and the <trk> only, as the
// format table's gpx row writes a track of one <trkseg>. Each point carries
// its time (when the stamp is known; ISO 8601 with the fraction of
// AppendSecondFraction), elevation (when the record has an altitude), fix
// kind, satellites used and the dilutions that are non-zero; course and speed
// go into the point's extensions (GPX 1.1 has no elements for them). The end
// closes the <trk> and the <gpx>; the <trkseg> elements are the caller's.
void AppendGpxBegin(std::string& out, const std::string& trackName, const UtcStamp* first);
void AppendGpxPoint(std::string& out, const _GPS_Data& d, const UtcStamp& t);
void AppendGpxEnd(std::string& out);

// ---- NMEA-0183 -------------------------------------------------------------
// One epoch as a receiver would log it: RMC, VTG, then GGA, each with its
// checksum and CR LF. The time is "hhmmss.ss", with a third decimal when the
// milliseconds are not whole hundredths, so it reads back exactly. The GGA
// comes last because a log replay closes an epoch at the GGA sentence: what
// precedes it belongs to the same fix. Positions are written with six
// decimals of minutes (about 2 cm), so they read back within 2e-8 degree;
// speed with three decimals, course with two. Every line stays within the 82
// bytes NMEA-0183 allows, whatever the record holds: a position beyond the
// ranges leaves its fields empty; a speed of kMaxNmeaKnots or more (no
// receiver reports one) leaves the RMC's speed field empty and the VTG out;
// the altitude is clamped to +-1e6 m, the satellites used to 0..99, and a
// dilution outside 0.1..99.9 is left out.
void AppendNmeaEpoch(std::string& out, const _GPS_Data& d, const UtcStamp& t);
// The speed, in knots, from which the NMEA writer writes no speed.
constexpr double kMaxNmeaKnots = 100000.0;
// "$" + body + "*" + checksum + CR LF.
void AppendNmeaSentence(std::string& out, const std::string& body);
// The sky of a record as a receiver sends it each second: the GSA
// (satellites used, dilutions) and the GSV sequence (every satellite in view,
// four per sentence). Nothing when the record has no satellite and no
// dilution. At most twelve satellites fit the GSA (the first twelve used, in
// slot order). Satellites of other systems than GPS (decoded with the modern
// settings) carry the numbers GP and GN sentences give them
// (records/SatelliteNumbering.h); NavIC satellites, which have none, are left
// out.
void AppendNmeaSky(std::string& out, const _GPS_Data& d);
// The two fields of a position: latitude "ddmm.mmmmmm,N" / "S" and longitude
// "dddmm.mmmmmm,E" / "W", with `decimals` (1..9) decimals of minutes. A value
// that is not finite or lies beyond 90 (latitude) or 180 (longitude) degrees
// is no position: both fields are left empty (",").
void AppendNmeaLatitude(std::string& out, double degrees, int decimals);
void AppendNmeaLongitude(std::string& out, double degrees, int decimals);

// ---- the table of formats -------------------------------------------------------

// The subcommands that print fixes, as bits of OutputFormat::users.
enum FormatUser : unsigned {
    kReplay = 1u << 0,    // one epoch per record of a log
    kSimulate = 1u << 1,  // one epoch per step of a simulated drive
    kLive = 1u << 2,      // every event of a receiver as it arrives
};

// One event of a receiver, as `live` prints it.
struct ReceiverEvent {
    unsigned short id;  // GPS_EVENT_...
    const char* name;   // "GPS_EVENT_EPOCH", ...
    // Epoch events only: the record GetGPSData copied (null when it returned
    // false) and the vehicle's states ("MOVESTATE_STILL", "HEADINGSTATE_STEADY").
    const _GPS_Data* record;
    const char* moveState;
    const char* headingState;
    // jsonl: the record's RECORD carries "utc" (the --modern outputs).
    bool utc = false;
};

struct OutputFormat {
    const char* name;  // the value of --format
    unsigned users;    // FormatUser bits: the subcommands that offer it
    // simulate: the format shows the time, so each record is stamped with the
    // simulated clock first; otherwise it is written as the device filled it.
    bool stamped;
    // Before the first epoch; `title` names the document (the GPX track).
    void (*begin)(std::string& out, const std::string& title);
    // One epoch: its record and the UTC time it is shown with.
    void (*epoch)(std::string& out, const _GPS_Data& d, const UtcStamp& t);
    // After the last epoch, also after a failed one (a well-formed document).
    void (*end)(std::string& out);
    // live: one event as it arrives. Set exactly in the rows that live offers.
    void (*event)(std::string& out, const ReceiverEvent& e);

    void Begin(std::string& out, const std::string& title) const {
        if (begin != nullptr) begin(out, title);
    }
    void Epoch(std::string& out, const _GPS_Data& d, const UtcStamp& t) const { epoch(out, d, t); }
    void End(std::string& out) const {
        if (end != nullptr) end(out);
    }
    void Event(std::string& out, const ReceiverEvent& e) const { event(out, e); }
};

// The names of the formats `user` offers, in table order: the allowed values
// of its --format. The first is the default.
std::vector<std::string> FormatNames(FormatUser user);
// The format `name` as `user` offers it; null when it offers no such format.
const OutputFormat* FindFormat(FormatUser user, const std::string& name);

}  // namespace teskgps
