// GSA (satellites used, dilutions, fix mode) and GSV (satellites in view,
// collected over the messages of a report in the process-wide accumulator).
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "NmeaTestUtil.h"

using nmeatest::BusyRecord;
using nmeatest::DecodeCase;
using nmeatest::RunDecodeCase;
using nmeatest::S;
using testsupport::ExpectSameRecord;

namespace {

// ---- GSA -----------------------------------------------------------------------

// A busy record without the satellite and status bits, so that gaining them shows.
_GPS_Data GsaStart() {
    // Replacing the flag word leaves two unrelated bits in it, which GSA must keep while it adds
    // its own.
    _GPS_Data d = BusyRecord();
    d.flags = GPS_FLAG_TIME | GPS_FLAG_ALTITUDE;
    return d;
}

// Satellite n has its mark at index n - 1. Identifiers must lie in 1..64, as nothing is checked
// here.
void MarkOnly(_GPS_Data& e, std::initializer_list<int> ids) {
    // Clearing first matters: GSA replaces the whole set of marks, so those of the start record
    // must go.
    for (auto& mark : e.satellites.usedInFix) mark = 0;
    for (int id : ids) e.satellites.usedInFix[id - 1] = 1;
}

// The order is that of the sentence: position, horizontal, vertical.
void SetDops(_GPS_Data& e, double pdop, double hdop, double vdop) {
    e.pdop = pdop;
    e.hdop = hdop;
    e.vdop = vdop;
}

class Gsa : public ::testing::TestWithParam<DecodeCase> {};

// Starts from GsaStart rather than the busy record, whose flag word could already hold the bits
// that GSA adds.
TEST_P(Gsa, Decodes) {
    RunDecodeCase(GetParam(), GsaStart(),
                  [](const char* s, _GPS_Data& d) { return CNmeaParser().ParseGSA(s, d); });
}

// With a fix mode present the dilutions are the last three fields of the sentence; with an empty
// one they are taken by field number. Several rows below differ only because of this.
INSTANTIATE_TEST_SUITE_P(
    Table, Gsa,
    ::testing::Values(
        DecodeCase{"3D fix", S("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), 1,
                   [](_GPS_Data& e) {
                       // Or-ed, unlike the position sentences: GSA adds 0x040 status and 0x020
                       // satellites to what is there.
                       e.flags |= 0x060;
                       e.valid = 1;
                       MarkOnly(e, {4, 5, 9, 12, 24});
                       SetDops(e, 2.5, 1.3, 2.1);
                   }},
        DecodeCase{"2D fix", S("GPGSA,M,2,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       // Mode 2 counts as a fix just like mode 3, and the 'M' before it makes no
                       // difference.
                       e.valid = 1;
                       MarkOnly(e, {4, 5, 9, 12, 24});
                       SetDops(e, 2.5, 1.3, 2.1);
                   }},
        DecodeCase{"no fix keeps marks and dilutions", S("GPGSA,A,1,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       // Mode 1 clears the validity but is still a status, so its bit is set, and
                       // the marks and dilutions are taken from the sentence as usual.
                       e.valid = 0;
                       MarkOnly(e, {4, 5, 9, 12, 24});
                       SetDops(e, 2.5, 1.3, 2.1);
                   }},
        DecodeCase{"twelve satellites, SBAS numbers up to 64",
                   S("GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,46,64,1.0,0.5,0.8"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       e.valid = 1;
                       // All twelve identifier fields are in use; 64 goes to index 63.
                       MarkOnly(e, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 46, 64});
                       SetDops(e, 1.0, 0.5, 0.8);
                   }},
        DecodeCase{"identifiers outside 1..64 are passed over with a fix mode",
                   S("GPGSA,A,3,04,70,00,-3,193,,,,,,,,2.5,1.3,2.1"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       e.valid = 1;
                       // 70, 0, -3 and 193 are skipped one by one and the sentence still counts.
                       // Without a fix mode an identifier such as 70 refuses the sentence instead.
                       MarkOnly(e, {4});
                       SetDops(e, 2.5, 1.3, 2.1);
                   }},
        DecodeCase{"a system-id field after VDOP shifts the dilutions",
                   S("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1,1"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       e.valid = 1;
                       // The extra field moves the last three to 1.3, 2.1 and 1. That leaves 2.5
                       // in the range of the identifiers, where the integer reading makes it 2.
                       MarkOnly(e, {2, 4, 5, 9, 12, 24});  // PDOP 2.5 read as identifier 2
                       SetDops(e, 1.3, 2.1, 1.0);
                   }},
        DecodeCase{"fewer than three fields after the fix mode: no marks, dilutions from the end",
                   S("GPGSA,A,3,04,05"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       e.valid = 1;
                       // The old marks are cleared even though none are set.
                       MarkOnly(e, {});
                       // Counted from the end, 05 is the vertical and 04 the horizontal dilution.
                       // No field is left for the position dilution, which keeps its value.
                       e.hdop = 4.0;
                       e.vdop = 5.0;
                   }},
        DecodeCase{"nothing after the fix mode", S("GPGSA,A,3"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       e.valid = 1;
                       // The marks are cleared, but all three dilutions keep their values, as
                       // there is no field to read them from.
                       MarkOnly(e, {});
                   }},
        DecodeCase{"empty dilution fields read 0.0", S("GPGSA,A,3,04" + std::string(14, ',')), 1,
                   [](_GPS_Data& e) {
                       e.flags |= 0x060;
                       e.valid = 1;
                       MarkOnly(e, {4});
                       // Identifier 04 and the fourteen commas make the full fifteen fields,
                       // twelve identifiers and three dilutions. A field that exists but is empty
                       // overwrites with 0.0.
                       SetDops(e, 0.0, 0.0, 0.0);
                   }},
        DecodeCase{"no fix mode: fields by number, status and validity kept",
                   S("GPGSA,A,,04,05,,09,12,,,24,,,,,2.5,1.3,2.1,9.9"), 1,
                   [](_GPS_Data& e) {
                       // No status bit and no edit of valid: without a mode the sentence says
                       // nothing about the fix.
                       e.flags |= GPS_FLAG_SATELLITES;
                       MarkOnly(e, {4, 5, 9, 12, 24});
                       // Taken by field number, so the surplus 9.9 at the end shifts nothing,
                       // unlike the system-id row with a fix mode.
                       SetDops(e, 2.5, 1.3, 2.1);
                   }},
        DecodeCase{"no fix mode and a short sentence", S("GPGSA,A,,07"), 1,
                   [](_GPS_Data& e) {
                       e.flags |= GPS_FLAG_SATELLITES;
                       // The sentence ends before the dilution fields, so the old dilutions stay;
                       // empty fields would have made them 0.0.
                       MarkOnly(e, {7});
                   }},
        DecodeCase{"no fix mode and identifier 70 refuses", S("GPGSA,A,,04,70,,,,,,,,,,,2.5,1.3,2.1"), 0,
                   nullptr},
        DecodeCase{"no comma", S("GPGSA"), 0, nullptr},
        DecodeCase{"wrong checksum", "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*38\r\n", 0, nullptr}));

// ---- GSV -----------------------------------------------------------------------

const char* const kReport[] = {
    "GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00",
    "GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00",
    "GPGSV,3,3,12,22,42,067,42,24,14,311,43,27,05,244,00",
};

// Every test starts from an accumulator in its reset state (all slots 255), as
// after any earlier delivery: a sentence without fields delivers and resets.
class Gsv : public ::testing::Test {
protected:
    // Both steps are needed, in this order: clearing restores the zeroed table of process start,
    // and the delivery that follows puts it into the reset state that later reports start from.
    // The scratch record takes the empty delivery.
    void SetUp() override {
        CNmeaParser::ClearGsvAccumulator();
        _GPS_Data scratch;
        ASSERT_EQ(1, Decode(S("GPGSV"), scratch));
    }
    // The table outlives the test, so a half-collected report would otherwise reach whichever test
    // decodes GSV next.
    void TearDown() override { CNmeaParser::ClearGsvAccumulator(); }

