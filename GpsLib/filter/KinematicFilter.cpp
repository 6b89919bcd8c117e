/*
 * Smooths successive fixes with a four-state Kalman filter held in metres and metres per second
 * around a movable reference point. A fix is checked, predicted to its own time, corrected first
 * by its position and then by its speed and course, and written back into the same record. State,
 * covariance and the transition used are kept in one step record that the next call starts from,
 * so calls must follow the order of the fixes. Loading has to come before any prediction or
 * output, because it sets the reference and the scales between degrees and metres.
 */
#include "filter/KinematicFilter.h"

#include <cmath>

#include "platform/Geodex.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kKmhToMs = 0.2777777777777778;
constexpr double kMsToKmh = 3.6;

// Row-major 4 x 4 element.
constexpr int At(int r, int c) {
    return r * 4 + c;
}

// Longitude difference folded into [-180, 180].
double LongitudeDelta(double lon, double ref) {
    // Without the folding, a fix at 179.9995 seen from a reference at -179.9995 would lie 359.999
    // degrees away; here it becomes -0.001.
    double d = lon - ref;
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

// The result lies in (-180, 180], so -180 itself becomes 180. One turn is enough because the
// inputs lie close to a valid longitude.
double FoldLongitude(double lon) {
    if (lon > 180.0) return lon - 360.0;
    if (lon <= -180.0) return lon + 360.0;
    return lon;
}

// The measurement update with the 2 x 2 block of the state starting at
// `first` (0: position, 2: velocity) measured as z with covariance r
// (row-major 2 x 2), on x and P (row-major 4 x 4) in place. Returns the squared
// Mahalanobis distance of the innovation; when `gate` is above zero and the
// distance is above it, or the innovation covariance is not positive, nothing
// is updated.
double Update(double* x, double* p, int first, const double* z, const double* r, double gate) {
    const int f = first;
    const double s00 = p[At(f, f)] + r[0];
    // Averaging the two off-diagonal elements keeps S symmetric, which the closed 2 x 2 inverse
    // below relies on.
    const double s01 = 0.5 * (p[At(f, f + 1)] + p[At(f + 1, f)]) + r[1];
    const double s11 = p[At(f + 1, f + 1)] + r[3];
    const double det = s00 * s11 - s01 * s01;
    // Written as a negated comparison so that a NaN determinant is turned away too.
    if (!(det > 0.0)) return -1.0;
    const double inv = 1.0 / det;
    const double i00 = s11 * inv;
    const double i01 = -s01 * inv;
    const double i11 = s00 * inv;
    const double v0 = z[0] - x[f];
    const double v1 = z[1] - x[f + 1];
    const double d2 = v0 * (i00 * v0 + i01 * v1) + v1 * (i01 * v0 + i11 * v1);
    // Leaves before x or P is written, so a refused measurement keeps the prediction intact. A NaN
    // distance also ends here.
    if (gate > 0.0 && !(d2 <= gate)) return d2;

    // K = P[:, f..f+1] S^-1 (4 x 2).
    double k[8];
    const auto K = [&k](int i, int column) -> double& { return k[static_cast<std::size_t>(i) * 2 + column]; };
    for (int i = 0; i < 4; ++i) {
        const double a = p[At(i, f)];
        const double b = p[At(i, f + 1)];
        K(i, 0) = a * i00 + b * i01;
        K(i, 1) = a * i01 + b * i11;
    }
    for (int i = 0; i < 4; ++i) x[i] += K(i, 0) * v0 + K(i, 1) * v1;
    // P = P - K P[f..f+1, :], kept symmetric.
    double rows[8];
    // The loop below overwrites P in place, so the two measured rows are copied first; otherwise
    // later elements would be computed from updated ones.
    for (int j = 0; j < 4; ++j) {
        rows[j] = p[At(f, j)];
        rows[4 + j] = p[At(f + 1, j)];
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) {
            const double v = p[At(i, j)] - (K(i, 0) * rows[j] + K(i, 1) * rows[4 + j]);
            p[At(i, j)] = v;
            p[At(j, i)] = v;
        }
    }
    return d2;
}

}  // namespace

CKinematicFilter::CKinematicFilter()
    : last{},
      refLongitude(0.0),
      refLatitude(0.0),
      lonMetrePerDeg(1.0),
      latMetrePerDeg(1.0),
      lonDegPerMetre(1.0),
      latDegPerMetre(1.0),
      movingCourse(0.0),
      refused(0),
      refusedInRow(0),
      needInit(true),
      speedSeen(false),
      steps() {}

// Also updates the latch speedSeen, which is never cleared here: a speed of 0 without the flag
// counts as missing until some record has shown a speed.
bool CKinematicFilter::HasSpeed(const _GPS_Data& data) {
    if (!std::isfinite(data.speed)) return false;
    if ((data.flags & GPS_FLAG_SPEED) != 0 || data.speed > 0.0) speedSeen = true;
    return speedSeen;
}

