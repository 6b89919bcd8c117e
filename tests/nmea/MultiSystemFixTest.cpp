// The fix data of current receivers, with the modern settings only: GGA
// qualities 5 and 6, GNS, GST and TXT, and what the decoder keeps beside the
// record for the epoch (GPS_EpochExtras: geoid separation, error estimates,
// text messages). The classic settings decode none of it.
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "NmeaTestUtil.h"

namespace {

using nmeatest::S;
using testsupport::ExpectSameRecord;

// Runs single NMEA sentences through CNmeaParser and checks two outputs: the _GPS_Data record the
// caller passes in and the extras the parser itself holds until BeginRecord. Most tests are tables
// whose rows pair a sentence with the expected reason and values, and each row gets a fresh parser
// so that no extras carry over. The GGA, GNS and separation tests feed the same sentence to a
// default-constructed parser as well, to pin down what the classic settings leave out. The last
// test instead keeps one parser and one record across several sentences, because gathering is what
// it checks.
constexpr double kLat = 48.1173;
// Both constants are the degree-and-minute fields of the test sentences in decimal degrees:
// 4807.038 is 48 + 7.038/60 = 48.1173, and 01131.000 is 11 + 31/60 = 11.51666... Changing the
// position in a sentence means changing these too.
constexpr double kLon = 11.516666666666666;

// What one call gives back. The reason is preset to 99, so a call that did not write it would be
// compared as 99 and not as a random value.
struct Parsed {
    bool passed = false;
    std::uint32_t reason = 99;
    // Has no initialiser of its own; Parse clears it before use, so a Parsed made elsewhere must
    // do the same.
    _GPS_Data record;
};

// Starts from a zeroed record, so a non-zero member afterwards came from this sentence. The parser
// is taken by reference because its EpochExtras are read after the call.
Parsed Parse(CNmeaParser& parser, const std::string& sentence) {
    Parsed p;
    ClearToZero(p.record);
    p.passed =
        parser.ParseSentence(sentence.c_str(), static_cast<int>(sentence.size()), 0, p.record, p.reason);
    return p;
}

// The options are set before any sentence is parsed. A plain CNmeaParser, without this call,
// stands for the classic settings throughout the tests.
CNmeaParser ModernParser() {
    CNmeaParser parser;
    parser.SetOptions(GPS_NmeaOptions::Modern());
    return parser;
}

// ---- GGA qualities ------------------------------------------------------------------

TEST(GgaQuality, FloatAndEstimatedAreFixesWithTheModernSettingsOnly) {
    // Only qualities 5 and 6 differ between the two valid columns; 0, 7 and 8 are no fix under
    // either setting.
    const struct Row {
        char quality;
        std::uint8_t classicValid, modernValid;
        std::uint32_t modernFlag;  // the quality's own flag with the modern settings
    } rows[] = {
        {'0', 0, 0, 0},
        {'1', 1, 1, 0},
        {'2', 1, 1, GPS_FLAG_DIFFERENTIAL},
        {'4', 1, 1, GPS_FLAG_RTK},
        {'5', 0, 1, GPS_FLAG_RTK_FLOAT},
        {'6', 0, 1, GPS_FLAG_ESTIMATED},
        {'7', 0, 0, 0},
        {'8', 0, 0, 0},
    };
    // Limits the comparison to the flags that tell qualities apart, since a GGA also sets flags
    // for the data it carries.
    constexpr std::uint32_t kQualityFlags =
        GPS_FLAG_DIFFERENTIAL | GPS_FLAG_RTK | GPS_FLAG_RTK_FLOAT | GPS_FLAG_ESTIMATED;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("quality ") + row.quality);
        const std::string gga =
            S(std::string("GPGGA,123519,4807.038,N,01131.000,E,") + row.quality + ",08,0.9,545.4,M,46.9,M,,");
        CNmeaParser classic;
        const Parsed c = Parse(classic, gga);
        EXPECT_EQ(GPS_NMEA_DECODED, c.reason);
        EXPECT_EQ(row.classicValid, c.record.valid);
        // Derives the classic flag from the modern one. Quality 4 gives GPS_FLAG_RTK in both;
        // quality 5 is not valid in classic, so 0 is expected although modernFlag is
        // GPS_FLAG_RTK_FLOAT.
        EXPECT_EQ(row.classicValid != 0 ? row.modernFlag & (GPS_FLAG_DIFFERENTIAL | GPS_FLAG_RTK) : 0u,
                  c.record.flags & kQualityFlags);
        CNmeaParser modern = ModernParser();
        const Parsed m = Parse(modern, gga);
        EXPECT_EQ(GPS_NMEA_DECODED, m.reason);
        EXPECT_EQ(row.modernValid, m.record.valid);
        EXPECT_EQ(row.modernFlag, m.record.flags & kQualityFlags);
        // Checked for every row, also those with valid 0: the position is decoded even when the
        // quality says there is no fix.
        EXPECT_DOUBLE_EQ(kLat, m.record.latitude);
    }
}

