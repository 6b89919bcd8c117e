// The decoder with the settings for current receivers (GPS_NmeaOptions::Modern()):
// talkers, lengths, checksums, the numbering of every system's satellites, GSV
// reports per talker and signal, GSA of several systems, the epoch rule without
// GGA, and the reasons of sentences that are not decoded.
#include <cctype>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "NmeaTestUtil.h"

namespace {

using nmeatest::S;

// A parser with the modern settings fed whole sentences as the replay feeds them.
struct ModernParser {
    // One parser for the whole test: it holds the satellite reports and the epoch state between
    // sentences, so a new one for each sentence would lose them.
    CNmeaParser parser;
    ModernParser() { parser.SetOptions(GPS_NmeaOptions::Modern()); }
    // Returns whether the sentence passed the gate, which does not mean it was decoded; the reason
    // is dropped, and Reason below gives that instead.
    bool Feed(const std::string& sentence, _GPS_Data& data) {
        std::uint32_t reason = 0;
        return parser.ParseSentence(sentence.c_str(), static_cast<int>(sentence.size()), 0, data, reason);
    }
    std::uint32_t Reason(const std::string& sentence, _GPS_Data& data) {
        std::uint32_t reason = 0;
        parser.ParseSentence(sentence.c_str(), static_cast<int>(sentence.size()), 0, data, reason);
        return reason;
    }
};

// A whole RMC whose checksum digits hold a letter, written in lower case.
std::string LowerCaseChecksumRmc() {
    // The speed field is counted up merely to change the checksum, until at least one of its two
    // digits is a letter; a checksum without letters reads the same in both cases and would test
    // nothing.
    for (int knots = 0;; ++knots) {
        std::string s =
            S("GPRMC,205152.00,A,4404.14063,N,12118.85478,W," + std::to_string(knots) + ",,180315,,,A");
        const std::size_t star = s.find('*');
        if (!std::isalpha(static_cast<unsigned char>(s[star + 1])) &&
            !std::isalpha(static_cast<unsigned char>(s[star + 2])))
            continue;
        // Just the two checksum characters are changed. They lie outside the summed text, so the
        // value stays right and the case of the letters is all that differs.
        for (std::size_t i = star + 1; i < star + 3; ++i)
            s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        return s;
    }
}

// Has no talker, so that a test can put any talker in front and have S work out the checksum for
// the whole.
const std::string kGgaBody = "GGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

// The identifiers of the filled slots, and of the slots marked used.
std::set<int> Filled(const _GPS_Data& d) {
    std::set<int> ids;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        const int p = d.satellites.prn[i];
        if (p != 0 && p != GPS_NO_PRN) ids.insert(p);
    }
    return ids;
}
std::set<int> Used(const _GPS_Data& d) {
    std::set<int> ids;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (d.satellites.usedInFix[i] == 0) continue;
        const int p = d.satellites.prn[i];
        // A used mark can sit in a slot without an identifier, when GSA names a satellite that no
        // GSV listed. The slot then tells the number: slot 3 is satellite 4.
        ids.insert(p != 0 && p != GPS_NO_PRN ? p : i + 1);
    }
    return ids;
}
// Gives the first slot that holds the identifier, or -1; a caller has to rule out -1 before using
// the result as an index.
int SlotOf(const _GPS_Data& d, int id) {
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i)
        if (d.satellites.prn[i] == id) return i;
    return -1;
}

// ---- gate: talkers, lengths, checksums ------------------------------------------------

struct TalkerRow {
    const char* talker;
    bool classic;  // accepted with the default settings
    bool modern;   // accepted with the modern settings
};

