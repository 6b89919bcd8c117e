// tesk-gps replay FILE [--filter [track|kinematic] | --smooth] [--modern]
//                [--format FORMAT] [--realtime] [--out PATH | --pty LINK]
// tesk-gps replay FILE --raw (--pty LINK | --listen [tcp://]ADDRESS:PORT) [--modern]
//
// Replays a recorded NMEA log through GPS::CGPSLogDevice: OpenLogFileForRead,
// then GetGPSData until it returns false, with one output per epoch in one of
// the formats of Formats.h that replay offers (jsonl, the default: the RECORD
// of each epoch, one per line; text; csv; gpx, a track named after the log;
// nmea, each epoch as a receiver sends it). The GPX track is named after the
// log's file name; FormatWriter.h tells its segments and times.
// Each epoch is shown with the date and time its record holds.
//
// --filter runs the device's track filter (or with `kinematic` its filter for
// moving vehicles) epoch by epoch. --smooth reads the whole log first and
// smooths it forward and backward (sources/EpochFilter.h); the output then
// comes at the end, so it takes neither --realtime nor --pty.
//
// --realtime paces the output by the UTC time between epochs, as a receiver
// would deliver them: with the milliseconds that --modern keeps, a 10 Hz log
// gives an epoch every 0.1 s; without them, the epochs of one second come
// together (sources/Pacer.h). --rate X paces X times as fast.
//
// --pty LINK plays a receiver on a pseudo-terminal (VirtualReceiver.h): the
// NMEA at the real pace goes to it, and LINK is the device another program
// opens (`gpsd -N -n LINK`). It runs to the end of the log or until SIGINT,
// SIGTERM or SIGHUP, and then removes LINK.
//
// --raw plays the log itself, not its epochs: every line exactly as it was
// recorded (its bytes and line end, the lines the decoder refuses too), each
// when the UTC time since the first timed sentence has passed (--realtime is
// implied; with --modern the fractions of a second pace too; sources/RawLog.h),
// to the pseudo-terminal of --pty or to every client of the TCP listener of
// --listen (serve's address syntax, loopback for ":PORT";
// serve/LineBroadcast.h), from the moment the first client connects. It ends with the log, the clients closed
// once they took the last line, or on SIGINT or SIGTERM (and SIGHUP with --pty).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/Commands.h"
#include "commands/DecodeReport.h"
#include "commands/FilterOptions.h"
#include "commands/ListenAddress.h"
#include "device/GPSLogDevice.h"
#include "io/Errors.h"
#include "io/Input.h"
#include "io/OutputFile.h"
#include "io/Progress.h"
#include "os/StopSignals.h"
#include "output/EpochClock.h"
#include "output/FormatWriter.h"
#include "output/Formats.h"
#include "serve/LineBroadcast.h"
#include "serve/VirtualReceiver.h"
#include "sources/EpochFilter.h"
#include "sources/Pacer.h"
#include "sources/RawLog.h"

