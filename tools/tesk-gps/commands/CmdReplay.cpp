// tesk-gps replay FILE [--filter [track|kinematic] | --smooth] [--modern]
//                [--format FORMAT] [--realtime] [--out PATH | --pty LINK]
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
// together (sources/Pacer.h).
//
// --pty LINK plays a receiver on a pseudo-terminal (VirtualReceiver.h): the
// NMEA at the real pace goes to it, and LINK is the device another program
// opens (`gpsd -N -n LINK`). It runs to the end of the log or until SIGINT,
// SIGTERM or SIGHUP, and then removes LINK.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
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
#include "device/GPSLogDevice.h"
#include "io/Errors.h"
#include "io/Input.h"
#include "io/OutputFile.h"
#include "io/Progress.h"
#include "os/StopSignals.h"
#include "output/EpochClock.h"
#include "output/FormatWriter.h"
#include "output/Formats.h"
#include "serve/VirtualReceiver.h"
#include "sources/EpochFilter.h"
#include "sources/Pacer.h"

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
    UtcPacer pacer;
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

int RunReplay(ReplayOptions o) {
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
    sub->add_option("--out", options->out, "Write to PATH instead of standard output");
    sub->add_option("--pty", options->pty,
                    "Play a receiver: send the NMEA at the real pace to a pseudo-terminal and make LINK a "
                    "symbolic link to it (needs --format nmea)");
    sub->callback([options, &status]() { status = RunReplay(*options); });
}

}  // namespace teskgps
