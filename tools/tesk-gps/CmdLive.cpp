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

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "Commands.h"
#include "DecodeReport.h"
#include "Formats.h"
#include "ToolIo.h"
#include "device/GPSCOMDevice.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"

namespace teskgps {
namespace {

// The port number the tool binds --device to (the device's name is "COM1:").
constexpr unsigned kLivePort = 1;

// The rates a serial port can be set to (the POSIX rates and the higher ones
// Linux and the BSDs have); another number is a usage error.
constexpr unsigned kBaudRates[] = {50,     75,     110,    134,    150,     200,     300,     600,    1200,
                                   1800,   2400,   4800,   9600,   19200,   38400,   57600,   115200, 230400,
                                   460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000};

std::string BaudRateList() {
    std::string list;
    for (unsigned rate : kBaudRates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

// Limits of --epochs and --seconds: far beyond any run (31 years of seconds),
// and small enough that the deadline fits the clock's count of nanoseconds.
constexpr long kMaxEpochs = 1000000000L;
constexpr long kMaxSeconds = 1000000000L;

struct LiveOptions {
    std::string device;
    unsigned baud = 4800;
    std::string parity = "none";
    unsigned dataBits = 8;
    std::string stopBits = "1";
    bool filter = false;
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
        default:
            return nullptr;
    }
}

std::string SettingsText(const LiveOptions& o) {
    return fmt::format("{} baud, {} data bits, {} parity, {} stop bit{}", o.baud, o.dataBits,
                       o.parity == "none" ? "no" : o.parity, o.stopBits, o.stopBits == "1" ? "" : "s");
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

// ---- waking the main thread ----------------------------------------------------
//
// The main thread sleeps in poll() on the read end of a pipe until something
// ends the run: a stop signal (its handler writes the signal's number), the
// epoch limit or the writing thread's end (they write 0), or the deadline.

int g_wake[2] = {-1, -1};

void Wake(unsigned char why) {
    if (g_wake[1] < 0) return;
    // Non-blocking: a full pipe already holds a reason to wake.
    const ssize_t n = ::write(g_wake[1], &why, 1);
    static_cast<void>(n);
}

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    Wake(static_cast<unsigned char>(signal));
    errno = saved;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The stop signals' handling for the run of `live`, restored when it ends.
// Without SA_RESTART: a signal interrupts a write blocked on an unread output.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kStopSignalCount; ++i)
            ::sigaction(kStopSignals[i], &action, &previous_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kStopSignalCount; ++i)
            ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Held back on the calling thread until the guard goes: threads started
    // meanwhile (the receiver's reader) never take them.
    class Blocked {
    public:
        Blocked() {
            sigset_t stops;
            sigemptyset(&stops);
            for (int signal : kStopSignals) sigaddset(&stops, signal);
            ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
        }
        ~Blocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
        Blocked(const Blocked&) = delete;
        Blocked& operator=(const Blocked&) = delete;

    private:
        sigset_t previous_;
    };

private:
    struct sigaction previous_[kStopSignalCount];
};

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
    EventPrinter(GPS::CGPSCOMDevice& device, LineQueue& queue, const OutputFormat& format, long epochLimit)
        : device_(device), queue_(queue), format_(format), epochLimit_(epochLimit) {}

    void onEvent(const event::Event& e) override {
        if (done_.load()) return;  // past the last epoch asked for, or stopping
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
        try {
            format_.Event(line, event);
        } catch (const std::bad_alloc&) {
            queue_.Drop();  // the receiver's thread goes on; the line is counted as not written
            return;
        }
        queue_.Push(std::move(line));
        if (e.getId() == GPS_EVENT_EPOCH && epochLimit_ > 0 && ++epochs_ >= epochLimit_) {
            done_.store(true);
            Wake(0);
        }
    }

    bool Done() const { return done_.load(); }
    void Silence() { done_.store(true); }

private:
    GPS::CGPSCOMDevice& device_;
    LineQueue& queue_;
    const OutputFormat& format_;
    const long epochLimit_;
    long epochs_ = 0;  // the receiver's thread only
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
        Wake(0);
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

// Sleeps until the wake pipe has something or `timeout` passes (negative: no
// limit); returns the stop signal read (0 when none).
int SleepOnWake(std::chrono::steady_clock::duration timeout) {
    int ms = -1;
    if (timeout.count() >= 0) {
        const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() + 1;
        ms = static_cast<int>(std::min<long long>(whole, 3600 * 1000));
    }
    struct pollfd wake = {g_wake[0], POLLIN, 0};
    if (::poll(&wake, 1, ms) <= 0) return 0;
    unsigned char why[64];
    const ssize_t n = ::read(g_wake[0], why, sizeof why);
    int signal = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (why[i] != 0) signal = why[i];
    }
    return signal;
}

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
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        PrintError("live", std::string("cannot make a pipe: ") + std::strerror(errno));
        return 1;
    }
    if (!BindComPort(kLivePort, o.device.c_str())) {
        PrintError("live", "cannot use '" + o.device + "': out of memory");
        return 1;
    }