    // A new parser for each message: a report still comes together, because the table belongs to
    // the class and not to the object.
    static int Decode(const std::string& sentence, _GPS_Data& data) {
        return CNmeaParser().ParseGSV(sentence.c_str(), data);
    }
    static int DecodeBody(const char* body, _GPS_Data& data) { return Decode(S(body), data); }

    // Slots are addressed by identifier, satellite n at index n - 1, not by the order of arrival.
    static void ExpectSlot(const _GPS_Data& d, int id, int elevation, int azimuth, int snr) {
        const int i = id - 1;
        EXPECT_EQ(d.satellites.prn[i], id);
        EXPECT_EQ(d.satellites.elevation[i], elevation) << "satellite " << id;
        EXPECT_EQ(d.satellites.azimuth[i], azimuth) << "satellite " << id;
        EXPECT_EQ(d.satellites.snr[i], snr) << "satellite " << id;
    }
    // Returns identifiers in slot order, so expected lists must be ascending. A slot with
    // identifier 0 counts as filled; only GPS_NO_PRN marks an empty one.
    static std::vector<int> FilledSlots(const _GPS_Data& d) {
        std::vector<int> ids;
        for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
            if (d.satellites.prn[i] != GPS_NO_PRN) ids.push_back(d.satellites.prn[i]);
        }
        return ids;
    }
    static void ExpectSameTable(const _GPS_Satellite& a, const _GPS_Satellite& b) {
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));  // no padding in this structure
    }
};

