// A realistic NMEA log of a drive along a GPX route (tesk-gps make-drive).
// The positions come from the library's simulation device, driven guide by
// guide at a speed that depends on the kind of road (the <type> of each
// <trk>: street, arterial, motorway); on top of them a seeded noise model
// adds what a real receiver shows: a few metres of wandering position, speed
// and course noise, a stop at a junction, a constellation of satellites that
// rise and set (GSA and a full multi-message GSV every second), a tunnel
// without a fix, and a few corrupted sentences.
//
// The same settings and route always give the same log, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/RouteGpx.h"

namespace teskgps {

class Output;

// A segment of the route (a <trkseg> or <rte>) and the speed of its kind of road.
struct RoadGuide {
    GpxSegment segment;
    double speed;  // km/h
};

// The segments of the GPX file `path`, each with the speed of its <type>
// (motorway 110 km/h, arterial 60, anything else 40); `name` is set to the
// file's name in messages. False, with one line in `error`, when it cannot
// be read.
bool LoadGuides(const std::string& path, std::vector<RoadGuide>& guides, std::string& name,
                std::string& error);

struct DriveSettings {
    unsigned seed = 1;       // of the noise model
    std::int64_t start = 0;  // UTC of the first second, in seconds since 1970
    int stopSeconds = 25;    // standing still after the first guide
    int tunnelSeconds = 30;  // without a fix, a little past half way
    int corrupt = 6;         // sentences broken on purpose
};

// How many seconds the drive of `guides` lasts, with a stop of `stopSeconds`
// after the first guide: the guides are driven once, nothing kept. False,
// with `error`, when a guide cannot be driven.
bool CountDriveSeconds(const std::vector<RoadGuide>& guides, const std::string& name, int stopSeconds,
                       std::size_t& seconds, std::string& error);

// Writes the log of the drive, `seconds` long (from CountDriveSeconds: where
// the tunnel is, which satellites rise and set and where the corrupted
// sentences go depend on it), to `output`, each second as it is driven:
// memory stays the same however long the drive. A failed write ends it
// (Output::Finish says why). False, with `error`, when a guide cannot be
// driven.
bool WriteDrive(const std::vector<RoadGuide>& guides, const std::string& name, const DriveSettings& settings,
                std::size_t seconds, Output& output, std::string& error);

}  // namespace teskgps
