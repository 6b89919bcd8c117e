#include "filter/TrackFilter.h"

#include "filter/KalmanFilter.h"
#include "platform/Geodex.h"

#include <cmath>
#include <new>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kKmhToMs = 0.2777777777777778;
constexpr double kMsToKmh = 3.6;

// Below this speed (km/h) the receiver's course is averaged with the last one.
constexpr double kLowSpeed = 5.0;

// Acceleration factor by course change d (degrees): a sharp turn keeps little
// of the acceleration, a steady course amplifies it.
constexpr double kAlphaTurn = 0.01839397206167837;    // d > 20
constexpr double kAlphaBend = 0.03678794412335674;    // 5 < d <= 20
constexpr double kAlphaStraight = 18.39397206167837;  // d <= 5

// Process noise of one second: position in square degrees, velocity in
// (m/s)^2, acceleration in (m/s^2)^2.
constexpr double kProcessNoise[6] = {1.0e-11, 1.0e-11, 0.001, 0.001, 0.1, 0.1};

void SetDiagonal(CMatrix& m, const double* values) {
    for (int i = 0; i < m.GetRows(); ++i) m[i][i] = values[i];
}

}  // namespace

double CourseToTravelAngle(double course) {
    const double phi = (0.0 <= course && course <= 90.0) ? 90.0 - course : 450.0 - course;
    return phi * kDegToRad;
}

double CourseChangeAlpha(double d) {
    if (d > 20.0) return kAlphaTurn;
    if (d > 5.0) return kAlphaBend;
    return kAlphaStraight;
}

CTrackFilter::CTrackFilter()
    : kalman(new (std::nothrow) CKalmanFilter()),
      initialState(new (std::nothrow) CMatrix(nullptr, 6)),
      transition(new (std::nothrow) CMatrix(6)),
      initialCovariance(new (std::nothrow) CMatrix(6)),
      processNoise(new (std::nothrow) CMatrix(6)),
      measurementMatrix(new (std::nothrow) CMatrix(nullptr, 6, 4)),
      measurementNoise(new (std::nothrow) CMatrix(4)),
      prevCourse(0.0),
      noiseStep(1.0),
      needInit(true) {}

CTrackFilter::~CTrackFilter() {
    delete initialState;
    delete transition;
    delete initialCovariance;
    delete processNoise;
    delete measurementMatrix;
    delete measurementNoise;
    delete kalman;
}

void CTrackFilter::Filter(_Filter_Data& data) {
    Filter(data, 1.0);
}

void CTrackFilter::Filter(_Filter_Data& data, double stepSeconds) {
    const double dt = (stepSeconds > 0.0 && std::isfinite(stepSeconds)) ? stepSeconds : 1.0;
    if (data.valid == 0) {
        needInit = true;
        return;
    }
    // Without its engine or matrices (allocation failed) the filter passes
    // every sample through.
    if (kalman == nullptr || initialState == nullptr || transition == nullptr ||
        initialCovariance == nullptr || processNoise == nullptr || measurementMatrix == nullptr ||
        measurementNoise == nullptr) {
        return;
    }

    const double theta = CourseToTravelAngle(data.course);

    if (needInit) {
        CMatrix& x0 = *initialState;
        x0[0][0] = data.longitude;
        x0[1][0] = data.latitude;
        x0[2][0] = data.speed * std::cos(theta) * kKmhToMs;
        x0[3][0] = data.speed * std::sin(theta) * kKmhToMs;
        x0[4][0] = 1.0;
        x0[5][0] = 1.0;

        // Variances: position in square degrees, velocity in (m/s)^2,
        // acceleration in (m/s^2)^2.
        static const double kInitialCovariance[6] = {1.0e-8, 1.0e-8, 9.0, 9.0, 25.0, 25.0};
        static const double kMeasurementNoise[4] = {4.0e-8, 4.0e-8, 25.0, 25.0};
        SetDiagonal(*initialCovariance, kInitialCovariance);
        SetDiagonal(*processNoise, kProcessNoise);
        SetDiagonal(*measurementNoise, kMeasurementNoise);
        noiseStep = 1.0;
        // The measurement is longitude, latitude, vE and vN: the first four states.
        CMatrix& h = *measurementMatrix;
        for (int i = 0; i < 4; ++i) h[i][i] = 1.0;

        kalman->SetProcessNoise(processNoise);
        kalman->SetMeasurementNoise(measurementNoise);
        kalman->SetMeasurementMatrix(measurementMatrix);
        kalman->SetState(*initialState);
        kalman->SetCovariance(*initialCovariance);

        prevCourse = data.course;
        needInit = false;
        return;
    }

    if (data.speed < kLowSpeed) data.course = (data.course + prevCourse) * 0.5;
    double alpha = CourseChangeAlpha(std::fabs(prevCourse - data.course));
    if (dt < 1.0) alpha = std::pow(alpha, dt);

    // The step: position advances by dt times the velocity and dt^2/2 times
    // the acceleration (in degrees through the local scales), velocity by dt
    // times the acceleration, and the acceleration is scaled by alpha. With
    // dt = 1.0 every product by dt is exact, so the one-second step is as it
    // always was.
    double* a = (*transition)[0];  // row-major: the rows are contiguous
    a[0 * 6 + 2] = data.lonDegPerMetre * dt;
    a[0 * 6 + 4] = data.lonDegPerMetre * 0.5 * dt * dt;
    a[1 * 6 + 3] = data.latDegPerMetre * dt;
    a[1 * 6 + 5] = data.latDegPerMetre * 0.5 * dt * dt;
    a[2 * 6 + 4] = dt;
    a[3 * 6 + 5] = dt;
    a[4 * 6 + 4] = alpha;
    a[5 * 6 + 5] = alpha;
    if (dt != noiseStep) {
        CMatrix& q = *processNoise;
        for (int i = 0; i < 6; ++i) q[i][i] = kProcessNoise[i] * dt;
        noiseStep = dt;
    }
    kalman->SetTransition(transition);

    prevCourse = data.course;

    const double zValues[4] = {data.longitude, data.latitude, std::cos(theta) * data.speed * kKmhToMs,
                               std::sin(theta) * data.speed * kKmhToMs};
    CMatrix z(zValues, 4);
    kalman->SetMeasurement(&z);
    kalman->Predict();
    kalman->Correct();
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    kalman->GetState(s);

    data.longitude = s[0];
    data.latitude = s[1];
    data.speed = std::sqrt(s[3] * s[3] + s[2] * s[2]) * kMsToKmh;
}

void FilterRecord(CTrackFilter& filter, _GPS_Data& data) {
    const tagLonLat at = LonLatOf(data);
    _Filter_Data sample{};
    sample.longitude = data.longitude;
    sample.latitude = data.latitude;
    sample.speed = data.speed;
    sample.course = data.course;
    GetUnitDegree(at, sample.lonDegPerMetre, sample.latDegPerMetre);
    GetUnitLength(at, sample.lonMetrePerDeg, sample.latMetrePerDeg);
    sample.valid = data.valid;
    const CFilterStep::Result step = filter.Steps().Next(data);
    if (step.restart) filter.Restart();
    filter.Filter(sample, step.seconds);
    data.longitude = sample.longitude;
    data.latitude = sample.latitude;
    data.speed = sample.speed;
    data.course = sample.course;
}
