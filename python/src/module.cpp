// teskgps._core: libteskgps for Python, as an application gets it (the log,
// receiver and simulation devices, the decoder), with the tool's own readers
// for what the library leaves to applications (GPX routes, source names, the
// smoother over a whole log).
//
// Every call that reads a log, drives a route or waits for a receiver runs
// with the GIL released. Epochs keeps the records as the devices filled them;
// Epoch objects are made only when Python asks for one, and to_numpy() fills
// its structured array in C++, one row per record.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/SerialOptions.h"
#include "device/GPSCOMDevice.h"
#include "device/GPSLogDevice.h"
#include "device/GPSSimuDevice.h"
#include "nmea/NmeaParser.h"
#include "os/ToolPlatform.h"
#include "output/Formats.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"
#include "platform/Routeway.h"
#include "records/GpsEvents.h"
#include "records/NmeaSettings.h"
#include "sources/EpochFilter.h"
#include "sources/RouteGpx.h"
#include "sources/SourceNames.h"

namespace py = pybind11;

namespace {

// ---- errors -----------------------------------------------------------------

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The OSError subclass Python has for `error` (an errno value).
PyObject* OsErrorType(int error) {
    switch (error) {
        case ENOENT:
            return PyExc_FileNotFoundError;
        case EACCES:
        case EPERM:
            return PyExc_PermissionError;
        case EISDIR:
            return PyExc_IsADirectoryError;
        case ECONNREFUSED:
            return PyExc_ConnectionRefusedError;
        case ETIMEDOUT:
            return PyExc_TimeoutError;
        default:
            return PyExc_OSError;
    }
}

// A path the devices can open: a readable file, not a folder. Raises the
// tool's messages otherwise.
void CheckReadable(const std::string& path) {
    if (path.find('\0') != std::string::npos) Raise(PyExc_ValueError, "a path cannot hold a NUL character");
    if (path.empty()) Raise(PyExc_FileNotFoundError, "cannot open '': No such file or directory");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        Raise(OsErrorType(error), "cannot open '" + path + "': " + std::strerror(error));
    }
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder) Raise(PyExc_IsADirectoryError, "cannot read '" + path + "': Is a directory");
}

// The filter a read_log/Receiver argument names: None, "track" or "kinematic".
teskgps::EpochFilter FilterOf(const py::object& filter, bool smooth) {
    if (filter.is_none()) return smooth ? teskgps::EpochFilter::kSmooth : teskgps::EpochFilter::kNone;
    if (!py::isinstance<py::str>(filter))
        Raise(PyExc_ValueError, "filter must be None, 'track' or 'kinematic'");
    const std::string name = filter.cast<std::string>();
    const auto& names = teskgps::FilterNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        Raise(PyExc_ValueError, "'" + name + "' is not a filter: track or kinematic");
    if (smooth) Raise(PyExc_ValueError, "smooth and filter exclude each other: give one of them");
    return teskgps::ChosenFilter(name, false);
}

// ---- what a record says -----------------------------------------------------------

const char* FixKind(const _GPS_Data& d) {
    if (d.valid == 0) return "none";
    if (d.flags & GPS_FLAG_RTK) return "rtk";
    if (d.flags & GPS_FLAG_DIFFERENTIAL) return "dgps";
    return "gps";
}

// An epoch without a fix whose record holds no position either (the csv
// output leaves its position empty).
bool NoPosition(const _GPS_Data& d) {
    return d.valid == 0 && (d.flags & GPS_FLAG_POSITION) == 0;
}

constexpr std::int64_t kNoTime = INT64_MIN;  // NaT

// Milliseconds since 1970-01-01T00:00:00Z of the record's date and time (the
// tool's reading of the year), or kNoTime when it holds no date.
std::int64_t UnixMilliseconds(const _GPS_Data& d) {
    const teskgps::UtcStamp t = teskgps::StampOf(d);
    if (!t.known) return kNoTime;
    return teskgps::UnixSecondsOf(t) * 1000 + std::min(t.millisecond, 999);
}

py::object TimeObject(const _GPS_Data& d) {
    const std::int64_t ms = UnixMilliseconds(d);
    if (ms == kNoTime) return py::none();
    // Made once and kept to the end of the process: a static py::object
    // would be released after the interpreter is gone.
    static py::object* epoch = nullptr;
    static py::object* timedelta = nullptr;
    if (epoch == nullptr) {
        py::module_ datetime = py::module_::import("datetime");
        epoch = new py::object(
            datetime.attr("datetime")(1970, 1, 1, py::arg("tzinfo") = datetime.attr("timezone").attr("utc")));
        timedelta = new py::object(datetime.attr("timedelta"));
    }
    return *epoch + (*timedelta)(py::arg("milliseconds") = ms);
}

