// Kalman smoothing of successive fixes' position and speed.
//
// CTrackFilter runs a six-state Kalman filter: longitude and latitude in
// degrees, east and north velocity in m/s, east and north acceleration in
// m/s^2, with a fixed step of one second per sample. The local degrees per
// metre at the fix turn the velocity step into degrees. The acceleration
// carried into the next step is scaled by a factor that depends on how much
// the course changed. Below 5 km/h the course is averaged with the previous
// one (the receiver's course is noise when barely moving); the filter never
// derives a course from its velocity.
#pragma once

#include <cstdint>

#include "filter/Matrix.h"
#include "records/GpsData.h"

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

// Direction of travel in radians, counter-clockwise from east, for a course in
// degrees clockwise from north: 90 - course for 0 <= course <= 90, otherwise
// 450 - course (so -10 gives 460 degrees; only its sine and cosine are used).
double CourseToTravelAngle(double course);

// Factor applied to the acceleration carried into the next step, by the
// course change d in degrees: 0.01839397206167837 for d > 20 (a turn keeps
// little of it), 0.03678794412335674 for 5 < d <= 20, and
// 18.39397206167837 for d <= 5 (and for a NaN d).
double CourseChangeAlpha(double d);

// The Kalman engine. It keeps pointers to the model matrices (A, H, Q, R) and
// to the pending measurement z, and its own copies of state and covariance.
class CKalmanFilter {
public:
    CKalmanFilter();

    void SetTransition(CMatrix* a) { transition = a; }
    void SetMeasurementMatrix(CMatrix* h) { measurementMatrix = h; }
    void SetProcessNoise(CMatrix* q) { processNoise = q; }
    void SetMeasurementNoise(CMatrix* r) { measurementNoise = r; }
    void SetState(const CMatrix& x) { state = x; }
    void SetCovariance(const CMatrix& p) { covariance = p; }
    // Keeps the pointer until the next Correct; `z` must live until then.
    void SetMeasurement(CMatrix* z) { measurement = z; }

    // True when A, H, Q, R and a measurement are all set.
    bool IsReady() const;

    // Time update: x- = A x, P- = (A P) A' + Q. Nothing unless IsReady().
    void Predict();

    // Measurement update with the pending z, then clears it. Nothing unless a
    // measurement is set. When the innovation covariance H P- H' + R cannot be
    // inverted (its determinant is 0.0, which finite inputs never give), the
    // update is skipped: the predicted state and covariance become current.
    void Correct();

    // Writes the corrected state (six doubles for the track filter) to `out`.
    void GetState(double* out) const { correctedState.CopyTo(out); }

private:
    void PredictSixStates();
    void CorrectSixStates();

    CMatrix* transition;
    CMatrix predictedCovariance;
    CMatrix correctedCovariance;
    CMatrix covariance;
    CMatrix* measurementMatrix;
    CMatrix gain;
    CMatrix* processNoise;
    CMatrix* measurementNoise;
    CMatrix state;
    CMatrix predictedState;
    CMatrix correctedState;
    CMatrix* measurement;
};

class CTrackFilter {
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

private:
    CKalmanFilter* kalman;
    CMatrix* initialState;
    CMatrix* transition;
    CMatrix* initialCovariance;
    CMatrix* processNoise;
    CMatrix* measurementMatrix;
    CMatrix* measurementNoise;
    double prevCourse;
    bool needInit;
};

// Smooths one fix in place: the position, speed and course of `data` go
// through `filter` together with the local scales at the fix's position
// (degrees per metre, and metres per degree carried along), and come back
// smoothed. `data.valid` is the sample's validity: an invalid fix passes
// through unchanged and makes the filter start afresh at the next valid one.
// Every other member of `data` is left as it is.
void FilterRecord(CTrackFilter& filter, _GPS_Data& data);