    StopSignals stopSignals;
    GPS::CGPSCOMDevice device;
    device.SetGPSCOMParam(kLivePort, o.baud, parity, o.dataBits, stopBits);
    if (o.filter) device.OpenFilter();
    if (o.modern) device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    LineQueue queue(kQueuedLines);
    EventPrinter printer(device, queue, *format, o.epochs);
    Writer writer(queue, output);
    // The writing thread takes the stop signals too: one that finds it
    // blocked in a write interrupts the write.
    std::thread writing([&writer] { writer.Run(); });
    event::EventHouse::AddHandler(&printer);

    bool opened = false;
    {
        const StopSignals::Blocked blocked;  // the reader thread starts with them held back
        opened = device.OpenGPS();
    }

    int status = 0;
    int stopSignal = 0;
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
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(o.seconds));  // --seconds is at most kMaxSeconds
        while (status == 0 && stopSignal == 0 && !printer.Done() && !writer.Finished()) {
            auto timeout = std::chrono::steady_clock::duration(-1);
            if (o.seconds > 0) {
                timeout = limit - (std::chrono::steady_clock::now() - start);
                if (timeout.count() <= 0) break;
            }
            stopSignal = SleepOnWake(timeout);
        }
        printer.Silence();
        device.CloseGPS();  // the reader finishes the chunk it holds, then stops
        if (logging && !device.StopWriteLog()) {
            PrintError("live", "cannot close log '" + o.log + "'");
            status = 1;
        }
        GPS_NmeaCounts counts;
        if (device.GetNmeaCounts(counts)) std::cerr << RefusalNote("live", counts, o.modern);
    }
    event::EventHouse::RemoveHandler(&printer);
    BindComPort(kLivePort, nullptr);

    // What is queued is written, unless the output is not read: after a stop
    // signal it gets a short while, and a signal during the wait cuts it short.
    queue.Close();
    auto drainEnd = std::chrono::steady_clock::now() + kDrainAfterSignal;
    while (!writer.Finished()) {
        const auto left = drainEnd - std::chrono::steady_clock::now();
        if (stopSignal != 0 && left.count() <= 0) break;
        const int signal = SleepOnWake(stopSignal != 0 ? left : std::chrono::steady_clock::duration(-1));
        if (signal != 0 && stopSignal == 0) {
            stopSignal = signal;
            drainEnd = std::chrono::steady_clock::now() + kDrainAfterSignal;
        }
    }
    writer.Abandon();
    while (!writer.Finished()) {
        ::pthread_kill(writing.native_handle(), SIGPIPE);  // interrupts the blocked write
        SleepOnWake(std::chrono::milliseconds(20));
    }
    writing.join();
    const std::size_t unwritten = queue.Unwritten();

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
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
    return status;
}

}  // namespace

void RegisterLive(CLI::App& app, int& status) {
    auto options = std::make_shared<LiveOptions>();
    auto* sub = app.add_subcommand(
        "live", "Read a GPS receiver on a serial device and print its events as they come");
    sub->add_option("--device", options->device, "Serial device of the receiver, e.g. /dev/ttyUSB0")
        ->required();
    sub->add_option("--baud", options->baud, "Baud rate (" + BaudRateList() + ")")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) {
                for (unsigned rate : kBaudRates) {
                    if (text == std::to_string(rate)) return std::string();
                }
                return text + " is not a standard rate: " + BaudRateList();
            },
            "RATE"));
    sub->add_option("--parity", options->parity, "Parity")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}));
    sub->add_option("--data-bits", options->dataBits, "Data bits per character (5 to 8)")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) {
                return text == "5" || text == "6" || text == "7" || text == "8"
                           ? std::string()
                           : text + " is not 5, 6, 7 or 8";
            },
            "5-8"));
    sub->add_option("--stop-bits", options->stopBits, "Stop bits")
        ->capture_default_str()
        ->check(CLI::IsMember({"1", "1.5", "2"}));
    sub->add_flag("--filter", options->filter, "Smooth position, speed and course with the track filter");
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
