// tesk-gps plot: an SVG picture of the track of a log, raw fixes and (with
// --filter [track|kinematic] or --smooth) the filtered or smoothed track drawn
// together, the legend naming which.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "commands/Commands.h"
#include "commands/DecodeReport.h"
#include "commands/FilterOptions.h"
#include "io/OutputFile.h"
#include "output/SvgPictures.h"
#include "sources/EpochFilter.h"
#include "sources/LogEpochs.h"

namespace teskgps {
namespace {

// Draws one log as an SVG track. RunPlot reads the epochs unfiltered, gets a second track by
// smoothing a copy of them or by reading the log again through a filter, and cuts both into
// stretches for one TrackPicture. The output is opened only once there is a fix to draw, so
// earlier failures never reach it. Notes and errors go to standard error, which keeps an SVG on
// standard output intact.
struct PlotOptions {
    std::string log;
    std::string out = "-";
    std::string filter;  // "" (none), "track" or "kinematic"
    bool smooth = false;
    bool modern = false;
};

// Epochs without a valid fix are passed on too, flagged false, so the builder learns where the
// track has gaps.
std::vector<TrackStretch> Stretches(const std::vector<_GPS_Data>& epochs) {
    StretchBuilder builder;
    for (const auto& e : epochs) builder.Add(e, e.valid != 0);
    return builder.Take();
}

int RunPlot(const PlotOptions& o) {
    std::vector<_GPS_Data> raw;
    std::string error;
    GPS_NmeaCounts counts;
    LogSource log;  // read twice with --filter: standard input is spooled once
    const EpochFilter filter = ChosenFilter(o.filter, o.smooth);
    if (!log.Open(o.log, error) ||
        !ReadLogEpochs(log, EpochFilter::kNone, raw, error, "plot", o.modern, &counts)) {
        std::cerr << "tesk-gps plot: " << error << "\n";
        return 1;
    }
    TrackPicture picture;
    picture.raw = Stretches(raw);
    if (filter == EpochFilter::kSmooth) {
        // SmoothEpochs changes its argument in place, so it gets a copy: the title still needs the
        // size of `raw`.
        std::vector<_GPS_Data> smoothed = raw;
        std::uint32_t refused = 0;
        if (!SmoothEpochs(smoothed, refused)) {
            std::cerr << "tesk-gps plot: out of memory for smoothing the log\n";
            return 1;
        }
        std::cerr << RefusedFixesNote("plot", refused);
        picture.filtered = Stretches(smoothed);
    } else if (filter != EpochFilter::kNone) {
        std::vector<_GPS_Data> filtered;
        std::uint32_t refused = 0;
        // The null counts leave `counts` as the unfiltered read filled it; the refusal messages
        // below rest on that read alone.
        if (!ReadLogEpochs(log, filter, filtered, error, "plot (filtered)", o.modern, nullptr, &refused)) {
            std::cerr << "tesk-gps plot: " << error << "\n";
            return 1;
        }
        std::cerr << RefusedFixesNote("plot", refused);
        picture.filtered = Stretches(filtered);
    }
    picture.filteredName = FilterLegend(filter);
    std::size_t fixes = 0;
    // Counts points in the raw stretches, not epochs: 8 epochs that yield stretches of 3 and 2
    // points are titled "8 epochs, 5 fixes".
    for (const auto& s : picture.raw) fixes += s.size();
    if (fixes == 0) {
        const std::string reason = RefusalReason(counts, o.modern);
        std::cerr << "tesk-gps plot: " << log.name() << " holds no valid fix to draw"
                  << (reason.empty() ? "" : " (" + reason + ")") << "\n";
        return 1;
    }
    std::cerr << RefusalNote("plot", counts, o.modern);
    const std::string name =
        o.log == "-" ? std::string("standard input") : std::filesystem::path(o.log).filename().string();
    picture.title = fmt::format("{}: {} epochs, {} fixes", name, raw.size(), fixes);
    Output output;
    if (const int status = output.Open(o.out, {o.log}, error)) {
        std::cerr << "tesk-gps plot: " << error << "\n";
        return status;
    }
    WriteSvg(RenderTrack(picture), output);
    // The write above reports nothing here, so a failed one can change the exit status only
    // through Finish.
    if (!output.Finish(error)) {
        std::cerr << "tesk-gps plot: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

void RegisterPlot(CLI::App& app, int& status) {
    // The callback runs during parsing, after this function has returned. Its copy of the shared
    // pointer keeps alive the fields the options write to; `status` is held by reference and must
    // outlive the parse.
    auto opts = std::make_shared<PlotOptions>();
    auto* sub = app.add_subcommand("plot", "Draw the track of an NMEA log as SVG (raw and filtered)");
    sub->add_option("LOG", opts->log, "NMEA log to draw ('-' for standard input)")->required();
    CLI::Option* filter = AddFilterOption(*sub, opts->filter, ", and draw that track beside the raw one");
    AddSmoothOption(*sub, opts->smooth, filter, "draw that track beside the raw one");
    sub->add_flag("--modern", opts->modern, kModernHelp);
    sub->add_option("--out", opts->out, "Where to write the SVG ('-' for standard output)");
    sub->callback([opts, &status]() { status = RunPlot(*opts); });
}

}  // namespace teskgps
