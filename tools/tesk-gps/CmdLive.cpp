// tesk-gps live --device PATH [--baud N] [--parity none|odd|even|mark|space]
//                [--data-bits N] [--stop-bits 1|1.5|2] [--filter] [--log PATH]
//                [--epochs N] [--seconds S] [--format FORMAT] [--out PATH]
//
// Runs GPS::CGPSCOMDevice on a serial device and prints every event as it
// arrives (one line each, flushed at once), in one of the formats of Formats.h
// that live offers (jsonl, the default: one JSON object per event; text).
//
// It stops after N epochs, after S seconds, or on SIGINT/SIGTERM, always by
// closing the receiver (CloseGPS: the reader finishes the chunk it holds)
// and then the log (StopWriteLog), so every sentence the receiver processed
// is in the log.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>

#include <pthread.h>
#include <signal.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Commands.h"
#include "Formats.h"
#include "ToolIo.h"
#include "device/GPSCOMDevice.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"

namespace teskgps {
namespace {

// The port number the tool binds --device to (the device's name is "COM1:").
constexpr unsigned kLivePort = 1;

struct LiveOptions {
    std::string device;
    unsigned baud = 4800;
    std::string parity = "none";
    unsigned dataBits = 8;
    std::string stopBits = "1";
    bool filter = false;
    std::string log;
    long epochs = 0;       // 0: no limit
    double seconds = 0.0;  // 0: no limit
    std::string format = FormatNames(kLive).front();
    std::string out;
};

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int) {
    g_stopSignal = 1;
}

const char* MoveName(MOVESTATETYPE s) {
    switch (s) {
        case MOVESTATE_STILL:
            return "MOVESTATE_STILL";
        case MOVESTATE_STEADY:
            return "MOVESTATE_STEADY";
        case MOVESTATE_CHANGING:
            return "MOVESTATE_CHANGING";
        case MOVESTATE_UNKNOWN:
            break;
    }
    return "MOVESTATE_UNKNOWN";
}

const char* HeadingName(HEADINGSTATETYPE s) {
    switch (s) {
        case HEADINGSTATE_TURNING:
            return "HEADINGSTATE_TURNING";
        case HEADINGSTATE_STEADY:
            return "HEADINGSTATE_STEADY";
        case HEADINGSTATE_UNKNOWN:
            break;
    }
    return "HEADINGSTATE_UNKNOWN";
}

const char* EventName(unsigned short id) {
    switch (id) {
        case GPS_EVENT_EPOCH:
            return "GPS_EVENT_EPOCH";
        case GPS_EVENT_MOVED:
            return "GPS_EVENT_MOVED";
        case GPS_EVENT_NOFIX_TIMEOUT:
            return "GPS_EVENT_NOFIX_TIMEOUT";
        case GPS_EVENT_NOFIX:
            return "GPS_EVENT_NOFIX";
        default:
            return nullptr;
    }
}

std::string SettingsText(const LiveOptions& o) {
    return fmt::format("{} baud, {} data bits, {} parity, {} stop bit{}", o.baud, o.dataBits, o.parity,
                       o.stopBits, o.stopBits == "1" ? "" : "s");
}

// Why the device at `path` did not open with settings the library refused:
// absent, not accessible, in use, not a serial device, or the settings.
std::string OpenFailure(const LiveOptions& o) {
    const int fd = ::open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A tty held for exclusive use refuses further opens with EBUSY.
        return errno == EBUSY ? std::string("in use by another program") : std::string(std::strerror(errno));
    }
    std::string reason;
    if (!::isatty(fd)) {
        reason = "not a serial device";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = "in use by another program";
    } else {
        reason = "the port does not support " + SettingsText(o);
    }
    ::close(fd);
    return reason;
}

// Prints each event as it arrives, on the receiver's thread.
class EventPrinter : public event::EventHandler {
public:
    EventPrinter(GPS::CGPSCOMDevice& device, Output& output, const OutputFormat& format, long epochLimit)
        : device_(device), output_(output), format_(format), epochLimit_(epochLimit) {}

    void onEvent(const event::Event& e) override {
        const char* name = EventName(e.getId());
        if (name == nullptr) return;
        std::string line;
        ReceiverEvent event{e.getId(), name, nullptr, nullptr, nullptr};
        _GPS_Data d;
        if (e.getId() == GPS_EVENT_EPOCH) {
            if (device_.GetGPSData(d)) event.record = &d;
            event.moveState = MoveName(device_.GetVehicleCurrMoveState());
            event.headingState = HeadingName(device_.GetVehicleCurrHeadingState());
        }
        format_.Event(line, event);
        std::lock_guard<std::mutex> guard(lock_);
        if (done_) return;  // past the last epoch asked for
        output_.Write(line);
        // A failed write (disk full, a closed pipe) ends the run like the
        // epoch limit does; the reason is reported when the output is closed.
        const bool written = output_.Flush();
        if (!written || (e.getId() == GPS_EVENT_EPOCH && epochLimit_ > 0 && ++epochs_ >= epochLimit_)) {
            done_ = true;
            changed_.notify_all();
        }
    }

