/*
 * Checks how many metres a degree of longitude and latitude span at a point, and the inverse,
 * degrees per metre. The lengths are held against a table, the inverse against the lengths.
 */
#include <gtest/gtest.h>

#include "platform/Geodex.h"

namespace {

struct ScaleCase {
    double latitude;
    double metresPerDegLon;  // WGS-84 radii of curvature, computed independently
    double metresPerDegLat;
};

TEST(Geodex, UnitLengthMatchesPublishedWgs84Values) {
    const ScaleCase cases[] = {
        {0.0, 111319.49079327358, 110574.27582159436},  {45.0, 78846.83509397812, 111131.77741417564},
        {-45.0, 78846.83509397812, 111131.77741417564}, {60.0, 55800.00157243614, 111412.28745777943},
        {89.9, 194.94266882355242, 111693.97611956838},
    };
    for (const auto& c : cases) {
        double lon = 0.0, lat = 0.0;
        GetUnitLength(tagLonLat{13.0, c.latitude}, lon, lat);
        // The tolerance is relative: 1e-9 allows about 0.1 mm at the equator, but 0.2 micrometres
        // at 89.9 degrees.
        EXPECT_NEAR(lon, c.metresPerDegLon, 1e-9 * c.metresPerDegLon) << c.latitude;
        EXPECT_NEAR(lat, c.metresPerDegLat, 1e-9 * c.metresPerDegLat) << c.latitude;
    }
}

TEST(Geodex, UnitDegreeIsTheReciprocalAtTheSamePoint) {
    // 89.9 stops short of the pole, where a degree of longitude shrinks to 0 m and has no finite
    // reciprocal.
    for (double latitude : {-89.9, -30.0, 0.0, 48.1173, 89.9}) {
        const tagLonLat at{-123.18, latitude};
        double mLon = 0.0, mLat = 0.0, dLon = 0.0, dLat = 0.0;
        GetUnitLength(at, mLon, mLat);
        GetUnitDegree(at, dLon, dLat);
        EXPECT_GT(dLon, 0.0);
        EXPECT_GT(dLat, 0.0);
        EXPECT_DOUBLE_EQ(dLon, 1.0 / mLon);
        EXPECT_DOUBLE_EQ(dLat, 1.0 / mLat);
    }
}

}  // namespace