py::list Satellites(const _GPS_Data& d) {
    py::list out;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        const std::uint8_t prn = d.satellites.prn[i];
        if (prn == 0 || prn == GPS_NO_PRN) continue;
        py::dict s;
        s["prn"] = prn;
        s["elevation"] = d.satellites.elevation[i];
        s["azimuth"] = d.satellites.azimuth[i];
        s["snr"] = d.satellites.snr[i];
        s["used"] = d.satellites.usedInFix[i] != 0;
        out.append(std::move(s));
    }
    return out;
}

// The identifiers the receiver used in the fix, as the RECORD's usedInFix
// lists them: of each marked slot the identifier it holds, else its own
// (slot + 1), in increasing order.
py::list UsedInFix(const _GPS_Data& d) {
    std::vector<int> used;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (d.satellites.usedInFix[i] == 0) continue;
        const int held = d.satellites.prn[i];
        used.push_back(held != 0 && held != GPS_NO_PRN ? held : i + 1);
    }
    std::sort(used.begin(), used.end());
    py::list out;
    for (int id : used) out.append(id);
    return out;
}

// One epoch for Python: a copy of its record.
struct Epoch {
    _GPS_Data record;
};

py::object Position(const _GPS_Data& d, double value) {
    if (NoPosition(d)) return py::none();
    return py::float_(value);
}

py::dict EpochDict(const _GPS_Data& d) {
    py::dict out;
    out["time"] = TimeObject(d);
    out["lat"] = Position(d, d.latitude);
    out["lon"] = Position(d, d.longitude);
    out["alt"] = d.altitude;
    out["speed"] = d.speed;
    out["course"] = d.course;
    out["valid"] = d.valid != 0;
    out["fix"] = FixKind(d);
    out["sats_used"] = d.satsUsed;
    out["pdop"] = d.pdop;
    out["hdop"] = d.hdop;
    out["vdop"] = d.vdop;
    out["flags"] = d.flags;
    out["satellites"] = Satellites(d);
    out["used_in_fix"] = UsedInFix(d);
    return out;
}

// ---- a sequence of epochs and its array --------------------------------------------

// The records of a log in blocks of a fixed count: a long log grows without
// moving the records read so far (one vector would copy them at every
// doubling and fault in twice the memory), and index i is two lookups.
class RecordBlocks {
public:
    static constexpr std::size_t kBlock = 4096;

    void push_back(const _GPS_Data& d) {
        if (size_ % kBlock == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(d);
        ++size_;
    }
    std::size_t size() const { return size_; }
    const _GPS_Data& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

    // The smoother works on one vector of the whole log.
    std::vector<_GPS_Data> Take() {
        std::vector<_GPS_Data> all;
        all.reserve(size_);
        for (auto& block : blocks_) {
            all.insert(all.end(), block.begin(), block.end());
            std::vector<_GPS_Data>().swap(block);
        }
        blocks_.clear();
        size_ = 0;
        return all;
    }
    void Assign(const std::vector<_GPS_Data>& all) {
        for (const _GPS_Data& d : all) push_back(d);
    }

private:
    std::vector<std::vector<_GPS_Data>> blocks_;
    std::size_t size_ = 0;
};

struct Epochs {
    RecordBlocks records;
    std::uint32_t refused = 0;  // fixes the kinematic filter or the smoother refused
};

// One row of to_numpy(); the dtype (made in __init__.py from Layout()) names
// the members in the order of the columns.
struct Row {
    std::int64_t time;  // datetime64[ms]; INT64_MIN is NaT
    double lat;
    double lon;
    double alt;
    double speed;
    double course;
    double pdop;
    double hdop;
    double vdop;
    std::int32_t satsUsed;
    std::uint32_t flags;
    char32_t fix[4];  // numpy 'U4'
    std::uint8_t valid;
    std::uint8_t satsInView;
};

void FillRow(Row& row, const _GPS_Data& d) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    row.time = UnixMilliseconds(d);
    const bool none = NoPosition(d);
    row.lat = none ? nan : d.latitude;
    row.lon = none ? nan : d.longitude;
    row.alt = d.altitude;
    row.speed = d.speed;
    row.course = d.course;
    row.pdop = d.pdop;
    row.hdop = d.hdop;
    row.vdop = d.vdop;
    row.satsUsed = d.satsUsed;
    row.flags = d.flags;
    const char* fix = FixKind(d);
    for (std::size_t i = 0; i < 4; ++i) {
        row.fix[i] = static_cast<char32_t>(static_cast<unsigned char>(*fix));
        if (*fix != '\0') ++fix;
    }
    row.valid = d.valid != 0 ? 1 : 0;
    row.satsInView = d.satellites.inView;
}

