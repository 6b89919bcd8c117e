/*
 * Routes the begin, epoch and end of one document to the format's table row or, in modern mode, to
 * a GPX track or the extended JSON record. Begin creates the track and the later calls test for
 * it, so Begin must come first. In the track, an epoch updates the clock and the gap state, then
 * is dropped without a fix, queued without a date, or written after the queue has been emptied.
 */
#include "output/FormatWriter.h"

#include "output/RecordJson.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace teskgps {

GpxTrack::GpxTrack(std::string name) : name_(std::move(name)) {}

void GpxTrack::Add(std::string& out, const _GPS_Data& d, const UtcStamp& given) {
    // Runs even for an epoch without a fix or with a caller's time, so the carried date stays
    // current.
    const UtcStamp carried = clock_.Stamp(d);
    const UtcStamp t = given.known ? given : carried;
    // The silence before this epoch, from the times of day.
    bool silence = false;
    if ((d.flags & GPS_FLAG_TIME) != 0 || t.known) {
        const double now = d.time.hour * 3600.0 + d.time.minute * 60.0 + d.time.second +
                           GPS_TimeMilliseconds(d.time) / 1000.0;
        if (haveLastTime_) {
            double step = now - lastTime_;
            if (step < 0.0) step += 86400.0;  // past midnight
            if (step > 0.0) {
                // Judged before this step can become the shortest: after 1 s steps, 3 s is no gap
                // but 4 s is; after 0.1 s steps, 0.5 s is not, being under the fixed minimum.
                silence = shortestStep_ > 0.0 && step > kGapSteps * shortestStep_ && step > kGapSeconds;
                if (shortestStep_ <= 0.0 || step < shortestStep_) shortestStep_ = step;
            }
        }
        lastTime_ = now;
        haveLastTime_ = true;
    }
    if (silence) gap_ = true;
    const bool fix = d.valid != 0 && std::isfinite(d.latitude) && std::isfinite(d.longitude) &&
                     std::fabs(d.latitude) <= 90.0 && std::fabs(d.longitude) <= 180.0 &&
                     !(d.latitude == GPS_NO_LATITUDE && d.longitude == GPS_NO_LONGITUDE);
    if (!fix) {
        gap_ = true;
        return;
    }
    if (!t.known) {
        // No date yet: the point waits for the first one.
        waiting_.push_back(Waiting{d, gap_});
        // The queued point now holds the flag, so the next point does not break the segment again.
        gap_ = false;
        return;
    }
    if (!waiting_.empty()) {
        // The date of the first dated epoch, a day earlier for a time of
        // day after its own (the log began before midnight).
        const long dated = t.hour * 3600L + t.minute * 60L + t.second;
        const std::int64_t midnight = UnixSecondsOf(t) - dated;
        for (const Waiting& w : waiting_) {
            const long at = w.record.time.hour * 3600L + w.record.time.minute * 60L + w.record.time.second;
            // With the first dated epoch at 00:00:05, a point at 23:59:50 has 86390 > 5 and lands
            // 10 s before that midnight.
            UtcStamp s = StampAt(midnight + at - (at > dated ? 86400 : 0), 0.0);
            s.millisecond = GPS_TimeMilliseconds(w.record.time);
            Point(out, w.record, s, w.newSegment);
        }
        waiting_.clear();
    }
    Point(out, d, t, gap_);
    gap_ = false;
}

void GpxTrack::Point(std::string& out, const _GPS_Data& d, const UtcStamp& t, bool newSegment) {
    if (!begun_) {
        AppendGpxBegin(out, name_, &t);
        begun_ = true;
    }
    // A gap before the first point finds no open segment, so no empty one is written.
    if (inSegment_ && newSegment) {
        out += "    </trkseg>\n";
        inSegment_ = false;
    }
    if (!inSegment_) {
        out += "    <trkseg>\n";
        inSegment_ = true;
    }
    AppendGpxPoint(out, d, t);
}

void GpxTrack::Finish(std::string& out) {
    // Points that never met a date have no time a reader takes: left out.
    leftOut_ += waiting_.size();
    waiting_.clear();
    if (!begun_) {
        // An unknown stamp keeps the metadata but leaves out its time.
        const UtcStamp unknown;
        AppendGpxBegin(out, name_, &unknown);
        begun_ = true;
    }
    if (inSegment_) out += "    </trkseg>\n";
    inSegment_ = false;
    AppendGpxEnd(out);
}

// ---- one document ------------------------------------------------------------------

FormatWriter::FormatWriter(const OutputFormat& format, bool modern) : format_(format), modern_(modern) {}

void FormatWriter::Begin(std::string& out, const std::string& title) {
    if (modern_ && IsGpx()) {
        gpx_.reset(new GpxTrack(title));
        return;
    }
    format_.Begin(out, title);
}

void FormatWriter::Epoch(std::string& out, const _GPS_Data& d, const UtcStamp& t) {
    if (gpx_) {
        gpx_->Add(out, d, t);
        return;
    }
    if (modern_ && IsJsonl()) {
        AppendRecordJson(out, d, true);
        out += '\n';
        return;
    }
    format_.Epoch(out, d, t);
}

void FormatWriter::End(std::string& out) {
    if (gpx_) {
        gpx_->Finish(out);
        return;
    }
    format_.End(out);
}

std::size_t FormatWriter::leftOut() const {
    // Finish adds the points still waiting, so the count is complete only after End.
    return gpx_ ? gpx_->leftOut() : 0;
}

bool FormatWriter::IsGpx() const {
    return std::strcmp(format_.name, "gpx") == 0;
}

bool FormatWriter::IsJsonl() const {
    return std::strcmp(format_.name, "jsonl") == 0;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a separator, such as "logs/", has an empty last part and is returned whole.
    return base.empty() ? path : base;
}

}  // namespace teskgps