// A return of 1 means that the message was accepted, not that the record changed; the record
// changes when the message number reaches the total.
TEST_F(Gsv, ThreeMessageReportIsDeliveredWithTheLastMessage) {
    const _GPS_Data start = BusyRecord();
    _GPS_Data data = start;
    EXPECT_EQ(1, DecodeBody(kReport[0], data));
    EXPECT_EQ(1, DecodeBody(kReport[1], data));
    ExpectSameRecord(start, data);  // nothing delivered yet

    EXPECT_EQ(1, DecodeBody(kReport[2], data));
    // GSV adds its bit and leaves the status and the other bits alone.
    EXPECT_EQ(data.flags, start.flags | GPS_FLAG_SATELLITES);
    // The first two messages say 11 and the last says 12, so the source of the value shows.
    EXPECT_EQ(data.satellites.inView, 12);  // from the last message
    // Counts the identifiers collected, 4 + 4 + 3, and is independent of the number in view that
    // was sent.
    EXPECT_EQ(data.satellites.count, 11);
    EXPECT_EQ(FilledSlots(data), (std::vector<int>{3, 4, 6, 13, 14, 16, 18, 19, 22, 24, 27}));
    ExpectSlot(data, 3, 3, 111, 0);
    ExpectSlot(data, 16, 57, 208, 39);
    ExpectSlot(data, 24, 14, 311, 43);
    // Used-in-fix marks: kept in filled slots, cleared in empty ones.
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        // GSV itself carries no marks, so a filled slot must show what the record had before the
        // delivery.
        const bool filled = data.satellites.prn[i] != GPS_NO_PRN;
        EXPECT_EQ(data.satellites.usedInFix[i], filled ? start.satellites.usedInFix[i] : 0) << i;
        if (!filled) {
            EXPECT_EQ(data.satellites.elevation[i], 0);
            EXPECT_EQ(data.satellites.azimuth[i], 0);
            EXPECT_EQ(data.satellites.snr[i], 0);
        }
    }
    // The rest of the record is not touched.
    _GPS_Data expected = data;
    // With the two members that GSV may change put back, the copy must equal the start record; any
    // other difference was written by the delivery.
    expected.flags = start.flags;
    expected.satellites = start.satellites;
    ExpectSameRecord(start, expected);

    // The accumulator was reset by the delivery.
    _GPS_Data fresh;
    EXPECT_EQ(1, DecodeBody("GPGSV,1,1,01,07,10,100,30", fresh));
    EXPECT_EQ(FilledSlots(fresh), std::vector<int>{7});
}

// Message 1 of 1 drops the eight satellites already collected before it stores its own two.
TEST_F(Gsv, OneMessageReportStartsFromAResetTable) {
    _GPS_Data data;
    EXPECT_EQ(1, DecodeBody(kReport[0], data));
    EXPECT_EQ(1, DecodeBody(kReport[1], data));
    EXPECT_EQ(1, DecodeBody("GPGSV,1,1,02,07,10,100,30,08,20,200,35", data));
    EXPECT_EQ(FilledSlots(data), (std::vector<int>{7, 8}));
    EXPECT_EQ(data.satellites.count, 2);
    EXPECT_EQ(data.satellites.inView, 2);
}

