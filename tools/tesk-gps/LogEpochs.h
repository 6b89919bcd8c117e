// Reads every epoch of an NMEA log through the replay device, for the
// subcommands that need the whole drive at once (plot, sky).
#pragma once

#include <string>
#include <vector>

#include "records/GpsData.h"
#include "records/NmeaSettings.h"

namespace teskgps {

// Replays `path` ("-" reads standard input) and appends one record per epoch
// to `out`, filtered when `filter` is set. Returns false with `error` set when
// the log cannot be opened. Large files show progress on a terminal, headed by
// `label` (the subcommand).
// With `modern` the decoder takes current receivers (GPS_NmeaOptions::Modern());
// `counts`, when not null, receives what became of the log's lines.
bool ReadLogEpochs(const std::string& path, bool filter, std::vector<_GPS_Data>& out, std::string& error,
                   const std::string& label, bool modern = false, GPS_NmeaCounts* counts = nullptr);

// True when the record carries a delivered satellite report (a filled slot).
bool HasSatelliteReport(const _GPS_Data& record);

}  // namespace teskgps