// Puts the reference on the fix itself, so the position state starts at zero and the variances
// alone say how far the fix is believed.
void CKinematicFilter::Load(const _GPS_Data& data, double positionVariance) {
    refLongitude = data.longitude;
    refLatitude = data.latitude;
    const tagLonLat at = LonLatOf(data);
    GetUnitLength(at, lonMetrePerDeg, latMetrePerDeg);
    GetUnitDegree(at, lonDegPerMetre, latDegPerMetre);

    const bool hasSpeed = HasSpeed(data);
    const bool hasCourse = hasSpeed && std::isfinite(data.course);
    const bool still = hasSpeed && data.speed < kStandstillKmh;
    double ve = 0.0;
    double vn = 0.0;
    // Stays in force when the speed or the course is missing: a variance of 400 lets the next
    // positions set the velocity quickly.
    double velocityVariance = kInitialVelocitySigmaNoSpeed * kInitialVelocitySigmaNoSpeed;
    if (still) {
        velocityVariance = kStandstillVelocitySigma * kStandstillVelocitySigma;
    } else if (hasSpeed && hasCourse) {
        // The course runs clockwise from north, so sine gives east and cosine north: 36 km/h at 90
        // degrees is 10 m/s east and 0 north.
        const double c = data.course * kDegToRad;
        ve = data.speed * kKmhToMs * std::sin(c);
        vn = data.speed * kKmhToMs * std::cos(c);
        velocityVariance = kInitialVelocitySigma * kInitialVelocitySigma;
    }
    if (hasCourse && !still) movingCourse = data.course;

    last = Step{};
    last.state[2] = ve;
    last.state[3] = vn;
    last.covariance[At(0, 0)] = positionVariance;
    last.covariance[At(1, 1)] = positionVariance;
    last.covariance[At(2, 2)] = velocityVariance;
    last.covariance[At(3, 3)] = velocityVariance;
    last.seconds = 0.0;
    last.restarted = true;
    last.still = still;
    last.filtered = true;
    refusedInRow = 0;
    needInit = false;
}

// Only the origin shifts; velocity and covariance are in metres and carry over unchanged.
void CKinematicFilter::Recentre() {
    tagLonLat at{FoldLongitude(refLongitude + last.state[0] * lonDegPerMetre),
                 refLatitude + last.state[1] * latDegPerMetre};
    // Keeps the old reference and state together when the new latitude would reach a pole or is
    // NaN.
    if (!(std::fabs(at.latitude) < 90.0)) return;
    refLongitude = at.longitude;
    refLatitude = at.latitude;
    GetUnitLength(at, lonMetrePerDeg, latMetrePerDeg);
    GetUnitDegree(at, lonDegPerMetre, latDegPerMetre);
    last.state[0] = 0.0;
    last.state[1] = 0.0;
}

void CKinematicFilter::Output(_GPS_Data& data) {
    last.refLongitude = refLongitude;
    last.refLatitude = refLatitude;
    last.lonDegPerMetre = lonDegPerMetre;
    last.latDegPerMetre = latDegPerMetre;
    const double* x = last.state;
    data.longitude = FoldLongitude(refLongitude + x[0] * lonDegPerMetre);
    data.latitude = refLatitude + x[1] * latDegPerMetre;
    if (last.still) {
        data.speed = 0.0;
        data.course = movingCourse;
    } else {
        data.speed = std::sqrt(x[2] * x[2] + x[3] * x[3]) * kMsToKmh;
        // With east as the first argument the angle is clockwise from north. Due west gives -90,
        // which the next line turns into 270.
        double course = std::atan2(x[2], x[3]) * kRadToDeg;
        if (course < 0.0) course += 360.0;
        data.course = course;
        movingCourse = course;
    }
    last.course = data.course;
}

void CKinematicFilter::Filter(_GPS_Data& data) {
    const CFilterStep::Result step = steps.Next(data);
    // Only ever sets the flag, so a pending Restart() is not lost when the step rule sees no gap.
    if (step.restart) needInit = true;
    Filter(data, step.seconds);
}