// (name, numpy format, offset) of every column, and the row's size.
py::tuple Layout() {
    py::list columns;
    auto add = [&columns](const char* name, const char* format, std::size_t offset) {
        columns.append(py::make_tuple(name, format, offset));
    };
    add("time", "M8[ms]", offsetof(Row, time));
    add("lat", "f8", offsetof(Row, lat));
    add("lon", "f8", offsetof(Row, lon));
    add("alt", "f8", offsetof(Row, alt));
    add("speed", "f8", offsetof(Row, speed));
    add("course", "f8", offsetof(Row, course));
    add("valid", "?", offsetof(Row, valid));
    add("fix", "U4", offsetof(Row, fix));
    add("sats_used", "i4", offsetof(Row, satsUsed));
    add("sats_in_view", "u1", offsetof(Row, satsInView));
    add("pdop", "f8", offsetof(Row, pdop));
    add("hdop", "f8", offsetof(Row, hdop));
    add("vdop", "f8", offsetof(Row, vdop));
    add("flags", "u4", offsetof(Row, flags));
    return py::make_tuple(columns, sizeof(Row));
}

// Fills `array` (a contiguous array of the Layout dtype with as many rows as
// `epochs` has records).
void FillArray(const Epochs& epochs, py::array& array) {
    if (array.itemsize() != static_cast<py::ssize_t>(sizeof(Row)) ||
        array.size() != static_cast<py::ssize_t>(epochs.records.size()) ||
        !(array.flags() & py::array::c_style))
        Raise(PyExc_ValueError, "the array does not fit the epochs");
    auto* rows = static_cast<Row*>(array.mutable_data());
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < epochs.records.size(); ++i) FillRow(rows[i], epochs.records[i]);
}

// ---- read_log, parse, simulate ------------------------------------------------------------

// The classic decoder collects GSV reports in one table for the whole
// process (nmea/NmeaParser.h): a report a log left unfinished would reach the
// next log read, and two logs read at once in threads would mix their skies.
// Classic reads therefore take turns and each starts from the table's state
// at process start, as `tesk-gps replay` of the log does; the modern settings
// keep the reports in the device and read in parallel.
std::mutex gClassicSky;

std::shared_ptr<Epochs> ReadLog(const std::string& path, bool modern, const py::object& filterName,
                                bool smooth) {
    const teskgps::EpochFilter filter = FilterOf(filterName, smooth);
    CheckReadable(path);
    auto epochs = std::make_shared<Epochs>();
    bool opened = false;
    bool smoothed = true;
    {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> classic(gClassicSky, std::defer_lock);
        if (!modern) {
            classic.lock();
            CNmeaParser::ClearGsvAccumulator();
        }
        GPS::CGPSLogDevice device;
        teskgps::OpenDeviceFilter(device, filter);
        if (modern) device.SetNmeaOptions(GPS_NmeaOptions::Modern());
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        opened = device.OpenLogFileForRead(name.data());
        if (opened) {
            _GPS_Data d;
            while (device.GetGPSData(d)) epochs->records.push_back(d);
            if (filter == teskgps::EpochFilter::kKinematic) epochs->refused = device.GetRefusedFixes();
            if (filter == teskgps::EpochFilter::kSmooth) {
                std::vector<_GPS_Data> all = epochs->records.Take();
                smoothed = teskgps::SmoothEpochs(all, epochs->refused);
                epochs->records.Assign(all);
            }
        }
    }
    if (!opened) Raise(PyExc_OSError, "cannot open '" + path + "' for reading");
    if (!smoothed) throw std::bad_alloc();
    return epochs;
}

