/*
 * Checks three ways a GPS record gets its contents: default construction, CopyWithoutSate and
 * ClearToZero. A default record holds longitude 180, latitude 90 and satellite slots with prn 255,
 * while a cleared one holds zeros there. The reduced record shares the position defaults but has
 * no satellite table.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "records/GpsData.h"

TEST(Records, DefaultRecordHasNoPositionAndEmptySlots) {
    const _GPS_Data d;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        EXPECT_EQ(d.satellites.prn[i], 255) << i;
        EXPECT_EQ(d.satellites.elevation[i], 0);
        EXPECT_EQ(d.satellites.snr[i], 0);
        EXPECT_EQ(d.satellites.azimuth[i], 0);
        EXPECT_EQ(d.satellites.usedInFix[i], 0);
    }
    EXPECT_EQ(d.longitude, 180.0);
    EXPECT_EQ(d.latitude, 90.0);
    EXPECT_EQ(d.flags, 0u);
    EXPECT_EQ(d.valid, 0);
    EXPECT_EQ(d.satsUsed, 0);
    EXPECT_EQ(d.speed, 0.0);
    EXPECT_EQ(d.altitude, 0.0);
    EXPECT_EQ(d.course, 0.0);
    EXPECT_EQ(d.pdop + d.hdop + d.vdop, 0.0);
    EXPECT_EQ(d.satellites.inView + d.satellites.count, 0);
    EXPECT_EQ(d.time.hour + d.time.minute + d.time.second + d.time.reserved[0] + d.time.reserved[1] +
                  d.time.reserved[2],
              0);
    EXPECT_EQ(d.date.year + d.date.month + d.date.day, 0);

    const _GPS_Data_Without_Sate w;
    _GPS_Data_Without_Sate expected;
    // Zeroing the raw bytes also clears reserved members and any padding, so the memcmp below
    // covers what member checks would miss. It wipes the constructor's defaults too, so the
    // position must be set again after it.
    std::memset(static_cast<void*>(&expected), 0, sizeof expected);
    expected.longitude = 180.0;
    expected.latitude = 90.0;
    EXPECT_EQ(std::memcmp(&w, &expected, sizeof w), 0);
}

TEST(Records, ReductionCopiesEveryMemberButTheSatellites) {
    _GPS_Data d;
    // Members get values that differ from their defaults, so a skipped copy shows. The three
    // dilution values also differ from each other: exchanging hdop and vdop would give 2.1 for
    // 1.3.
    d.flags = 0x7FF;
    d.date = {24, 7, 4};
    d.time = {20, 15, 30, {1, 2, 3}};
    d.satsUsed = -3;
    d.longitude = 11.5;
    d.latitude = -48.25;
    d.speed = 18.52;
    d.altitude = 545.4;
    d.course = 359.9;
    d.pdop = 2.5;
    d.hdop = 1.3;
    d.vdop = 2.1;
    d.valid = 1;
    d.reserved1 = 0xAB;
    d.reserved2 = 0xCD;

    _GPS_Data_Without_Sate w;
    CopyWithoutSate(d, w);
    EXPECT_EQ(w.flags, d.flags);
    EXPECT_EQ(std::memcmp(&w.date, &d.date, sizeof w.date), 0);
    EXPECT_EQ(std::memcmp(&w.time, &d.time, sizeof w.time), 0);
    EXPECT_EQ(w.satsUsed, -3);
    EXPECT_EQ(w.longitude, 11.5);
    EXPECT_EQ(w.latitude, -48.25);
    EXPECT_EQ(w.speed, 18.52);
    EXPECT_EQ(w.altitude, 545.4);
    EXPECT_EQ(w.course, 359.9);
    EXPECT_EQ(w.pdop, 2.5);
    EXPECT_EQ(w.hdop, 1.3);
    EXPECT_EQ(w.vdop, 2.1);
    EXPECT_EQ(w.valid, 1);
    EXPECT_EQ(w.reserved1, 0xAB);
    EXPECT_EQ(w.reserved2, 0xCD);

    _GPS_Data_Without_Sate fromDefault;
    // A stale value in the target: the copy must overwrite it with the source's 0.
    fromDefault.flags = 5;
    CopyWithoutSate(_GPS_Data(), fromDefault);
    EXPECT_EQ(fromDefault.longitude, 180.0);
    EXPECT_EQ(fromDefault.latitude, 90.0);
    EXPECT_EQ(fromDefault.flags, 0u);
}

TEST(Records, ClearedRecordIsAllZeroNotTheDefault) {
    _GPS_Data d;
    ClearToZero(d);
    EXPECT_EQ(d.longitude, 0.0);
    EXPECT_EQ(d.latitude, 0.0);
    EXPECT_EQ(d.satellites.prn[0], 0);
}
