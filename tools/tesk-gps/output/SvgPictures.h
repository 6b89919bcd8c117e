// The two pictures of tesk-gps: a track plot and a sky plot, drawn as SVG
// documents with pugixml. Both are pure functions of their input so that tests
// can check what they draw without running the tool.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "records/GpsData.h"

namespace teskgps {

class Output;

// One fix of a track: position in degrees and the UTC second of the day it
// belongs to (-1 when the record carries no time).
struct TrackFix {
    double longitude;
    double latitude;
    int secondOfDay;
};

// A stretch of consecutive fixes; a track is broken into stretches wherever
// the receiver had no fix, and each stretch is drawn as one polyline.
using TrackStretch = std::vector<TrackFix>;

struct TrackPicture {
    std::string title;
    std::vector<TrackStretch> raw;              // fixes as decoded
    std::vector<TrackStretch> filtered;         // the same epochs through a filter (may be empty)
    std::string filteredName = "track filter";  // the filter, as the legend names it
};

// Splits a sequence of fixes into stretches: a new stretch starts after a fix
// without a valid position, and where the time between two fixes exceeds
// `maxGapSeconds`.
class StretchBuilder {
public:
    explicit StretchBuilder(int maxGapSeconds = 3) : maxGap_(maxGapSeconds) {}
    // Adds an epoch; `valid` false breaks the track.
    void Add(const _GPS_Data& record, bool valid);
    std::vector<TrackStretch> Take();

private:
    int maxGap_;
    std::vector<TrackStretch> stretches_;
    bool open_ = false;
};

// Draws the track in a local metric projection around its centre: raw and
// filtered tracks, scale bar, north arrow, start and end marks, gaps and a
// legend. The SVG is `width` pixels wide; its height follows the shape of the
// track, up to `maxHeight`.
pugi::xml_document RenderTrack(const TrackPicture& picture, double width = 1000.0, double maxHeight = 1000.0);

// Where a satellite at (azimuth, elevation) in degrees is drawn in a sky plot of
// centre (cx, cy) and horizon radius r: azimuth clockwise from north (up),
// elevation 90 at the centre and 0 on the horizon.
struct PolarPoint {
    double x;
    double y;
};
PolarPoint SkyPosition(double azimuthDeg, double elevationDeg, double cx, double cy, double r);

// Draws the satellites of one report: a dot per filled slot, labelled with its
// identifier, coloured by SNR, ringed when used in the fix.
// With `systemLabels` each satellite is labelled by its system letter and
// number from the identifier numbering of records/NmeaSettings.h (G05, R12);
// otherwise by its identifier.
pugi::xml_document RenderSky(const _GPS_Satellite& satellites, const std::string& title, double size = 800.0,
                             bool systemLabels = false);

// Writes `doc` to `out` as XML text indented by two spaces.
void WriteSvg(const pugi::xml_document& doc, Output& out);

}  // namespace teskgps
