// The RECORD form of a fix record: one line of JSON, keys in a fixed order, no
// spaces, as every subcommand of tesk-gps prints it.
//
// {"flags":F,"date":{"year":Y,"month":M,"day":D},"time":{"hour":H,"minute":M,"second":S[,"millisecond":MS]},
//  ["utc":"YYYY-MM-DDTHH:MM:SS.sssZ",]"satsUsed":N,"longitude":X,"latitude":X,"speed":X,"altitude":X,"course":X,"pdop":X,"hdop":X,
//  "vdop":X,"valid":V,"satellites":{"inView":N,"count":N,
//  "sats":[{"prn":P,"elevation":E,"azimuth":A,"snr":S},...],"usedInFix":[ids]}}
//
// (shown wrapped; the output is a single line). Integers are decimal; doubles
// are the shortest text that reads back to the same double, and null when not
// finite. `sats` lists every slot whose identifier byte is neither 0 nor 255,
// in slot order, with the bytes stored there; `usedInFix` lists the
// identifiers (slot + 1) of every slot whose used-in-fix byte is non-zero.
// "millisecond" (1..999, the fraction of the second) is there only when the
// time has one (GPS_TimeMilliseconds), so a record of whole seconds reads as
// it always did and a script takes a missing member as 0. "utc" (written
// only when asked for: the tool's --modern outputs) is the same
// date and time as one ISO 8601 UTC time with milliseconds (the four-digit
// year as Formats.h's StampOf reads the record's), there only when the record
// holds a date (month 1..12, day 1..31) and a time of day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/GpsData.h"

namespace teskgps {

// The text of one double as last written.
struct KeptDouble {
    bool known = false;
    unsigned char length = 0;
    std::uint64_t bits = 0;
    char text[32];  // kShortestDoubleRoom
};

// Appends the RECORD of `data` to `out`, without a line end; with `utc` the
// "utc" member too.
void AppendRecordJson(std::string& out, const _GPS_Data& data, bool utc = false);

// The same text for a record that changes a little at a time (parse prints
// its one record after every line): the text of the part before the
// satellite table and that of the table are kept, and each is written again
// only when the members it shows changed; a head written again takes the
// text of each double that kept its value from before.
class RecordJsonWriter {
public:
    explicit RecordJsonWriter(bool utc = false);
    void Append(std::string& out, const _GPS_Data& data);

    // The longest text of each part, and of a whole RECORD.
    static constexpr std::size_t kMaxHead = 600;
    static constexpr std::size_t kMaxSatellites = 64 * 56 + 64 * 4 + 100;
    static constexpr std::size_t kMaxRecord = kMaxHead + kMaxSatellites + 1;
    // Room behind the text of a buffer written in whole pieces: a piece
    // copies at most 11 bytes more than its text.
    static constexpr std::size_t kSlack = 16;

    // The same text written at `at`, which has kMaxRecord bytes of room;
    // returns its end.
    char* Write(char* at, const _GPS_Data& data);

private:
    bool utc_;
    bool have_ = false;
    _GPS_Data last_;  // what the kept texts show
    KeptDouble doubles_[8];
    std::size_t headLength_ = 0;
    std::size_t satellitesLength_ = 0;
    // kSlack bytes of room behind each.
    char head_[kMaxHead + kSlack];
    char satellites_[kMaxSatellites + kSlack];
};

}  // namespace teskgps