// Message 1 of a longer report does not reset the table. The eight satellites of the broken-off
// report stay and join the five new ones, which gives 13, while the number in view is the 5 that
// was sent.
TEST_F(Gsv, AnUnfinishedReportIsDeliveredWithTheNextLongerOne) {
    _GPS_Data data;
    EXPECT_EQ(1, DecodeBody(kReport[0], data));
    EXPECT_EQ(1, DecodeBody(kReport[1], data));
    EXPECT_EQ(1, DecodeBody("GPGSV,2,1,05,07,10,100,30,08,20,200,35,09,30,300,40,10,40,310,45", data));
    EXPECT_EQ(1, DecodeBody("GPGSV,2,2,05,11,50,320,50", data));
    EXPECT_EQ(FilledSlots(data), (std::vector<int>{3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 19}));
    EXPECT_EQ(data.satellites.count, 13);
    EXPECT_EQ(data.satellites.inView, 5);
}

// A refusal after the satellite groups have begun cannot leave half a message behind, so the whole
// table is reset and the caller's record stays as it was.
TEST_F(Gsv, RefusalsThatResetTheTable) {
    // Each bad message loses the report collected so far; the third message
    // then delivers only its own satellites.
    const char* const bad[] = {
        "GPGSV,3,2,11,70,25,170,00,16,57,208,39",   // identifier above 64 (SBAS, other systems)
        "GPGSV,3,2,11,14,25,170,00,193,57,208,39",  // QZSS after a good one
        "GPGSV,3,2,11,00,25,170,00",                // identifier 0
        "GPGSV,3,2,65,14,25,170,00",                // in view above 64
        "GPGSV,3,2,11,,25,170,00",                  // values before any identifier
    };
    // The delivery at the end of each pass resets the table, so the bad messages do not influence
    // each other.
    for (const char* body : bad) {
        SCOPED_TRACE(body);
        const _GPS_Data start = BusyRecord();
        _GPS_Data data = start;
        EXPECT_EQ(1, DecodeBody(kReport[0], data));
        EXPECT_EQ(0, DecodeBody(body, data));
        ExpectSameRecord(start, data);
        // Message 3 of 3 delivers although message 2 was lost: the number is compared with the
        // total, not with the message before it.
        EXPECT_EQ(1, DecodeBody(kReport[2], data));
        EXPECT_EQ(FilledSlots(data), (std::vector<int>{22, 24, 27}));
        EXPECT_EQ(data.satellites.count, 3);
    }
}

// The message number is checked before anything is stored, so these refusals keep the collected
// report, unlike those that reset it.
TEST_F(Gsv, BadMessageNumbersAreRefusedWithoutTouchingTheTable) {
    _GPS_Data data;
    EXPECT_EQ(1, DecodeBody(kReport[0], data));
    // Copied by value, so that later changes of the shared table show in the comparison.
    const _GPS_Satellite before = CNmeaParser::GsvAccumulator();
    // The number must lie in 1..total. The rows give 0, 4 of 3, 1 of 0 and -1.
    const char* const bad[] = {
        "GPGSV,3,0,11,14,25,170,00",  // message 0
        "GPGSV,3,4,11,14,25,170,00",  // beyond the total
        "GPGSV,,1,11,14,25,170,00",   // empty total counts as 0
        "GPGSV,1,-1,11,14,25,170,00",
    };
    for (const char* body : bad) {
        const _GPS_Data start = BusyRecord();
        _GPS_Data refused = start;
        EXPECT_EQ(0, DecodeBody(body, refused)) << body;
        ExpectSameRecord(start, refused);
        ExpectSameTable(before, CNmeaParser::GsvAccumulator());
    }
    // Bad checksum and wrong talker do not reach the table either.
    EXPECT_EQ(0, Decode("$GPGSV,1,1,01,07,10,100,30*00\r\n", data));
    // A valid frame with another talker, so the refusal comes from the name and not from the
    // checksum.
    EXPECT_EQ(0, Decode(S("GLGSV,1,1,01,07,10,100,30"), data));
    ExpectSameTable(before, CNmeaParser::GsvAccumulator());
}

