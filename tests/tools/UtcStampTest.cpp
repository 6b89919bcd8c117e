// The tool's clock arithmetic, called directly: the UTC stamp that --start
// of simulate and make-drive reads (ParseUtcStamp), the date a record
// carries (StampOf), seconds since 1970 and back (UnixSecondsOf, StampAt),
// and the date an epoch without one is given (EpochClock).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "output/EpochClock.h"
#include "output/Formats.h"

namespace {

using teskgps::UtcStamp;

std::string Text(const UtcStamp& t) {
    if (!t.known) return "unknown";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    return buf;
}

TEST(ParseUtcStamp, ReadsValidStampsInsideTheReceiversYears) {
    struct Case {
        const char* text;
        const char* read;
    };
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00.000"},
        {"2024-05-01T12:00:00", "2024-05-01T12:00:00.000"},   // the Z is optional
        {"1980-01-01T00:00:00Z", "1980-01-01T00:00:00.000"},  // first year a record's two digits hold
        {"2079-12-31T23:59:59Z", "2079-12-31T23:59:59.000"},  // last one
        {"2024-02-29T06:30:15Z", "2024-02-29T06:30:15.000"},  // leap year
        {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000"},  // divisible by 400: leap
        {"2023-12-31T23:59:59Z", "2023-12-31T23:59:59.000"},
        {"2024-04-30T00:00:00Z", "2024-04-30T00:00:00.000"},
    };
    for (const Case& c : cases) {
        UtcStamp t;
        EXPECT_TRUE(teskgps::ParseUtcStamp(c.text, t)) << c.text;
        EXPECT_EQ(Text(t), c.read) << c.text;
    }
}

TEST(ParseUtcStamp, RefusesWhatIsNotSuchATimeAndLeavesTheStampAlone) {
    const char* const cases[] = {
        "",
        "2024-05-01",
        "2024-05-01T12:00",
        "2024-05-01 12:00:00Z",   // a space for the T
        "2024-05-01T12:00:00z",   // lower-case zone
        "2024-05-01T12:00:00ZZ",  // text after the zone
        "2024-05-01T12:00:00+01:00",
        "2024-05-01T12:00:00.5Z",  // no fractions
        "1979-12-31T23:59:59Z",    // before the receivers' years
        "2080-01-01T00:00:00Z",    // after them
        "2024-00-10T00:00:00Z",
        "2024-13-10T00:00:00Z",
        "2024-05-00T00:00:00Z",
        "2024-05-32T00:00:00Z",
        "2024-04-31T00:00:00Z",  // April has 30 days
        "2023-02-29T00:00:00Z",  // not a leap year
        "2100-02-29T00:00:00Z",  // out of range anyway, and not a leap year
        "2024-02-30T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z",
        "2024-05-01T12:00:60Z",  // no leap second
        "2024-05-01T-1:00:00Z",
        "2024-5-01T12:00:00Z",  // one digit where two are written
        "2024-05-1T12:00:00Z",
        "2024-05-01T1:00:00Z",
        "2024-05-01T12:0:00Z",
        "2024-05-01T12:00:0Z",
        "2024-+5-01T12:00:00Z",  // a sign where a digit goes
        "2024-05-01T12:00:-0Z",
        " 2024-05-01T12:00:00Z",  // leading space
        "2024-05- 1T12:00:00Z",
        "+2024-05-01T12:00:00Z",
        "20240-05-01T12:00:00Z",
    };
    for (const char* text : cases) {
        UtcStamp t;
        t.year = 1234;
        EXPECT_FALSE(teskgps::ParseUtcStamp(text, t)) << "'" << text << "' read as " << Text(t);
        EXPECT_EQ(t.year, 1234) << text;
        EXPECT_FALSE(t.known) << text;
    }
}

TEST(UtcStamp, UnixSecondsAndBackAgree) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"1980-01-01T00:00:00Z", 315532800},  {"2000-02-29T12:00:00Z", 951825600},
        {"2000-03-01T00:00:00Z", 951868800},  {"2024-02-29T23:59:59Z", 1709251199},
        {"2024-03-01T00:00:00Z", 1709251200}, {"2038-01-19T03:14:08Z", 2147483648},  // past 32 bits
        {"2079-12-31T23:59:59Z", 3471292799},
    };
    for (const Case& c : cases) {
        UtcStamp t;
        ASSERT_TRUE(teskgps::ParseUtcStamp(c.text, t)) << c.text;
        EXPECT_EQ(teskgps::UnixSecondsOf(t), c.seconds) << c.text;
        EXPECT_EQ(Text(teskgps::StampAt(c.seconds, 0.0)), Text(t)) << c.text;
    }
}

