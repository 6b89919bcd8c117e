/*
 * Compares two GPS records so that one run reports all the differences, not just the first. The
 * EXPECT macros record a failure and carry on, and the streamed text tells which member or slot it
 * was. The reserved members are compared like the others, so a stray write into them shows up as
 * well.
 */
#include "support/SameRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testsupport {

void ExpectSameRecord(const _GPS_Data& expected, const _GPS_Data& actual) {
    EXPECT_EQ(expected.flags, actual.flags) << "flags";
    EXPECT_EQ(expected.date.year, actual.date.year) << "date.year";
    EXPECT_EQ(expected.date.month, actual.date.month) << "date.month";
    EXPECT_EQ(expected.date.day, actual.date.day) << "date.day";
    EXPECT_EQ(expected.time.hour, actual.time.hour) << "time.hour";
    EXPECT_EQ(expected.time.minute, actual.time.minute) << "time.minute";
    EXPECT_EQ(expected.time.second, actual.time.second) << "time.second";
    // One check covers all three bytes, so a failure does not tell which of them differs.
    EXPECT_EQ(0, std::memcmp(expected.time.reserved, actual.time.reserved, 3)) << "time.reserved";
    EXPECT_EQ(expected.satsUsed, actual.satsUsed) << "satsUsed";
    const _GPS_Satellite& es = expected.satellites;
    const _GPS_Satellite& as = actual.satellites;
    // Runs over every slot whatever count says, so data left behind in an unused slot is a
    // difference too.
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        EXPECT_EQ(es.prn[i], as.prn[i]) << "prn[" << i << "]";
        EXPECT_EQ(es.elevation[i], as.elevation[i]) << "elevation[" << i << "]";
        EXPECT_EQ(es.snr[i], as.snr[i]) << "snr[" << i << "]";
        EXPECT_EQ(es.azimuth[i], as.azimuth[i]) << "azimuth[" << i << "]";
        EXPECT_EQ(es.usedInFix[i], as.usedInFix[i]) << "usedInFix[" << i << "]";
    }
    EXPECT_EQ(es.inView, as.inView) << "inView";
    EXPECT_EQ(es.count, as.count) << "count";
    // For floating-point members this is a plain ==: NaN in both records still fails, while 0.0
    // and -0.0 pass as equal.
    EXPECT_EQ(expected.longitude, actual.longitude) << "longitude";
    EXPECT_EQ(expected.latitude, actual.latitude) << "latitude";
    EXPECT_EQ(expected.speed, actual.speed) << "speed";
    EXPECT_EQ(expected.altitude, actual.altitude) << "altitude";
    EXPECT_EQ(expected.course, actual.course) << "course";
    EXPECT_EQ(expected.pdop, actual.pdop) << "pdop";
    EXPECT_EQ(expected.hdop, actual.hdop) << "hdop";
    EXPECT_EQ(expected.vdop, actual.vdop) << "vdop";
    EXPECT_EQ(expected.valid, actual.valid) << "valid";
    EXPECT_EQ(expected.reserved1, actual.reserved1) << "reserved1";
    EXPECT_EQ(expected.reserved2, actual.reserved2) << "reserved2";
}

}  // namespace testsupport
