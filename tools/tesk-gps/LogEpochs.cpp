/*
 * Reads a whole NMEA log into memory by running it through GPS::CGPSLogDevice and appending each
 * record the device delivers. Standard input takes a detour: it is copied to a temporary file, and
 * from there on that file is read like a named log. The temporary file lives as long as its spool
 * object, so the spool has to outlast the reading. A separate check tells callers whether a record
 * holds at least one satellite.
 */
#include "LogEpochs.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#include "Progress.h"
#include "ToolIo.h"
#include "device/GPSLogDevice.h"

namespace teskgps {
namespace {

// The replay device opens logs by path, so standard input is spooled to a
// temporary file first (removed again when the spool goes).
class StdinSpool {
public:
    StdinSpool() = default;
    // A copy would share the path, and the first one destroyed would remove the file the other
    // still needs.
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;
    ~StdinSpool() {
        if (!path_.empty()) {
            // The error_code overload does not throw on a failed removal, which matters in a
            // destructor.
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    bool Spool(std::string& error) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        if (ec) dir = ".";
        std::random_device rd;
        // The path is stored before the file is opened, so the destructor also removes a partly
        // written spool after a failure.
        path_ = (dir / ("tesk-gps-stdin-" + std::to_string(rd()) + ".nmea")).string();
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot spool standard input to " + path_;
            return false;
        }
        out << std::cin.rdbuf();
        // Flushing before the second check brings out write errors still hidden in the buffer,
        // such as a full disk.
        out.flush();
        if (!out) {
            error = "cannot spool standard input to " + path_;
            return false;
        }
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

bool ReadLogEpochs(const std::string& path, bool filter, std::vector<_GPS_Data>& out, std::string& error,
                   const std::string& label) {
    // Declared before the device, so it is destroyed after it: the spooled file is removed only
    // once the device is gone.
    StdinSpool spool;
    std::string file = path;
    if (path == "-") {
        if (!spool.Spool(error)) return false;
        file = spool.path();
    } else {
        // Opened once here to report a missing file or a folder clearly.
        Input probe;
        if (!probe.Open(path, error)) return false;
        std::error_code ec;
        if (std::filesystem::is_directory(file, ec)) {
            error = "cannot read '" + path + "': Is a directory";
            return false;
        }
    }
    GPS::CGPSLogDevice device;
    // The device takes a non-const char pointer, so it gets a writable, NUL-terminated copy of the
    // path.
    std::vector<char> name(file.begin(), file.end());
    name.push_back('\0');
    if (!device.OpenLogFileForRead(name.data())) {
        error = "cannot open '" + path + "'";
        return false;
    }
    if (filter) device.OpenFilter();
    Progress progress(label + " " + (path == "-" ? std::string("standard input") : path),
                      RegularFileSize(file));
    _GPS_Data record;
    while (device.GetGPSData(record)) {
        out.push_back(record);
        if (progress.active()) progress.Update(static_cast<std::uint64_t>(device.GetReadPosition()));
    }
    return true;
}

bool HasSatelliteReport(const _GPS_Data& record) {
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (record.satellites.prn[i] != 0 && record.satellites.prn[i] != GPS_NO_PRN) return true;
    }
    return false;
}

}  // namespace teskgps
