// tesk-gps sky: a polar sky plot of the satellites of one complete report in a
// log, the last one or the one at a given UTC time.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "commands/Commands.h"
#include "commands/DecodeReport.h"
#include "io/OutputFile.h"
#include "output/SvgPictures.h"
#include "sources/LogEpochs.h"

namespace teskgps {
namespace {

struct SkyOptions {
    std::string log;
    std::string at;
    std::string out = "-";
    bool modern = false;
};

// Reads one or two digits at `at` into `value` and moves `at` past them.
bool ReadClockField(const char*& at, const char* end, unsigned& value) {
    // A field ends after two digits at the latest, so in "123:00:00" the 3 is left over and the
    // colon check refuses it.
    const char* const last = end - at > 2 ? at + 2 : end;
    const auto parsed = std::from_chars(at, last, value);
    // from_chars skips no blanks and takes no sign for an unsigned value, so " 5", "+5" and an
    // empty field all fail here.
    if (parsed.ec != std::errc() || parsed.ptr == at) return false;
    at = parsed.ptr;
    return true;
}

// Parses HH:MM:SS (one or two digits each) into a second of the day; -1 when malformed.
int ParseClock(const std::string& text) {
    unsigned h = 0, m = 0, s = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    // Steps past the character even when it is not a colon; that does no harm, since the caller
    // then gives up on the whole text.
    const auto colon = [&at, end] { return at != end && *at++ == ':'; };
    // The order of the && chain is the grammar: each call moves `at` on for the next one. The last
    // test refuses trailing text, as in "12:30:05Z".
    if (!ReadClockField(at, end, h) || !colon() || !ReadClockField(at, end, m) || !colon() ||
        !ReadClockField(at, end, s) || at != end)
        return -1;
    if (h > 23 || m > 59 || s > 59) return -1;
    // 12:30:05 gives 43200 + 1800 + 5 = 45005; the largest result is 86399, so -1 cannot be
    // mistaken for a time.
    return static_cast<int>(h * 3600 + m * 60 + s);
}

// On the same scale as ParseClock, so the two compare directly. The date is left out: --at picks
// by time of day alone.
int SecondOf(const _GPS_Data& d) {
    return d.time.hour * 3600 + d.time.minute * 60 + d.time.second;
}

int RunSky(const SkyOptions& o) {
    // -1 stands for "no --at"; midnight is 0 and so still counts as a request.
    int wanted = -1;
    if (!o.at.empty()) {
        wanted = ParseClock(o.at);
        if (wanted < 0) {
            std::cerr << "tesk-gps sky: --at takes a UTC time as HH:MM:SS, not '" << o.at << "'\n";
            return 2;
        }
    }
    // `chosen` will point into this vector, so it must not grow or be reordered once the search
    // has begun.
    std::vector<_GPS_Data> epochs;
    std::string error;
    GPS_NmeaCounts counts;
    LogSource log;
    if (!log.Open(o.log, error) ||
        !ReadLogEpochs(log, EpochFilter::kNone, epochs, error, "sky", o.modern, &counts)) {
        std::cerr << "tesk-gps sky: " << error << "\n";
        return 1;
    }
    // The last epoch with a satellite report, or the first at or after --at.
    const _GPS_Data* chosen = nullptr;
    // Without --at the loop runs to the end and each match replaces the one before. With --at it
    // stops at the first match in log order: for reports at 10:00:00 and 10:00:05, --at 10:00:03
    // draws the second.
    for (const auto& e : epochs) {
        if (!HasSatelliteReport(e)) continue;
        if (wanted < 0) {
            chosen = &e;
        } else if (SecondOf(e) >= wanted) {
            chosen = &e;
            break;
        }
    }
    // Worked out before the outcome is known because both use it: in brackets after the error when
    // nothing was found, else as a note beside the picture.
    const std::string reason = RefusalReason(counts, o.modern);
    if (chosen == nullptr) {
        const std::string why = reason.empty() ? "" : " (" + reason + ")";
        if (wanted < 0) {
            std::cerr << "tesk-gps sky: " << log.name() << " holds no complete satellite report" << why
                      << "\n";
        } else {
            std::cerr << "tesk-gps sky: " << log.name() << " holds no complete satellite report at or after "
                      << o.at << why << "\n";
        }
        return 1;
    }
    // Goes to standard error because the SVG itself goes to standard output by default.
    if (!reason.empty()) std::cerr << "tesk-gps sky: " << reason << "\n";
    const std::string name =
        o.log == "-" ? std::string("standard input") : std::filesystem::path(o.log).filename().string();
    const std::string title = fmt::format("{}: sky at {:02}:{:02}:{:02} UTC", name, chosen->time.hour,
                                          chosen->time.minute, chosen->time.second);
    // Opened only once there is a report to draw, so a failed search returns without opening the
    // output.
    Output output;
    if (const int status = output.Open(o.out, {o.log}, error)) {
        std::cerr << "tesk-gps sky: " << error << "\n";
        return status;
    }
    WriteSvg(RenderSky(chosen->satellites, title, 800.0, o.modern), output);
    if (!output.Finish(error)) {
        std::cerr << "tesk-gps sky: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

void RegisterSky(CLI::App& app, int& status) {
    // Shared with the callback, which runs during parsing, after this function has returned;
    // `status` is held by reference and must live as long.
    auto opts = std::make_shared<SkyOptions>();
    auto* sub = app.add_subcommand("sky", "Draw the satellites of one report of an NMEA log as a polar SVG");
    sub->add_option("LOG", opts->log, "NMEA log ('-' for standard input)")->required();
    sub->add_option("--at", opts->at, "UTC time HH:MM:SS of the report to draw (default: the last one)");
    sub->add_option("--out", opts->out, "Where to write the SVG ('-' for standard output)");
    sub->add_flag("--modern", opts->modern,
                  std::string(kModernHelp) + "; satellites are labelled by system (G05, R12, E07, C21, ...)");
    sub->callback([opts, &status]() { status = RunSky(*opts); });
}

}  // namespace teskgps
