// tesk-gps live --device PATH [--baud N] [--parity none|odd|even|mark|space]
//                [--data-bits N] [--stop-bits 1|1.5|2] [--filter [track|kinematic]] [--log PATH]
//                [--epochs N] [--seconds S] [--format FORMAT] [--out PATH]
//
// Runs GPS::CGPSCOMDevice on a receiver and prints every event as it arrives
// (one line each, flushed at once), in one of the formats of Formats.h that
// live offers (jsonl, the default: one JSON object per event; text). The
// receiver is a serial device or a network source (tcp://HOST:PORT,
// udp://[ADDRESS]:PORT, gpsd://HOST[:PORT]); a source that goes away is
// opened again while live runs, with the events 1005 and 1006 and a line on
// standard error.
//
// It stops after N epochs, after S seconds, or on a stop request (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE; on Windows Ctrl-C, Ctrl-Break or closing the
// console), always by closing the receiver (CloseGPS: the reader finishes the
// chunk it holds) and then the log (StopWriteLog), so every sentence the
// receiver processed is in the log. On Windows PATH names the COM port: COM3,
// COM12, \\.\COM12. With --filter kinematic, the fixes its filter refused
// are counted in a line on standard error at the end.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "commands/Commands.h"
#include "commands/DecodeReport.h"
#include "commands/FilterOptions.h"
#include "commands/SerialOptions.h"
#include "device/GPSCOMDevice.h"
#include "io/Errors.h"
#include "io/OutputFile.h"
#include "os/StopSignals.h"
#include "os/ToolPlatform.h"
#include "output/Formats.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"
#include "sources/EpochFilter.h"
#include "sources/SourceNames.h"

namespace teskgps {
namespace {

// The port number the tool binds --device to (the device's name is "COM1:").
constexpr unsigned kLivePort = 1;

// Limits of --epochs and --seconds: far beyond any run (31 years of seconds),
// and small enough that the deadline fits the clock's count of nanoseconds.
constexpr long kMaxEpochs = 1000000000L;
constexpr long kMaxSeconds = 1000000000L;

struct LiveOptions {
    std::string device;
    SerialOptions serial;
    std::string filter;  // "" (none), "track" or "kinematic"
    bool modern = false;
    std::string log;
    long epochs = 0;       // 0: no limit
    double seconds = 0.0;  // 0: no limit
    std::string format = FormatNames(kLive).front();
    std::string out;
};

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
        case GPS_EVENT_SOURCE_LOST:
            return "GPS_EVENT_SOURCE_LOST";
        case GPS_EVENT_SOURCE_BACK:
            return "GPS_EVENT_SOURCE_BACK";
        default:
            return nullptr;
    }
}

// ---- from the receiver's thread to the writing thread ---------------------------

// The events' lines waiting to be written. The receiver's thread never waits
// on it: a line that finds it full is dropped and counted.
class LineQueue {
public:
    explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

    void Push(std::string&& line) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (closed_) return;
            if (lines_.size() >= capacity_) {
                ++dropped_;
                return;
            }
            try {
                lines_.push_back(std::move(line));
            } catch (const std::bad_alloc&) {
                ++dropped_;
                return;
            }
        }
        changed_.notify_one();
    }

    // Waits for the next line; false once the queue is closed and empty.
    bool Pop(std::string& line) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return !lines_.empty() || closed_; });
        if (lines_.empty()) return false;
        line = std::move(lines_.front());
        lines_.pop_front();
        return true;
    }

    // No more lines come; Pop returns what is left, then false.
    void Close() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    // Counts a line that could not be made.
    void Drop() {
        std::lock_guard<std::mutex> guard(lock_);
        ++dropped_;
    }

    // Lines dropped on a full queue, plus those still waiting.
    std::size_t Unwritten() const {
        std::lock_guard<std::mutex> guard(lock_);
        return dropped_ + lines_.size();
    }

private:
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
};

// Lines an output that is read slower than the receiver sends may fall
// behind by (a few seconds of a receiver's events) before lines are dropped.
constexpr std::size_t kQueuedLines = 1024;
// How long the lines still queued at a stop signal may take to be written.
constexpr auto kDrainAfterSignal = std::chrono::milliseconds(300);