// With the modern settings every talker of two upper-case letters: the
// navigation systems and the instruments of a boat's network (IN, EC, II);
// proprietary sentences ($P...) and talkers that are no two letters are not.
TEST(ModernGate, TalkersOfEveryNavigationSystemAndInstrument) {
    // '@' comes just before 'A' and '[' just after 'Z' in ASCII, so G@ and [A test both ends of
    // the letter range. PG and PA are two capital letters, but the leading P marks a proprietary
    // sentence.
    const TalkerRow rows[] = {
        {"GP", true, true},   {"GL", false, true},  {"GA", false, true},  {"GB", false, true},
        {"BD", false, true},  {"GQ", false, true},  {"GI", false, true},  {"GN", false, true},
        {"GX", false, true},  {"HE", false, true},  {"IN", false, true},  {"EC", false, true},
        {"II", false, true},  {"ZZ", false, true},  {"PG", false, false}, {"PA", false, false},
        {"gp", false, false}, {"G1", false, false}, {"1G", false, false}, {"G@", false, false},
        {"[A", false, false},
    };
    for (const TalkerRow& row : rows) {
        SCOPED_TRACE(row.talker);
        // The checksum is worked out anew for each talker, so a refusal can only be due to the
        // talker.
        const std::string gga = S(std::string(row.talker) + kGgaBody);
        _GPS_Data classic;
        EXPECT_EQ(row.classic, nmeatest::Feed(gga, classic));
        _GPS_Data modern;
        ModernParser m;
        EXPECT_EQ(row.modern, m.Feed(gga, modern));
        EXPECT_EQ(row.modern ? 1 : 0, modern.valid);
        if (row.modern) {
            EXPECT_DOUBLE_EQ(48.1173, modern.latitude);
        }
    }
}

TEST(ModernGate, LongSentencesUpTo128Characters) {
    // A GGA padded in its unread geoid field to exactly n characters with CR LF.
    auto ggaOfLength = [](std::size_t n) {
        std::string body = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,";
        // 1 for the '$', 53 for the body so far and 9 for the tail give 63, so a sentence of 82
        // characters needs 19 digits in the geoid field. n must not be below 63, as the unsigned
        // difference would wrap.
        const std::size_t fixed = 1 + body.size() + std::string(",M,,*hh\r\n").size();
        body += std::string(n - fixed, '4') + ",M,,";
        return S(body);
    };
    // 82 and 83 lie on either side of the default limit, 128 and 129 on either side of the modern
    // one.
    for (std::size_t n : {82u, 83u, 100u, 128u, 129u}) {
        SCOPED_TRACE(n);
        const std::string s = ggaOfLength(n);
        ASSERT_EQ(n, s.size());
        _GPS_Data classic;
        EXPECT_EQ(n <= 82, nmeatest::Feed(s, classic));
        _GPS_Data modern;
        ModernParser m;
        EXPECT_EQ(n <= 128, m.Feed(s, modern));
        EXPECT_EQ(n <= 128 ? 1 : 0, modern.valid);
    }
}