// ---- GNS ----------------------------------------------------------------------------

struct GnsCase {
    const char* legend;
    std::string sentence;
    std::uint32_t reason;
    // Applied to a copy of the record the parser was given. A refused sentence has an empty
    // function here, which demands that the record stays exactly as it was; the pointer is called
    // unchecked, so it must not be null.
    void (*change)(_GPS_Data& expected);  // from the busy record
};

// googletest prints a parameter through this operator, so a failing case shows its legend.
std::ostream& operator<<(std::ostream& os, const GnsCase& c) {
    return os << c.legend;
}

class Gns : public ::testing::TestWithParam<GnsCase> {};

TEST_P(Gns, Decodes) {
    const GnsCase& c = GetParam();
    CNmeaParser parser = ModernParser();
    // A record busy but for its flags: the modern settings add a decoder's
    // flags to the cycle's, so the flags a GNS gives show on an empty word.
    _GPS_Data busy = nmeatest::BusyRecord();
    busy.flags = 0;
    // The parser works on a copy, so `busy` remains as the base from which the expected record is
    // built.
    _GPS_Data got = busy;
    std::uint32_t reason = 99;
    parser.ParseSentence(c.sentence.c_str(), static_cast<int>(c.sentence.size()), 0, got, reason);
    EXPECT_EQ(c.reason, reason);
    _GPS_Data expected = busy;
    // Members the row's function does not touch keep their busy values, so a decoder that writes
    // one too many fails the comparison.
    c.change(expected);
    ExpectSameRecord(expected, got);
    // The classic settings leave it undecoded and the record as it was.
    CNmeaParser classic;
    // Here the flags keep their busy value too, because an undecoded sentence must not change even
    // those.
    _GPS_Data untouched = nmeatest::BusyRecord();
    classic.ParseSentence(c.sentence.c_str(), static_cast<int>(c.sentence.size()), 0, untouched, reason);
    // Either reason is accepted, as the table mixes GN and GP talkers; the number is printed when
    // neither matches.
    EXPECT_TRUE(reason == GPS_NMEA_UNKNOWN_TYPE || reason == GPS_NMEA_OTHER_TALKER) << reason;
    ExpectSameRecord(nmeatest::BusyRecord(), untouched);
}

