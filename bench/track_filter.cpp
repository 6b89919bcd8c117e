// Cost of one track-filter step: CTrackFilter::Filter, and as the reference
// the same six-state filter written with fixed-size Eigen matrices (inverse
// of the 4 x 4 innovation covariance by cofactors, as CMatrix does).
//
// Both run the same drive: 36 km/h east with a 30-degree turn every 20 samples
// and a slow stretch, so every acceleration factor and the low-speed course
// mean are exercised.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "filter/KalmanFilter.h"
#include "filter/KinematicFilter.h"
#include "filter/TrackFilter.h"

#if defined(TESK_GPS_HAVE_EIGEN)
#include <Eigen/Dense>
#endif

namespace {

// Builds 1000 samples, each one second of travel from the last: 36 km/h is 10 m, or 1e-4 degrees
// at this scale. The course turns at i = 19, 39 and so on and wraps at 360. The first 30 samples
// of each 200 run at 3 km/h, so the turn at i = 19 falls inside a slow stretch.
std::vector<_Filter_Data> Drive() {
    std::vector<_Filter_Data> samples;
    double lon = 100.0;
    double lat = 20.0;
    double course = 90.0;
    const double scale = 1.0e-5;
    for (int i = 0; i < 1000; ++i) {
        if (i % 20 == 19) course = std::fmod(course + 30.0, 360.0);
        const double speed = (i % 200) < 30 ? 3.0 : 36.0;
        const double metres = speed / 3.6;
        // Compass course, clockwise from north, becomes an angle counter-clockwise from east:
        // course 90 gives 0, so cos moves the longitude.
        const double theta = (90.0 - course) * 0.017453292519943295;
        lon += std::cos(theta) * metres * scale;
        lat += std::sin(theta) * metres * scale;
        samples.push_back(_Filter_Data{lon, lat, speed, course, scale, scale, 1.0 / scale, 1.0 / scale, 1});
    }
    return samples;
}

void BM_TrackFilter(benchmark::State& state) {
    const std::vector<_Filter_Data> drive = Drive();
    CTrackFilter filter;
    std::size_t i = 0;
    for (auto _ : state) {
        // Filter writes its result into its argument, so each step gets a copy and the drive stays
        // the same for later passes.
        _Filter_Data d = drive[i];
        filter.Filter(d);
        benchmark::DoNotOptimize(d);
        // The filter is not reset here, so a new pass starts from the state left by the last
        // sample of the drive.
        if (++i == drive.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TrackFilter);

// The same drive as fix records at 10 Hz with milliseconds, with noise of a few
// metres on the position (a pseudo-random sequence, so the gate sees some
// large innovations) and a standstill in each slow stretch.
std::vector<_GPS_Data> KinematicDrive() {
    const std::vector<_Filter_Data> samples = Drive();
    std::vector<_GPS_Data> records;
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        _GPS_Data d;
        d.flags = GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_SPEED | GPS_FLAG_COURSE;
        // Tenths of a second since midnight, starting at 08:00:00.0. For i = 754 this is 288754,
        // which splits into 8 h, 1 min, 15 s and 400 ms.
        const std::size_t tenths = 8 * 36000 + i;
        d.time.hour = static_cast<std::uint8_t>(tenths / 36000);
        d.time.minute = static_cast<std::uint8_t>(tenths / 600 % 60);
        d.time.second = static_cast<std::uint8_t>(tenths / 10 % 60);
        GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(tenths % 10 * 100));
        // Unsigned wrap-around keeps the sequence defined, and the fixed seed makes it equal in
        // every run. The top 24 bits scale to [0, 1), then to an error from -3 up to but not
        // including 3 metres.
        noise = noise * 1664525u + 1013904223u;
        const double e = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 6.0;
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 6.0;
        d.longitude = samples[i].longitude + e * samples[i].lonDegPerMetre;
        d.latitude = samples[i].latitude + n * samples[i].latDegPerMetre;
        d.speed = (i % 200) < 10 ? 0.5 : samples[i].speed;
        d.course = samples[i].course;
        d.hdop = 1.0;
        d.valid = 1;
        records.push_back(d);
    }
    return records;
}

void BM_KinematicFilter(benchmark::State& state) {
    const std::vector<_GPS_Data> drive = KinematicDrive();
    CKinematicFilter filter;
    std::size_t i = 0;
    _GPS_Data d;
    for (auto _ : state) {
        // The record is reused, so the fields that KinematicDrive sets are loaded again before
        // each step, replacing what Filter left in them.
        d.longitude = drive[i].longitude;
        d.latitude = drive[i].latitude;
        d.speed = drive[i].speed;
        d.course = drive[i].course;
        d.time = drive[i].time;
        d.flags = drive[i].flags;
        d.hdop = drive[i].hdop;
        d.valid = 1;
        filter.Filter(d);
        benchmark::DoNotOptimize(d);
        if (++i == drive.size()) i = 0;
    }
    // The count covers the whole run and is not divided by iterations, so it depends on how many
    // the library chose.
    state.counters["refused"] = static_cast<double>(filter.RefusedFixes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_KinematicFilter);

#if defined(TESK_GPS_HAVE_EIGEN)

// The same model and update order as CTrackFilter, on fixed-size matrices.
class EigenTrackFilter {
public:
    using Mat6 = Eigen::Matrix<double, 6, 6>;
    using Mat4 = Eigen::Matrix<double, 4, 4>;
    using Mat46 = Eigen::Matrix<double, 4, 6>;
    using Mat64 = Eigen::Matrix<double, 6, 4>;
    using Vec6 = Eigen::Matrix<double, 6, 1>;
    using Vec4 = Eigen::Matrix<double, 4, 1>;

    // Not inlined, like the library's step, so callgrind counts each call.
    __attribute__((noinline)) void Filter(_Filter_Data& d) {
        if (d.valid == 0) {
            needInit_ = true;
            return;
        }
        // Taken before the low-speed mean below changes d.course, so the measured velocity uses
        // the course as given.
        const double theta = CourseToTravelAngle(d.course);
        // The first valid sample, or the first after an invalid one, only loads the state and
        // leaves d unchanged. The state holds position in degrees, east and north velocity in m/s,
        // and the two accelerations.
        if (needInit_) {
            x_ << d.longitude, d.latitude, d.speed * std::cos(theta) * 0.2777777777777778,
                d.speed * std::sin(theta) * 0.2777777777777778, 1.0, 1.0;
            p_ = Vec6(1.0e-8, 1.0e-8, 9.0, 9.0, 25.0, 25.0).asDiagonal();
            q_ = Vec6(1.0e-11, 1.0e-11, 0.001, 0.001, 0.1, 0.1).asDiagonal();
            r_ = Vec4(4.0e-8, 4.0e-8, 25.0, 25.0).asDiagonal();
            h_.setZero();
            for (int k = 0; k < 4; ++k) h_(k, k) = 1.0;
            a_.setIdentity();
            prevCourse_ = d.course;
            needInit_ = false;
            return;
        }
        // The mean is stored as the next previous course, so a turn is approached by halves: from
        // 90 to 120 gives 105, then 112.5. The changes passed on for alpha are then 15 and 7.5.
        if (d.speed < 5.0) d.course = (d.course + prevCourse_) * 0.5;
        const double alpha = CourseChangeAlpha(std::fabs(prevCourse_ - d.course));
        // One-second motion model: velocity in m/s times degrees per metre moves the position, so
        // 10 m/s at 1e-5 adds 1e-4 degrees. Acceleration adds half its value to the distance and
        // all of it to the velocity, then is scaled by alpha.
        a_(0, 2) = d.lonDegPerMetre;
        a_(0, 4) = d.lonDegPerMetre * 0.5;
        a_(1, 3) = d.latDegPerMetre;
        a_(1, 5) = d.latDegPerMetre * 0.5;
        a_(2, 4) = 1.0;
        a_(3, 5) = 1.0;
        a_(4, 4) = alpha;
        a_(5, 5) = alpha;
        prevCourse_ = d.course;
        Vec4 z;
        z << d.longitude, d.latitude, std::cos(theta) * d.speed * 0.2777777777777778,
            std::sin(theta) * d.speed * 0.2777777777777778;

        const Vec6 xPred = a_ * x_;
        const Mat6 pPred = (a_ * p_) * a_.transpose() + q_;
        // Used for both the innovation covariance and the gain, so the product is computed once.
        const Mat64 m = pPred * h_.transpose();
        const Mat4 s = h_ * m + r_;
        const Mat4 sInv = s.inverse();
        const Mat64 k = m * sInv;
        x_ = xPred + k * (z - h_ * xPred);
        // This short form of the covariance update holds only for the gain computed just above, so
        // a changed or limited gain would need the full form.
        p_ = (Mat6::Identity() - k * h_) * pPred;

        d.longitude = x_(0);
        d.latitude = x_(1);
        // Speed comes from the filtered velocity: 6 and 8 m/s give 10 m/s, or 36 km/h. The course
        // is not recomputed from the state.
        d.speed = std::sqrt(x_(3) * x_(3) + x_(2) * x_(2)) * 3.6;
    }

private:
    Mat6 a_ = Mat6::Identity();
    Mat6 p_ = Mat6::Identity();
    Mat6 q_ = Mat6::Identity();
    Mat46 h_ = Mat46::Zero();
    Mat4 r_ = Mat4::Identity();
    Vec6 x_ = Vec6::Zero();
    double prevCourse_ = 0.0;
    // Starts true so that the first valid sample replaces the placeholder matrices above before
    // any prediction uses them.
    bool needInit_ = true;
};

// The loop matches BM_TrackFilter, including the copy of each sample, so the two times differ by
// the filter step alone.
void BM_EigenFixedSizeReference(benchmark::State& state) {
    const std::vector<_Filter_Data> drive = Drive();
    EigenTrackFilter filter;
    std::size_t i = 0;
    for (auto _ : state) {
        _Filter_Data d = drive[i];
        filter.Filter(d);
        benchmark::DoNotOptimize(d);
        if (++i == drive.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EigenFixedSizeReference);

#endif

}  // namespace

BENCHMARK_MAIN();