    // Waits up to `ms` for the epoch limit or a failed write; true once either came.
    bool WaitDone(int ms) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done_; });
    }

    void Silence() {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }

private:
    GPS::CGPSCOMDevice& device_;
    Output& output_;
    const OutputFormat& format_;
    const long epochLimit_;
    std::mutex lock_;
    std::condition_variable changed_;
    long epochs_ = 0;
    bool done_ = false;
};

int RunLive(const LiveOptions& o) {
    unsigned parity = 0;
    if (o.parity == "odd") parity = 1;
    if (o.parity == "even") parity = 2;
    if (o.parity == "mark") parity = 3;
    if (o.parity == "space") parity = 4;
    const unsigned stopBits = o.stopBits == "1" ? 0 : o.stopBits == "1.5" ? 1 : 2;

    const OutputFormat* format = FindFormat(kLive, o.format);
    if (format == nullptr) {  // --format is checked against the same table
        PrintError("live", "unknown format '" + o.format + "'");
        return 2;
    }
    std::string error;
    // Streamed: every event reaches the file as it comes, for a reader that follows it.
    Output output;
    if (const int status = output.Open(o.out, {o.device}, error, Output::Mode::kStream)) {
        PrintError("live", error);
        return status;
    }
    if (!BindComPort(kLivePort, o.device.c_str())) {
        PrintError("live", "cannot use '" + o.device + "': out of memory");
        return 1;
    }

    GPS::CGPSCOMDevice device;
    device.SetGPSCOMParam(kLivePort, o.baud, parity, o.dataBits, stopBits);
    if (o.filter) device.OpenFilter();
    EventPrinter printer(device, output, *format, o.epochs);
    event::EventHouse::AddHandler(&printer);

    g_stopSignal = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;  // a write interrupted by the stop signal goes on
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt, oldTerm;
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    // The reader thread starts with SIGINT and SIGTERM blocked, so a stop signal
    // is always taken by this thread and never interrupts the reader.
    sigset_t stopSignals, previousMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    const bool opened = device.OpenGPS();
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    int status = 0;
    if (!opened) {
        PrintError("live", "cannot open '" + o.device + "': " + OpenFailure(o));
        status = 1;
    } else {
        bool logging = false;
        if (!o.log.empty()) {
            std::string path = o.log;
            logging = device.StartWriteLog(&path[0], LOG_NMEA);
            if (!logging) {
                PrintError("live", "cannot open log '" + o.log + "' for writing: " + std::strerror(errno));
                device.StopWriteLog();
                status = 1;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(o.seconds));
        while (status == 0 && g_stopSignal == 0) {
            if (printer.WaitDone(50)) break;
            if (o.seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
        }
        printer.Silence();
        device.CloseGPS();
        if (logging && !device.StopWriteLog()) {
            PrintError("live", "cannot close log '" + o.log + "'");
            status = 1;
        }
    }
    event::EventHouse::RemoveHandler(&printer);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    BindComPort(kLivePort, nullptr);
    if (!output.Finish(error)) {
        PrintError("live", error);
        status = 1;
    }
    return status;
}

}  // namespace

void RegisterLive(CLI::App& app, int& status) {
    auto options = std::make_shared<LiveOptions>();
    auto* sub = app.add_subcommand(
        "live", "Read a GPS receiver on a serial device and print its events as they come");
    sub->add_option("--device", options->device, "Serial device of the receiver, e.g. /dev/ttyUSB0")
        ->required();
    sub->add_option("--baud", options->baud, "Baud rate")->capture_default_str()->check(CLI::PositiveNumber);
    sub->add_option("--parity", options->parity, "Parity")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}));
    sub->add_option("--data-bits", options->dataBits, "Data bits per character")->capture_default_str();
    sub->add_option("--stop-bits", options->stopBits, "Stop bits")
        ->capture_default_str()
        ->check(CLI::IsMember({"1", "1.5", "2"}));
    sub->add_flag("--filter", options->filter, "Smooth position, speed and course with the track filter");
    sub->add_option("--log", options->log, "Append every accepted sentence to the NMEA log PATH");
    sub->add_option("--epochs", options->epochs, "Stop after N epochs")->check(CLI::PositiveNumber);
    sub->add_option("--seconds", options->seconds, "Stop after S seconds")->check(CLI::PositiveNumber);
    sub->add_option("--format", options->format, "Output format")
        ->capture_default_str()
        ->check(CLI::IsMember(FormatNames(kLive)));
    sub->add_option("--out", options->out, "Write to PATH instead of standard output");
    sub->callback([options, &status]() { status = RunLive(*options); });
}

}  // namespace teskgps