// Formats each event on the receiver's thread and queues its line.
class EventPrinter : public event::EventHandler {
public:
    EventPrinter(GPS::CGPSCOMDevice& device, LineQueue& queue, const OutputFormat& format, long epochLimit,
                 std::string source, bool modern)
        : device_(device),
          queue_(queue),
          format_(format),
          epochLimit_(epochLimit),
          source_(std::move(source)),
          modern_(modern) {}

    void onEvent(const event::Event& e) override {
        if (done_.load()) return;  // past the last epoch asked for, or stopping
        const char* name = EventName(e.getId());
        if (name == nullptr) return;
        if (e.getId() == GPS_EVENT_SOURCE_LOST) {
            PrintError("live",
                       "'" + source_ + "' went away; trying again, after 1 s and then up to every 30 s");
        } else if (e.getId() == GPS_EVENT_SOURCE_BACK) {
            PrintError("live", "'" + source_ + "' is back");
        }
        std::string line;
        ReceiverEvent event{e.getId(), name, nullptr, nullptr, nullptr, modern_};
        _GPS_Data d;
        if (e.getId() == GPS_EVENT_EPOCH) {
            PrintTexts();
            if (device_.GetGPSData(d)) event.record = &d;
            event.moveState = MoveName(device_.GetVehicleCurrMoveState());
            event.headingState = HeadingName(device_.GetVehicleCurrHeadingState());
        }
        try {
            format_.Event(line, event);
        } catch (const std::bad_alloc&) {
            queue_.Drop();  // the receiver's thread goes on; the line is counted as not written
            return;
        }
        queue_.Push(std::move(line));
        if (e.getId() == GPS_EVENT_EPOCH && epochLimit_ > 0 && ++epochs_ >= epochLimit_) {
            done_.store(true);
            LiveWake::Wake();
        }
    }

    bool Done() const { return done_.load(); }
    void Silence() { done_.store(true); }

private:
    // The receiver's text messages of the epoch (TXT, with --modern), one
    // line each on standard error; the decoder kept them as printable ASCII.
    void PrintTexts() {
        GPS_EpochExtras extras;
        if (!device_.GetEpochExtras(extras) || extras.textCount == 0) return;
        const std::uint32_t kept = std::min<std::uint32_t>(extras.textCount, GPS_EPOCH_TEXTS);
        for (std::uint32_t i = 0; i < kept; ++i)
            PrintError("live", std::string("receiver says: ") + extras.texts[i]);
        if (extras.textCount > kept)
            PrintError("live",
                       "receiver says " + std::to_string(extras.textCount - kept) + " more in this epoch");
    }

    GPS::CGPSCOMDevice& device_;
    LineQueue& queue_;
    const OutputFormat& format_;
    const long epochLimit_;
    const std::string source_;
    const bool modern_;  // RECORDs with "utc"
    long epochs_ = 0;    // the receiver's thread only
    std::atomic<bool> done_{false};
};

// Writes the queued lines, each handed to the output at once.
class Writer {
public:
    Writer(LineQueue& queue, Output& output) : queue_(queue), output_(output) {
        output_.AbandonOnInterrupt(&abandon_);
    }

    void Run() {
        try {
            std::string line;
            while (queue_.Pop(line)) {
                output_.Write(line);
                if (!output_.Flush()) {  // a closed pipe, a full disk: the run ends
                    failedByItself_.store(!abandon_.load());
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            outOfMemory_.store(true);
        }
        finished_.store(true);
        LiveWake::Wake();
    }

    bool Finished() const { return finished_.load(); }
    // A write failed for a reason of its own, not because it was abandoned.
    bool FailedByItself() const { return failedByItself_.load(); }
    bool OutOfMemory() const { return outOfMemory_.load(); }
    // Makes a blocked write fail once `thread` is signalled.
    void Abandon() { abandon_.store(true); }

private:
    LineQueue& queue_;
    Output& output_;
    std::atomic<bool> abandon_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failedByItself_{false};
    std::atomic<bool> outOfMemory_{false};
};

// Sleeps until the run ends: N epochs written (the printer is done), S
// seconds passed, a stop request, or the writer stopped. Returns the stop
// request that ended it, or 0.
// Meanwhile, kHintAfter into the run, when what the receiver sent was
// refused for a reason --modern takes, says so once on standard error (the
// same line comes again at the end), so a run that prints nothing is not
// taken for one that hangs.
constexpr std::chrono::seconds kHintAfter{3};

int WaitForEnd(const LiveOptions& o, const EventPrinter& printer, const Writer& writer, LiveWake& wake,
               GPS::CGPSCOMDevice& device) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(o.seconds));  // --seconds is at most kMaxSeconds
    bool hintDue = !o.modern;
    int stopSignal = 0;
    while (stopSignal == 0 && !printer.Done() && !writer.Finished()) {
        const auto now = std::chrono::steady_clock::now();
        if (hintDue && now - start >= kHintAfter) {
            hintDue = false;
            GPS_NmeaCounts counts;
            if (device.GetNmeaCounts(counts)) std::cerr << ModernHintNote("live", counts, o.modern);
        }
        auto timeout = std::chrono::steady_clock::duration(-1);
        if (o.seconds > 0) {
            timeout = limit - (now - start);
            if (timeout.count() <= 0) break;
        }
        if (hintDue) {
            const auto untilHint = kHintAfter - (now - start);
            if (timeout.count() < 0 || untilHint < timeout) timeout = untilHint;
        }
        stopSignal = wake.Sleep(timeout);
    }
    return stopSignal;
}

