// tesk-gps replay FILE [--filter] [--modern] [--format jsonl|text|csv|gpx] [--realtime] [--out PATH]
//
// Replays a recorded NMEA log through GPS::CGPSLogDevice: OpenLogFileForRead,
// then GetGPSData until it returns false, with one output per epoch.
//
//   jsonl  the RECORD of each epoch, one per line
//   text   aligned columns: time, position, altitude, speed, course,
//          satellites used, fix kind, validity
//   csv    the same with a header row, numbers in their shortest exact form
//   gpx    a GPX 1.1 track, one point per epoch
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
#include "RecordJson.h"
#include "ToolIo.h"
#include "device/GPSLogDevice.h"

namespace teskgps {
namespace {

struct ReplayOptions {
    std::string input;
    std::string format = "jsonl";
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
    std::string error;
    // The device opens the log by name; standard input is reached by its
    // device path on POSIX systems.
    std::string path = o.input == "-" ? std::string("/dev/stdin") : o.input;
    {
        // Opened once here only to report a missing or unreadable file clearly.
        Input probe;
        if (o.input != "-") {
            if (!probe.Open(path, error)) {
                PrintError("replay", error);
                return 1;
            }
            errno = 0;
            if (std::fgetc(probe.file()) == EOF && std::ferror(probe.file())) {
                PrintError("replay", "cannot read '" + path + "': " + std::strerror(errno));
                return 1;
            }
        }
    }
    GPS::CGPSLogDevice device;
    if (o.filter) device.OpenFilter();
    if (o.modern) device.SetNmeaOptions(GPS_NmeaOptions::Modern());
    if (!device.OpenLogFileForRead(&path[0])) {
        PrintError("replay", "cannot open '" + DisplayName(o.input) + "' for reading");
        return 1;
    }
    Output output;
    if (!output.Open(o.out, error)) {
        PrintError("replay", error);
        return 1;
    }

    enum class Format { Jsonl, Text, Csv, Gpx } format = Format::Jsonl;
    if (o.format == "text") format = Format::Text;
    if (o.format == "csv") format = Format::Csv;
    if (o.format == "gpx") format = Format::Gpx;

    std::string buffer;
    buffer.reserve(1 << 17);
    if (format == Format::Text) AppendTextHeader(buffer);
    if (format == Format::Csv) AppendCsvHeader(buffer);
    if (format == Format::Gpx) AppendGpxBegin(buffer, DisplayName(o.input));

    Pacer pacer;
    Progress progress("replay " + DisplayName(o.input), o.realtime ? 0 : RegularFileSize(path));
    _GPS_Data d;
    while (device.GetGPSData(d)) {
        if (progress.active()) progress.Update(static_cast<std::uint64_t>(device.GetReadPosition()));
        if (o.realtime) pacer.Wait(d);
        switch (format) {
            case Format::Jsonl:
                AppendRecordJson(buffer, d);
                buffer += '\n';
                break;
            case Format::Text:
                AppendTextRow(buffer, d);
                break;
            case Format::Csv:
                AppendCsvRow(buffer, d);
                break;
            case Format::Gpx:
                AppendGpxPoint(buffer, d, StampOf(d));
                break;
        }
        // Paced output reaches the reader as each epoch falls due.
        if (o.realtime || buffer.size() >= (1 << 16)) {
            output.Write(buffer);
            buffer.clear();
            if (o.realtime) std::fflush(output.file());
        }
    }
    progress.Finish();
    if (format == Format::Gpx) AppendGpxEnd(buffer);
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
        ->check(CLI::IsMember({"jsonl", "text", "csv", "gpx"}));
    sub->add_flag("--modern", options->modern, kModernHelp);
    sub->add_flag("--realtime", options->realtime, "Pace the output by the UTC time between epochs");
    sub->add_option("--out", options->out, "Write to PATH instead of standard output");
    sub->callback([options, &status]() { status = RunReplay(*options); });
}

}  // namespace teskgps