// A missing or empty message number is not treated as 0, which would be refused, but as the end of
// the report.
TEST_F(Gsv, SentenceWithoutMessageNumberDeliversWhatIsCollected) {
    _GPS_Data data;
    EXPECT_EQ(1, DecodeBody(kReport[0], data));
    _GPS_Data delivered;
    EXPECT_EQ(1, DecodeBody("GPGSV", delivered));
    EXPECT_EQ(FilledSlots(delivered), (std::vector<int>{3, 4, 6, 13}));
    EXPECT_EQ(delivered.flags, GPS_FLAG_SATELLITES);
    _GPS_Data again;
    // The number in view is still read from its field, while the table is empty because the
    // delivery before has reset it.
    EXPECT_EQ(1, DecodeBody("GPGSV,,,09", again));  // empty number: delivery too
    EXPECT_TRUE(FilledSlots(again).empty());
    EXPECT_EQ(again.satellites.inView, 9);
}

// These readings follow from taking each group field by field with no check of its shape; a change
// in the reading order or in the widths shows here.
TEST_F(Gsv, FieldQuirks) {
    struct Row {
        const char* legend;
        std::vector<const char*> bodies;  // the last one delivers
        int id, elevation, azimuth, snr;
        // Identifiers read, not distinct satellites: satellite 7 sent twice counts 2, an empty
        // identifier adds nothing.
        int count;
    };
    // Elevation and SNR keep 8 bits, azimuth 16: 266 - 256 = 10, 65537 - 65536 = 1, 300 - 256 =
    // 44. A lone signal id 1 opens slot 1 with zeros, the values of a reset slot.
    const Row rows[] = {
        {"an empty identifier writes into the previous satellite's slot",
         {"GPGSV,1,1,02,07,10,100,30,,20,200,35"},
         7,
         20,
         200,
         35,
         1},
        {"empty values keep what the slot held",
         {"GPGSV,2,1,01,07,10,100,30", "GPGSV,2,2,01,07,,,25"},
         7,
         10,
         100,
         25,
         2},
        {"values wrap to their widths", {"GPGSV,1,1,01,07,266,65537,300"}, 7, 10, 1, 44, 1},
        {"a signal-id field after fewer than four satellites reads as an identifier",
         {"GPGSV,1,1,02,07,10,100,30,1"},
         1,
         0,
         0,
         0,
         2},
        {"fields after the fourth satellite are not read",
         {"GPGSV,1,1,04,01,1,1,1,02,2,2,2,03,3,3,3,04,4,4,4,05,5,5,5"},
         4,
         4,
         4,
         4,
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        _GPS_Data data;
        for (const char* body : row.bodies) EXPECT_EQ(1, DecodeBody(body, data));
        ExpectSlot(data, row.id, row.elevation, row.azimuth, row.snr);
        EXPECT_EQ(data.satellites.count, row.count);
        EXPECT_EQ(data.satellites.prn[4], GPS_NO_PRN);  // satellite 5 never stored
    }
}

// Groups of the usual padded shape ("ii,ee,aaa,ss") and groups that differ
// from it in one character: every value as the field readings give it (up to
// the first character that continues no number, signs counted).
TEST_F(Gsv, PaddedGroupsAndTheirNearMisses) {
    // The first message fills satellite 7 with 10, 100 and 30. The second uses other numbers, so a
    // value kept from the first can be told from one that was read.
    struct Row {
        const char* second;  // the second message, after "GPGSV,2,1,01,07,10,100,30"
        int result;          // of the second message
        int elevation, azimuth, snr;
        int count;  // identifiers of both messages
    };
    // '/' and ':' are the neighbours of '0' and '9' in the character set, so a digit test that is
    // off by one fails here: "10:" reads 10, "/01" and ":1" read 0. -1 in 8 bits is 255. In
    // refused rows the value columns are not compared.
    const Row rows[] = {
        {"GPGSV,2,2,01,07,11,101,31", 1, 11, 101, 31, 2},
        {"GPGSV,2,2,02,07,11,101,,08,20,200,35", 1, 11, 101, 30, 3},  // empty SNR: kept
        {"GPGSV,2,2,01,07,11,101,", 1, 11, 101, 0, 2},                // "*hh" as SNR: 0
        {"GPGSV,2,2,01,07,11,101,3", 1, 11, 101, 3, 2},
        {"GPGSV,2,2,01,07,11,101,3x", 1, 11, 101, 3, 2},
        {"GPGSV,2,2,01,07,11,101,300", 1, 11, 101, 44, 2},
        {"GPGSV,2,2,02,07,11,101,3x,08,20,200,35", 1, 11, 101, 3, 3},
        {"GPGSV,2,2,01,07,1A,101,31", 1, 1, 101, 31, 2},
        {"GPGSV,2,2,01,07,-1,101,31", 1, 255, 101, 31, 2},
        {"GPGSV,2,2,01,07,11,1 1,31", 1, 11, 1, 31, 2},
        {"GPGSV,2,2,01,07,11,10:,31", 1, 11, 10, 31, 2},
        {"GPGSV,2,2,01,07,11,/01,31", 1, 11, 0, 31, 2},
        {"GPGSV,2,2,01,07,11,101,:1", 1, 11, 101, 0, 2},
        {"GPGSV,2,2,01,+7,11,101,31", 1, 11, 101, 31, 2},
        {"GPGSV,2,2,01,0A,11,101,31", 0, 0, 0, 0, 2},  // identifier 0: refused, table reset
        {"GPGSV,2,2,01,65,11,101,31", 0, 0, 0, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.second);
        _GPS_Data data;
        ASSERT_EQ(1, DecodeBody("GPGSV,2,1,01,07,10,100,30", data));
        ASSERT_EQ(row.result, DecodeBody(row.second, data));
        if (row.result == 0) {
            // Index 6 is satellite 7, stored by the first message; its absence proves that the
            // refusal reset the table.
            EXPECT_EQ(CNmeaParser::GsvAccumulator().prn[6], GPS_NO_PRN);
            continue;
        }
        ExpectSlot(data, 7, row.elevation, row.azimuth, row.snr);
        EXPECT_EQ(data.satellites.count, row.count);
    }
}

// The start of the usual shape ("t,n,vv,") and starts that differ from it in
// one character, as the field readings take them.
TEST_F(Gsv, UsualStartAndItsNearMisses) {
    struct Row {
        const char* body;
        int result;
        int inView;  // of the delivered table (result 1; -1: nothing delivered)
    };
    // An unreadable number is 0 and gets refused, whereas an empty one would deliver. In view
    // stops at the first character that is no digit, so "1A" is 1; a sign or a blank before the
    // digits is accepted.
    const Row rows[] = {
        {"GPGSV,1,1,11,07,10,100,30", 1, 11},
        {"GPGSV,1,1,1A,07,10,100,30", 1, 1},
        {"GPGSV,1,1,+9,07,10,100,30", 1, 9},
        {"GPGSV,1,1, 9,07,10,100,30", 1, 9},
        {"GPGSV,1,1,65,07,10,100,30", 0, 0},
        {"GPGSV,1,1,11", 1, 11},               // in view as the last field
        {"GPGSV,1,1,11,", 0, 0},               // "*hh" read as identifier 0
        {"GPGSV,A,1,11,07,10,100,30", 0, 0},   // total 0
        {"GPGSV,1,:,11,07,10,100,30", 0, 0},   // message 0
        {"GPGSV,2,1,11,07,10,100,30", 1, -1},  // more to come: nothing delivered
        {"GPGSV,1,1,011,07,10,100,30", 1, 11},
        {"GPGSV,11,1,11,07,10,100,30", 1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        // Rows with more messages to come leave satellite 7 collected; clearing gives each row the
        // same table to start from.
        CNmeaParser::ClearGsvAccumulator();
        _GPS_Data data;
        // No row sends 200, so finding it afterwards means that nothing was delivered.
        data.satellites.inView = 200;
        ASSERT_EQ(row.result, DecodeBody(row.body, data));
        if (row.result == 0) continue;
        EXPECT_EQ(data.satellites.inView, row.inView < 0 ? 200 : row.inView);
        // Satellite 7 delivered with the report when the sentence has it.
        const bool seven = row.inView >= 0 && std::strstr(row.body, ",07,") != nullptr;
        // A new record has no filled slots, so the empty list holds both for reports without
        // satellites and for those not delivered.
        EXPECT_EQ(FilledSlots(data), seven ? std::vector<int>{7} : std::vector<int>{});
    }
}

// The limit of 64 is applied after the value is cut to 8 bits: 300 passes as 44, while 65 is
// refused.
TEST_F(Gsv, InViewIsTakenModulo256) {
    _GPS_Data data;
    EXPECT_EQ(1, DecodeBody("GPGSV,1,1,300,07,10,100,30", data));  // 300 & 0xFF = 44
    EXPECT_EQ(data.satellites.inView, 44);
}

// The marks come from GSA, the slots from GSV. A delivery removes the mark of satellite 8, since
// the report does not list it.
TEST_F(Gsv, UsedInFixMarkOfAnEmptySlotIsClearedOnDelivery) {
    _GPS_Data data;
    ASSERT_EQ(1, CNmeaParser().ParseGSA(S("GPGSA,A,3,07,08,,,,,,,,,,,2.5,1.3,2.1").c_str(), data));
    EXPECT_EQ(1, DecodeBody("GPGSV,1,1,01,07,10,100,30", data));
    EXPECT_EQ(data.satellites.usedInFix[6], 1);
    EXPECT_EQ(data.satellites.usedInFix[7], 0);  // satellite 8 not in view any more
}

// The zeroed table differs from a reset one: identifier 0 is not GPS_NO_PRN, so untouched slots
// pass for filled and keep their marks.
TEST_F(Gsv, BeforeTheFirstResetUnfilledSlotsReadIdentifierZero) {
    // Undoes the reset that SetUp brought about.
    CNmeaParser::ClearGsvAccumulator();  // the table as at process start
    _GPS_Data data;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) data.satellites.usedInFix[i] = 1;
    // Two messages are needed, since a report of one message would reset the table before filling
    // it and hide the initial state.
    EXPECT_EQ(1, DecodeBody("GPGSV,2,1,02,07,10,100,30", data));
    EXPECT_EQ(1, DecodeBody("GPGSV,2,2,02,08,20,200,35", data));
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        const int expected = (i == 6 || i == 7) ? i + 1 : 0;
        EXPECT_EQ(data.satellites.prn[i], expected) << i;
        EXPECT_EQ(data.satellites.usedInFix[i], 1) << i;  // identifier 0 is not the empty marker
    }
}