// Opens the receiver (`name`: the device name bound to its port) and the log,
// reads until the run ends, then closes the receiver and the log. Returns the
// exit status so far; `stopSignal` is the stop request that ended the run, or 0.
int ReadReceiver(const LiveOptions& o, const std::string& name, GPS::CGPSCOMDevice& device,
                 EventPrinter& printer, const Writer& writer, LiveWake& wake, int& stopSignal) {
    // The reader thread starts with the stop requests held back.
    // A network source that does not answer holds OpenGPS for its connect
    // time-out (5 s), not longer; a stop that comes meanwhile waits for it.
    bool opened = false;
    int openError = 0;
    WithStopsBlocked([&device, &opened, &openError] {
        opened = device.OpenGPS();
        openError = errno;
    });
    if (!opened) {
        PrintError("live",
                   "cannot open '" + o.device + "': " +
                       SourceOpenFailure(o.device, name, SerialSettingsText(o.serial, SerialCommand::kLive),
                                         openError));
        return 1;
    }
    int status = 0;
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
    if (status == 0) stopSignal = WaitForEnd(o, printer, writer, wake, device);
    printer.Silence();
    device.CloseGPS();  // the reader finishes the chunk it holds, then stops
    if (logging && !device.StopWriteLog()) {
        PrintError("live", "cannot close log '" + o.log + "'");
        status = 1;
    }
    GPS_NmeaCounts counts;
    if (device.GetNmeaCounts(counts)) std::cerr << RefusalNote("live", counts, o.modern);
    return status;
}

// What is queued is written, unless the output is not read: after a stop
// signal it gets a short while, and a signal during the wait cuts it short.
// Then the writer is stopped and its thread joined.
void DrainQueue(LineQueue& queue, Writer& writer, std::thread& writing, LiveWake& wake, int stopSignal) {
    queue.Close();
    auto drainEnd = std::chrono::steady_clock::now() + kDrainAfterSignal;
    while (!writer.Finished()) {
        const auto left = drainEnd - std::chrono::steady_clock::now();
        if (stopSignal != 0 && left.count() <= 0) break;
        const int signal = wake.Sleep(stopSignal != 0 ? left : std::chrono::steady_clock::duration(-1));
        if (signal != 0 && stopSignal == 0) {
            stopSignal = signal;
            drainEnd = std::chrono::steady_clock::now() + kDrainAfterSignal;
        }
    }
    writer.Abandon();
    while (!writer.Finished()) {
        LiveWake::InterruptWrite(writing);
        wake.Sleep(std::chrono::milliseconds(20));
    }
    writing.join();
}

// Closes the output and says what did not reach it; returns the exit status
// (`status`: the one of reading the receiver).
int FinishOutput(const LiveOptions& o, Output& output, const Writer& writer, std::size_t unwritten,
                 int status) {
    std::string error;
    const bool written = output.Finish(error);
    if (writer.OutOfMemory()) {
        PrintError("live", "out of memory");
        status = 1;
    } else if (!written && (writer.FailedByItself() || unwritten == 0)) {
        // A reader that went away (| head) ends the run as a stop signal does.
        PrintError("live", error);
        status = 1;
    } else if (unwritten > 0) {
        PrintError("live",
                   fmt::format("{} event{} not written: {} was not read fast enough", unwritten,
                               unwritten == 1 ? "" : "s",
                               o.out.empty() || o.out == "-" ? "standard output" : "'" + o.out + "'"));
        status = 1;
    }
    return status;
}