// The changes shared by the rows with a fix, matching their common fields: 12:35:19, 14
// satellites, hdop 0.9. `flags` adds what the mode letters or an altitude contribute. Altitude
// itself is left alone, so a row without one expects the busy 4.5.
void SetGnsFix(_GPS_Data& e, std::uint32_t flags) {
    e.flags = GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_STATUS | GPS_FLAG_SATS_USED | flags;
    e.time = {12, 35, 19, {0, 0, 0}};
    e.valid = 1;
    e.latitude = kLat;
    e.longitude = kLon;
    e.satsUsed = 14;
    e.hdop = 0.9;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Gns,
    ::testing::Values(
        GnsCase{"GPS and GLONASS autonomous, altitude",
                S("GNGNS,123519,4807.038,N,01131.000,E,AA,14,0.9,545.4,46.9,,"), GPS_NMEA_DECODED,
                [](_GPS_Data& e) {
                    // An altitude in the sentence brings both its flag and its value; the next row
                    // leaves the field empty and expects neither.
                    SetGnsFix(e, GPS_FLAG_ALTITUDE);
                    e.altitude = 545.4;
                }},
        GnsCase{"no altitude: the record's stays", S("GPGNS,123519,4807.038,N,01131.000,E,AN,14,0.9,,,,"),
                GPS_NMEA_DECODED, [](_GPS_Data& e) { SetGnsFix(e, 0); }},
        GnsCase{"the best system's mode: differential",
                S("GNGNS,123519,4807.038,N,01131.000,E,NDA,14,0.9,,,,"), GPS_NMEA_DECODED,
                [](_GPS_Data& e) { SetGnsFix(e, GPS_FLAG_DIFFERENTIAL); }},
        GnsCase{"precise is differential", S("GNGNS,123519,4807.038,N,01131.000,E,P,14,0.9,,,,"),
                GPS_NMEA_DECODED, [](_GPS_Data& e) { SetGnsFix(e, GPS_FLAG_DIFFERENTIAL); }},
        GnsCase{"RTK beats float", S("GNGNS,123519,4807.038,N,01131.000,E,FR,14,0.9,,,,"), GPS_NMEA_DECODED,
                [](_GPS_Data& e) { SetGnsFix(e, GPS_FLAG_RTK); }},
        GnsCase{"float RTK", S("GNGNS,123519,4807.038,N,01131.000,E,FA,14,0.9,,,,"), GPS_NMEA_DECODED,
                [](_GPS_Data& e) { SetGnsFix(e, GPS_FLAG_RTK_FLOAT); }},
        GnsCase{"estimated alone", S("GNGNS,123519,4807.038,N,01131.000,E,EN,14,0.9,,,,"), GPS_NMEA_DECODED,
                [](_GPS_Data& e) { SetGnsFix(e, GPS_FLAG_ESTIMATED); }},
        GnsCase{"no system has a fix: position kept out, valid cleared",
                S("GNGNS,123519,4807.038,N,01131.000,E,NN,00,99.9,,,,"), GPS_NMEA_DECODED,
                [](_GPS_Data& e) {
                    // With mode NN the position is still stored and flagged, as the sentence
                    // carries one; only valid, going from 7 to 0, tells that it is no fix.
                    e.flags = GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_STATUS | GPS_FLAG_SATS_USED;
                    e.time = {12, 35, 19, {0, 0, 0}};
                    e.valid = 0;
                    e.latitude = kLat;
                    e.longitude = kLon;
                    e.satsUsed = 0;
                    e.hdop = 99.9;
                }},
        GnsCase{"manual and simulator are no fix", S("GNGNS,123519,,,,,MS,00,,,,,"), GPS_NMEA_DECODED,
                [](_GPS_Data& e) {
                    // The latitude and longitude fields are empty here, so GPS_FLAG_POSITION is
                    // not expected and the busy coordinates stay.
                    e.flags = GPS_FLAG_TIME | GPS_FLAG_STATUS | GPS_FLAG_SATS_USED;
                    e.time = {12, 35, 19, {0, 0, 0}};
                    e.valid = 0;
                }},
        GnsCase{"no mode: refused", S("GNGNS,123519,4807.038,N,01131.000,E,,14,0.9,,,,"), GPS_NMEA_BAD_FIELDS,
                [](_GPS_Data&) {}},
        GnsCase{"latitude beyond 90 degrees: refused", S("GNGNS,123519,9107.038,N,01131.000,E,A,14,0.9,,,,"),
                GPS_NMEA_BAD_FIELDS, [](_GPS_Data&) {}},
        GnsCase{"longitude beyond 180 degrees: refused",
                S("GNGNS,123519,4807.038,N,18131.000,E,A,14,0.9,,,,"), GPS_NMEA_BAD_FIELDS,
                [](_GPS_Data&) {}}));

// ---- what goes beside the record -----------------------------------------------------