namespace teskgps {
namespace {

struct ReplayOptions {
    std::string input;
    std::string format = FormatNames(kReplay).front();
    std::string out;
    std::string filter;  // "" (none), "track" or "kinematic"
    bool smooth = false;
    bool realtime = false;
    bool modern = false;
    std::string pty;
    bool raw = false;
    std::string listen;
    bool formatGiven = false;
    double rate = 1.0;
    unsigned queueKib = 256;
    bool queueGiven = false;
};

// The name that error messages and the GPX track use for the input.
std::string DisplayName(const std::string& input) {
    return input == "-" ? "standard input" : input;
}

// Where the epochs go: the output, or with --pty the virtual receiver, which
// runs until a stop signal.
struct Destination {
    Output output;
    VirtualReceiver receiver;
    std::unique_ptr<StopSignals> signals;  // with --pty only
};

// Opens the destination; returns the exit status (0, else with the message printed).
int OpenDestination(const ReplayOptions& o, Destination& to) {
    std::string error;
    if (!o.pty.empty()) {
        to.signals.reset(new StopSignals(StopSet::kCommand, Restart::kYes));
        if (!to.receiver.Open(o.pty, error)) {
            PrintError("replay", error);
            return 1;
        }
        PrintError("replay", "receiver on " + o.pty + " (" + to.receiver.slavePath() + ")");
    } else if (const int status = to.output.Open(o.out, {o.input}, error)) {
        PrintError("replay", error);
        return status;
    }
    return 0;
}

// Reads the whole log of `device` (at `path`), smooths it and writes its
// epochs to the output in blocks. False, with the message printed, when the
// smoother ran out of memory.
bool ReplaySmoothed(const ReplayOptions& o, FormatWriter& format, const std::string& path,
                    GPS::CGPSLogDevice& device, Destination& to, std::string& buffer) {
    EpochClock clock;
    const bool nmea = o.format == "nmea";
    std::vector<_GPS_Data> epochs;
    {
        Progress progress("replay " + DisplayName(o.input), RegularFileSize(path));
        _GPS_Data d;
        while (device.GetGPSData(d)) {
            if (progress.active()) progress.Update(static_cast<std::uint64_t>(device.GetReadPosition()));
            epochs.push_back(d);
        }
        progress.Finish();
    }
    std::uint32_t refused = 0;
    if (!SmoothEpochs(epochs, refused)) {
        PrintError("replay", "out of memory for smoothing the log");
        return false;
    }
    for (const _GPS_Data& d : epochs) {
        format.Epoch(buffer, d, nmea ? clock.Stamp(d) : StampOf(d));
        if (buffer.size() >= (1 << 16)) {
            to.output.Write(buffer);
            buffer.clear();
        }
    }
    std::cerr << RefusedFixesNote("replay", refused);
    return true;
}

// Reads the epochs of `device` (the log at `path`) to its end or a stop
// signal, each formatted into `buffer` and handed on: to the receiver at
// once, to the output in blocks or, with --realtime, as each falls due.
void ReplayEpochs(const ReplayOptions& o, FormatWriter& format, const std::string& path,
                  GPS::CGPSLogDevice& device, Destination& to, std::string& buffer) {
    UtcPacer pacer(o.rate);
    EpochClock clock;
    const bool nmea = o.format == "nmea";
    Progress progress("replay " + DisplayName(o.input), o.realtime ? 0 : RegularFileSize(path));
    _GPS_Data d;
    while (device.GetGPSData(d)) {
        if (progress.active()) progress.Update(static_cast<std::uint64_t>(device.GetReadPosition()));
        if (to.signals) {
            if (!StopSignals::SleepUntil(pacer.Due(d))) break;
        } else if (o.realtime) {
            std::this_thread::sleep_until(pacer.Due(d));
        }
        // Every RMC a receiver sends has its date: in NMEA an epoch whose
        // record lost its date takes the one last seen.
        format.Epoch(buffer, d, nmea ? clock.Stamp(d) : StampOf(d));
        if (to.signals) {
            to.receiver.Write(buffer);
            buffer.clear();
            continue;
        }
        // Paced output reaches the reader as each epoch falls due.
        if (o.realtime || buffer.size() >= (1 << 16)) {
            to.output.Write(buffer);
            buffer.clear();
            if (o.realtime) to.output.Flush();
        }
    }
    progress.Finish();
}

// The usage errors of --rate, --raw and --listen, reported as UsageError does; 0
// when there is none.
int CheckPacingOptions(const ReplayOptions& o) {
    if (!(o.rate > 0.0) || !std::isfinite(o.rate) || o.rate > 1e6)
        return UsageError("replay", "--rate must be a number greater than 0 (at most 1000000)");
    if (o.rate != 1.0 && !o.raw && !o.realtime && o.pty.empty())
        return UsageError("replay", "--rate paces the output: it needs --realtime, --pty or --raw");
    if (!o.listen.empty() && !o.raw)
        return UsageError("replay", "--listen plays the log's lines: it needs --raw");
    if (o.queueGiven && o.listen.empty())
        return UsageError("replay", "--queue is for the clients of --listen");
    if (o.queueKib < 4 || o.queueKib > 1024 * 1024)
        return UsageError("replay", "--queue must be from 4 to 1048576 KiB");
    std::string address, port;
    if (!o.listen.empty() && !SplitListen(o.listen, address, port))
        return UsageError(
            "replay",
            "--listen must be [tcp://]ADDRESS:PORT, [IPv6-ADDRESS]:PORT or :PORT, got '" + o.listen + "'");
    if (!o.raw) return 0;
    if (o.pty.empty() == o.listen.empty())
        return UsageError("replay", "--raw needs one destination: --pty LINK or --listen ADDRESS:PORT");
    if (o.formatGiven || !o.filter.empty() || o.smooth || !o.out.empty())
        return UsageError(
            "replay", "--raw sends the log's own lines: it takes no --format, --filter, --smooth or --out");
    return 0;
}

constexpr std::size_t kMostBatch = 1 << 16;  // bytes of lines due together sent as one block

// Sends `batch` (lines due together) to the destination and clears it.
void SendBatch(std::string& batch, VirtualReceiver* receiver, LineBroadcast* listener) {
    if (batch.empty()) return;
    if (receiver != nullptr) receiver->Write(batch);
    if (listener != nullptr) listener->Send(batch);
    batch.clear();
}

// replay --raw: the lines of the log at their recorded pace. Returns the
// exit status.
int RunRaw(const ReplayOptions& o) {
    std::string error;
    Input input;
    if (!input.Open(o.input, error)) {
        PrintError("replay", error);
        return 1;
    }
    std::string address, port;
    if (!o.listen.empty()) (void)SplitListen(o.listen, address, port);  // checked with the options
    // As serve does with --listen: a client gone mid-send is no signal.
    StopSignals signals(o.pty.empty() ? StopSet::kServer : StopSet::kCommand, Restart::kNo);
    if (!signals.Ready(error)) {
        PrintError("replay", error);
        return 1;
    }
    VirtualReceiver receiver;
    LineBroadcast listener(static_cast<std::size_t>(o.queueKib) * 1024);
    if (!o.pty.empty()) {
        if (!receiver.Open(o.pty, error)) {
            PrintError("replay", error);
            return 1;
        }
        PrintError("replay", "receiver on " + o.pty + " (" + receiver.slavePath() + ")");
    } else {
        if (!listener.Listen(address, port, error)) {
            PrintError("replay", error);
            return 1;
        }
        PrintError("replay", "listening on " + listener.ListeningOn());
        const std::string warning = listener.Warning();
        if (!warning.empty()) PrintError("replay", warning);
    }
    VirtualReceiver* toReceiver = o.pty.empty() ? nullptr : &receiver;
    LineBroadcast* toListener = o.pty.empty() ? &listener : nullptr;
#if defined(_WIN32)
    const int stop = -1;
#else
    const int stop = StopSignals::Descriptor();
#endif
    // Waits until `due`; false once stopped.
    auto waitUntil = [&](SteadyClock::time_point due) {
        if (toListener != nullptr) return listener.ServeUntil(due, stop) && !StopSignals::Requested();
        return StopSignals::SleepUntil(due);
    };

    // The log starts when the first client connects, so that it gets every
    // line; later ones get the lines from then on.
    if (toListener != nullptr) {
        if (!listener.AwaitClient(stop) || StopSignals::Requested()) return 0;
    }
    RawLineReader reader(input.file());
    RawLinePacer pacer(o.modern, o.rate);
    std::string line, batch;
    SteadyClock::time_point batchDue{};
    bool stopped = false;
    while (!stopped && reader.Next(line)) {
        const SteadyClock::time_point due = pacer.Due(line);
        if (!batch.empty() && due != batchDue) {
            stopped = !waitUntil(batchDue);
            if (!stopped) SendBatch(batch, toReceiver, toListener);
        }
        if (batch.empty()) batchDue = due;
        batch += line;
        // Lines due together go in blocks, so that memory stays bounded
        // on a log without times and a block fits every client's queue.
        if (batch.size() >= kMostBatch) {
            stopped = !waitUntil(batchDue);
            if (!stopped) SendBatch(batch, toReceiver, toListener);
        }
    }
    if (!stopped && !batch.empty()) {
        stopped = !waitUntil(batchDue);
        if (!stopped) SendBatch(batch, toReceiver, toListener);
    }
    // The program on the line reads the last lines before it hangs up.
    if (toReceiver != nullptr && !stopped) stopped = !receiver.WaitUntilRead();
    if (toListener != nullptr) {
        constexpr auto kGrace = std::chrono::seconds(5);  // for the clients to take the last lines
        if (!listener.Finish(stopped ? SteadyClock::duration::zero() : kGrace, stop)) stopped = true;
    }
    if (reader.failed() && !stopped) {
        PrintError("replay", "cannot read '" + DisplayName(o.input) + "': " + SystemReason(reader.failure()));
        return 1;
    }
    return 0;
}

int RunReplay(ReplayOptions o) {
    if (const int usage = CheckPacingOptions(o)) return usage;
    if (o.raw) return RunRaw(o);
    const OutputFormat* format = FindFormat(kReplay, o.format);
    if (format == nullptr) {  // --format is checked against the same table
        PrintError("replay", "unknown format '" + o.format + "'");
        return 2;
    }
    if (!o.pty.empty()) {
        if (o.format != "nmea" || !o.out.empty()) {
            PrintError("replay", "--pty sends NMEA to the pseudo-terminal: give --format nmea and no --out");
            return 2;
        }
        o.realtime = true;  // a receiver's pace
    }
    if (o.smooth && o.realtime) {
        PrintError("replay",
                   "--smooth writes the output at the end of the log: it takes neither --realtime nor --pty");
        return 2;
    }
    const EpochFilter filter = ChosenFilter(o.filter, o.smooth);

    std::string error;
    // The input is opened once, here, and the device opens it again by its
    // descriptor's path: nothing is read before the replay (a FIFO or a
    // process substitution loses nothing), and a missing or unreadable file
    // is reported with its reason.
    InputDescriptor input;
    if (!input.Open(o.input, error)) {
        PrintError("replay", error);
        return 1;
    }
    std::string path = input.path();
    GPS::CGPSLogDevice device;
    OpenDeviceFilter(device, filter);
    if (o.modern) device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    if (!device.OpenLogFileForRead(&path[0])) {
        PrintError("replay", "cannot open '" + DisplayName(o.input) + "' for reading");
        return 1;
    }
    Destination to;
    if (const int status = OpenDestination(o, to)) return status;

    std::string buffer;
    buffer.reserve(1 << 17);
    FormatWriter writer(*format, o.modern);
    writer.Begin(buffer, o.input == "-" || !o.modern ? DisplayName(o.input) : BaseName(o.input));
    if (filter == EpochFilter::kSmooth) {
        if (!ReplaySmoothed(o, writer, path, device, to, buffer)) return 1;
    } else {
        ReplayEpochs(o, writer, path, device, to, buffer);
    }
    // The program on the line reads the last epoch before it hangs up (at
    // once after a stop signal).
    if (to.signals) to.receiver.WaitUntilRead();
    if (!to.signals) {
        writer.End(buffer);
        to.output.Write(buffer);
        if (!to.output.Finish(error)) {
            PrintError("replay", error);
            return 1;
        }
    }
    if (writer.leftOut() != 0)
        PrintError("replay", std::to_string(writer.leftOut()) +
                                 " fixes left out of the GPX: the log gives them no date");
    GPS_NmeaCounts counts;
    if (device.GetNmeaCounts(counts)) std::cerr << RefusalNote("replay", counts, o.modern);
    if (filter == EpochFilter::kKinematic) std::cerr << RefusedFixesNote("replay", device.GetRefusedFixes());
    return 0;
}

}  // namespace

void RegisterReplay(CLI::App& app, int& status) {
    auto options = std::make_shared<ReplayOptions>();
    auto* sub =
        app.add_subcommand("replay", "Replay a recorded NMEA log with the log device, one output per epoch");
    sub->add_option("file", options->input, "NMEA log ('-' for standard input)")->required();
    CLI::Option* filter = AddFilterOption(*sub, options->filter);
    AddSmoothOption(*sub, options->smooth, filter,
                    "the output comes at the end, not epoch by epoch (not with --realtime or --pty)");
    sub->add_option("--format", options->format, "Output format")
        ->capture_default_str()
        ->check(CLI::IsMember(FormatNames(kReplay)));
    sub->add_flag("--modern", options->modern, kModernHelp);
    sub->add_flag("--realtime", options->realtime, "Pace the output by the UTC time between epochs");
    sub->add_option("--rate", options->rate,
                    "Pace this many times as fast as real time (with --realtime, --pty or --raw)")
        ->capture_default_str();
    sub->add_option("--out", options->out, "Write to PATH instead of standard output");
    sub->add_option("--pty", options->pty,
                    "Play a receiver: send the NMEA at the real pace to a pseudo-terminal and make LINK a "
                    "symbolic link to it (needs --format nmea, or --raw)");
    sub->add_flag("--raw", options->raw,
                  "Play the log's own lines, every one as recorded, at the pace of their UTC times (implies "
                  "--realtime) to --pty or --listen");
    sub->add_option("--listen", options->listen,
                    "With --raw: send the lines to every client of a TCP listener on [tcp://]ADDRESS:PORT "
                    "(':PORT' is loopback; another address lets other machines in)");
    sub->add_option("--queue", options->queueKib,
                    "With --listen: KiB a client may fall behind before it is dropped (it stopped reading)")
        ->capture_default_str();
    sub->callback([options, sub, &status]() {
        options->formatGiven = sub->count("--format") > 0;
        options->queueGiven = sub->count("--queue") > 0;
        status = RunReplay(*options);
    });
}

}  // namespace teskgps