void CKinematicFilter::Filter(_GPS_Data& data, double stepSeconds) {
    if (data.valid == 0 || !std::isfinite(data.longitude) || !std::isfinite(data.latitude) ||
        !(std::fabs(data.latitude) < 90.0)) {
        needInit = true;
        last.filtered = false;
        last.restarted = false;
        return;
    }
    const double dt = (stepSeconds > 0.0 && std::isfinite(stepSeconds)) ? stepSeconds : 1.0;

    double sigma = kPositionSigmaNoHdop;
    // An HDOP of 2 gives 6 m and a variance of 36; one of 0.2 gives 0.6 m, raised to the 1 m
    // floor.
    if (data.hdop > 0.0 && std::isfinite(data.hdop)) sigma = kPositionSigmaPerHdop * data.hdop;
    if (sigma < kPositionSigmaFloor) sigma = kPositionSigmaFloor;
    const double positionVariance = sigma * sigma;

    if (needInit) {
        Load(data, positionVariance);
        Output(data);
        return;
    }

    // Must precede the prediction, so that the predicted and corrected states of this step share
    // the reference that Output records.
    if (std::fabs(last.state[0]) > kRecentreMetres || std::fabs(last.state[1]) > kRecentreMetres) Recentre();

    const bool hasSpeed = HasSpeed(data);
    const bool hasCourse = hasSpeed && std::isfinite(data.course);
    const bool still = hasSpeed && data.speed < kStandstillKmh;

    // Prediction over dt.
    double* x = last.state;
    double* p = last.covariance;
    double* xp = last.predicted;
    double* pp = last.predictedCovariance;
    // The transition position += reach * velocity, velocity *= keep, and the
    // noise it adds (white acceleration while moving, a small creep standing).
    double reach = dt;
    double keep = 1.0;
    double qpp = kAccelerationNoise * dt * dt * dt / 3.0;
    double qpv = kAccelerationNoise * dt * dt * 0.5;
    double qvv = kAccelerationNoise * dt;
    if (still) {
        // Coming to a stop from 10 m/s in 1 s moves the position 5 m; once standing it no longer
        // moves.
        reach = last.still ? 0.0 : 0.5 * dt;
        // With qpv also zero, position and velocity become uncorrelated, so the position update
        // cannot give a standing vehicle a velocity.
        keep = 0.0;
        if (last.still) qpp = kStandstillPositionNoise * dt;
        qpv = 0.0;
        qvv = kStandstillVelocitySigma * kStandstillVelocitySigma;
    }
    xp[0] = x[0] + reach * x[2];
    xp[1] = x[1] + reach * x[3];
    xp[2] = keep * x[2];
    xp[3] = keep * x[3];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const double diag = i == j ? 1.0 : 0.0;
            // Forms F P F' + Q by 2 x 2 blocks, reading the old P throughout; the result is copied
            // over it only after the loops.
            pp[At(i, j)] = p[At(i, j)] + reach * (p[At(i, j + 2)] + p[At(i + 2, j)]) +
                           reach * reach * p[At(i + 2, j + 2)] + diag * qpp;
            const double pv = keep * (p[At(i, j + 2)] + reach * p[At(i + 2, j + 2)]) + diag * qpv;
            pp[At(i, j + 2)] = pv;
            pp[At(j + 2, i)] = pv;
            pp[At(i + 2, j + 2)] = keep * keep * p[At(i + 2, j + 2)] + diag * qvv;
        }
    }
    last.reach = reach;
    last.keep = keep;
    for (int i = 0; i < 4; ++i) x[i] = xp[i];
    for (int i = 0; i < 16; ++i) p[i] = pp[i];
    last.seconds = dt;
    last.restarted = false;
    last.still = still;
    last.filtered = true;

    // The position, through the gate.
    const double z[2] = {LongitudeDelta(data.longitude, refLongitude) * lonMetrePerDeg,
                         (data.latitude - refLatitude) * latMetrePerDeg};
    const double r[4] = {positionVariance, 0.0, 0.0, positionVariance};
    const double d2 = Update(x, p, 0, z, r, kGate);
    if (d2 > kGate) {
        // With a limit of 3, three refusals keep the prediction and the fourth in a row reloads
        // the filter from its own fix, without being added to refused.
        if (++refusedInRow > kMaxRefusedInRow) {
            Load(data, positionVariance);
            Output(data);
            return;
        }
        ++refused;
    } else {
        refusedInRow = 0;
    }

    // The speed and course, as a velocity along and across the course.
    if (hasSpeed && hasCourse && !still) {
        const double c = data.course * kDegToRad;
        const double se = std::sin(c);
        const double ce = std::cos(c);
        const double v = data.speed * kKmhToMs;
        const double zv[2] = {v * se, v * ce};
        // At 10 m/s the deviation across is about 0.52 m/s; below about 3.8 m/s the floor applies
        // and the uncertainty is equal in both directions.
        double across = v * kCourseSigma;
        if (across < kSpeedSigma) across = kSpeedSigma;
        const double along2 = kSpeedSigma * kSpeedSigma;
        const double across2 = across * across;
        // R = along2 u u' + across2 w w', u = (sin c, cos c), w = (cos c, -sin c).
        const double rv[4] = {along2 * se * se + across2 * ce * ce, (along2 - across2) * se * ce,
                              (along2 - across2) * se * ce, along2 * ce * ce + across2 * se * se};
        // A gate of 0.0 turns refusal off. This runs even after a refused position, and also
        // corrects the position through its covariance with the velocity.
        Update(x, p, 2, zv, rv, 0.0);
    }
    Output(data);
}

void FilterRecord(CKinematicFilter& filter, _GPS_Data& data) {
    filter.Filter(data);
}