py::dict Parse(std::string sentence, bool modern) {
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) sentence.pop_back();
    if (sentence.find_first_of("\r\n") != std::string::npos)
        Raise(PyExc_ValueError, "parse takes one sentence: the text holds a line end");
    sentence += "\r\n";
    if (sentence.size() > 65536) Raise(PyExc_ValueError, "the sentence is longer than 64 KiB");
    CNmeaParser parser;
    if (modern) parser.SetOptions(GPS_NmeaOptions::Modern());
    _GPS_Data record;
    std::uint32_t reason = GPS_NMEA_DECODED;
    const bool ok =
        parser.ParseSentence(sentence.c_str(), static_cast<int>(sentence.size()), 0, record, reason);
    py::dict out = EpochDict(record);
    out["passed"] = ok;  // through the decoder's gate, as `tesk-gps parse` says
    out["decoded"] = reason == GPS_NMEA_DECODED;
    out["reason"] = reason == GPS_NMEA_DECODED ? py::object(py::none()) : py::str(GPS_NmeaReasonName(reason));
    std::string type;
    if (sentence[0] == '$') {
        const std::size_t comma = sentence.find_first_of(",*\r");
        type = sentence.substr(1, comma - 1);
    }
    out["sentence"] = type;
    return out;
}

std::shared_ptr<Epochs> Simulate(const std::string& route, double speed, double interval) {
    if (!(speed > 0.0) || !std::isfinite(speed))
        Raise(PyExc_ValueError, "speed must be a number greater than 0");
    if (!(interval > 0.0) || !std::isfinite(interval))
        Raise(PyExc_ValueError, "interval must be a number greater than 0");
    if (std::min(speed, 300.0) / 3.6 * interval < 1e-3)
        Raise(PyExc_ValueError, "speed times interval must cover at least 1 mm per step");
    CheckReadable(route);
    auto epochs = std::make_shared<Epochs>();
    std::string error, name;
    enum { kDriven, kNoRoute, kNotDriven, kStepFailed } outcome = kDriven;
    unsigned long long failedStep = 0;
    {
        py::gil_scoped_release unlocked;
        CPath path;
        GPS::CGPSSimuDevice device;
        if (!teskgps::LoadGpxRoute(route, path, name, error)) {
            outcome = kNoRoute;
        } else if (!device.SetSimuParam(&path, interval, speed) || !device.BeginSimu()) {
            outcome = kNotDriven;
        } else {
            for (unsigned long long step = 0;; ++step) {
                _GPS_Data d;
                ClearToZero(d);
                const bool moved = device.GetGPSData(d);
                if (!moved && d.valid == 0) {
                    outcome = kStepFailed;
                    failedStep = step + 1;
                    break;
                }
                epochs->records.push_back(d);
                if (!moved) break;
            }
        }
    }
    switch (outcome) {
        case kNoRoute:
            Raise(PyExc_ValueError, error);
        case kNotDriven:
            Raise(PyExc_ValueError, "the route of " + name + " cannot be driven");
        case kStepFailed:
            Raise(PyExc_RuntimeError, "step " + std::to_string(failedStep) + " failed: the route of " + name +
                                          " cannot be driven on from there");
        case kDriven:
            break;
    }
    return epochs;
}

// ---- Receiver ------------------------------------------------------------------------

// What a receiver delivered: an epoch (with its record) or another event.
struct Delivery {
    unsigned short id;
    _GPS_Data record;
};

const char* EventName(unsigned short id) {
    switch (id) {
        case GPS_EVENT_EPOCH:
            return "epoch";
        case GPS_EVENT_MOVED:
            return "moved";
        case GPS_EVENT_NOFIX_TIMEOUT:
            return "nofix_timeout";
        case GPS_EVENT_NOFIX:
            return "nofix";
        case GPS_EVENT_SOURCE_LOST:
            return "source_lost";
        case GPS_EVENT_SOURCE_BACK:
            return "source_back";
        default:
            return nullptr;
    }
}

// The library's events are process-wide and name no device, so one receiver
// is open at a time (a second one's epochs could not be told apart).
std::atomic<bool> gReceiverOpen{false};
constexpr unsigned kReceiverPort = 1;  // the port number the device name is bound to
constexpr std::size_t kQueued = 4096;  // deliveries kept for a reader that falls behind

