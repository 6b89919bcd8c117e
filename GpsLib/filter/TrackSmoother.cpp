/*
 * Smooths a recorded track in two passes. Smooth filters a copy of each record in order and queues
 * the filter's step with the record's index. At an unfiltered or restarted step, and once after
 * the last record, Flush corrects the queued states from the newest back to the oldest and writes
 * them out. A record is thus written only after the forward pass has read it, so the filter works
 * on the input values.
 */
#include "filter/TrackSmoother.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kMsToKmh = 3.6;
constexpr double kRadToDeg = 57.29577951308232;

constexpr int At(int r, int c) {
    return r * 4 + c;
}

// Solves P y = b for a symmetric positive definite 4 x 4 P (row-major) by
// Cholesky; false when P is not positive definite.
bool SolveSpd(const double* p, const double* b, double* y) {
    double l[16] = {};
    for (int j = 0; j < 4; ++j) {
        double d = p[At(j, j)];
        for (int k = 0; k < j; ++k) d -= l[At(j, k)] * l[At(j, k)];
        // Written as a negation so that a NaN pivot is refused too, not only zero or a negative
        // one.
        if (!(d > 0.0)) return false;
        const double ljj = std::sqrt(d);
        l[At(j, j)] = ljj;
        for (int i = j + 1; i < 4; ++i) {
            double s = p[At(i, j)];
            for (int k = 0; k < j; ++k) s -= l[At(i, k)] * l[At(j, k)];
            l[At(i, j)] = s / ljj;
        }
    }
    double t[4];
    for (int i = 0; i < 4; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= l[At(i, k)] * t[k];
        t[i] = s / l[At(i, i)];
    }
    // Back substitution with the transpose of l: the entries below the diagonal in column i serve
    // as row i, so y[3] comes first.
    for (int i = 3; i >= 0; --i) {
        double s = t[i];
        for (int k = i + 1; k < 4; ++k) s -= l[At(k, i)] * y[k];
        y[i] = s / l[At(i, i)];
    }
    return true;
}

// One turn is added or taken at most, which brings a longitude less than a turn outside into
// (-180, 180]: 180.5 becomes -179.5, and -180 becomes 180.
double FoldLongitude(double lon) {
    if (lon > 180.0) return lon - 360.0;
    if (lon <= -180.0) return lon + 360.0;
    return lon;
}

}  // namespace

struct CTrackSmoother::Entry {
    CKinematicFilter::Step step;
    std::size_t index;  // the record it belongs to
};

CTrackSmoother::CTrackSmoother() : entries(nullptr), used(0), capacity(0), refusedFixes(0) {}

CTrackSmoother::~CTrackSmoother() {
    delete[] entries;
}

void CTrackSmoother::Flush(_GPS_Data* records) {
    // Backward pass: x_k += P_k F' (P-_{k+1})^-1 (xs_{k+1} - x-_{k+1}), where F
    // is the transition of step k + 1. The difference is taken in the frame of
    // step k + 1; a move of the reference point between k and k + 1 is a
    // translation, which a difference does not see.
    for (std::size_t n = used; n-- > 1;) {
        // n runs from used - 1 down to 1, so next already holds its smoothed state here. The last
        // entry keeps its filtered state, and a stretch of one fix is not corrected.
        const CKinematicFilter::Step& next = entries[n].step;
        CKinematicFilter::Step& here = entries[n - 1].step;
        double diff[4];
        for (int i = 0; i < 4; ++i) diff[i] = next.state[i] - next.predicted[i];
        double y[4];
        // Without a solution this entry keeps its filtered state, and the pass goes on from that.
        if (!SolveSpd(next.predictedCovariance, diff, y)) continue;
        const double fy[4] = {y[0], y[1], next.reach * y[0] + next.keep * y[2],
                              next.reach * y[1] + next.keep * y[3]};
        for (int i = 0; i < 4; ++i) {
            const double* row = here.covariance + At(i, 0);
            here.state[i] += row[0] * fy[0] + row[1] * fy[1] + row[2] * fy[2] + row[3] * fy[3];
        }
    }
    for (std::size_t n = 0; n < used; ++n) {
        const CKinematicFilter::Step& s = entries[n].step;
        _GPS_Data& data = records[entries[n].index];
        data.longitude = FoldLongitude(s.refLongitude + s.state[0] * s.lonDegPerMetre);
        data.latitude = s.refLatitude + s.state[1] * s.latDegPerMetre;
        if (s.still) {
            data.speed = 0.0;
            data.course = s.course;
        } else {
            data.speed = std::sqrt(s.state[2] * s.state[2] + s.state[3] * s.state[3]) * kMsToKmh;
            // With the east speed as first argument the angle runs clockwise from north: east -1
            // and north 0 give -90, stored as 270.
            double course = std::atan2(s.state[2], s.state[3]) * kRadToDeg;
            if (course < 0.0) course += 360.0;
            data.course = course;
        }
    }
    used = 0;
}

bool CTrackSmoother::Smooth(_GPS_Data* records, std::size_t count) {
    used = 0;
    refusedFixes = 0;
    if (records == nullptr) return count == 0;
    CKinematicFilter filter;
    _GPS_Data copy;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(static_cast<void*>(&copy), &records[i], sizeof copy);
        filter.Filter(copy);
        const CKinematicFilter::Step& step = filter.LastStep();
        // Comes before the current step is queued: a restarted step opens the next stretch, an
        // unfiltered one belongs to none.
        if (!step.filtered || step.restarted) Flush(records);
        if (!step.filtered) continue;
        if (used == capacity) {
            const std::size_t grown = capacity == 0 ? 1024 : capacity * 2;
            Entry* bigger = new (std::nothrow) Entry[grown];
            if (bigger == nullptr) {
                used = 0;
                refusedFixes = filter.RefusedFixes();
                return false;
            }
            if (used > 0) std::memcpy(static_cast<void*>(bigger), entries, used * sizeof(Entry));
            delete[] entries;
            entries = bigger;
            capacity = grown;
        }
        entries[used].step = step;
        entries[used].index = i;
        ++used;
    }
    Flush(records);
    refusedFixes = filter.RefusedFixes();
    return true;
}