TEST(ModernGate, LowerCaseDigitsAndMissingChecksums) {
    const std::string lower = LowerCaseChecksumRmc();
    // This one ends in CR LF, while the next breaks off in the middle of a field: without a
    // checksum, the line end is what shows that the sentence is whole.
    const std::string none = "$GPGGA,222449,3349.0337,S,01843.9282,E,1,07,02.31,000115.4,M,0033.3,M,,\r\n";
    const std::string cut = "$GPGGA,222449,3349.0337,S,01843.9282,E,1,07,02.31,000115.4,M,0033";
    struct Row {
        const char* legend;
        std::string sentence;
        bool classicTakes, modernTakes;
    } rows[] = {
        {"lower-case checksum", lower, false, true},
        {"no checksum, whole line", none, false, true},
        {"no checksum, no line end: a piece", cut, false, false},
        {"no checksum, another sentence glued on", none.substr(0, none.size() - 2) + "$GPGGA,1\r\n", false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        _GPS_Data classic;
        // The return value is not used, because a sentence can pass the gate without being
        // decoded; the time flag shows that a decoder really took it.
        nmeatest::Feed(row.sentence, classic);
        EXPECT_EQ(row.classicTakes, (classic.flags & GPS_FLAG_TIME) != 0);
        _GPS_Data modern;
        ModernParser m;
        // The glued row ends in CR LF too, yet is not taken, so a line end alone is not enough
        // when there is no checksum.
        m.Feed(row.sentence, modern);
        EXPECT_EQ(row.modernTakes, (modern.flags & GPS_FLAG_TIME) != 0);
    }
}

// ---- the numbering of every system's satellites -------------------------------------

struct NumberingRow {
    const char* talker;
    int number;  // as the sentence writes it
    int id;      // the identifier in the table; 0: not kept
};

TEST(ModernSatellites, EveryTalkersNumberingMapsIntoTheTable) {
    // Worked from the first identifier of each system: SBAS 120 is 33, so GP 130 gives 33 + 10 =
    // 43; Galileo 1 is 101, so GA 7 and GA 307 both give 107; BeiDou 1 is 141, so GB 14 and BD 214
    // both give 154; QZSS 193 is 211, so GP 195 gives 213. Numbers past the end of a range are not
    // kept: GP 152, GA 37, GI 15.
    const NumberingRow rows[] = {
        {"GP", 5, 5},
        {"GP", 40, 40},
        {"GP", 130, 43},
        {"GP", 151, 64},
        {"GP", 152, 0},
        {"GP", 70, 70},
        {"GP", 195, 213},
        {"GN", 301, 101},
        {"GN", 436, 176},
        {"GL", 70, 70},
        {"GL", 5, 69},
        {"GA", 7, 107},
        {"GA", 307, 107},
        {"GA", 37, 0},
        {"GB", 14, 154},
        {"BD", 214, 154},
        {"BD", 63, 203},
        {"GQ", 1, 211},
        {"GQ", 193, 211},
        {"GI", 3, 233},
        {"GI", 15, 0},
        {"GP", 0, 0},
        // Corrupt numbers at the ends of int (the reading saturates there) are
        // no satellite and overflow nothing on their way out of range.
        {"GB", INT_MAX, 0},
        {"GL", INT_MAX, 0},
        {"GI", INT_MIN, 0},
        {"GN", INT_MIN, 0},
    };
    for (const NumberingRow& row : rows) {
        SCOPED_TRACE(std::string(row.talker) + " " + std::to_string(row.number));
        // A new parser for each row, since the reports of earlier rows would otherwise still be in
        // the sky.
        ModernParser m;
        _GPS_Data d;
        ASSERT_TRUE(m.Feed(
            S(std::string(row.talker) + "GSV,1,1,01," + std::to_string(row.number) + ",45,120,38"), d));
        if (row.id == 0) {
            EXPECT_TRUE(Filled(d).empty());
            continue;
        }
        EXPECT_EQ(std::set<int>{row.id}, Filled(d));
        const int slot = SlotOf(d, row.id);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(45, d.satellites.elevation[slot]);
        EXPECT_EQ(120, d.satellites.azimuth[slot]);
        EXPECT_EQ(38, d.satellites.snr[slot]);
        if (row.id <= GPS_MAX_SATELLITES) {
            EXPECT_EQ(row.id - 1, slot) << "identifiers 1-64 keep their own slot";
        }
    }
}

TEST(ModernSatellites, TheNumberingReadsBackToSystemAndNumber) {
    struct Row {
        int id;
        GPS_SYSTEM system;
        int number;
    } rows[] = {{1, GPS_SYSTEM_GPS, 1},      {32, GPS_SYSTEM_GPS, 32},     {33, GPS_SYSTEM_SBAS, 120},
                {64, GPS_SYSTEM_SBAS, 151},  {65, GPS_SYSTEM_GLONASS, 1},  {101, GPS_SYSTEM_GALILEO, 1},
                {141, GPS_SYSTEM_BEIDOU, 1}, {203, GPS_SYSTEM_BEIDOU, 63}, {211, GPS_SYSTEM_QZSS, 1},
                {244, GPS_SYSTEM_NAVIC, 14}};
    for (const auto& row : rows) {
        GPS_SYSTEM system = GPS_SYSTEM_NONE;
        int number = 0;
        ASSERT_TRUE(GPS_SatelliteOfId(row.id, system, number)) << row.id;
        EXPECT_EQ(row.system, system) << row.id;
        EXPECT_EQ(row.number, number) << row.id;
        EXPECT_EQ(row.id, GPS_SatelliteId(row.system, row.number)) << row.id;
    }
    GPS_SYSTEM system = GPS_SYSTEM_NONE;
    int number = 0;
    // Identifiers that belong to no system. 137 is where a Galileo 37 would be, 204 a BeiDou 64
    // and 245 a NavIC 15.
    for (int gap : {0, 97, 100, 137, 204, 221, 245, 255})
        EXPECT_FALSE(GPS_SatelliteOfId(gap, system, number)) << gap;
    // No two systems share an identifier.
    int rows2 = 0;
    const GPS_SystemRange* ranges = GPS_SystemRanges(rows2);
    // Every pair is compared once; two ranges are apart when one ends before the other begins,
    // whatever order the table has.
    for (int i = 0; i < rows2; ++i)
        for (int j = i + 1; j < rows2; ++j)
            EXPECT_TRUE(ranges[i].lastId < ranges[j].firstId || ranges[j].lastId < ranges[i].firstId)
                << i << j;
}

// ---- GSV reports per talker and signal ------------------------------------------------

TEST(ModernSatellites, ReportsOfEveryTalkerTogetherMakeTheSky) {
    ModernParser m;
    _GPS_Data d;
    ClearToZero(d);  // as the listener's and the replay's working records start
    const std::vector<std::string> sentences = {
        S("GLGSV,1,1,02,70,10,100,30,66,20,200,31"),
        S("GPGSV,2,1,05,01,53,280,36,03,29,301,24,04,55,223,37,08,38,166,16"),
        S("GPGSV,2,2,05,32,76,331,31"),
        S("GAGSV,1,1,01,07,40,050,33"),
    };
    for (const std::string& s : sentences) ASSERT_TRUE(m.Feed(s, d)) << s;
    EXPECT_EQ((std::set<int>{1, 3, 4, 8, 32, 66, 70, 107}), Filled(d));
    // GPS in its own slots; the others in the free slots in ascending order.
    EXPECT_EQ(0, SlotOf(d, 1));
    EXPECT_EQ(31, SlotOf(d, 32));
    // GPS 1, 3, 4, 8 and 32 hold slots 0, 2, 3, 7 and 31, so the first free slots are 1, 4 and 5,
    // and 66, 70 and 107 take them in that order, although GLONASS was fed first.
    EXPECT_EQ(1, SlotOf(d, 66));
    EXPECT_EQ(4, SlotOf(d, 70));
    EXPECT_EQ(5, SlotOf(d, 107));
    // The in-view numbers of the three talkers are added; the 5 stands in both GPS messages and
    // counts once.
    EXPECT_EQ(2 + 5 + 1, d.satellites.inView);
    EXPECT_EQ(8, d.satellites.count);
    EXPECT_NE(0u, d.flags & GPS_FLAG_SATELLITES);
    // The process-wide table of the classic rules is not used.
    EXPECT_EQ(0, CNmeaParser::GsvAccumulator().count);
}

TEST(ModernSatellites, ANewReportOfATalkerReplacesItsOldOneOnly) {
    ModernParser m;
    _GPS_Data d;
    ASSERT_TRUE(m.Feed(S("GPGSV,1,1,02,01,53,280,36,03,29,301,24"), d));
    ASSERT_TRUE(m.Feed(S("GLGSV,1,1,01,70,10,100,30"), d));
    // A report of one message is complete at once and takes the place of GP's satellites 1 and 3;
    // GL's 70 stays.
    ASSERT_TRUE(m.Feed(S("GPGSV,1,1,01,05,10,100,30"), d));
    EXPECT_EQ((std::set<int>{5, 70}), Filled(d));
}

TEST(ModernSatellites, SignalsOfOneTalkerAreSeparateReportsAndASatelliteIsKeptOnce) {
    ModernParser m;
    _GPS_Data d;
    // NMEA 4.10: the signal id after the last satellite (1 L1 C/A, 8 L5).
    ASSERT_TRUE(m.Feed(S("GPGSV,1,1,02,01,53,280,36,03,29,301,24,1"), d));
    ASSERT_TRUE(m.Feed(S("GPGSV,1,1,02,01,53,280,44,09,10,010,20,8"), d));
    EXPECT_EQ((std::set<int>{1, 3, 9}), Filled(d));
    EXPECT_EQ(36, d.satellites.snr[0]) << "the first delivered report's values";
    EXPECT_EQ(2, d.satellites.inView) << "the talker's largest in-view number, not the sum of its signals";
    // count adds up the listings, 2 + 2, so satellite 1 is counted twice although it fills one
    // slot.
    EXPECT_EQ(4, d.satellites.count);
}

TEST(ModernSatellites, ASatelliteListedTwiceKeepsTheValuesOfItsFirstListing) {
    ModernParser m;
    _GPS_Data d;
    // Twice in one message; and a GLONASS satellite (a slot of its own above
    // 64) in the reports of two signals.
    ASSERT_TRUE(m.Feed(S("GPGSV,1,1,02,05,10,100,30,05,20,200,40"), d));
    ASSERT_TRUE(m.Feed(S("GLGSV,1,1,01,70,11,110,31,1"), d));
    ASSERT_TRUE(m.Feed(S("GLGSV,1,1,01,70,21,210,41,3"), d));
    // An ASSERT, because it makes sure that both satellites are there, so the slots found below
    // are not -1 when they are used as indexes.
    ASSERT_EQ((std::set<int>{5, 70}), Filled(d));
    const int gps = SlotOf(d, 5);
    EXPECT_EQ(10, d.satellites.elevation[gps]);
    EXPECT_EQ(100, d.satellites.azimuth[gps]);
    EXPECT_EQ(30, d.satellites.snr[gps]);
    const int glonass = SlotOf(d, 70);
    EXPECT_EQ(11, d.satellites.elevation[glonass]);
    EXPECT_EQ(110, d.satellites.azimuth[glonass]);
    EXPECT_EQ(31, d.satellites.snr[glonass]);
}

TEST(ModernSatellites, AMessageOutOfTurnLosesTheReportInProgress) {
    ModernParser m;
    _GPS_Data d;
    ASSERT_TRUE(m.Feed(S("GPGSV,3,1,09,01,53,280,36"), d));
    EXPECT_FALSE(d.flags & GPS_FLAG_SATELLITES) << "not delivered before its last message";
    _GPS_Data before = d;
    // Message 2 of 3 is left out, so this one cannot carry on the report. It passes the gate and
    // has a good checksum, hence true together with a reason of bad fields, and the record stays
    // as it was.
    const std::string third = S("GPGSV,3,3,09,05,53,280,36");
    std::uint32_t reason = 0;
    EXPECT_TRUE(m.parser.ParseSentence(third.c_str(), static_cast<int>(third.size()), 0, d, reason));
    EXPECT_EQ(static_cast<std::uint32_t>(GPS_NMEA_BAD_FIELDS), reason);
    testsupport::ExpectSameRecord(before, d);
    // Message numbers run from 1 to the total: 0 and 4 of 3 are refused, and so is an empty total.
    for (const char* s :
         {"GPGSV,3,0,09,01,53,280,36", "GPGSV,3,4,09,01,53,280,36", "GPGSV,,1,09,01,53,280,36"})
        EXPECT_EQ(static_cast<std::uint32_t>(GPS_NMEA_BAD_FIELDS), m.Reason(S(s), d)) << s;
}

TEST(ModernSatellites, BeginRecordForgetsTheSkyButNotAReportStillComingIn) {
    ModernParser m;
    _GPS_Data d;
    ASSERT_TRUE(m.Feed(S("GLGSV,1,1,01,70,10,100,30"), d));
    ASSERT_TRUE(m.Feed(S("GPGSV,2,1,02,01,53,280,36"), d));
    // Both have to be reset: the record holds the slots, and the parser holds the delivered
    // reports it would otherwise put back with the next one.
    ClearToZero(d);
    m.parser.BeginRecord();
    ASSERT_TRUE(m.Feed(S("GPGSV,2,2,02,05,10,100,30"), d));
    // 70 belonged to a delivered report and is gone; 1 came with the first GPS message before the
    // reset and appears now that the second completes the report.
    EXPECT_EQ((std::set<int>{1, 5}), Filled(d));
}

TEST(ModernSatellites, MoreSatellitesThanSlotsDropTheHighestIdentifiersFirst) {
    ModernParser m;
    _GPS_Data d;
    // 60 satellites of GPS and SBAS (identifiers 1 to 60) in 15 messages...
    for (int msg = 1; msg <= 15; ++msg) {
        std::string body = "GPGSV,15," + std::to_string(msg) + ",60";
        // Message msg lists the four numbers from msg * 4 - 3 on: 1 to 4 in the first, 57 to 60 in
        // the last.
        for (int k = 0; k < 4; ++k) body += "," + std::to_string(msg * 4 - 3 + k) + ",10,100,30";
        ASSERT_TRUE(m.Feed(S(body), d)) << body;
    }
    // ...and eight of Galileo and GLONASS: four free slots (61 to 64) remain.
    ASSERT_TRUE(m.Feed(S("GAGSV,1,1,04,01,10,100,30,02,10,100,30,03,10,100,30,04,10,100,30"), d));
    // The Galileo satellites came first, but 65 to 68 are lower than 101 to 104, so GLONASS gets
    // the four free slots whatever the order of arrival.
    ASSERT_TRUE(m.Feed(S("GLGSV,1,1,04,65,10,100,30,66,10,100,30,67,10,100,30,68,10,100,30"), d));
    const std::set<int> filled = Filled(d);
    EXPECT_EQ(64u, filled.size());
    for (int id : {65, 66, 67, 68}) EXPECT_EQ(1u, filled.count(id)) << id;
    for (int id : {101, 102, 103, 104}) EXPECT_EQ(0u, filled.count(id)) << id;
}

// ---- GSA of several systems -----------------------------------------------------------

TEST(ModernSatellites, GsaOfEverySystemTogetherMakeTheUsedList) {
    ModernParser m;
    _GPS_Data d;
    ASSERT_TRUE(m.Feed(S("GPGSV,1,1,03,01,53,280,36,11,29,301,24,31,55,223,37"), d));
    ASSERT_TRUE(m.Feed(S("GLGSV,1,1,02,67,10,100,30,83,20,200,31"), d));
    // Two GN GSA without a system id: the satellites' numbers say the system.
    ASSERT_TRUE(m.Feed(S("GNGSA,A,3,01,11,31,,,,,,,,,,1.56,0.91,1.27"), d));
    // The talker is GN again, but 67 and 83 are GLONASS numbers, so this list stands beside the
    // GPS one instead of replacing it.
    ASSERT_TRUE(m.Feed(S("GNGSA,A,3,67,83,,,,,,,,,,,1.56,0.91,1.27"), d));
    EXPECT_EQ((std::set<int>{1, 11, 31, 67, 83}), Used(d));
    EXPECT_EQ(1, d.valid);
    EXPECT_EQ(1.56, d.pdop);
    EXPECT_EQ(0.91, d.hdop);
    EXPECT_EQ(1.27, d.vdop);
    // The next cycle's GPS list replaces the GPS marks and keeps GLONASS's.
    ASSERT_TRUE(m.Feed(S("GNGSA,A,3,11,,,,,,,,,,,,1.6,0.9,1.3"), d));
    EXPECT_EQ((std::set<int>{11, 67, 83}), Used(d));
    // A list without a satellite and without a system clears every mark.
    ASSERT_TRUE(m.Feed(S("GNGSA,A,1,,,,,,,,,,,,,,,"), d));
    EXPECT_TRUE(Used(d).empty());
    // Fix mode 1 in the same sentence means no fix, which takes valid back from 1 to 0.
    EXPECT_EQ(0, d.valid);
}

TEST(ModernSatellites, TheNmea410SystemIdNamesTheSystemAndKeepsTheDilutionsInPlace) {
    ModernParser m;
    _GPS_Data d;
    // The system id 3 follows the three dilutions, so these have to be read by their place in the
    // sentence and not from its end.
    ASSERT_TRUE(m.Feed(S("GNGSA,A,3,07,12,,,,,,,,,,,2.5,1.3,2.1,3"), d));  // Galileo 7 and 12
    EXPECT_EQ((std::set<int>{107, 112}), Used(d));
    EXPECT_EQ(2.5, d.pdop);
    EXPECT_EQ(1.3, d.hdop);
    EXPECT_EQ(2.1, d.vdop);
    // Used satellites that no GSV reported still get a slot (identifiers above
    // 64) or their own slot's mark (1 to 64).
    ASSERT_TRUE(m.Feed(S("GNGSA,A,3,04,,,,,,,,,,,,2.5,1.3,2.1,1"), d));
    EXPECT_EQ((std::set<int>{4, 107, 112}), Used(d));
    // Satellite 4 is in Used but not here: its own slot got the mark and no identifier. 107 and
    // 112 have no slot of their own, so their identifiers had to be stored.
    EXPECT_EQ((std::set<int>{107, 112}), Filled(d));
    ASSERT_TRUE(m.Feed(S("GAGSA,A,3,12,,,,,,,,,,,,2.5,1.3,2.1"), d));  // the talker names the system
    // GA's new list holds 12 alone, so 107 loses its mark; 4 belongs to the GPS list and keeps it.
    EXPECT_EQ((std::set<int>{4, 112}), Used(d));
}

// ---- the epoch rule for receivers without GGA ------------------------------------------

TEST(ModernEpochs, RmcClosesTheEpochsOfAReceiverThatSendsNoGga) {
    struct Row {
        const char* legend;
        std::vector<std::string> types;  // type letters of accepted sentences, in order
        std::string closing;             // 'c' where the sentence closes the epoch, '.' where not
        bool modern;
    } rows[] = {
        {"classic: every GGA", {"GGA", "RMC", "RMC", "GSA", "GGA"}, "c...c", false},
        {"GGA and RMC: GGA alone", {"RMC", "GGA", "RMC", "GGA", "RMC", "GGA"}, ".c.c.c", true},
        {"no GGA: each RMC but the first", {"RMB", "RMC", "RMB", "RMC", "RMC"}, "...cc", true},
        {"one GGA missing", {"GGA", "RMC", "RMC", "GGA", "RMC"}, "c.cc.", true},
    };
    // With the option on, an RMC closes an epoch when another RMC came before it and no GGA
    // between the two. In the last row the first RMC follows a GGA and does not close, the second
    // follows an RMC and does, and the one after the next GGA does not. The very first RMC leaves
    // the epoch open, as a GGA may still follow.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        CNmeaParser parser;
        GPS_NmeaOptions withoutGga;
        withoutGga.epochWithoutGga = 1;  // the receiver's cycle (epochByTime) is tested apart
        if (row.modern) parser.SetOptions(withoutGga);
        std::string closing;
        _GPS_Data d;
        for (const std::string& type : row.types) {
            // Types other than these three get a plain sentence of nearly empty fields, which only
            // has to pass the gate to take its turn in the order.
            const std::string s = type == "GGA" ? S("GP" + kGgaBody)
                                  : type == "RMC"
                                      ? S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,")
                                  : type == "GSA" ? S("GPGSA,A,3,04,,,,,,,,,,,,2.5,1.3,2.1")
                                                  : S("GP" + type + ",V,,,,,,,,,,,,V");
            ASSERT_TRUE(parser.ParseSentence(s.c_str(), static_cast<int>(s.size()), 0, d));
            // Asked after ParseSentence and once for each sentence, as the answer depends on the
            // types that came before.
            closing += parser.ClosesEpoch(s.c_str()) ? 'c' : '.';
        }
        EXPECT_EQ(row.closing, closing);
    }
}