int RunLive(const LiveOptions& o) {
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
    LiveWake wake;
    if (!wake.Ready(error)) {
        PrintError("live", error);
        return 1;
    }
    const std::string name = LiveDeviceName(o.device);
    if (!BindComPort(kLivePort, name.c_str())) {
        PrintError("live", "cannot use '" + o.device + "': out of memory");
        return 1;
    }

    GPS::CGPSCOMDevice device;
    SetSerialSettings(device, kLivePort, o.serial);
    const EpochFilter filter = ChosenFilter(o.filter, false);
    OpenDeviceFilter(device, filter);
    if (o.modern) device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    LineQueue queue(kQueuedLines);
    EventPrinter printer(device, queue, *format, o.epochs, o.device, o.modern);
    Writer writer(queue, output);
    // The writing thread takes the stop signals too: one that finds it
    // blocked in a write interrupts the write.
    std::thread writing([&writer] { writer.Run(); });
    event::EventHouse::AddHandler(&printer);
    int stopSignal = 0;
    const int status = ReadReceiver(o, name, device, printer, writer, wake, stopSignal);
    event::EventHouse::RemoveHandler(&printer);
    BindComPort(kLivePort, nullptr);

    DrainQueue(queue, writer, writing, wake, stopSignal);
    const int finished = FinishOutput(o, output, writer, queue.Unwritten(), status);
    if (filter == EpochFilter::kKinematic) std::cerr << RefusedFixesNote("live", device.GetRefusedFixes());
    return finished;
}

}  // namespace

void RegisterLive(CLI::App& app, int& status) {
    auto options = std::make_shared<LiveOptions>();
    auto* sub = app.add_subcommand(
        "live",
        "Read a GPS receiver (a serial device or a network source) and print its events as they come");
    sub->add_option("--device", options->device, kDeviceHelp)->required();
    sub->footer(
        "Examples:\n"
        "  tesk-gps live --device /dev/ttyUSB0 --format text --log drive.nmea\n"
        "  tesk-gps live --device tcp://192.168.4.1:10110 --epochs 10\n"
        "  tesk-gps live --device udp://0.0.0.0:10110\n"
        "  tesk-gps live --device gpsd://localhost --format text");
    AddSerialOptions(*sub, options->serial, SerialCommand::kLive);
    AddFilterOption(*sub, options->filter);
    sub->add_flag("--modern", options->modern, kModernHelp);
    sub->add_option("--log", options->log, "Append every accepted sentence to the NMEA log PATH");
    sub->add_option("--epochs", options->epochs,
                    "Stop after N epochs (1 to " + std::to_string(kMaxEpochs) + ")")
        ->check(CLI::Validator(
            [](std::string& text) {
                long value = 0;
                const char* end = text.data() + text.size();
                const auto parsed = std::from_chars(text.data(), end, value);
                if (parsed.ec == std::errc() && parsed.ptr == end && value >= 1 && value <= kMaxEpochs)
                    return std::string();
                return ShownText(text) + " is not a whole number from 1 to " + std::to_string(kMaxEpochs);
            },
            "N"));
    sub->add_option("--seconds", options->seconds,
                    "Stop after S seconds (more than 0, at most " + std::to_string(kMaxSeconds) + ")")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                errno = 0;
                const double value = std::strtod(text.c_str(), &end);
                // NaN fails both comparisons; so does an infinity or an overflow.
                if (end != text.c_str() && *end == '\0' && errno == 0 && value > 0 && value <= kMaxSeconds)
                    return std::string();
                return ShownText(text) + " is not a number of seconds above 0 and at most " +
                       std::to_string(kMaxSeconds);
            },
            "S"));
    sub->add_option("--format", options->format, "Output format")
        ->capture_default_str()
        ->check(CLI::IsMember(FormatNames(kLive)));
    sub->add_option("--out", options->out, "Write to PATH instead of standard output");
    sub->callback([options, &status]() { status = RunLive(*options); });
}

}  // namespace teskgps