TEST_F(Gsv, TwoThreadsDecodingAtOnceEachGetTheirOwnOneMessageReports) {
    // A one-message report resets, fills and delivers the table within one
    // call, so each delivery must hold exactly that report's satellites even
    // while another thread is decoding its own reports.
    std::atomic<int> mixed{0};
    // The counter is shared by reference and atomic, as both threads may add to it; the body and
    // the expected list are each thread's own copies.
    auto run = [&mixed](const char* body, std::vector<int> ids) {
        const std::string sentence = S(body);
        for (int n = 0; n < 2000; ++n) {
            _GPS_Data data;
            if (CNmeaParser().ParseGSV(sentence.c_str(), data) != 1) ++mixed;
            // A satellite of the other thread shows in the list, and one counted twice shows in
            // the count.
            if (FilledSlots(data) != ids || data.satellites.count != 4) ++mixed;
        }
    };
    // The two reports share no identifier, so a single foreign slot gives a mix away.
    std::thread a(run, "GPGSV,1,1,04,01,10,100,30,02,10,100,30,03,10,100,30,04,10,100,30",
                  std::vector<int>{1, 2, 3, 4});
    std::thread b(run, "GPGSV,1,1,04,05,10,100,30,06,10,100,30,07,10,100,30,08,10,100,30",
                  std::vector<int>{5, 6, 7, 8});
    // Both threads must have ended before the counter is read, and before it goes out of scope
    // while they still refer to it.
    a.join();
    b.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
