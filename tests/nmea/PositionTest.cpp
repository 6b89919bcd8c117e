// GGA, GLL and RMC: position, time, date, speed, course, altitude, satellites
// used, validity and the flag word. Every row starts from a record whose every
// member is set, so a member that a sentence must not touch shows up.
#include "NmeaTestUtil.h"

using nmeatest::BusyRecord;
using nmeatest::DecodeCase;
using nmeatest::Feed;
using nmeatest::RunDecodeCase;
using nmeatest::S;
using testsupport::ExpectSameRecord;

namespace {

// 4807.038 N, 01131.000 E, worked out by hand: 48 + 7.038/60, 11 + 31/60.
constexpr double kLat = 48.1173;
constexpr double kLon = 11.516666666666666;

// Fills in what a GGA fix writes, leaving the flag word to each row. Rows that expect another time
// or position call this first and then overwrite the member, so the order of those lines matters.
void SetGgaFix(_GPS_Data& e, std::uint8_t valid) {
    // 123519 splits into 12, 35 and 19; the inner braces are the parts below a second, which stay
    // zero in all these rows.
    e.time = {12, 35, 19, {0, 0, 0}};
    e.valid = valid;
    e.latitude = kLat;
    e.longitude = kLon;
    e.satsUsed = 8;
    e.altitude = 545.4;
}

// ---- GGA -----------------------------------------------------------------------

class Gga : public ::testing::TestWithParam<DecodeCase> {};

// The sentence goes straight to ParseGGA on a new parser, so the outcome depends only on the text
// and the start record.
TEST_P(Gga, Decodes) {
    RunDecodeCase(GetParam(), BusyRecord(),
                  [](const char* s, _GPS_Data& d) { return CNmeaParser().ParseGGA(s, d); });
}

// A row holds the legend, the sentence, the expected return value and an edit that turns the start
// record into the expected one. Members the edit leaves alone must keep their start values.
// Refused sentences return 0 and have no edit.
INSTANTIATE_TEST_SUITE_P(
    Table, Gga,
    ::testing::Values(
        DecodeCase{"GPS fix", S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 1,
                   [](_GPS_Data& e) {
                       // Assigned, not or-ed: GGA replaces the flag word, so bits of the start
                       // record must vanish. 0x255 is 0x200 satellites used, 0x040 status, 0x010
                       // position, 0x004 time and 0x001 altitude.
                       e.flags = 0x255;  // time, position, status, satellites used, altitude
                       SetGgaFix(e, 1);
                   }},
        DecodeCase{"fractional seconds are dropped",
                   S("GPGGA,123519.99,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 1,
                   [](_GPS_Data& e) {
                       // 19.99 seconds gives 19, cut and not rounded to 20, and the .99 does not
                       // reach the parts below a second either.
                       e.flags = 0x255;
                       SetGgaFix(e, 1);
                   }},
        DecodeCase{"quality 0 writes the position but no fix",
                   S("GPGGA,123519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,"), 1,
                   [](_GPS_Data& e) {
                       // The position and status bits say that the fields were read, not that
                       // there is a fix; a reader has to look at valid as well.
                       e.flags = 0x255;
                       SetGgaFix(e, 0);
                   }},
        DecodeCase{"quality 2 is a differential fix",
                   S("GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,"), 1,
                   [](_GPS_Data& e) {
                       // Quality 2 does not land in valid, which stays a plain 1; the kind of fix
                       // is told by the extra flag alone.
                       e.flags = 0x255 | GPS_FLAG_DIFFERENTIAL;
                       SetGgaFix(e, 1);
                   }},
        DecodeCase{"quality 4 is an RTK fix",
                   S("GPGGA,123519,4807.038,N,01131.000,E,4,08,0.9,545.4,M,46.9,M,,"), 1,
                   [](_GPS_Data& e) {
                       // As with quality 2, valid is 1 and the extra bit carries the difference.
                       e.flags = 0x255 | GPS_FLAG_RTK;
                       SetGgaFix(e, 1);
                   }},
        DecodeCase{"quality 6 (estimated) is no fix",
                   S("GPGGA,123519,4807.038,N,01131.000,E,6,08,0.9,545.4,M,46.9,M,,"), 1,
                   [](_GPS_Data& e) {
                       // Same outcome as quality 0: a nonzero quality is not enough for a fix, and
                       // no extra bit marks the estimate.
                       e.flags = 0x255;
                       SetGgaFix(e, 0);
                   }},
        DecodeCase{"empty time stores midnight without the time bit",
                   S("GPGGA,,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 1,
                   [](_GPS_Data& e) {
                       // 0x255 without the time bit 0x004.
                       e.flags = 0x251;
                       SetGgaFix(e, 1);
                       // Has to follow SetGgaFix, which writes 12:35:19. The old time is
                       // overwritten with zeros, so only the missing bit tells an empty field from
                       // real midnight.
                       e.time = {0, 0, 0, {0, 0, 0}};
                   }},
        DecodeCase{"south and west are negative", S("GPGGA,225444,4916.45,S,12311.12,W,1,05,1.0,10.5,M,,M,,"),
                   1,
                   [](_GPS_Data& e) {
                       e.flags = 0x255;
                       e.time = {22, 54, 44, {0, 0, 0}};
                       e.valid = 1;
                       // 4916.45 is 49 degrees and 16.45 minutes: 49 + 16.45/60 = 49.2741666...,
                       // negated for 'S'.
                       e.latitude = -49.274166666666666;
                       // Longitude has three digits of degrees: 12311.12 is 123 + 11.12/60 =
                       // 123.185333..., negated for 'W'.
                       e.longitude = -123.18533333333333;
                       e.satsUsed = 5;
                       e.altitude = 10.5;
                   }},
        DecodeCase{"no position: time, status and altitude only, fix cleared",
                   S("GPGGA,123519,,,,,0,05,,545.4,M,,M,,"), 1,
                   [](_GPS_Data& e) {
                       // The position bit 0x010 is missing, but 0x200 and 0x001 are set because
                       // both fields hold text. Even so, satellites used and altitude keep their
                       // start values, as the edit does not name them.
                       e.flags = 0x245;
                       e.time = {12, 35, 19, {0, 0, 0}};
                       e.valid = 0;
                   }},
        DecodeCase{"no position, no satellite count", S("GPGGA,123519,,,,,1,,,545.4,M,,M,,"), 1,
                   [](_GPS_Data& e) {
                       // Without the satellite count the bit 0x200 goes too: 0x245 becomes 0x045.
                       e.flags = 0x045;
                       e.time = {12, 35, 19, {0, 0, 0}};
                       // The quality field says 1 here, yet the missing position wins and the fix
                       // is cleared.
                       e.valid = 0;
                   }},
        DecodeCase{"empty latitude with 'S' is -90, accepted without the position bit",
                   S("GPGGA,123519,,S,01131.000,E,1,08,0.9,545.4,M,,M,,"), 1,
                   [](_GPS_Data& e) {
                       // The position bit is missing because the latitude field is empty, although
                       // the values are stored and the fix counts.
                       e.flags = 0x245;
                       SetGgaFix(e, 1);
                       // An empty latitude counts as 90, the no-position marker. 'S' negates it to
                       // -90, which no longer equals the marker, so the sentence passes as a
                       // position.
                       e.latitude = -90.0;
                   }},
        DecodeCase{"exactly 90 north is the no-position marker",
                   S("GPGGA,123519,9000.000,N,01131.000,E,1,08,0.9,545.4,M,,M,,"), 1,
                   [](_GPS_Data& e) {
                       // The fields hold text, so the position bit is set, but latitude and
                       // longitude keep their start values and the fix is cleared. The flag alone
                       // does not prove that a new position was stored.
                       e.flags = 0x255;
                       e.time = {12, 35, 19, {0, 0, 0}};
                       e.valid = 0;
                   }},
        DecodeCase{"exactly 180 east is the no-position marker",
                   S("GPGGA,123519,4807.038,N,18000.000,E,1,08,0.9,545.4,M,,M,,"), 1,
                   [](_GPS_Data& e) {
                       // One coordinate at its marker is enough: the good latitude 4807.038 is not
                       // stored either.
                       e.flags = 0x255;
                       e.time = {12, 35, 19, {0, 0, 0}};
                       e.valid = 0;
                   }},
        DecodeCase{"90 south and 180 west are positions",
                   S("GPGGA,123519,9000.000,S,18000.000,W,1,08,0.9,545.4,M,,M,,"), 1,
                   [](_GPS_Data& e) {
                       // The markers are the positive values 90 and 180 only; the same numbers
                       // with a minus sign are stored like other positions.
                       e.flags = 0x255;
                       SetGgaFix(e, 1);
                       e.latitude = -90.0;
                       e.longitude = -180.0;
                   }},
        DecodeCase{"empty altitude (closing field) refuses", S("GPGGA,123519,,,,,0,00,,,M,,M,,"), 0, nullptr},
        DecodeCase{"empty altitude refuses even with a position",
                   S("GPGGA,120317,4221.4394,N,01321.9948,E,0,00,,,M,,M,,"), 0, nullptr},
        DecodeCase{"fields end before the altitude", S("GPGGA,123519,4807.038,N,01131.000,E,1,08"), 0,
                   nullptr},
        DecodeCase{"no comma", S("GPGGA"), 0, nullptr},
        DecodeCase{"wrong checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*46\r\n",
                   0, nullptr},
        DecodeCase{"lower-case checksum",
                   "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4f\r\n", 0, nullptr},
        DecodeCase{"other talker", S("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0,
                   nullptr}));

// ---- GLL -----------------------------------------------------------------------

class Gll : public ::testing::TestWithParam<DecodeCase> {};

// Same scheme as the GGA table, with ParseGLL called directly.
TEST_P(Gll, Decodes) {
    RunDecodeCase(GetParam(), BusyRecord(),
                  [](const char* s, _GPS_Data& d) { return CNmeaParser().ParseGLL(s, d); });
}

// GLL carries neither altitude nor satellites used, so those are left out here and must keep their
// start values.
void SetGllFix(_GPS_Data& e, std::uint8_t valid) {
    e.time = {22, 54, 44, {0, 0, 0}};
    e.latitude = 49.274166666666666;
    e.longitude = -123.18533333333333;
    e.valid = valid;
}

// The status is the closing field that GLL needs: the last two rows lack it or leave it empty and
// are refused, while an empty time is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, Gll,
    ::testing::Values(
        DecodeCase{"active", S("GPGLL,4916.45,N,12311.12,W,225444,A"), 1,
                   [](_GPS_Data& e) {
                       // Replaces the flag word as GGA does: 0x040 status, 0x010 position and
                       // 0x004 time.
                       e.flags = 0x054;  // position, time, status
                       SetGllFix(e, 1);
                   }},
        DecodeCase{"mode field after the status is not read", S("GPGLL,4916.45,N,12311.12,W,225444,A,D"), 1,
                   [](_GPS_Data& e) {
                       // The trailing 'D' adds no bit; the result equals that of the row without
                       // it.
                       e.flags = 0x054;
                       SetGllFix(e, 1);
                   }},
        DecodeCase{"void status writes the position, no fix", S("GPGLL,4916.45,N,12311.12,W,225444,V"), 1,
                   [](_GPS_Data& e) {
                       // 'V' changes valid alone; the flags match those of the active row, and
                       // position and time are written all the same.
                       e.flags = 0x054;
                       SetGllFix(e, 0);
                   }},
        DecodeCase{"missing longitude keeps the position, no fix", S("GPGLL,4916.45,N,,E,225444,A"), 1,
                   [](_GPS_Data& e) {
                       // The position bit needs both coordinates. The latitude in the sentence is
                       // dropped together with the missing longitude, so the record never mixes a
                       // new latitude with an old longitude.
                       e.flags = 0x044;
                       e.time = {22, 54, 44, {0, 0, 0}};
                       e.valid = 0;
                   }},
        DecodeCase{"empty time", S("GPGLL,4916.45,N,12311.12,W,,A"), 1,
                   [](_GPS_Data& e) {
                       // 0x054 without the time bit 0x004.
                       e.flags = 0x050;
                       SetGllFix(e, 1);
                       // After SetGllFix, which would put 22:54:44 back.
                       e.time = {0, 0, 0, {0, 0, 0}};
                   }},
        DecodeCase{"old form without time and status", S("GPGLL,4916.45,N,12311.12,W"), 0, nullptr},
        DecodeCase{"empty status", S("GPGLL,4916.45,N,12311.12,W,225444,,A"), 0, nullptr}));

// ---- RMC -----------------------------------------------------------------------

class Rmc : public ::testing::TestWithParam<DecodeCase> {};

// Same scheme again, with ParseRMC. The active and void rows start from the same record and end
// with different validity, so here the sentence's own status decides.
TEST_P(Rmc, Decodes) {
    RunDecodeCase(GetParam(), BusyRecord(),
                  [](const char* s, _GPS_Data& d) { return CNmeaParser().ParseRMC(s, d); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rmc,
    ::testing::Values(DecodeCase{"active",
                                 S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 1,
                                 [](_GPS_Data& e) {
                                     // 0x100 and 0x002 are the bits of speed and course, 0x008 is
                                     // the date; the remaining 0x054 is what GLL sets.
                                     e.flags = 0x15E;  // time, status, position, speed, course, date
                                     e.time = {12, 35, 19, {0, 0, 0}};
                                     // The sentence has day, month, year (230394), the structure
                                     // year, month, day. The year stays at two digits.
                                     e.date = {94, 3, 23};
                                     e.valid = 1;
                                     e.latitude = kLat;
                                     e.longitude = kLon;
                                     // The record holds km/h: 22.4 knots * 1.852 = 41.4848.
                                     e.speed = 22.4 * 1.852;
                                     e.course = 84.4;
                                 }},
                      DecodeCase{"knots to km/h, end-of-century date",
                                 S("GPRMC,235959,A,4807.038,N,01131.000,E,10.0,0.0,311299,,"), 1,
                                 [](_GPS_Data& e) {
                                     e.flags = 0x15E;
                                     e.time = {23, 59, 59, {0, 0, 0}};
                                     // 311299 keeps 99 as the year; no century is added.
                                     e.date = {99, 12, 31};
                                     e.valid = 1;
                                     e.latitude = kLat;
                                     e.longitude = kLon;
                                     e.speed = 18.52;
                                     // A course of 0.0 that was sent has its bit in 0x15E, unlike
                                     // the empty field further down that stores the same value.
                                     e.course = 0.0;
                                 }},
                      DecodeCase{"void status",
                                 S("GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 1,
                                 [](_GPS_Data& e) {
                                     e.flags = 0x15E;
                                     e.time = {12, 35, 19, {0, 0, 0}};
                                     e.date = {94, 3, 23};
                                     // Only the validity differs from the active row; speed,
                                     // course and position are written under 'V' too.
                                     e.valid = 0;
                                     e.latitude = kLat;
                                     e.longitude = kLon;
                                     e.speed = 22.4 * 1.852;
                                     e.course = 84.4;
                                 }},
                      DecodeCase{"empty speed and course store 0.0 without their bits",
                                 S("GPRMC,123519,A,4807.038,N,01131.000,E,,,230394,,"), 1,
                                 [](_GPS_Data& e) {
                                     // 0x15E without 0x102, the speed and course bits.
                                     e.flags = 0x05C;
                                     e.time = {12, 35, 19, {0, 0, 0}};
                                     e.date = {94, 3, 23};
                                     e.valid = 1;
                                     e.latitude = kLat;
                                     e.longitude = kLon;
                                     // The old speed does not survive an empty field: the record
                                     // gets 0.0, and only the missing bit shows that nothing was
                                     // measured.
                                     e.speed = 0.0;
                                     e.course = 0.0;
                                 }},
                      DecodeCase{"no position keeps position, speed and course, no fix",
                                 S("GPRMC,123519,A,,,,,022.4,084.4,230394,,"), 1,
                                 [](_GPS_Data& e) {
                                     // 0x15E without the position bit 0x010. The speed and course
                                     // bits stay, as both fields hold text, although neither value
                                     // is stored.
                                     e.flags = 0x14E;
                                     e.time = {12, 35, 19, {0, 0, 0}};
                                     e.date = {94, 3, 23};
                                     // Cleared in spite of status 'A', just as GGA without a
                                     // position clears its fix.
                                     e.valid = 0;
                                 }},
                      DecodeCase{"empty date refuses",
                                 S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,,003.1,W"), 0, nullptr},
                      DecodeCase{"fields end before the date",
                                 S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4"), 0, nullptr}));

// ---- RMC's status against the record's second, and sentence sequences --------

TEST(RmcStatus, SameSecondKeepsTheStatusAnEarlierSentenceSet) {
    // One state of the record before the RMC, the status letter sent, and the validity expected
    // after it.
    struct Row {
        const char* legend;
        std::uint32_t flags;  // of the record before the RMC
        _GPS_Time time;
        std::uint8_t valid;
        char status;
        std::uint8_t expectedValid;
    };
    // The record's validity stands only if its status bit is set and hour, minute and second all
    // equal 12:35:19. Each status letter contradicts the validity already held, so keeping and
    // overwriting give different results. The last three rows change one part of the time each.
    const Row rows[] = {
        {"same second, status held: GGA's no-fix stands", GPS_FLAG_STATUS, {12, 35, 19, {}}, 0, 'A', 0},
        {"same second, status held: GGA's fix stands", GPS_FLAG_STATUS, {12, 35, 19, {}}, 1, 'V', 1},
        {"same second, no status held", GPS_FLAG_TIME, {12, 35, 19, {}}, 0, 'A', 1},
        {"other hour", GPS_FLAG_STATUS, {11, 35, 19, {}}, 0, 'A', 1},
        {"other minute", GPS_FLAG_STATUS, {12, 36, 19, {}}, 1, 'V', 0},
        {"other second", GPS_FLAG_STATUS, {12, 35, 18, {}}, 0, 'A', 1},
    };
    for (const Row& row : rows) {
        _GPS_Data data;
        data.flags = row.flags;
        data.time = row.time;
        data.valid = row.valid;
        // The std::string is needed: a literal plus a char would move the pointer instead of
        // appending the letter.
        const std::string rmc = S(std::string("GPRMC,123519,") + row.status +
                                  ",4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
        EXPECT_EQ(1, CNmeaParser().ParseRMC(rmc.c_str(), data)) << row.legend;
        EXPECT_EQ(row.expectedValid, data.valid) << row.legend;
    }
}

// Values outlive their flag bits when another kind of sentence follows, so a reader must test the
// bit before taking a value as current.
TEST(PositionSequence, GgaAfterRmcReplacesTheFlagsButKeepsTheValues) {
    _GPS_Data data;
    ASSERT_TRUE(Feed(S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), data));
    ASSERT_TRUE(Feed(S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), data));
    // RMC left 0x15E; or-ing the GGA bits into it would give 0x35F.
    EXPECT_EQ(data.flags, 0x255u);  // no speed, course or date bit
    EXPECT_EQ(data.speed, 22.4 * 1.852);
    EXPECT_EQ(data.course, 84.4);
    EXPECT_EQ(data.date.day, 23);
    EXPECT_EQ(data.date.month, 3);
    EXPECT_EQ(data.date.year, 94);
}

// GGA's quality is the finer statement, so an 'A' for 12:35:19 must not turn its no-fix into a
// fix.
TEST(PositionSequence, RmcAfterANoFixGgaOfTheSameSecondKeepsNoFix) {
    _GPS_Data data;
    ASSERT_TRUE(Feed(S("GPGGA,123519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,"), data));
    ASSERT_TRUE(Feed(S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), data));
    EXPECT_EQ(data.valid, 0);
    // 12:35:20 no longer matches the record's time, so the status letter counts again.
    ASSERT_TRUE(Feed(S("GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), data));
    EXPECT_EQ(data.valid, 1);  // the next second decides for itself
}

}  // namespace