TEST(UtcStamp, StampAtAddsTheOffsetRoundedToTheMillisecond) {
    const std::int64_t newYearsEve = 1735689599;  // 2024-12-31T23:59:59Z
    struct Case {
        double offset;
        const char* stamp;
    };
    const Case cases[] = {
        {0.0, "2024-12-31T23:59:59.000"},
        {0.5, "2024-12-31T23:59:59.500"},
        {0.1 * 3, "2024-12-31T23:59:59.300"},  // 0.30000000000000004
        {0.9994, "2024-12-31T23:59:59.999"},
        {0.9996, "2025-01-01T00:00:00.000"},  // rounds up into the new year
        {1.25, "2025-01-01T00:00:00.250"},
        {-0.25, "2024-12-31T23:59:58.750"},  // before the instant
        {-0.0004, "2024-12-31T23:59:59.000"},
        {-86400.0, "2024-12-30T23:59:59.000"},
        {86400.0 * 60, "2025-03-01T23:59:59.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(teskgps::StampAt(newYearsEve, c.offset)), c.stamp) << c.offset;
    }
    // Before 1970 the day still starts at midnight.
    EXPECT_EQ(Text(teskgps::StampAt(-1, 0.0)), "1969-12-31T23:59:59.000");
}

TEST(UtcStamp, RecordYearsAndDates) {
    struct Case {
        int year, month, day;
        const char* stamp;
    };
    const Case cases[] = {
        {24, 5, 1, "2024-05-01T10:20:30.000"},  // RMC's two digits
        {0, 1, 1, "2000-01-01T10:20:30.000"},
        {79, 12, 31, "2079-12-31T10:20:30.000"},
        {80, 1, 1, "1980-01-01T10:20:30.000"},
        {99, 12, 31, "1999-12-31T10:20:30.000"},
        {100, 6, 1, "2100-06-01T10:20:30.000"},  // ZDA after 2099: the year minus 2000
        {1979, 6, 1, "3979-06-01T10:20:30.000"},
        {1980, 6, 1, "1980-06-01T10:20:30.000"},  // ZDA's own year
        {2024, 6, 1, "2024-06-01T10:20:30.000"},
        {24, 0, 1, "unknown"},  // no month: no date
        {24, 13, 1, "unknown"},
        {24, 5, 0, "unknown"},
        {24, 5, 32, "unknown"},
    };
    for (const Case& c : cases) {
        _GPS_Data d;
        d.date.year = static_cast<std::uint16_t>(c.year);
        d.date.month = static_cast<std::uint8_t>(c.month);
        d.date.day = static_cast<std::uint8_t>(c.day);
        d.time.hour = 10;
        d.time.minute = 20;
        d.time.second = 30;
        EXPECT_EQ(Text(teskgps::StampOf(d)), c.stamp) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(UtcStamp, SetRecordTimeReadsBackThroughStampOf) {
    for (const char* text :
         {"2024-05-01T12:34:56Z", "1999-12-31T23:59:59Z", "2000-01-01T00:00:00Z", "2079-02-28T01:02:03Z"}) {
        for (int ms : {0, 100, 250, 999}) {
            UtcStamp t;
            ASSERT_TRUE(teskgps::ParseUtcStamp(text, t));
            t.millisecond = ms;
            _GPS_Data d;
            teskgps::SetRecordTime(t, d);
            EXPECT_EQ(GPS_TimeMilliseconds(d.time), ms) << text;
            EXPECT_EQ(d.time.reserved[2], 0) << text;
            EXPECT_EQ(Text(teskgps::StampOf(d)), Text(t)) << text;
        }
    }
}

// A record with a time of day but no date (its RMC was lost) takes the date
// last seen, and the next day once its time went back past midnight.
TEST(EpochClock, DatelessEpochsTakeTheLastDateAndRollOverAtMidnight) {
    auto record = [](int year, int month, int day, int h, int m, int s, bool hasTime) {
        _GPS_Data d;
        d.date.year = static_cast<std::uint16_t>(year);
        d.date.month = static_cast<std::uint8_t>(month);
        d.date.day = static_cast<std::uint8_t>(day);
        d.time.hour = static_cast<std::uint8_t>(h);
        d.time.minute = static_cast<std::uint8_t>(m);
        d.time.second = static_cast<std::uint8_t>(s);
        d.flags = hasTime ? GPS_FLAG_TIME : 0u;
        return d;
    };
    teskgps::EpochClock clock;
    // Nothing seen yet: a dateless epoch has no stamp.
    EXPECT_EQ(Text(clock.Stamp(record(0, 0, 0, 23, 59, 58, true))), "unknown");
    EXPECT_EQ(Text(clock.Stamp(record(24, 2, 28, 23, 59, 58, true))), "2024-02-28T23:59:58.000");
    EXPECT_EQ(Text(clock.Stamp(record(0, 0, 0, 23, 59, 59, true))), "2024-02-28T23:59:59.000");
    EXPECT_EQ(Text(clock.Stamp(record(0, 0, 0, 0, 0, 0, true))), "2024-02-29T00:00:00.000");  // leap day
    EXPECT_EQ(Text(clock.Stamp(record(0, 0, 0, 0, 0, 1, true))), "2024-02-29T00:00:01.000");
    // A dateless epoch keeps its own fraction of the second.
    _GPS_Data tenth = record(0, 0, 0, 0, 0, 1, true);
    GPS_SetTimeMilliseconds(tenth.time, 100);
    EXPECT_EQ(Text(clock.Stamp(tenth)), "2024-02-29T00:00:01.100");
    // An epoch without a time of day gets no stamp and leaves the clock as it was.
    EXPECT_EQ(Text(clock.Stamp(record(0, 0, 0, 0, 0, 0, false))), "unknown");
    EXPECT_EQ(Text(clock.Stamp(record(0, 0, 0, 0, 0, 2, true))), "2024-02-29T00:00:02.000");
    // A dated record sets the clock again, also backwards.
    EXPECT_EQ(Text(clock.Stamp(record(23, 12, 31, 23, 59, 59, true))), "2023-12-31T23:59:59.000");
    EXPECT_EQ(Text(clock.Stamp(record(0, 0, 0, 0, 0, 0, true))), "2024-01-01T00:00:00.000");
}

}  // namespace
