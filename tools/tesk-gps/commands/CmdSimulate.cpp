// tesk-gps simulate ROUTE.gpx --speed KMH [--interval S] [--format FORMAT]
//                  [--start YYYY-MM-DDTHH:MM:SSZ] [--realtime] [--out PATH | --pty LINK]
//
// Drives GPS::CGPSSimuDevice along the route of a GPX file: SetSimuParam,
// BeginSimu, then GetGPSData until the route is finished. One output per step,
// the finishing step (which reports the route's end point) included, in one
// of the formats of Formats.h that simulate offers (jsonl, the default; text;
// gpx; nmea, a log that `tesk-gps replay` reads back to the same positions).
//
// jsonl shows each record exactly as the device filled it (its date and time
// are zero: the device has no clock). The other formats show the time, so
// their records are stamped with a simulated clock that starts at --start
// (default: now) and advances by the interval per step; --start with jsonl is
// a usage error.
//
// --realtime writes each step when its interval has passed, as a receiver
// would; --pty LINK (with --format nmea) plays a receiver on a
// pseudo-terminal that LINK links to (VirtualReceiver.h), until the route
// ends or SIGINT, SIGTERM or SIGHUP, and then removes LINK.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/Commands.h"
#include "device/GPSSimuDevice.h"
#include "io/Errors.h"
#include "io/OutputFile.h"
#include "os/StopSignals.h"
#include "output/FormatWriter.h"
#include "output/Formats.h"
#include "platform/Routeway.h"
#include "serve/VirtualReceiver.h"
#include "sources/RouteGpx.h"

namespace teskgps {
namespace {

struct SimulateOptions {
    std::string route;
    double speed = 0.0;
    double interval = 1.0;
    std::string format = FormatNames(kSimulate).front();
    std::string start;
    std::string out;
    bool realtime = false;
    std::string pty;
};

// "text, gpx and nmea": the formats that show the simulated clock.
std::string StampedFormats() {
    std::vector<std::string> names;
    for (const std::string& name : FormatNames(kSimulate)) {
        if (FindFormat(kSimulate, name)->stamped) names.push_back(name);
    }
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    return list;
}

int UsageError(const std::string& message) {
    return teskgps::UsageError("simulate", message);
}

// The usage errors the parser cannot see, reported as UsageError does; 0
// when there is none. Sets `start` (now, without --start) and `format`;
// --pty sets --realtime.
int CheckOptions(SimulateOptions& o, UtcStamp& start, const OutputFormat*& format) {
    if (!o.pty.empty()) {
        if (o.format != "nmea" || !o.out.empty())
            return UsageError("--pty sends NMEA to the pseudo-terminal: give --format nmea and no --out");
        o.realtime = true;  // a receiver's pace
    }
    if (!(o.speed > 0.0) || !std::isfinite(o.speed))
        return UsageError("--speed must be a number greater than 0");
    if (!(o.interval > 0.0) || !std::isfinite(o.interval))
        return UsageError("--interval must be a number greater than 0");
    // A step far below a millimetre would never move the position in doubles
    // (degrees near 1e2 have a resolution of about 1e-14), so the drive would
    // never end.
    if (std::min(o.speed, 300.0) / 3.6 * o.interval < 1e-3)
        return UsageError("--speed times --interval must cover at least 1 mm per step");
    if (o.start.empty()) {
        start = StampAt(static_cast<std::int64_t>(std::time(nullptr)), 0.0);
    } else if (!ParseUtcStamp(o.start, start)) {
        return UsageError("--start must be a UTC time such as 2024-05-01T12:00:00Z, got '" + o.start + "'");
    }
    format = FindFormat(kSimulate, o.format);
    if (format == nullptr) return UsageError("unknown format '" + o.format + "'");
    // A format without a clock would drop --start without a word, and the
    // caller would take the output for the times it asked for.
    if (!o.start.empty() && !format->stamped) {
        std::string timed;
        for (const auto& n : FormatNames(kSimulate)) {
            if (FindFormat(kSimulate, n)->stamped) timed += (timed.empty() ? "" : ", ") + n;
        }
        return UsageError("--start needs a format that shows the time (" + timed + "); " + o.format +
                          " shows each record as the device fills it, without one");
    }
    return 0;
}

// Where the steps go: the output, or with --pty the virtual receiver, which
// runs until a stop signal.
struct Destination {
    Output output;
    VirtualReceiver receiver;
    std::unique_ptr<StopSignals> signals;  // with --pty only
};

// Opens the destination; returns the exit status (0, else with the message printed).
int OpenDestination(const SimulateOptions& o, Destination& to) {
    std::string error;
    if (!o.pty.empty()) {
        to.signals.reset(new StopSignals(StopSet::kCommand, Restart::kYes));
        if (!to.receiver.Open(o.pty, error)) {
            PrintError("simulate", error);
            return 1;
        }
        PrintError("simulate", "receiver on " + o.pty + " (" + to.receiver.slavePath() + ")");
    } else if (const int status = to.output.Open(o.out, {o.route}, error)) {
        PrintError("simulate", error);
        return status;
    }
    return 0;
}

// Drives the route to its end (or a stop signal), one step per interval,
// each formatted into `buffer` and handed on: to the receiver at once, to the
// output in blocks or, with --realtime, at once. Returns the exit status: 1
// when a step failed (`name`: the route's file in the message).
int DriveSteps(const SimulateOptions& o, FormatWriter& format, std::int64_t startSeconds,
               const std::string& name, GPS::CGPSSimuDevice& device, Destination& to, std::string& buffer) {
    const auto started = std::chrono::steady_clock::now();
    for (unsigned long long step = 0;; ++step) {
        if (o.realtime) {
            const auto due =
                started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(step) * o.interval));
            if (to.signals) {
                if (!StopSignals::SleepUntil(due)) break;
            } else {
                std::this_thread::sleep_until(due);
            }
        }
        _GPS_Data d;
        ClearToZero(d);
        const bool moved = device.GetGPSData(d);
        // The finishing step writes the record (valid 1); a failed one leaves it.
        if (!moved && d.valid == 0) {
            PrintError("simulate", "step " + std::to_string(step + 1) + " failed: the route of " + name +
                                       " cannot be driven on from there");
            return 1;
        }
        UtcStamp t;  // not known: the record carries no time
        if (format.stamped()) {
            t = StampAt(startSeconds, static_cast<double>(step) * o.interval);
            SetRecordTime(t, d);
        }
        format.Epoch(buffer, d, t);
        if (to.signals) {
            to.receiver.Write(buffer);
            buffer.clear();
        } else if (o.realtime || buffer.size() >= (1 << 16)) {
            to.output.Write(buffer);
            buffer.clear();
            if (o.realtime) to.output.Flush();
        }
        if (!moved) break;
    }
    return 0;
}

