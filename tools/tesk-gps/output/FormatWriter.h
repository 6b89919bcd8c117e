// One document being written in one of the formats of Formats.h, with what
// the GPX track needs to remember between epochs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "output/EpochClock.h"
#include "output/Formats.h"
#include "records/GpsData.h"

namespace teskgps {

// A GPX 1.1 track that every reader takes (FormatWriter writes it with
// --modern):
// - <metadata> with the track's name, "written by tesk-gps" and the time of
//   the first point (not the wall clock, so the same log gives the same file);
//   the <gpx> element's creator is "tesk-gps";
// - one point per epoch with a fix; an epoch without a fix is no point;
// - a new <trkseg> after every gap: an epoch without a fix, or a silence
//   longer than kGapSteps times the shortest step seen so far and longer than
//   kGapSeconds;
// - a <time> on every point: the record's date, else the date last seen
//   (EpochClock), else, when the log begins without one, the date of the
//   first dated epoch (a day earlier for a time of day after that epoch's).
//   A point that never meets a date is left out; leftOut() counts them.
class GpxTrack {
public:
    static constexpr double kGapSteps = 3.0;
    static constexpr double kGapSeconds = 2.0;

    explicit GpxTrack(std::string name);
    // One epoch; `t` is the time the caller shows it with (used when known).
    void Add(std::string& out, const _GPS_Data& d, const UtcStamp& t);
    // Closes the document (also when no point was written).
    void Finish(std::string& out);
    std::size_t leftOut() const { return leftOut_; }

private:
    struct Waiting {
        _GPS_Data record;
        bool newSegment;
    };
    void Point(std::string& out, const _GPS_Data& d, const UtcStamp& t, bool newSegment);

    std::string name_;
    EpochClock clock_;
    std::vector<Waiting> waiting_;  // points before the first date
    bool begun_ = false;
    bool inSegment_ = false;
    bool gap_ = false;  // the next point starts a segment
    bool haveLastTime_ = false;
    double lastTime_ = 0.0;      // seconds of the day of the last epoch with a time
    double shortestStep_ = 0.0;  // 0: none seen yet
    std::size_t leftOut_ = 0;
};

// Writes a document in `format`: its writers from the table. With `modern`
// (the tool's --modern: a current receiver's outputs) gpx is a GpxTrack and
// each jsonl RECORD carries its "utc" member (RecordJson.h); without, every
// format is exactly its row of the table (one <trkseg>, no "utc").
class FormatWriter {
public:
    explicit FormatWriter(const OutputFormat& format, bool modern = false);
    const OutputFormat& format() const { return format_; }
    bool stamped() const { return format_.stamped; }
    void Begin(std::string& out, const std::string& title);
    void Epoch(std::string& out, const _GPS_Data& d, const UtcStamp& t);
    void End(std::string& out);
    // Epochs with a fix that the document left out (GPX points without a date).
    std::size_t leftOut() const;

private:
    bool IsGpx() const;
    bool IsJsonl() const;
    const OutputFormat& format_;
    bool modern_;
    std::unique_ptr<GpxTrack> gpx_;
};

// The last part of a path ("logs/drive.nmea" -> "drive.nmea").
std::string BaseName(const std::string& path);

}  // namespace teskgps