// ---- reasons ------------------------------------------------------------------------------

TEST(ModernReasons, WhatBecameOfEachSentence) {
    const std::string lower = LowerCaseChecksumRmc();
    // Where two reasons apply, the checksum comes before the fields: the GGA without a fix and
    // with a bad checksum is reported for its checksum. The too long sentence has 83 characters,
    // one more than the default limit. GPS_NMEA_NO_FIX is expected only with the modern settings;
    // the default ones report the same sentences as GPS_NMEA_BAD_FIELDS.
    struct Row {
        const char* legend;
        std::string sentence;
        std::uint32_t classic, modern;
    } rows[] = {
        {"decoded", S("GP" + kGgaBody), GPS_NMEA_DECODED, GPS_NMEA_DECODED},
        {"comment", "# Name: receiver\r\n", GPS_NMEA_NO_DOLLAR, GPS_NMEA_NO_DOLLAR},
        {"empty line", "\r\n", GPS_NMEA_NO_DOLLAR, GPS_NMEA_NO_DOLLAR},
        {"other talker", S("GN" + kGgaBody), GPS_NMEA_OTHER_TALKER, GPS_NMEA_DECODED},
        {"proprietary", S("PGRME,15.0,M,45.0,M,25.0,M"), GPS_NMEA_FOREIGN_TALKER, GPS_NMEA_FOREIGN_TALKER},
        {"too short", "$GPGG\r\n", GPS_NMEA_TOO_SHORT, GPS_NMEA_TOO_SHORT},
        {"too long", S("GPGGA,123519,4807.03812345678,N,01131.00012345678,E,1,08,0.9,545.4,M,46.9,M,,"),
         GPS_NMEA_TOO_LONG, GPS_NMEA_DECODED},
        {"no checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
         GPS_NMEA_NO_CHECKSUM, GPS_NMEA_DECODED},
        {"cut", "$GPGGA,123519,4807.038,N,011", GPS_NMEA_CUT, GPS_NMEA_CUT},
        {"bad checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*00\r\n",
         GPS_NMEA_BAD_CHECKSUM, GPS_NMEA_BAD_CHECKSUM},
        {"lower-case checksum", lower, GPS_NMEA_LOWER_CASE_SUM, GPS_NMEA_DECODED},
        {"unknown type", S("GPHDT,274.07,T"), GPS_NMEA_UNKNOWN_TYPE, GPS_NMEA_UNKNOWN_TYPE},
        {"decoded with the modern settings", S("GPTXT,01,01,02,ANTSTATUS=OK"), GPS_NMEA_UNKNOWN_TYPE,
         GPS_NMEA_DECODED},
        {"instrument talker", S("IIGLL,4916.45,N,12311.12,W,225444,A"), GPS_NMEA_FOREIGN_TALKER,
         GPS_NMEA_DECODED},
        {"bad fields", S("GPGGA,123519,,,,,1,,,,,,,,"), GPS_NMEA_BAD_FIELDS, GPS_NMEA_BAD_FIELDS},
        {"GGA without a fix", S("GPGGA,123519,,,,,0,,,,,,,,"), GPS_NMEA_BAD_FIELDS, GPS_NMEA_NO_FIX},
        {"GGA without a quality", S("GPGGA,123519,,,,,,,,,,,,,"), GPS_NMEA_BAD_FIELDS, GPS_NMEA_NO_FIX},
        {"RMC of status V", S("GPRMC,123519,V,,,,,,,,,,N"), GPS_NMEA_BAD_FIELDS, GPS_NMEA_NO_FIX},
        {"GLL of status V: taken, a record without a fix", S("GPGLL,,,,,123519,V"), GPS_NMEA_DECODED,
         GPS_NMEA_DECODED},
        {"VTG without course and speed", S("GPVTG,,T,,M,,N,,K,N"), GPS_NMEA_BAD_FIELDS, GPS_NMEA_NO_FIX},
        {"VTG with a course only", S("GPVTG,054.7,T,,M,,N,,K,A"), GPS_NMEA_BAD_FIELDS, GPS_NMEA_BAD_FIELDS},
        {"GGA without a fix, checksum bad", "$GPGGA,123519,,,,,0,,,,,,,,*00\r\n", GPS_NMEA_BAD_CHECKSUM,
         GPS_NMEA_BAD_CHECKSUM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        _GPS_Data d;
        CNmeaParser classic;
        std::uint32_t reason = 99;
        const bool passed =
            classic.ParseSentence(row.sentence.c_str(), static_cast<int>(row.sentence.size()), 0, d, reason);
        EXPECT_EQ(row.classic, reason);
        EXPECT_EQ(passed,
                  classic.ParseSentence(row.sentence.c_str(), static_cast<int>(row.sentence.size()), 0, d))
            << "the reason changes nothing of the result";
        ModernParser m;
        EXPECT_EQ(row.modern, m.Reason(row.sentence, d));
    }
}

TEST(ModernReasons, WholeSentencesOfOtherTalkersSpoilNoRecord) {
    struct Row {
        const char* legend;
        std::string sentence;
        // With the modern settings a refused line spoils nothing when its good checksum shows it
        // to be a whole sentence of another talker. A bad checksum, or garbage before the '$',
        // leaves open what the line was, so those two rows spoil the record under both settings.
        bool classicSpoils, modernSpoils;
    } rows[] = {
        {"proprietary, checksum good", S("PGRME,15.0,M,45.0,M,25.0,M"), true, false},
        {"talker that is no two letters", S("G1HDT,274.07,T"), true, false},
        {"proprietary, checksum bad", "$PGRME,15.0,M,45.0,M,25.0,M*00\r\n", true, true},
        {"garbage", "xx$GPGGA,1\r\n", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        _GPS_Data d;
        std::uint32_t reason = 0;
        CNmeaParser classic;
        EXPECT_FALSE(
            classic.ParseSentence(row.sentence.c_str(), static_cast<int>(row.sentence.size()), 0, d, reason));
        // RefusalSpoilsRecord takes no sentence: it answers for the one refused last, so it has to
        // be asked before the parser gets another.
        EXPECT_EQ(row.classicSpoils, classic.RefusalSpoilsRecord());
        ModernParser m;
        EXPECT_FALSE(m.Feed(row.sentence, d));
        EXPECT_EQ(row.modernSpoils, m.parser.RefusalSpoilsRecord());
    }
}

}  // namespace
