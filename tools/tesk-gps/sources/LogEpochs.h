// Reads every epoch of an NMEA log through the replay device, for the
// subcommands that need the whole drive at once (plot, sky).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/StdinSpool.h"
#include "records/GpsData.h"
#include "records/NmeaSettings.h"
#include "sources/EpochFilter.h"

namespace teskgps {

// A log the replay device can open by path, as often as it is read: a file,
// or standard input spooled once to a temporary file.
class LogSource {
public:
    // Takes `path` ("-" reads standard input to its end now). False, with one
    // line in `error`, when the file is missing or a folder or the spool fails.
    bool Open(const std::string& path, std::string& error);
    // The path the device opens.
    const std::string& file() const { return file_; }
    // How messages name it: the path, or "standard input".
    const std::string& name() const { return name_; }

private:
    StdinSpool spool_;
    std::string file_;
    std::string name_;
};

// Replays `log` and appends one record per epoch to `out`, through the
// device's track or kinematic filter when `filter` names one (kNone and
// kSmooth: as decoded). Returns false with `error` set when the log cannot be
// opened. Large files show progress on a terminal, headed by `label` (the
// subcommand). With `modern` the decoder takes current receivers
// (GPS_NmeaOptions::Modern()); `counts`, when not null, receives what became
// of the log's lines, and `refused` the fixes the kinematic filter refused.
bool ReadLogEpochs(const LogSource& log, EpochFilter filter, std::vector<_GPS_Data>& out, std::string& error,
                   const std::string& label, bool modern = false, GPS_NmeaCounts* counts = nullptr,
                   std::uint32_t* refused = nullptr);

// True when the record carries a delivered satellite report (a filled slot).
bool HasSatelliteReport(const _GPS_Data& record);

}  // namespace teskgps
