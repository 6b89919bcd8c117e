// VTG (course and speed) and ZDA (time and date).
#include "NmeaTestUtil.h"

using nmeatest::BusyRecord;
using nmeatest::DecodeCase;
using nmeatest::Feed;
using nmeatest::RunDecodeCase;
using nmeatest::S;

namespace {

class Vtg : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Vtg, Decodes) {
    // ParseVTG is called on a fresh parser without going through ParseSentence, so the refusals in
    // the table, the wrong checksum among them, have to come from the decoder itself.
    RunDecodeCase(GetParam(), BusyRecord(),
                  [](const char* s, _GPS_Data& d) { return CNmeaParser().ParseVTG(s, d); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, Vtg,
    ::testing::Values(
        DecodeCase{"course and km/h", S("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), 1,
                   [](_GPS_Data& e) {
                       // The flags word is assigned whole: 0x102 is the speed and course bits
                       // alone, with no bit of an earlier sentence left in it.
                       e.flags = 0x102;
                       e.course = 54.7;
                       // The speed is the field before K, 010.2, not the 005.5 knots, and the
                       // course is the one before T, 054.7, not the 034.4 before M.
                       e.speed = 10.2;
                   }},
        DecodeCase{"mode field is not read", S("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A"), 1,
                   [](_GPS_Data& e) {
                       e.flags = 0x102;
                       e.course = 54.7;
                       e.speed = 10.2;
                   }},
        DecodeCase{"empty course stores 0.0 and still sets both bits", S("GPVTG,,T,,M,0.0,N,0.0,K"), 1,
                   [](_GPS_Data& e) {
                       e.flags = 0x102;
                       // The record cannot tell a missing course from a true 0.0, since the flags
                       // are the same; the km/h field, by contrast, must not be empty.
                       e.course = 0.0;
                       e.speed = 0.0;
                   }},
        DecodeCase{"empty km/h refuses whatever the knots say", S("GPVTG,054.7,T,034.4,M,005.5,N,,K"), 0,
                   nullptr},
        DecodeCase{"old form without unit letters is too short", S("GPVTG,054.7,034.4,005.5,010.2"), 0,
                   nullptr},
        DecodeCase{"no comma", S("GPVTG"), 0, nullptr},
        DecodeCase{"wrong checksum", "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*00\r\n", 0, nullptr}));

class Zda : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Zda, Decodes) {
    RunDecodeCase(GetParam(), BusyRecord(),
                  [](const char* s, _GPS_Data& d) { return CNmeaParser().ParseZDA(s, d); });
}

// Sets what a decoded ZDA leaves: the word 0x00C, which is the time and date bits alone, the time,
// and a date given as year, month, day, although the sentence writes day, month, year.
void SetZda(_GPS_Data& e, _GPS_Time t, _GPS_Date d) {
    e.flags = 0x00C;
    e.time = t;
    e.date = d;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Zda,
    ::testing::Values(DecodeCase{"2002", S("GPZDA,201530.00,04,07,2002,00,00"), 1,
                                 [](_GPS_Data& e) {
                                     // Years above 2000 are stored less 2000, so 2002 becomes 2
                                     // and 2100 becomes 100, while 2000 itself and 1999 are stored
                                     // in full.
                                     SetZda(e, {20, 15, 30, {}}, {2, 7, 4});
                                 }},
                      DecodeCase{"2001 gives 1", S("GPZDA,201530.00,04,07,2001,00,00"), 1,
                                 [](_GPS_Data& e) {
                                     SetZda(e, {20, 15, 30, {}}, {1, 7, 4});
                                 }},
                      DecodeCase{"2000 stays 2000", S("GPZDA,201530.00,04,07,2000,00,00"), 1,
                                 [](_GPS_Data& e) {
                                     SetZda(e, {20, 15, 30, {}}, {2000, 7, 4});
                                 }},
                      DecodeCase{"1999 stays 1999", S("GPZDA,235959,31,12,1999,,"), 1,
                                 [](_GPS_Data& e) {
                                     SetZda(e, {23, 59, 59, {}}, {1999, 12, 31});
                                 }},
                      DecodeCase{"2100 gives 100", S("GPZDA,000000,01,01,2100,00,00"), 1,
                                 [](_GPS_Data& e) {
                                     SetZda(e, {0, 0, 0, {}}, {100, 1, 1});
                                 }},
                      DecodeCase{"empty time and day store zeros", S("GPZDA,,,07,2024,00,00"), 1,
                                 [](_GPS_Data& e) {
                                     // An empty day gives day 0 and an empty time gives midnight,
                                     // yet the sentence counts as decoded; an empty year does not
                                     // get that far.
                                     SetZda(e, {0, 0, 0, {}}, {24, 7, 0});
                                 }},
                      DecodeCase{"empty year refuses", S("GPZDA,201530.00,04,07,,00,00"), 0, nullptr},
                      DecodeCase{"fields end before the year", S("GPZDA,201530.00,04,07"), 0, nullptr},
                      DecodeCase{"no comma", S("GPZDA"), 0, nullptr}));

TEST(CourseDateSequence, ZdaAfterGgaReplacesTheFlagsButKeepsFixAndPosition) {
    _GPS_Data data;
    ASSERT_TRUE(Feed(S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), data));
    ASSERT_TRUE(Feed(S("GPZDA,123519.00,23,03,2024,00,00"), data));
    // GGA left 0x255; ZDA replaces the word rather than adding to it, while the fields it does not
    // carry stay.
    EXPECT_EQ(data.flags, 0x00Cu);
    EXPECT_EQ(data.valid, 1);
    // 4807.038 is 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173.
    EXPECT_EQ(data.latitude, 48.1173);
    EXPECT_EQ(data.longitude, 11.516666666666666);
    EXPECT_EQ(data.altitude, 545.4);
    ASSERT_TRUE(Feed(S("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), data));
    EXPECT_EQ(data.flags, 0x102u);
    EXPECT_EQ(data.date.year, 24);
    EXPECT_EQ(data.valid, 1);
}

}  // namespace