class Receiver : public event::EventHandler {
public:
    Receiver(std::string device, unsigned baud, bool modern, const py::object& filter, py::object log)
        : name_(std::move(device)), baud_(baud), modern_(modern), filter_(FilterOf(filter, false)) {
        static const unsigned kRates[] = {50,     75,      110,     134,     150,    200,    300,
                                          600,    1200,    1800,    2400,    4800,   9600,   19200,
                                          38400,  57600,   115200,  230400,  460800, 500000, 576000,
                                          921600, 1000000, 1152000, 1500000, 2000000};
        if (std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates))
            Raise(PyExc_ValueError, std::to_string(baud) + " is not a standard rate");
        if (name_.empty() || name_.find('\0') != std::string::npos)
            Raise(PyExc_ValueError, "device must name a serial device or a network source");
        if (!log.is_none()) log_ = py::str(log).cast<std::string>();
        if (log_.find('\0') != std::string::npos)
            Raise(PyExc_ValueError, "a path cannot hold a NUL character");
    }
    ~Receiver() override {
        try {
            Close();
        } catch (const py::error_already_set&) {
            PyErr_Clear();  // a log that could not be closed: nobody left to tell
        }
    }

    void Open() {
        if (open_) return;
        bool expected = false;
        if (!gReceiverOpen.compare_exchange_strong(expected, true))
            Raise(PyExc_RuntimeError, "another Receiver is open: the library's events are process-wide");
        const std::string bound = teskgps::LiveDeviceName(name_);
        if (!BindComPort(kReceiverPort, bound.c_str())) {
            gReceiverOpen.store(false);
            throw std::bad_alloc();
        }
        teskgps::SerialOptions serial;
        serial.baud = baud_;
        device_.reset(new GPS::CGPSCOMDevice());
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = false;
            queue_.clear();
        }
        teskgps::SetSerialSettings(*device_, kReceiverPort, serial);
        teskgps::OpenDeviceFilter(*device_, filter_);
        if (modern_) device_->SetNmeaOptions(GPS_NmeaOptions::Modern());
        event::EventHouse::AddHandler(this);
        bool opened = false;
        int openError = 0;
        {
            py::gil_scoped_release unlocked;
            opened = device_->OpenGPS();
            openError = errno;
        }
        if (!opened) {
            Release();
            const std::string settings = teskgps::SerialSettingsText(serial, teskgps::SerialCommand::kLive);
            Raise(OsErrorType(openError), "cannot open '" + name_ + "': " +
                                              teskgps::SourceOpenFailure(name_, bound, settings, openError));
        }
        open_ = true;
        if (!log_.empty()) {
            std::vector<char> path(log_.begin(), log_.end());
            path.push_back('\0');
            logging_ = device_->StartWriteLog(path.data(), LOG_NMEA);
            if (!logging_) {
                const int error = errno;
                Close();
                Raise(OsErrorType(error),
                      "cannot open log '" + log_ + "' for writing: " + std::strerror(error));
            }
        }
    }

    // Closes the device through CloseGPS (the reader finishes its chunk),
    // then the log. Safe to call again.
    void Close() {
        if (!device_) return;
        {
            py::gil_scoped_release unlocked;
            if (open_) device_->CloseGPS();
        }
        open_ = false;
        bool logClosed = true;
        if (logging_) logClosed = device_->StopWriteLog();
        logging_ = false;
        Release();
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
            queue_.clear();  // the iteration ends with the close
        }
        changed_.notify_all();
        if (!logClosed) Raise(PyExc_OSError, "cannot close log '" + log_ + "'");
    }

    // The next delivery, waiting up to `timeout` seconds (negative: no limit);
    // None when none came in time or the receiver is closed.
    py::object Next(double timeout) {
        if (!open_ && !device_) Raise(PyExc_ValueError, "the receiver is not open");
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::duration<double>(timeout);
        Delivery got{};
        bool have = false;
        for (;;) {
            {
                py::gil_scoped_release unlocked;
                std::unique_lock<std::mutex> guard(lock_);
                // Short waits, so that Ctrl-C reaches Python.
                changed_.wait_for(guard, std::chrono::milliseconds(100),
                                  [this] { return !queue_.empty() || closed_; });
                if (!queue_.empty() && !closed_) {
                    got = queue_.front();
                    queue_.pop_front();
                    have = true;
                }
            }
            if (have) break;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (closed_) return py::none();
            }
            if (timeout >= 0 && std::chrono::steady_clock::now() - start >= limit) return py::none();
        }
        if (got.id == GPS_EVENT_EPOCH) return py::cast(Epoch{got.record});
        return py::make_tuple(got.id, EventName(got.id));
    }

    py::dict Counts() const {
        py::dict out;
        GPS_NmeaCounts counts;
        if (device_ && device_->GetNmeaCounts(counts)) {
            for (std::uint32_t r = 0; r < GPS_NMEA_REASONS; ++r)
                if (counts.reason[r] != 0) out[GPS_NmeaReasonName(r)] = counts.reason[r];
        }
        return out;
    }

    std::size_t Dropped() const {
        std::lock_guard<std::mutex> guard(lock_);
        return dropped_;
    }

    bool IsOpen() const { return open_; }

    // On the receiver's reader thread: no Python here.
    void onEvent(const event::Event& e) override {
        if (EventName(e.getId()) == nullptr) return;
        Delivery d{e.getId(), _GPS_Data()};
        if (e.getId() == GPS_EVENT_EPOCH && !device_->GetGPSData(d.record)) return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (queue_.size() >= kQueued) {
                ++dropped_;
                return;
            }
            queue_.push_back(d);
        }
        changed_.notify_one();
    }

