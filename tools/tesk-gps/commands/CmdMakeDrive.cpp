// tesk-gps make-drive ROUTE.gpx [--out PATH] [--seed N] [--start YYYY-MM-DDTHH:MM:SS]
//                    [--stop-seconds N] [--tunnel-seconds N] [--corrupt N]
//
// Turns a GPX route into a realistic NMEA log of a drive along it
// (sources/DriveMaker.h: the road speeds, the noise model, the stop, the
// satellites, the tunnel, the corrupted sentences). The same seed and route
// always give the same log, byte for byte.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands/Commands.h"
#include "device/GPSSimuDevice.h"
#include "io/Errors.h"
#include "io/OutputFile.h"
#include "output/Formats.h"
#include "sources/DriveMaker.h"

namespace teskgps {
namespace {

struct DriveOptions {
    std::string route;
    std::string out = "-";
    unsigned seed = 1;
    std::string start = "2026-06-12T08:14:05";
    int stopSeconds = 25;
    int tunnelSeconds = 30;
    int corrupt = 6;
};

int RunMakeDrive(const DriveOptions& o) {
    // NMEA writes two-digit years, read back as 2000..2079 (80..99 are the 1980s).
    UtcStamp start;
    if (!ParseUtcStamp(o.start, start) || start.year < 2001 || start.year > 2079) {
        PrintError("make-drive", "--start takes a UTC time YYYY-MM-DDTHH:MM:SS from 2001 to 2079, not '" +
                                     ShownText(o.start) + "'");
        return 2;
    }
    std::vector<RoadGuide> guides;
    std::string error;
    std::string name;  // of the route file in messages
    if (!LoadGuides(o.route, guides, name, error)) {
        std::cerr << "tesk-gps make-drive: " << error << "\n";
        return 1;
    }
    // The log depends on the length of the drive, and the drive is too long
    // to keep: it is driven once to count its seconds, and again to write
    // them as they come.
    std::size_t seconds = 0;
    if (!CountDriveSeconds(guides, name, o.stopSeconds, seconds, error)) {
        std::cerr << "tesk-gps make-drive: " << error << "\n";
        return 1;
    }

    Output output;
    if (const int status = output.Open(o.out, {o.route}, error)) {
        std::cerr << "tesk-gps make-drive: " << error << "\n";
        return status;
    }
    const DriveSettings settings{o.seed, UnixSecondsOf(start), o.stopSeconds, o.tunnelSeconds, o.corrupt};
    if (!WriteDrive(guides, name, settings, seconds, output, error)) {
        std::cerr << "tesk-gps make-drive: " << error << "\n";
        return 1;  // the output's temporary file goes with it
    }
    if (!output.Finish(error)) {
        std::cerr << "tesk-gps make-drive: " << error << "\n";
        return 1;
    }
    if (o.out == "-") return 0;
    std::cerr << fmt::format("tesk-gps make-drive: {} seconds of driving ({} in the tunnel) written to {}\n",
                             seconds, o.tunnelSeconds, o.out);
    return 0;
}

}  // namespace

void RegisterMakeDrive(CLI::App& app, int& status) {
    auto opts = std::make_shared<DriveOptions>();
    auto* sub = app.add_subcommand("make-drive", "Make a realistic NMEA log of a drive along a GPX route");
    sub->add_option("ROUTE", opts->route, "GPX route; each <trk> is driven at the speed of its <type>")
        ->required();
    sub->add_option("--out", opts->out, "Where to write the NMEA log ('-' for standard output)");
    sub->add_option("--seed", opts->seed, "Seed of the noise model (same seed, same log)");
    sub->add_option("--start", opts->start, "UTC start time, YYYY-MM-DDTHH:MM:SS");
    sub->add_option("--stop-seconds", opts->stopSeconds, "Seconds standing still after the first guide")
        ->check(CLI::Range(0, 3600));
    sub->add_option("--tunnel-seconds", opts->tunnelSeconds, "Seconds without a fix in a tunnel")
        ->check(CLI::Range(0, 3600));
    sub->add_option("--corrupt", opts->corrupt, "Number of corrupted sentences")->check(CLI::Range(0, 1000));
    sub->callback([opts, &status]() { status = RunMakeDrive(*opts); });
}

}  // namespace teskgps