TEST(EpochExtras, GeoidSeparationOfGgaAndGns) {
    const struct Row {
        const char* legend;
        std::string sentence;
        bool kept;
        // Read only when `kept` is true; the 0.0 in the other rows is a filler.
        double separation;
    } rows[] = {
        {"GGA", S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), true, 46.9},
        {"GGA, negative", S("GPGGA,165010.000,4143.6057,N,08338.0788,W,6,00,50.0,203.8,M,-33.7,M,,0000"),
         true, -33.7},
        {"GGA without the field", S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4"), false, 0.0},
        {"GGA, empty", S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,"), false, 0.0},
        {"GNS", S("GNGNS,123519,4807.038,N,01131.000,E,AA,14,0.9,545.4,46.9,,"), true, 46.9},
        {"GNS, empty", S("GNGNS,123519,4807.038,N,01131.000,E,AA,14,0.9,545.4,,,"), false, 0.0},
        {"GNS, the last field empty", S("GNGNS,123519,4807.038,N,01131.000,E,AA,14,0.9,545.4,"), false, 0.0},
        {"GNS, the last field", S("GNGNS,123519,4807.038,N,01131.000,E,AA,14,0.9,545.4,-2.5"), true, -2.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        CNmeaParser parser = ModernParser();
        const Parsed p = Parse(parser, row.sentence);
        // An ASSERT, so a sentence that fails to decode ends the whole test, including the rows
        // after it.
        ASSERT_EQ(GPS_NMEA_DECODED, p.reason);
        const GPS_EpochExtras& x = parser.EpochExtras();
        EXPECT_EQ(row.kept, (x.flags & GPS_EXTRA_SEPARATION) != 0);
        if (row.kept) {
            EXPECT_DOUBLE_EQ(row.separation, x.separation);
        } else {
            // A missing separation is NaN and not 0, because 0 would be a possible height
            // difference.
            EXPECT_TRUE(std::isnan(x.separation));
        }
        CNmeaParser classic;
        Parse(classic, row.sentence);
        EXPECT_EQ(0u, classic.EpochExtras().flags) << "the classic settings keep nothing";
    }
}

TEST(EpochExtras, ErrorEstimatesOfGst) {
    const double nan = std::nan("");
    const struct Row {
        const char* legend;
        std::string sentence;
        std::uint32_t reason;
        // The order is that of the sentence's fields after the time, and of the `got` array below;
        // nan marks a field expected to be missing.
        double values[7];  // rms, semi-major, semi-minor, orientation, latitude, longitude, altitude
    } rows[] = {
        {"every field",
         S("GPGST,213121.000,16.1,22.2,10.2,2.0,0.4,0.6,1.4"),
         GPS_NMEA_DECODED,
         {16.1, 22.2, 10.2, 2.0, 0.4, 0.6, 1.4}},
        {"empty ellipse",
         S("GNGST,112257.00,0.387,,,,10.659,180.746,3.0"),
         GPS_NMEA_DECODED,
         {0.387, nan, nan, nan, 10.659, 180.746, 3.0}},
        {"empty altitude, the last field",
         S("GPGST,112257.00,0.387,317.719,3.872,1.791,317.563,10.659,"),
         GPS_NMEA_DECODED,
         {0.387, 317.719, 3.872, 1.791, 317.563, 10.659, nan}},
        {"a field missing",
         S("GPGST,112257.00,0.387,317.719,3.872,1.791,317.563,10.659"),
         GPS_NMEA_BAD_FIELDS,
         {nan, nan, nan, nan, nan, nan, nan}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        CNmeaParser parser = ModernParser();
        _GPS_Data record = nmeatest::BusyRecord();
        std::uint32_t reason = 99;
        parser.ParseSentence(row.sentence.c_str(), static_cast<int>(row.sentence.size()), 0, record, reason);
        EXPECT_EQ(row.reason, reason);
        ExpectSameRecord(nmeatest::BusyRecord(), record);  // GST writes nothing into the record
        const GPS_EpochExtras& x = parser.EpochExtras();
        // The flag depends on the sentence being accepted, not on every field being filled: the
        // empty ellipse row still expects it, with NaN in three members.
        EXPECT_EQ(row.reason == GPS_NMEA_DECODED, (x.flags & GPS_EXTRA_ERRORS) != 0);
        const double got[7] = {x.rangeRms,      x.semiMajor,      x.semiMinor,    x.orientation,
                               x.latitudeSigma, x.longitudeSigma, x.altitudeSigma};
        for (int i = 0; i < 7; ++i) {
            // NaN compares unequal even to itself, so a missing value needs its own check.
            if (std::isnan(row.values[i])) {
                EXPECT_TRUE(std::isnan(got[i])) << "member " << i;
            } else {
                EXPECT_DOUBLE_EQ(row.values[i], got[i]) << "member " << i;
            }
        }
    }
}

TEST(EpochExtras, TextMessagesCountedAndKeptPrintable) {
    const struct Row {
        const char* legend;
        std::string sentence;
        std::uint32_t reason;
        // Compared with the first kept text. The cut row expects GPS_EPOCH_TEXT_CHARS - 1
        // characters, which leaves room for the terminating zero.
        std::string text;  // as kept; empty: nothing kept
    } rows[] = {
        {"antenna status", S("GPTXT,01,01,02,ANTSTATUS=OK"), GPS_NMEA_DECODED, "ANTSTATUS=OK"},
        {"commas in the text", S("GNTXT,01,01,02,a,b,c"), GPS_NMEA_DECODED, "a,b,c"},
        {"control and high bytes become '?'", S("GPTXT,01,01,02,A\x1b[2J\x80Z"), GPS_NMEA_DECODED, "A?[2J?Z"},
        {"cut to the room", S("GPTXT,01,01,02," + std::string(100, 'x')), GPS_NMEA_DECODED,
         std::string(GPS_EPOCH_TEXT_CHARS - 1, 'x')},
        {"no text: refused", S("GPTXT,01,01,02,"), GPS_NMEA_BAD_FIELDS, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        CNmeaParser parser = ModernParser();
        _GPS_Data record = nmeatest::BusyRecord();
        std::uint32_t reason = 99;
        parser.ParseSentence(row.sentence.c_str(), static_cast<int>(row.sentence.size()), 0, record, reason);
        EXPECT_EQ(row.reason, reason);
        // Holds for accepted and refused messages alike: a text goes into the parser's extras
        // only.
        ExpectSameRecord(nmeatest::BusyRecord(), record);
        const GPS_EpochExtras& x = parser.EpochExtras();
        EXPECT_EQ(row.text.empty() ? 0u : 1u, x.textCount);
        EXPECT_EQ(row.text, x.texts[0]);
    }
}

// The extras belong to the working record: gathered over its sentences,
// cleared when a fresh record begins; more messages than are kept are counted.
TEST(EpochExtras, GatheredOverTheRecordAndClearedByBeginRecord) {
    CNmeaParser parser = ModernParser();
    _GPS_Data record;
    ClearToZero(record);
    const std::string sentences[] = {
        S("GPTXT,01,01,02,one"),
        S("GPTXT,01,01,02,two"),
        S("GPGGA,123519,4807.038,N,01131.000,E,5,08,0.9,545.4,M,46.9,M,,"),
        S("GPGST,123519,1.0,2.0,1.5,10.0,0.5,0.6,0.9"),
        S("GPTXT,01,01,02,three"),
        S("GPTXT,01,01,02,four"),
        S("GPTXT,01,01,02,five"),
        S("GPGST,123519,1.0,2.0,1.5,10.0,0.5,0.6,0.9*00"),  // a bad checksum changes nothing
    };
    // No BeginRecord between the sentences, so the separation from GGA, the estimates from GST and
    // the texts must all survive each other.
    for (const std::string& s : sentences)
        parser.ParseSentence(s.c_str(), static_cast<int>(s.size()), 0, record);
    const GPS_EpochExtras& x = parser.EpochExtras();
    EXPECT_EQ(GPS_EXTRA_SEPARATION | GPS_EXTRA_ERRORS, x.flags);
    // Five valid messages were sent, and the count takes in all of them; texts[3] holding "four"
    // shows that the later ones did not overwrite it.
    EXPECT_EQ(5u, x.textCount);
    EXPECT_STREQ("one", x.texts[0]);
    EXPECT_STREQ("four", x.texts[3]);
    EXPECT_DOUBLE_EQ(0.6, x.longitudeSigma);
    // The fix came from the GGA with quality 5; the GST and TXT sentences after it must leave
    // valid and the float flag standing.
    EXPECT_EQ(1, record.valid);
    EXPECT_NE(0u, record.flags & GPS_FLAG_RTK_FLOAT);
    // Must clear all kinds of extras at once: flags and count to 0, the first text to an empty
    // string and the separation back to NaN.
    parser.BeginRecord();
    EXPECT_EQ(0u, parser.EpochExtras().flags);
    EXPECT_EQ(0u, parser.EpochExtras().textCount);
    EXPECT_STREQ("", parser.EpochExtras().texts[0]);
    EXPECT_TRUE(std::isnan(parser.EpochExtras().separation));
}

}  // namespace
