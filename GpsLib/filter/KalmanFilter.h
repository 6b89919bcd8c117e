// The Kalman engine of the track filter and the two course rules it applies
// (see filter/TrackFilter.h for the filter itself). Internal to the library.
// The engine is written in KalmanFilter.cpp, the course rules in TrackFilter.cpp.
#pragma once

#include "filter/Matrix.h"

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
    CMatrix innovationCovariance;
    CMatrix innovationInverse;
    CMatrix* processNoise;
    CMatrix* measurementNoise;
    CMatrix state;
    CMatrix predictedState;
    CMatrix correctedState;
    CMatrix* measurement;
};
