// tesk-gps replay FILE [--filter] [--modern] [--format FORMAT] [--realtime] [--out PATH]
//
// Replays a recorded NMEA log through GPS::CGPSLogDevice: OpenLogFileForRead,
// then GetGPSData until it returns false, with one output per epoch in one of
// the formats of Formats.h that replay offers (jsonl, the default: the RECORD
// of each epoch, one per line; text; csv; gpx, a track named after the log).
// Each epoch is shown with the date and time its record holds.
//
// --realtime paces the output by the UTC time between epochs, as a receiver
// would deliver them (whole seconds: the records carry no fraction).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "Commands.h"
#include "DecodeReport.h"
#include "Formats.h"
#include "Progress.h"
#include "ToolIo.h"
#include "device/GPSLogDevice.h"

namespace teskgps {
namespace {

struct ReplayOptions {
    std::string input;
    std::string format = FormatNames(kReplay).front();
    std::string out;
    bool filter = false;
    bool realtime = false;
    bool modern = false;
};

// Paces epochs by their UTC time of day. The first epoch is due at once; each
// later one is due as many seconds after the first as its time says. Time
// going backwards (other than across midnight) or jumping ahead by more than
// an hour restarts the schedule at that epoch instead of waiting.
class Pacer {
public:
    void Wait(const _GPS_Data& d) {
        const long seconds = d.time.hour * 3600L + d.time.minute * 60L + d.time.second;
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            Restart(now, seconds);
            return;
        }
        long step = seconds - last_;
        if (step < 0 && last_ >= 23 * 3600L && seconds < 3600L) step += 86400L;  // midnight
        if (step < 0 || step > 3600L) {
            Restart(now, seconds);
            return;
        }
        elapsed_ += step;
        last_ = seconds;
        std::this_thread::sleep_until(anchor_ + std::chrono::seconds(elapsed_));
    }

private:
    void Restart(std::chrono::steady_clock::time_point now, long seconds) {
        started_ = true;
        anchor_ = now;
        elapsed_ = 0;
        last_ = seconds;
    }

    bool started_ = false;
    std::chrono::steady_clock::time_point anchor_;
    long elapsed_ = 0;
    long last_ = 0;
};

// The name that error messages and the GPX track use for the input.
std::string DisplayName(const std::string& input) {
    return input == "-" ? "standard input" : input;
}

int RunReplay(const ReplayOptions& o) {
    const OutputFormat* format = FindFormat(kReplay, o.format);
    if (format == nullptr) {  // --format is checked against the same table
        PrintError("replay", "unknown format '" + o.format + "'");
        return 2;
    }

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
    if (o.filter) device.OpenFilter();
    if (o.modern) device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    if (!device.OpenLogFileForRead(&path[0])) {
        PrintError("replay", "cannot open '" + DisplayName(o.input) + "' for reading");
        return 1;
    }
    Output output;
    if (const int status = output.Open(o.out, {o.input}, error)) {
        PrintError("replay", error);
        return status;
    }

    std::string buffer;
    buffer.reserve(1 << 17);
    format->Begin(buffer, DisplayName(o.input));

    Pacer pacer;
    Progress progress("replay " + DisplayName(o.input), o.realtime ? 0 : RegularFileSize(path));
    _GPS_Data d;
    while (device.GetGPSData(d)) {
        if (progress.active()) progress.Update(static_cast<std::uint64_t>(device.GetReadPosition()));
        if (o.realtime) pacer.Wait(d);
        format->Epoch(buffer, d, StampOf(d));
        // Paced output reaches the reader as each epoch falls due.
        if (o.realtime || buffer.size() >= (1 << 16)) {
            output.Write(buffer);
            buffer.clear();
            if (o.realtime) output.Flush();
        }
    }
    progress.Finish();
    format->End(buffer);
    output.Write(buffer);
    if (!output.Finish(error)) {
        PrintError("replay", error);
        return 1;
    }
    GPS_NmeaCounts counts;
    if (device.GetNmeaCounts(counts)) std::cerr << RefusalNote("replay", counts, o.modern);
    return 0;
}

}  // namespace

void RegisterReplay(CLI::App& app, int& status) {
    auto options = std::make_shared<ReplayOptions>();
    auto* sub =
        app.add_subcommand("replay", "Replay a recorded NMEA log with the log device, one output per epoch");
    sub->add_option("file", options->input, "NMEA log ('-' for standard input)")->required();
    sub->add_flag("--filter", options->filter, "Smooth position, speed and course with the track filter");
    sub->add_option("--format", options->format, "Output format")
        ->capture_default_str()
        ->check(CLI::IsMember(FormatNames(kReplay)));
    sub->add_flag("--modern", options->modern, kModernHelp);
    sub->add_flag("--realtime", options->realtime, "Pace the output by the UTC time between epochs");
    sub->add_option("--out", options->out, "Write to PATH instead of standard output");
    sub->callback([options, &status]() { status = RunReplay(*options); });
}

}  // namespace teskgps
