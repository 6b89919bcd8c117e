/*
 * Replays an NMEA log through the library's log device and collects the decoded epochs.
 * LogSource::Open must succeed first: it settles on one path, spooling standard input to a
 * temporary file, so that the log can be read again. ReadLogEpochs then opens that path with a
 * fresh device on each call, so no decoder state carries over between reads.
 */
#include "sources/LogEpochs.h"

#include <filesystem>
#include <system_error>

#include "device/GPSLogDevice.h"
#include "io/Input.h"
#include "io/Progress.h"

namespace teskgps {

bool LogSource::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        name_ = "standard input";
        if (!spool_.Spool(error)) return false;
        file_ = spool_.path();
        return true;
    }
    name_ = path;
    file_ = path;
    // Opened once here to report a missing file or a folder clearly.
    Input probe;
    if (!probe.Open(path, error)) return false;
    std::error_code ec;
    // A folder may open like a file on some systems, so it is checked for separately; with `ec` a
    // failed check does not throw.
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read '" + path + "': Is a directory";
        return false;
    }
    return true;
}

bool ReadLogEpochs(const LogSource& log, EpochFilter filter, std::vector<_GPS_Data>& out, std::string& error,
                   const std::string& label, bool modern, GPS_NmeaCounts* counts, std::uint32_t* refused) {
    GPS::CGPSLogDevice device;
    std::vector<char> name(log.file().begin(), log.file().end());
    name.push_back('\0');
    if (!device.OpenLogFileForRead(name.data())) {
        error = "cannot open '" + log.name() + "'";
        return false;
    }
    OpenDeviceFilter(device, filter);
    if (modern) device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    Progress progress(label + " " + log.name(), RegularFileSize(log.file()));
    _GPS_Data record;
    while (device.GetGPSData(record)) {
        out.push_back(record);
        if (progress.active()) progress.Update(static_cast<std::uint64_t>(device.GetReadPosition()));
    }
    // Read after the loop, so that the totals cover the whole log.
    if (counts != nullptr) device.GetNmeaCounts(*counts);
    if (refused != nullptr) *refused = device.GetRefusedFixes();
    return true;
}

bool HasSatelliteReport(const _GPS_Data& record) {
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        // Zero and GPS_NO_PRN both mark an empty slot.
        if (record.satellites.prn[i] != 0 && record.satellites.prn[i] != GPS_NO_PRN) return true;
    }
    return false;
}

}  // namespace teskgps