int RunSimulate(SimulateOptions o) {
    UtcStamp start;
    const OutputFormat* format = nullptr;
    if (const int usage = CheckOptions(o, start, format)) return usage;

    std::string error;
    std::string name;  // of the route file in messages
    CPath path;
    if (!LoadGpxRoute(o.route, path, name, error)) {
        PrintError("simulate", error);
        return 1;
    }
    Destination to;
    if (const int status = OpenDestination(o, to)) return status;
    GPS::CGPSSimuDevice device;
    if (!device.SetSimuParam(&path, o.interval, o.speed) || !device.BeginSimu()) {
        PrintError("simulate", "the route of " + name + " cannot be driven");
        return 1;
    }

    std::string buffer;
    buffer.reserve(1 << 17);
    FormatWriter writer(*format);
    writer.Begin(buffer, "Simulated drive at " + fmt::format("{}", o.speed) + " km/h");
    const int status = DriveSteps(o, writer, UnixSecondsOf(start), name, device, to, buffer);
    if (to.signals) {
        // The program on the line reads the last step before it hangs up (at
        // once after a stop signal).
        to.receiver.WaitUntilRead();
        return status;
    }
    writer.End(buffer);  // a well-formed file of what was driven
    to.output.Write(buffer);
    if (!to.output.Finish(error)) {
        PrintError("simulate", error);
        return 1;
    }
    return status;
}

}  // namespace

void RegisterSimulate(CLI::App& app, int& status) {
    auto options = std::make_shared<SimulateOptions>();
    auto* sub = app.add_subcommand("simulate", "Drive a GPX route at a set speed with the simulation device");
    sub->add_option("route", options->route, "GPX file with <rte> or <trk> elements ('-' for standard input)")
        ->required();
    sub->add_option("--speed", options->speed, "Speed in km/h (greater than 0; at most 300 is used)")
        ->required();
    sub->add_option("--interval", options->interval, "Simulated seconds per step (greater than 0)")
        ->capture_default_str();
    sub->add_option("--format", options->format, "Output format")
        ->capture_default_str()
        ->check(CLI::IsMember(FormatNames(kSimulate)));
    sub->add_option(
        "--start", options->start,
        "UTC time of the first step for " + StampedFormats() + ", e.g. 2024-05-01T12:00:00Z (default: now)");
    sub->add_flag("--realtime", options->realtime, "Write each step when its interval has passed");
    sub->add_option("--out", options->out, "Write to PATH instead of standard output");
    sub->add_option("--pty", options->pty,
                    "Play a receiver: send the NMEA at the real pace to a pseudo-terminal and make LINK a "
                    "symbolic link to it (needs --format nmea)");
    sub->callback([options, &status]() { status = RunSimulate(*options); });
}

}  // namespace teskgps