private:
    void Release() {
        event::EventHouse::RemoveHandler(this);
        BindComPort(kReceiverPort, nullptr);
        gReceiverOpen.store(false);
        // The device stays for Counts() after the close.
    }

    const std::string name_;
    const unsigned baud_;
    const bool modern_;
    const teskgps::EpochFilter filter_;
    std::string log_;
    std::unique_ptr<GPS::CGPSCOMDevice> device_;
    bool open_ = false;
    bool logging_ = false;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Delivery> queue_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "libteskgps bound for Python; use the package teskgps";

    py::class_<Epoch>(m, "Epoch")
        .def_property_readonly("time", [](const Epoch& e) { return TimeObject(e.record); })
        .def_property_readonly("lat", [](const Epoch& e) { return Position(e.record, e.record.latitude); })
        .def_property_readonly("lon", [](const Epoch& e) { return Position(e.record, e.record.longitude); })
        .def_property_readonly("alt", [](const Epoch& e) { return e.record.altitude; })
        .def_property_readonly("speed", [](const Epoch& e) { return e.record.speed; })
        .def_property_readonly("course", [](const Epoch& e) { return e.record.course; })
        .def_property_readonly("valid", [](const Epoch& e) { return e.record.valid != 0; })
        .def_property_readonly("fix", [](const Epoch& e) { return FixKind(e.record); })
        .def_property_readonly("sats_used", [](const Epoch& e) { return e.record.satsUsed; })
        .def_property_readonly("sats_in_view", [](const Epoch& e) { return e.record.satellites.inView; })
        .def_property_readonly("pdop", [](const Epoch& e) { return e.record.pdop; })
        .def_property_readonly("hdop", [](const Epoch& e) { return e.record.hdop; })
        .def_property_readonly("vdop", [](const Epoch& e) { return e.record.vdop; })
        .def_property_readonly("flags", [](const Epoch& e) { return e.record.flags; })
        .def_property_readonly("satellites", [](const Epoch& e) { return Satellites(e.record); })
        .def_property_readonly("used_in_fix", [](const Epoch& e) { return UsedInFix(e.record); })
        .def("as_dict", [](const Epoch& e) { return EpochDict(e.record); })
        .def("__repr__", [](const Epoch& e) {
            return py::str("Epoch(time={!r}, lat={!r}, lon={!r}, fix={!r})")
                .format(TimeObject(e.record), Position(e.record, e.record.latitude),
                        Position(e.record, e.record.longitude), FixKind(e.record));
        });

    py::class_<Epochs, std::shared_ptr<Epochs>>(m, "Epochs")
        .def("__len__", [](const Epochs& e) { return e.records.size(); })
        .def("__getitem__",
             [](const Epochs& e, py::ssize_t i) {
                 const auto n = static_cast<py::ssize_t>(e.records.size());
                 if (i < 0) i += n;
                 if (i < 0 || i >= n) throw py::index_error("epoch index out of range");
                 return Epoch{e.records[static_cast<std::size_t>(i)]};
             })
        .def_property_readonly("refused_fixes", [](const Epochs& e) { return e.refused; })
        .def("_fill", &FillArray);

    py::class_<Receiver>(m, "Receiver")
        .def(py::init<std::string, unsigned, bool, py::object, py::object>())
        .def("open", &Receiver::Open)
        .def("close", &Receiver::Close)
        .def("next", &Receiver::Next)
        .def("counts", &Receiver::Counts)
        .def_property_readonly("dropped", &Receiver::Dropped)
        .def_property_readonly("is_open", &Receiver::IsOpen);

    m.def("read_log", &ReadLog);
    m.def("parse", &Parse);
    m.def("simulate", &Simulate);
    m.def("layout", &Layout);
}
