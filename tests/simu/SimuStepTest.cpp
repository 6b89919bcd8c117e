// Geometry of one simulation step: AdvanceOnSegment and CourseBetween.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "platform/Geodex.h"
#include "simu/GPSSimuDeviceImpl.h"
#include "simu/SimuTestUtil.h"

namespace {

using simutest::kOrigin;
using simutest::Offset;

struct AdvanceCase {
    const char* legend;
    double east;      // segment end, metres east of the start
    double north;     // segment end, metres north of the start
    double step;      // metres to move
    int result;       // expected AdvanceResult
    double fraction;  // expected share of the way moved (1.0 on arrival)
    double course;    // expected course of the move, degrees
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AdvanceCase. Without it, a failing case would be shown as raw bytes instead of its legend.
void PrintTo(const AdvanceCase& c, std::ostream* os) {
    *os << c.legend;
}

class AdvanceTest : public ::testing::TestWithParam<AdvanceCase> {};

// The current position passed in is the segment start itself, so the expected fraction is a share
// of the whole segment, applied alike to longitude and latitude.
TEST_P(AdvanceTest, MovesTheExpectedShareTowardTheSegmentEnd) {
    const AdvanceCase& c = GetParam();
    const tagLonLat b = Offset(kOrigin, c.east, c.north);
    tagLonLat p{0.0, 0.0};
    ASSERT_EQ(CGPSSimuDeviceImpl::AdvanceOnSegment(kOrigin, b, c.step, kOrigin, p), c.result);
    const double dx = b.longitude - kOrigin.longitude;
    const double dy = b.latitude - kOrigin.latitude;
    EXPECT_NEAR(p.longitude, kOrigin.longitude + c.fraction * dx, 1e-12);
    EXPECT_NEAR(p.latitude, kOrigin.latitude + c.fraction * dy, 1e-12);
    // On arrival the point must equal the segment end bit for bit. The tolerance above would also
    // accept a sum that rounding left slightly beside it.
    if (c.result == CGPSSimuDeviceImpl::ADVANCE_ARRIVED) {
        EXPECT_EQ(p.longitude, b.longitude);
        EXPECT_EQ(p.latitude, b.latitude);
    }
    // The course is taken to the point reached, not to the segment end, so a step that drifts off
    // the segment's direction shows up here too.
    EXPECT_NEAR(CGPSSimuDeviceImpl::CourseBetween(kOrigin, p), c.course, 1e-9);
}

// In the quarter case a step of 100 m over a counted length of 400 m gives the fraction 0.25. The
// end 30 m east and 40 m south has the course 180 - atan(30 / 40) = 143.13 degrees. Test names may
// hold only letters, digits and underscores, so the cases are named by index, case0 to case6, and
// the legend appears only in the printed parameter.
INSTANTIATE_TEST_SUITE_P(
    Segments, AdvanceTest,
    ::testing::Values(
        AdvanceCase{"due north, 10 m of 100 m", 0.0, 100.0, 10.0, CGPSSimuDeviceImpl::ADVANCE_MOVED, 0.1,
                    0.0},
        AdvanceCase{"due east", 100.0, 0.0, 10.0, CGPSSimuDeviceImpl::ADVANCE_MOVED, 0.1, 90.0},
        AdvanceCase{"due south", 0.0, -100.0, 10.0, CGPSSimuDeviceImpl::ADVANCE_MOVED, 0.1, 180.0},
        AdvanceCase{"due west", -100.0, 0.0, 10.0, CGPSSimuDeviceImpl::ADVANCE_MOVED, 0.1, 270.0},
        // 300 m east and 300 m north count as 300 / 3 + 300 = 400 m.
        AdvanceCase{"300 m / 300 m, a quarter", 300.0, 300.0, 100.0, CGPSSimuDeviceImpl::ADVANCE_MOVED, 0.25,
                    45.0},
        AdvanceCase{"end nearer than a step", 30.0, -40.0, 100.0, CGPSSimuDeviceImpl::ADVANCE_ARRIVED, 1.0,
                    143.13010235415598},
        AdvanceCase{"end exactly one step away", 0.0, 50.0, 50.0, CGPSSimuDeviceImpl::ADVANCE_ARRIVED, 1.0,
                    0.0}),
    [](const ::testing::TestParamInfo<AdvanceCase>& param) { return "case" + std::to_string(param.index); });

// The limits themselves are refused, 180 and 90 as well as -180. NaN compares false with
// everything, so a range check has to ask whether a value lies inside; asking whether it lies
// outside would let NaN through.
TEST(AdvanceOnSegment, RefusesEndsOutsideTheOpenRangesAndStepsOfZeroOrLess) {
    const tagLonLat b = Offset(kOrigin, 0.0, 100.0);
    struct Row {
        const char* legend;
        tagLonLat a;
        tagLonLat b;
        double step;
    } rows[] = {
        {"start on longitude 180", {180.0, 48.1}, b, 10.0},
        {"end on latitude 90", kOrigin, {11.5, 90.0}, 10.0},
        {"end on longitude -180", kOrigin, {-180.0, 48.1}, 10.0},
        {"NaN end", kOrigin, {std::nan(""), 48.1}, 10.0},
        {"zero step", kOrigin, b, 0.0},
        {"negative step", kOrigin, b, -5.0},
    };
    for (const Row& r : rows) {
        // Values no row would produce, so that a refused call which still wrote to its output is
        // noticed.
        tagLonLat p{1.0, 2.0};
        EXPECT_EQ(CGPSSimuDeviceImpl::AdvanceOnSegment(r.a, r.b, r.step, kOrigin, p),
                  CGPSSimuDeviceImpl::ADVANCE_FAILED)
            << r.legend;
        EXPECT_EQ(p.longitude, 1.0) << r.legend;
        EXPECT_EQ(p.latitude, 2.0) << r.legend;
    }
}

// With the no-position markers as the current position, the step is measured from the segment
// start: 10 m of 100 m moves a tenth of the latitude difference. Using the markers as coordinates
// would put the point somewhere else entirely.
TEST(AdvanceOnSegment, StartsFromTheSegmentStartWhenThereIsNoPosition) {
    const tagLonLat b = Offset(kOrigin, 0.0, 100.0);
    const tagLonLat none{GPS_NO_LONGITUDE, GPS_NO_LATITUDE};
    tagLonLat p{};
    ASSERT_EQ(CGPSSimuDeviceImpl::AdvanceOnSegment(kOrigin, b, 10.0, none, p),
              CGPSSimuDeviceImpl::ADVANCE_MOVED);
    EXPECT_DOUBLE_EQ(p.latitude, kOrigin.latitude + 0.1 * (b.latitude - kOrigin.latitude));
    EXPECT_EQ(p.longitude, kOrigin.longitude);
}

// Two equal points have no direction, and 90 is the fixed answer for them, the same course a
// finished route goes on reporting.
TEST(CourseBetween, NoMovementReads90AndCoursesStayBelow360) {
    EXPECT_EQ(CGPSSimuDeviceImpl::CourseBetween(kOrigin, kOrigin), 90.0);
    // Just west of north: close to, but below, 360.
    const double c = CGPSSimuDeviceImpl::CourseBetween(kOrigin, Offset(kOrigin, -1e-3, 100.0));
    // 1 mm west over 100 m north is about 0.0006 degrees left of north, so the course is near
    // 359.9994. A negative angle left unwrapped would fail the lower bound.
    EXPECT_LT(c, 360.0);
    EXPECT_GT(c, 359.99);
}

}  // namespace
