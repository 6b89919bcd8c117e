/*
 * Tests the track filter and the Kalman engine, first against tables of expected outputs, then
 * against the same model written out with matrix operators. CTrackFilter takes one sample at a
 * time and rewrites it in place; its state and previous course carry over, so samples must arrive
 * in order and a new track needs a new filter. CKalmanFilter is given its matrices by address and
 * a starting state and covariance, then repeats setting the measurement, predicting and
 * correcting. The comparisons with the model advance a reference state beside the filter and
 * demand equal results at each step, so an error would also show in later steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filter/KalmanFilter.h"
#include "filter/TrackFilter.h"
#include "support/TestSupport.h"

namespace {

// Serves both as a bad input value and, in Expect, as the mark for a field that is not checked.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both axes share one scale, and its reciprocal fills the fields for the other direction: 1e-5
// degrees per metre gives 100000 metres per degree. A scale of 0 makes the reciprocal infinite,
// which the test of bad values uses.
_Filter_Data Sample(double lon, double lat, double speed, double course, std::uint8_t valid = 1,
                    double degPerMetre = 1.0e-5) {
    return _Filter_Data{
        lon, lat, speed, course, degPerMetre, degPerMetre, 1.0 / degPerMetre, 1.0 / degPerMetre, valid};
}

// What one output should be; NaN fields are not checked. Offsets are from the
// sample's own position.
struct Expect {
    double lonOffset;
    double latOffset;
    // Zero demands the exact offset, as for a sample that passes through unchanged.
    double positionTolerance;
    double speed;
    double speedTolerance;
    double course;  // compared exactly
};

// outputs[i] belongs to samples[i], and one filter runs through the samples in order.
struct FilterCase {
    const char* legend;
    std::vector<_Filter_Data> samples;
    std::vector<Expect> outputs;
};

std::vector<_Filter_Data> Repeat(const _Filter_Data& d, int n) {
    return std::vector<_Filter_Data>(n, d);
}

std::vector<_Filter_Data> TravelEast(int n) {
    std::vector<_Filter_Data> v;
    // 1e-4 degrees at 1e-5 degrees per metre is 10 m a sample. That agrees with 36 km/h, or 10
    // m/s, for the model's step of one second.
    for (int i = 0; i < n; ++i) v.push_back(Sample(100.0 + 1.0e-4 * i, 20.0, 36.0, 90.0));
    return v;
}

TEST(TrackFilter, SmoothsTheReferenceDrives) {
    // The position must come out exactly as given; speed and course are not checked.
    const Expect unchanged{0.0, 0.0, 0.0, kNaN, 0.0, kNaN};
    // In the standing case loading sets both accelerations to 1, so the second step predicts 0.5
    // m, or 5e-6 degrees, and 1 m/s on each axis. Correcting with an unchanged position and zero
    // speed pulls this back to 1.07e-6 degrees and 2.14 km/h. In the slow course case the mean is
    // (350 + 10) / 2 = 180, while at exactly 5 km/h the given 10 stays.
    const FilterCase cases[] = {
        {"standing still: the initial accelerations die away",
         Repeat(Sample(100.0, 20.0, 0.0, 0.0), 6),
         {
             {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
             {1.07e-6, 1.07e-6, 0.005e-6, 2.14, 0.005, 0.0},
             {kNaN, kNaN, 0.0, 0.26, 0.005, 0.0},
             {kNaN, kNaN, 0.0, 0.014, 0.0005, 0.0},
             {kNaN, kNaN, 0.0, 0.0008, 0.00005, 0.0},
             {kNaN, kNaN, 0.0, 0.00004, 0.000005, 0.0},
         }},
        {"steady travel east at 36 km/h",
         TravelEast(5),
         {
             {0.0, 0.0, 0.0, 36.0, 0.0, 90.0},
             {kNaN, kNaN, 0.0, 37.55, 0.005, 90.0},
             {kNaN, kNaN, 0.0, 36.19, 0.005, 90.0},
             {kNaN, kNaN, 0.0, 36.01, 0.005, 90.0},
             {kNaN, kNaN, 0.0, 36.00, 0.005, 90.0},
         }},
        {"below 5 km/h the course is the plain mean with the previous one",
         {Sample(100.0, 20.0, 4.9, 350.0), Sample(100.0, 20.0, 4.9, 10.0)},
         {unchanged, {kNaN, kNaN, 0.0, kNaN, 0.0, 180.0}}},
        {"at exactly 5 km/h the course is kept",
         {Sample(100.0, 20.0, 5.0, 350.0), Sample(100.0, 20.0, 5.0, 10.0)},
         {unchanged, {kNaN, kNaN, 0.0, kNaN, 0.0, 10.0}}},
        {"a sample without a fix passes through and the next one reloads the filter",
         {Sample(100.0, 20.0, 0.0, 0.0), Sample(100.0, 20.0, 0.0, 0.0), Sample(101.0, 21.0, 7.0, 33.0, 0),
          Sample(101.0, 21.0, 7.0, 33.0), Sample(101.0, 21.0, 7.0, 33.0)},
         {unchanged,
          {1.07e-6, 1.07e-6, 0.005e-6, 2.14, 0.005, 0.0},
          {0.0, 0.0, 0.0, 7.0, 0.0, 33.0},
          {0.0, 0.0, 0.0, 7.0, 0.0, 33.0},
          {kNaN, kNaN, 0.0, kNaN, 0.0, 33.0}}},
        {"a first sample without a fix leaves the filter waiting",
         {Sample(100.0, 20.0, 3.0, 45.0, 0), Sample(100.0, 20.0, 3.0, 45.0)},
         {{0.0, 0.0, 0.0, 3.0, 0.0, 45.0}, {0.0, 0.0, 0.0, 3.0, 0.0, 45.0}}},
    };
    for (const FilterCase& c : cases) {
        ASSERT_EQ(c.samples.size(), c.outputs.size()) << c.legend;
        // A new filter for each case, since state left from the case before would change the
        // results.
        CTrackFilter filter;
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            // The input is kept because Filter overwrites its argument and the expected offsets
            // are relative to it.
            const _Filter_Data in = c.samples[i];
            _Filter_Data out = in;
            filter.Filter(out);
            const Expect& e = c.outputs[i];
            if (!std::isnan(e.lonOffset)) {
                EXPECT_NEAR(out.longitude - in.longitude, e.lonOffset, e.positionTolerance)
                    << c.legend << " #" << i;
            }
            if (!std::isnan(e.latOffset)) {
                EXPECT_NEAR(out.latitude - in.latitude, e.latOffset, e.positionTolerance)
                    << c.legend << " #" << i;
            }
            if (!std::isnan(e.speed)) {
                EXPECT_NEAR(out.speed, e.speed, e.speedTolerance) << c.legend << " #" << i;
            }
            if (!std::isnan(e.course)) {
                EXPECT_EQ(out.course, e.course) << c.legend << " #" << i;
            }
            // Checked even where the table leaves the speed open.
            EXPECT_GE(out.speed, 0.0) << c.legend << " #" << i;
            // The scales and the flag are the caller's and never change.
            EXPECT_EQ(out.lonDegPerMetre, in.lonDegPerMetre);
            EXPECT_EQ(out.latMetrePerDeg, in.latMetrePerDeg);
            EXPECT_EQ(out.valid, in.valid);
        }
    }
}

TEST(TrackFilter, TravelAngleFromCourse) {
    struct Case {
        double course;
        double degrees;  // counter-clockwise from east
    };
    // From 0 to 90 the angle is 90 - course; the courses outside that range here give 450 -
    // course, so 180 becomes 270. The result is not reduced to one turn: -10 gives 460, which has
    // the same sine and cosine as 100.
    const Case cases[] = {{0.0, 90.0},   {90.0, 0.0},    {180.0, 270.0},
                          {360.0, 90.0}, {-10.0, 460.0}, {45.0, 45.0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(CourseToTravelAngle(c.course), c.degrees * 0.017453292519943295) << c.course;
    }
}

TEST(TrackFilter, AccelerationFactorByCourseChange) {
    struct Case {
        double d;
        double alpha;
    };
    // Three bands: above 20 degrees, above 5 up to 20, and the rest. The limits 20 and 5 belong to
    // the lower band. NaN lands in the last one, being neither above 20 nor above 5.
    const Case cases[] = {
        {358.0, 0.01839397206167837},  // 359 -> 1 counts as a big turn: no wrap at north
        {20.000001, 0.01839397206167837}, {20.0, 0.03678794412335674}, {5.000001, 0.03678794412335674},
        {5.0, 18.39397206167837},         {0.0, 18.39397206167837},    {kNaN, 18.39397206167837},
    };
    for (const Case& c : cases) EXPECT_EQ(CourseChangeAlpha(c.d), c.alpha) << c.d;
}

TEST(TrackFilter, NonFiniteValuesAndZeroScalesNeitherCrashNorHang) {
    // The last three have scales of zero, infinity and NaN; the reciprocals are then infinity,
    // zero and NaN.
    const _Filter_Data bad[] = {
        Sample(kNaN, 20.0, 10.0, 90.0),           Sample(100.0, kInf, 10.0, 90.0),
        Sample(100.0, 20.0, kNaN, 90.0),          Sample(100.0, 20.0, 10.0, kNaN),
        Sample(100.0, 20.0, -kInf, 90.0),         Sample(100.0, 20.0, 10.0, 90.0, 1, 0.0),
        Sample(100.0, 20.0, 10.0, 90.0, 1, kInf), Sample(100.0, 20.0, 10.0, 90.0, 1, kNaN),
    };
    for (const _Filter_Data& b : bad) {
        CTrackFilter filter;
        // A good sample first loads the filter, so that the bad ones go through prediction and
        // correction instead of being taken as the starting state.
        _Filter_Data good = Sample(100.0, 20.0, 10.0, 90.0);
        filter.Filter(good);
        // Repeated so that whatever a bad sample leaves in the state is fed into the steps after
        // it.
        for (int i = 0; i < 5; ++i) {
            _Filter_Data d = b;
            filter.Filter(d);
            // Written as a negation so that NaN passes: a speed may become NaN here, but not
            // negative.
            EXPECT_FALSE(d.speed < 0.0);
        }
    }
}

TEST(TrackFilter, FilterStepAfterInitialisationAllocatesNothing) {
    CTrackFilter filter;
    _Filter_Data d = Sample(100.0, 20.0, 36.0, 90.0);
    // Loads the filter before the counter exists, so the counted call is an ordinary step.
    filter.Filter(d);
    d = Sample(100.0001, 20.0, 36.0, 90.0);
    testsupport::AllocationCounter counter;
    filter.Filter(d);
    EXPECT_EQ(counter.count(), 0u);
}

// The filter's step is computed on the matrices' arrays for speed; it must
// give exactly what the same model gives through the CMatrix operators in
// the grouping x- = A x, P- = (A P) A' + Q, M = P- H', S = H M + R,
// K = M S^-1, x+ = x- + K (z - H x-), P+ = (I - K H) P-.
TEST(TrackFilter, StepEqualsTheModelThroughMatrixOperatorsBitForBit) {
    // The model starts from identity matrices; the loops and the steps below replace the entries
    // that differ. The state holds longitude, latitude, the velocities east and north, then the
    // two accelerations.
    CMatrix a(6);
    CMatrix p(6);
    CMatrix q(6);
    CMatrix h(nullptr, 6, 4);
    CMatrix r(4);
    // Variances on the diagonals, in squared degrees for positions and in squared metres per
    // second for velocities. They have to equal the values CTrackFilter uses, or the first
    // corrected sample already differs.
    const double p0[6] = {1.0e-8, 1.0e-8, 9.0, 9.0, 25.0, 25.0};
    const double q0[6] = {1.0e-11, 1.0e-11, 0.001, 0.001, 0.1, 0.1};
    const double r0[4] = {4.0e-8, 4.0e-8, 25.0, 25.0};
    for (int i = 0; i < 6; ++i) {
        p[i][i] = p0[i];
        q[i][i] = q0[i];
    }
    for (int i = 0; i < 4; ++i) {
        r[i][i] = r0[i];
        // H picks the first four states, position and velocity; accelerations are not measured.
        h[i][i] = 1.0;
    }
    CMatrix x;
    double prevCourse = 0.0;

    CTrackFilter filter;
    double lon = 7.0;
    double lat = 51.0;
    for (int i = 0; i < 60; ++i) {
        // Turns of 17 degrees fall into the middle band. At sample 9 the speed is 3, so the mean
        // of 146 and 163, 154.5, halves the change to 8.5; sample 10 at 180 then turns by 25.5 and
        // falls into the band above 20.
        const double course = std::fmod(10.0 + 17.0 * i, 360.0);  // every kind of turn
        const double speed = (i % 9 == 0) ? 3.0 : 20.0 + i;
        const double scaleLon = 1.43e-5;
        const double scaleLat = 0.9e-5;
        lon += 1.0e-4 * std::sin(0.3 * i);
        lat += 0.7e-4 * std::cos(0.2 * i);
        _Filter_Data d{lon, lat, speed, course, scaleLon, scaleLat, 1.0 / scaleLon, 1.0 / scaleLat, 1};
        const _Filter_Data in = d;
        filter.Filter(d);

        // The velocity components use the course as given, even where the output course is a mean.
        const double theta = CourseToTravelAngle(in.course);
        // The first sample loads the state and is not corrected: velocities in m/s from the speed
        // in km/h, and accelerations of 1. P keeps its starting values.
        if (i == 0) {
            const double x0[6] = {in.longitude,
                                  in.latitude,
                                  in.speed * std::cos(theta) * 0.2777777777777778,
                                  in.speed * std::sin(theta) * 0.2777777777777778,
                                  1.0,
                                  1.0};
            x = CMatrix(x0, 6);
            prevCourse = in.course;
            continue;
        }
        // Below 5 km/h the course is averaged with the previous output course, not with the
        // previous input.
        const double c = in.speed < 5.0 ? (in.course + prevCourse) * 0.5 : in.course;
        const double alpha = CourseChangeAlpha(std::fabs(prevCourse - c));
        // Has to follow the line above, which still needs the old course to measure the change.
        prevCourse = c;
        // Over one second a velocity adds its value in metres and an acceleration half of its
        // value; the scale turns both into degrees.
        a[0][2] = scaleLon;
        a[0][4] = scaleLon * 0.5;
        a[1][3] = scaleLat;
        a[1][5] = scaleLat * 0.5;
        a[2][4] = 1.0;
        a[3][5] = 1.0;
        // The acceleration is carried to the next step multiplied by alpha, which depends on the
        // turn.
        a[4][4] = alpha;
        a[5][5] = alpha;
        const double zv[4] = {in.longitude, in.latitude, std::cos(theta) * in.speed * 0.2777777777777778,
                              std::sin(theta) * in.speed * 0.2777777777777778};
        const CMatrix z(zv, 4);
        const CMatrix xp = a * x;
        // The grouping is part of the check: a * (p * a') is equal in theory but may round
        // differently.
        const CMatrix pp = (a * p) * a.Transpose() + q;
        const CMatrix m = pp * h.Transpose();
        const CMatrix s = h * m + r;
        CMatrix sInv;
        ASSERT_TRUE(s.Inverse(sInv));
        const CMatrix k = m * sInv;
        x = xp + k * (z - h * xp);
        // Uses the predicted covariance pp, just as the line above starts from the predicted state
        // xp.
        p = (CMatrix(6) - k * h) * pp;

        ASSERT_EQ(d.longitude, x[0][0]) << "sample " << i;
        ASSERT_EQ(d.latitude, x[1][0]) << "sample " << i;
        // Back from m/s to km/h. The comparison is exact, so the filter has to take the root
        // before multiplying by 3.6.
        ASSERT_EQ(d.speed, std::sqrt(x[3][0] * x[3][0] + x[2][0] * x[2][0]) * 3.6) << "sample " << i;
        ASSERT_EQ(d.course, c) << "sample " << i;
    }
}

// A model whose innovation covariance is singular: with R = -H P- H' the
// matrix H P- H' + R is exactly zero, so no gain exists.
TEST(KalmanFilter, SingularInnovationKeepsThePrediction) {
    CMatrix a(6);
    a[0][2] = 1.0;  // position follows velocity
    const CMatrix zeros6(nullptr, 6, 6);
    CMatrix q = zeros6;
    CMatrix h(nullptr, 6, 4);
    for (int i = 0; i < 4; ++i) h[i][i] = 1.0;
    // P starts as the identity and Q is zero, so the predicted variances of states 1 and 3 stay 1.
    // Adding -1 makes these two rows of the innovation covariance zero, which is enough for a zero
    // determinant.
    CMatrix r = CMatrix(4) * -1.0;
    const double x0[6] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    // Far from the state, so that even a small gain would show in the result.
    const double zValues[4] = {100.0, 200.0, 300.0, 400.0};
    CMatrix z(zValues, 4);

    CKalmanFilter k;
    k.SetTransition(&a);
    k.SetMeasurementMatrix(&h);
    k.SetProcessNoise(&q);
    k.SetMeasurementNoise(&r);
    k.SetState(CMatrix(x0, 6));
    k.SetCovariance(CMatrix(6));
    // The second step shows that a failed correction does not stop the engine from predicting on.
    for (int step = 1; step <= 2; ++step) {
        k.SetMeasurement(&z);
        k.Predict();
        k.Correct();
        double s[6] = {};
        k.GetState(s);
        // Each step only predicts: longitude gains the velocity 3.0 once per step.
        const double expected[6] = {1.0 + 3.0 * step, 2.0, 3.0, 4.0, 5.0, 6.0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], expected[i]) << "step " << step << ", state " << i;
    }
}

// The engine leaves out the zero terms and the multiplications by one of the
// track model's A and H when that gives the same bits. Random drives, each
// step compared bit for bit with the model through the CMatrix operators
// (the dense kernels): every-sized values and signed zeros, and some drives
// with infinities, NaN, values that overflow in the products, or an A or H
// without the track model's zeros and ones. FILTER_SEED=<n> repeats a run.
TEST(KalmanFilter, SparseTrackStepEqualsTheDenseProductsBitForBit) {
    unsigned seed = 20261218u;
    if (const char* given = std::getenv("FILTER_SEED"))
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    // Printed in passing runs as well, so that any run can be repeated.
    std::cout << "FILTER_SEED=" << seed << "\n";
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 99);
    // Products of two values near 1e300 overflow to infinity, and 1.0e-310 is below the normal
    // range of a double. The draw further down takes the index modulo 9, the size of this table.
    const double kSpecial[] = {0.0, -0.0, 1.0, kInf, -kInf, kNaN, 1.0e300, -1.0e300, 1.0e-310};
    // Three draws in a hundred give exactly 0.0, -0.0 or 1.0, the values whose terms a shortcut
    // may leave out. The rest spread over magnitudes: a scale of 10 gives values up to 10000
    // either way, and many far smaller.
    auto value = [&](double scale) {
        const int n = pick(random);
        if (n < 3) return n == 0 ? 0.0 : (n == 1 ? -0.0 : 1.0);
        return unit(random) * scale * std::pow(10.0, unit(random) * 3.0);
    };
    // Compares representations, since == takes 0.0 and -0.0 as equal and would hide a lost sign.
    auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    const double alphas[3] = {0.01839397206167837, 0.03678794412335674, 18.39397206167837};

    constexpr int kDrives = 3000;
    constexpr int kSteps = 8;
    for (int drive = 0; drive < kDrives; ++drive) {
        // 0: finite; 1: a non-finite or huge value somewhere; 2: A or H off the track model.
        const int kind = drive % 10 == 0 ? 1 : (drive % 10 == 5 ? 2 : 0);
        CMatrix a(6);
        CMatrix p(6);
        CMatrix q(6);
        CMatrix h(nullptr, 6, 4);
        CMatrix r(4);
        double x0[6];
        for (double& v : x0) v = value(10.0);
        // About three drives in ten start with a full covariance, the others with a diagonal one.
        // Each value is written on both sides of the diagonal to keep the matrix symmetric.
        const bool fullCovariance = pick(random) < 30;
        for (int i = 0; i < 6; ++i) {
            // value may return zero; the small addition keeps the starting variance positive.
            p[i][i] = std::fabs(value(10.0)) + 1.0e-3;
            q[i][i] = std::fabs(value(0.01));
            if (fullCovariance) {
                for (int j = 0; j < i; ++j) p[i][j] = p[j][i] = value(0.1);
            }
        }
        for (int i = 0; i < 4; ++i) {
            r[i][i] = std::fabs(value(1.0)) + 1.0e-6;
            h[i][i] = 1.0;
        }
        const double special = kSpecial[pick(random) % 9];
        // Chooses where the odd value goes. For kind 1: starting state, covariance, measurement,
        // a[0][2] or a[4][4]. For kind 2: H for 0 and 1, otherwise A.
        const int where = pick(random) % 5;
        const int step0 = pick(random) % kSteps;
        if (kind == 1 && where == 0) x0[pick(random) % 6] = special;
        if (kind == 1 && where == 1) p[pick(random) % 6][pick(random) % 6] = special;
        if (kind == 2 && where < 2) h[pick(random) % 4][pick(random) % 6] = 0.5;

        CKalmanFilter engine;
        // Set once, while the loop goes on changing a. The engine has to read the matrix through
        // this address at each step, so a must outlive it.
        engine.SetTransition(&a);
        engine.SetMeasurementMatrix(&h);
        engine.SetProcessNoise(&q);
        engine.SetMeasurementNoise(&r);
        engine.SetState(CMatrix(x0, 6));
        engine.SetCovariance(p);
        CMatrix x(x0, 6);
        for (int step = 0; step < kSteps; ++step) {
            const double scaleLon = value(1.0e-5);
            const double scaleLat = value(1.0e-5);
            // These entries are rewritten in each step, so an odd value placed in one of them
            // below lasts for one step.
            a[0][2] = scaleLon;
            a[0][4] = scaleLon * 0.5;
            a[1][3] = scaleLat;
            a[1][5] = scaleLat * 0.5;
            a[2][4] = 1.0;
            a[3][5] = 1.0;
            // Four steps in five use a factor of the track model, the others an arbitrary one.
            a[4][4] = a[5][5] = pick(random) < 80 ? alphas[pick(random) % 3] : value(1.0);
            double zv[4];
            for (double& v : zv) v = value(10.0);
            if (step == step0 && kind == 1 && where == 2) zv[pick(random) % 4] = special;
            if (step == step0 && kind == 1 && where == 3) a[0][2] = special;
            if (step == step0 && kind == 1 && where == 4) a[4][4] = special;
            // The place is random. Unless it is one of the entries rewritten above, the 2.0 stays
            // in A for the rest of the drive.
            if (step == step0 && kind == 2 && where >= 2) a[pick(random) % 6][pick(random) % 6] = 2.0;
            CMatrix z(zv, 4);
            // z lives for one step, so its address is handed over anew each time and must stay
            // valid until Correct has run.
            engine.SetMeasurement(&z);
            engine.Predict();
            engine.Correct();

            const CMatrix xp = a * x;
            const CMatrix pp = (a * p) * a.Transpose() + q;
            const CMatrix m = pp * h.Transpose();
            const CMatrix s = h * m + r;
            CMatrix sInv;
            // Without an inverse there is no gain, and both the state and the covariance keep
            // their predicted values. The engine has to do the same, or the next step differs.
            if (s.Inverse(sInv)) {
                const CMatrix k = m * sInv;
                x = xp + k * (z - h * xp);
                p = (CMatrix(6) - k * h) * pp;
            } else {
                x = xp;
                p = pp;
            }
            double got[6];
            engine.GetState(got);
            for (int i = 0; i < 6; ++i) {
                // Which NaN comes out of an operation on two NaNs (its sign and
                // payload) is not fixed by IEEE 754, and an optimiser may swap the
                // operands of a commutative operation: a NaN matches any NaN.
                if (std::isnan(got[i]) && std::isnan(x[i][0])) continue;
                ASSERT_EQ(bits(got[i]), bits(x[i][0]))
                    << "FILTER_SEED=" << seed << ", drive " << drive << ", step " << step << ", state " << i
                    << ": " << got[i] << " against " << x[i][0];
            }
        }
    }
}

TEST(KalmanFilter, DoesNothingUntilReady) {
    CKalmanFilter k;
    // None of the matrices is set, so both calls must return without touching them. The sevens
    // show whether GetState wrote anything.
    double s[6] = {7, 7, 7, 7, 7, 7};
    k.Predict();
    k.Correct();
    k.GetState(s);  // nothing corrected yet: nothing written
    for (double v : s) EXPECT_EQ(v, 7.0);
}

}  // namespace
