// The RECORD form of a fix record: one line of JSON, keys in a fixed order, no
// spaces, as every subcommand of tesk-gps prints it.
//
// {"flags":F,"date":{"year":Y,"month":M,"day":D},"time":{"hour":H,"minute":M,"second":S},
//  "satsUsed":N,"longitude":X,"latitude":X,"speed":X,"altitude":X,"course":X,"pdop":X,"hdop":X,
//  "vdop":X,"valid":V,"satellites":{"inView":N,"count":N,
//  "sats":[{"prn":P,"elevation":E,"azimuth":A,"snr":S},...],"usedInFix":[ids]}}
//
// (shown wrapped; the output is a single line). Integers are decimal; doubles
// are the shortest text that reads back to the same double, and null when not
// finite. `sats` lists every slot whose identifier byte is neither 0 nor 255,
// in slot order, with the bytes stored there; `usedInFix` lists the
// identifiers (slot + 1) of every slot whose used-in-fix byte is non-zero.
#pragma once

#include <string>

#include "records/GpsData.h"

namespace teskgps {

// Appends the RECORD of `data` to `out`, without a line end.
void AppendRecordJson(std::string& out, const _GPS_Data& data);

}  // namespace teskgps
