// Kalman smoothing of successive fixes' position and speed.
//
// CTrackFilter runs a six-state Kalman filter: longitude and latitude in
// degrees, east and north velocity in m/s, east and north acceleration in
// m/s^2, with a step of one second per sample unless told another step. The
// local degrees per metre at the fix turn the velocity step into degrees. The
// acceleration carried into the next step is scaled by a factor that depends
// on how much the course changed. Below 5 km/h the course is averaged with the previous
// one (the receiver's course is noise when barely moving); the filter never
// derives a course from its velocity.
//
// Reproducibility: the same samples give the same bits on one platform and
// build (fixed order of operations, no fused multiply-add). Between platforms
// the C library's sin and cos may round a last bit differently, and the filter
// carries it on: the filtered position then agrees within 1e-9 degree and the
// speed within 1e-6 km/h (measured on the bundled drive, Windows against
// x86-64 Linux: 3e-13 degree, 5e-9 km/h); the course is identical.
#pragma once

#include <cstdint>

#include "filter/FilterStep.h"
#include "records/GpsData.h"
#include "records/GpsExport.h"

class CKalmanFilter;
class CMatrix;

// One sample, updated in place by CTrackFilter::Filter.
struct _Filter_Data {
    double longitude;       // degrees, east positive
    double latitude;        // degrees, north positive
    double speed;           // km/h
    double course;          // degrees clockwise from true north
    double lonDegPerMetre;  // degrees of longitude per metre east-west at the fix
    double latDegPerMetre;  // degrees of latitude per metre north-south at the fix
    double lonMetrePerDeg;  // metres per degree of longitude (carried, not read)
    double latMetrePerDeg;  // metres per degree of latitude (carried, not read)
    std::uint8_t valid;     // non-zero: filter this sample; zero: no usable fix
};

class TESK_GPS_API CTrackFilter {
public:
    CTrackFilter();
    ~CTrackFilter();
    CTrackFilter(const CTrackFilter&) = delete;
    CTrackFilter& operator=(const CTrackFilter&) = delete;

    // Filters one sample in place:
    //  - valid == 0: the sample is left unchanged and the next valid sample
    //    starts the filter afresh;
    //  - the first valid sample after that (or after construction) loads the
    //    filter and is left unchanged;
    //  - every later valid sample gets the filtered longitude, latitude and
    //    speed, and, below 5 km/h, the mean of its course and the previous one.
    // Any values are accepted; non-finite ones give non-finite results.
    void Filter(_Filter_Data& data);

    // The same with a step of `stepSeconds` from the previous sample (a finite
    // value above zero; anything else is taken as 1 s). Over a step dt the
    // position advances by dt times the velocity and dt^2/2 times the
    // acceleration, the velocity by dt times the acceleration, the process
    // noise is dt times the one-second noise, and the acceleration factor of
    // the course change applies once per second over a shorter step (alpha^dt)
    // and once over a longer one (alpha^dt would overflow at a slow rate: the
    // factor of a steady course is 18.4). A step of exactly 1.0 is the call
    // above, bit for bit.
    void Filter(_Filter_Data& data, double stepSeconds);

    // The next valid sample starts the filter afresh (as after an invalid one).
    void Restart() { needInit = true; }

    // The step rule FilterRecord uses for this filter.
    CFilterStep& Steps() { return steps; }

private:
    CKalmanFilter* kalman;
    CMatrix* initialState;
    CMatrix* transition;
    CMatrix* initialCovariance;
    CMatrix* processNoise;
    CMatrix* measurementMatrix;
    CMatrix* measurementNoise;
    double prevCourse;
    double noiseStep;  // the step the process noise was last written for
    bool needInit;
    CFilterStep steps;
};

// Smooths one fix in place: the position, speed and course of `data` go
// through `filter` together with the local scales at the fix's position
// (degrees per metre, and metres per degree carried along), and come back
// smoothed. `data.valid` is the sample's validity: an invalid fix passes
// through unchanged and makes the filter start afresh at the next valid one.
// The step comes from the times of this fix and the previous valid one
// (filter.Steps(), filter/FilterStep.h); at a gap the filter starts afresh
// with this fix. At one epoch a second this is Filter(sample) itself.
// Every other member of `data` is left as it is.
TESK_GPS_API void FilterRecord(CTrackFilter& filter, _GPS_Data& data);
