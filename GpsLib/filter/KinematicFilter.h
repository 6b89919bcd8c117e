// A Kalman filter for moving vehicles, in local metres.
//
// CKinematicFilter smooths the position, speed and course of successive
// fixes with a constant-velocity model: the state is east and north position
// in metres from a reference point, and east and north velocity in m/s. The
// reference point is the first fix after a (re)start and moves to the filtered
// position when the vehicle is more than kRecentreMetres from it, so the
// local scales (WGS-84, platform/Geodex.h) stay those of the neighbourhood.
//
// Each step:
//  - predicts over the step dt (seconds) with white acceleration noise of
//    spectral density kAccelerationNoise, so the uncertainty it adds is per
//    second, whatever the rate of the receiver;
//  - below kStandstillKmh of the receiver's speed holds still: the velocity is
//    zero, the position does not move with it, and the fixes are averaged
//    into the position; the filtered speed is 0 and the course the last one
//    while moving. The step that comes to a stop moves the position by half
//    the velocity's way (a steady braking) with the uncertainty of a moving
//    step;
//  - takes the fix's position with a standard deviation of
//    kPositionSigmaPerHdop metres times the HDOP (kPositionSigmaNoHdop without
//    one), and refuses a position whose squared Mahalanobis distance from the
//    prediction is above kGate (the count is RefusedFixes()); after more than
//    kMaxRefusedInRow refused fixes in a row the filter starts afresh with the
//    next one, since it has lost the vehicle;
//  - takes the receiver's speed and course as a velocity measurement: along
//    the course with kSpeedSigma, across it with kCourseSigma times the speed
//    (at least kSpeedSigma). A record has a speed (and its course) when
//    GPS_FLAG_SPEED says so or, since the flags of a decoded epoch are those
//    of the sentence that closed it (GGA), once any record has shown a speed
//    above zero: from then on the source is taken to give one, a speed of 0
//    included. A source that never does (GGA alone) gives no speed, and the
//    filter never takes it as standing;
//  - at an invalid fix or a gap (filter/FilterStep.h) starts afresh: the next
//    valid fix loads the filter and passes through unchanged.
//
// One step allocates nothing: the state and covariance are fixed-size arrays
// inside the object.
#pragma once

#include <cstdint>

#include "filter/FilterStep.h"
#include "records/GpsData.h"
#include "records/GpsExport.h"

class TESK_GPS_API CKinematicFilter {
public:
    // Spectral density of the white acceleration noise, m^2/s^3: ordinary
    // driving changes its acceleration by about 1 m/s^2 within a second
    // (braking, a bend), so the velocity's variance grows by this much per
    // second of prediction.
    static constexpr double kAccelerationNoise = 1.0;
    // Standard deviation of a fix's east and north position per unit of HDOP,
    // metres: the horizontal error of a consumer receiver in open sky.
    static constexpr double kPositionSigmaPerHdop = 3.0;
    // The same when the fix gives no HDOP (metres): a dilution of about 1.7.
    static constexpr double kPositionSigmaNoHdop = 5.0;
    // The least position deviation taken (metres), whatever the HDOP says.
    static constexpr double kPositionSigmaFloor = 1.0;
    // Standard deviation of the receiver's speed, m/s (Doppler speed is good
    // to a few tenths of a km/h).
    static constexpr double kSpeedSigma = 0.2;
    // Standard deviation of the receiver's course, radians (3 degrees).
    static constexpr double kCourseSigma = 0.05235987755982988;
    // Below this speed of the receiver (km/h) the vehicle is taken as
    // standing: a receiver at rest reports a speed of noise, about 0-1 km/h.
    static constexpr double kStandstillKmh = 2.0;
    // While standing: the velocity's standard deviation (m/s), kept small so
    // the standstill does not drift, and the position noise (m^2/s) that lets
    // a slow creep show.
    static constexpr double kStandstillVelocitySigma = 0.05;
    static constexpr double kStandstillPositionNoise = 0.01;
    // Squared Mahalanobis distance (2 degrees of freedom) above which a fix's
    // position is refused: a fix that far out happens by chance about 4 times
    // in a million.
    static constexpr double kGate = 25.0;
    // Refused fixes in a row after which the filter starts afresh.
    static constexpr std::uint32_t kMaxRefusedInRow = 3;
    // Distance from the reference point (metres, east or north) at which the
    // reference moves to the vehicle.
    static constexpr double kRecentreMetres = 1000.0;
    // Velocity deviation at a (re)start, m/s, with and without a speed.
    static constexpr double kInitialVelocitySigma = 1.0;
    static constexpr double kInitialVelocitySigmaNoSpeed = 20.0;

    // What one step left, for a backward pass over the steps (CTrackSmoother).
    // Covariances are row-major 4 x 4; positions in metres from the reference
    // (refLongitude, refLatitude), whose scales are lonDegPerMetre and
    // latDegPerMetre.
    struct Step {
        double predicted[4];             // x- (in the reference of this step)
        double predictedCovariance[16];  // P-
        double state[4];                 // x+
        double covariance[16];           // P+
        double seconds;                  // dt from the previous step
        // The transition: position += reach * velocity, velocity *= keep
        // (moving: dt and 1; standing: 0 and 0; coming to a stop: dt/2 and 0).
        double reach;
        double keep;
        double refLongitude;
        double refLatitude;
        double lonDegPerMetre;
        double latDegPerMetre;
        double course;   // the course given out (degrees)
        bool restarted;  // this step loaded the filter (predicted is not set)
        bool still;      // the step held still (speed 0)
        bool filtered;   // a valid fix went through the filter
    };

    CKinematicFilter();

    // Filters one record in place, its step from its time and the previous
    // valid record's (Steps()). An invalid record (valid == 0, or a position
    // that is not finite) is left as it is and makes the filter start afresh.
    // The first valid record after a (re)start keeps its position; below the
    // standstill speed its speed becomes 0. Later records get the filtered
    // longitude, latitude, speed and course; nothing else changes.
    void Filter(_GPS_Data& data);

    // The same with the step given, in seconds (above zero; anything else is
    // taken as 1 s). The step rule is not consulted.
    void Filter(_GPS_Data& data, double stepSeconds);

    // The next valid record starts the filter afresh.
    void Restart() { needInit = true; }

    // Fixes whose position was refused by the gate since construction.
    std::uint32_t RefusedFixes() const { return refused; }

    // The step rule Filter(data) uses.
    CFilterStep& Steps() { return steps; }

    // What the last call did.
    const Step& LastStep() const { return last; }

private:
    // Whether `data` carries the receiver's speed (the rule above).
    bool HasSpeed(const _GPS_Data& data);
    void Load(const _GPS_Data& data, double positionVariance);
    void Recentre();
    void Output(_GPS_Data& data);

    Step last;
    double refLongitude;
    double refLatitude;
    double lonMetrePerDeg;
    double latMetrePerDeg;
    double lonDegPerMetre;
    double latDegPerMetre;
    double movingCourse;  // the course while last moving (degrees)
    std::uint32_t refused;
    std::uint32_t refusedInRow;
    bool needInit;
    bool speedSeen;  // a record has shown the source gives a speed
    CFilterStep steps;
};

// Filters one record with the kinematic filter (the same as filter.Filter(data)),
// beside FilterRecord(CTrackFilter&, _GPS_Data&).
TESK_GPS_API void FilterRecord(CKinematicFilter& filter, _GPS_Data& data);
