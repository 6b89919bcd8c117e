// Sub-second times and the receiver's cycle as the epoch: the milliseconds the
// decoder keeps with `subSecondTimes`, and where `epochByTime` ends an epoch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nmea/NmeaParser.h"
#include "records/GpsData.h"
#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;

// Every timed sentence type with `time` in its time field.
std::vector<std::string> TimedSentences(const std::string& time) {
    // The time stands where each type has it, first in GGA, RMC and ZDA but after the position in
    // GLL, so one row of the table checks the time field of all four decoders.
    return {
        NmeaSentence("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        NmeaSentence("GPGLL,4807.038,N,01131.000,E," + time + ",A,A"),
        NmeaSentence("GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
        NmeaSentence("GPZDA," + time + ",23,03,1994,00,00"),
    };
}

TEST(SubSecondTimes, MillisecondsOfEveryTimedSentence) {
    // Digits beyond the third are rounded, 0.0005 s giving 1 ms and 0.0004 s giving 0, but the
    // result stops at 999: 59.9996 must not carry into a second 60.
    const struct Row {
        const char* time;
        int milliseconds;
    } rows[] = {
        {"123519.1", 100},     {"123519.25", 250},   {"123519.999", 999}, {"123519", 0},
        {"123519.", 0},        {"123519.05", 50},    {"123519.0004", 0},  {"123519.0005", 1},
        {"123519.12345", 123}, {"123559.9996", 999},  // never the next second
        {"123519.5x", 500},                           // the digits end at the first character that is none
    };
    GPS_NmeaOptions subSecond;
    subSecond.subSecondTimes = 1;
    for (const Row& row : rows) {
        for (const std::string& s : TimedSentences(row.time)) {
            SCOPED_TRACE(s);
            // Each sentence runs with the option off and on, in a new parser and a zeroed record
            // each time, so a millisecond value can only come from the sentence just parsed.
            for (bool on : {false, true}) {
                CNmeaParser parser;
                if (on) parser.SetOptions(subSecond);
                _GPS_Data d;
                ClearToZero(d);
                std::uint32_t reason = 0;
                ASSERT_TRUE(parser.ParseSentence(s.c_str(), static_cast<int>(s.size()), 0, d, reason));
                ASSERT_EQ(reason, GPS_NMEA_DECODED);
                EXPECT_EQ(d.time.second, row.time[4] == '5' && row.time[5] == '9' ? 59 : 19);
                // The classic settings leave all three reserved bytes zero.
                EXPECT_EQ(GPS_TimeMilliseconds(d.time), on ? row.milliseconds : 0);
                // 999 needs two bytes, so the third reserved byte has no part in the value and
                // stays zero.
                EXPECT_EQ(d.time.reserved[2], 0);
            }
        }
    }
}

// GGA and RMC of one second keep GGA's status; with milliseconds, of one
// millisecond.
TEST(SubSecondTimes, RmcKeepsTheStatusOfTheGgaOfItsOwnInstant) {
    // The quality field is 0, so GGA leaves valid at 0, while the RMC below has status A and would
    // set 1 on its own.
    const std::string gga = NmeaSentence("GPGGA,123519.10,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,");
    for (const char* rmcTime : {"123519.10", "123519.20"}) {
        const std::string rmc =
            NmeaSentence(std::string("GPRMC,") + rmcTime + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
        CNmeaParser parser;
        parser.SetOptions(GPS_NmeaOptions::Modern());
        _GPS_Data d;
        ClearToZero(d);
        ASSERT_TRUE(parser.ParseSentence(gga.c_str(), static_cast<int>(gga.size()), 0, d));
        ASSERT_TRUE(parser.ParseSentence(rmc.c_str(), static_cast<int>(rmc.size()), 0, d));
        // At 19.10 both sentences share the instant and GGA's 0 stays; at 19.20 the RMC belongs to
        // another instant of the same second, and its status A gives 1.
        EXPECT_EQ(d.valid, std::string(rmcTime) == "123519.10" ? 0 : 1) << rmcTime;
    }
}

// ---- the receiver's cycle ---------------------------------------------------------

// A sentence by a short name: type letters and seconds ("GGA 19.1" for
// 12:35:19.1); "GSA", "GSV", "VTG" without a time; "GGA -" a timed type with
// an empty time field; a '!' at the end spoils the checksum.
std::string Sentence(std::string name) {
    // The mark is taken off before the name is split, so that it does not end up in the time text.
    // The name needs its three type letters, followed by one blank when there is a time.
    const bool damaged = name.back() == '!';
    if (damaged) name.pop_back();
    const std::string type = name.substr(0, 3);
    std::string time = name.size() > 4 ? name.substr(4) : "";
    // "GGA 19.1" gives 123519.1; a missing time and a '-' both give an empty field.
    time = time.empty() || time == "-" ? "" : "1235" + time;
    std::string s;
    if (type == "GGA")
        s = NmeaSentence("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    if (type == "RMC") s = NmeaSentence("GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
    if (type == "GLL") s = NmeaSentence("GPGLL,4807.038,N,01131.000,E," + time + ",A,A");
    if (type == "ZDA") s = NmeaSentence("GPZDA," + time + ",23,03,1994,00,00");
    if (type == "GSA") s = NmeaSentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
    if (type == "GSV") s = NmeaSentence("GPGSV,1,1,01,04,40,083,46");
    if (type == "VTG") s = NmeaSentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
    // The last three characters are a checksum digit, CR and LF. The digit is exchanged for one
    // that differs from it whatever it was, so the checksum is certain to be wrong.
    if (damaged) s[s.size() - 3] = s[s.size() - 3] == '0' ? '1' : '0';
    return s;
}

// For each sentence: 'b' when the epoch ends before it (EndsEpochBefore), 'c'
// when it ends after it (ClosesEpoch), 'B' for both, '.' for neither.
std::string Closings(const std::vector<std::string>& names, const GPS_NmeaOptions& options) {
    // One parser goes through the whole list, because it learns from the sentences so far which
    // type ends a cycle.
    CNmeaParser parser;
    parser.SetOptions(options);
    _GPS_Data d;
    ClearToZero(d);
    std::string marks;
    for (const std::string& name : names) {
        const std::string s = Sentence(name);
        const int n = static_cast<int>(s.size());
        // Asked before the sentence is parsed: when it begins a new epoch, BeginRecord has to come
        // first, or its data would count towards the cycle just ended.
        const bool before = parser.EndsEpochBefore(s.c_str(), n);
        if (before) parser.BeginRecord();
        const bool passed = parser.ParseSentence(s.c_str(), n, 0, d);
        // Asked after parsing, and only of a sentence that passed; its data still belongs to the
        // epoch it closes, so BeginRecord follows.
        const bool after = passed && parser.ClosesEpoch(s.c_str());
        if (after) parser.BeginRecord();
        marks += before && after ? 'B' : before ? 'b' : after ? 'c' : '.';
    }
    return marks;
}

// In the row with a B, RMC 20 ends the first cycle by its new time. RMC 21 ends the next one the
// same way and, as RMC is now known to be the last type, also its own cycle. RMC 22 then gets a
// plain closing mark.
TEST(EpochCycle, EndsWithTheReceiversCycle) {
    const struct Row {
        const char* legend;
        std::vector<std::string> sentences;
        const char* marks;
    } rows[] = {
        {"GGA first: the next second ends the first cycle, whose last type, RMC, then ends each cycle",
         {"GGA 19", "RMC 19", "GSA", "GGA 20", "RMC 20", "GSA", "GGA 21", "RMC 21"},
         "...bc..c"},
        {"RMC first: GGA is learnt as the end of each cycle",
         {"RMC 19", "GSA", "GGA 19", "RMC 20", "GSV", "GGA 20"},
         "...b.c"},
        {"10 Hz with fractions",
         {"GGA 19.1", "RMC 19.1", "GGA 19.2", "RMC 19.2", "GGA 19.3", "RMC 19.3"},
         "..bc.c"},
        {"sentences without a time stay in the cycle they arrive in",
         {"ZDA 19", "GSA", "GSV", "VTG", "RMC 19", "GGA 19", "ZDA 20", "GSA", "GSV", "VTG", "RMC 20",
          "GGA 20"},
         "......b....c"},
        {"the cycle's last type missing: a new time ends it and is learnt",
         {"RMC 19", "GGA 19", "RMC 20", "GSA", "RMC 21", "GSA", "RMC 22"},
         "..b.B.c"},
        {"no GGA, no time: the same type again begins the next cycle",
         {"RMC -", "GSA", "RMC -", "GSA", "RMC -"},
         "..B.c"},
        {"a late sentence of a closed cycle ends the cycles from then on",
         {"GGA 19", "RMC 19", "GGA 20", "RMC 20", "GLL 20", "GGA 21", "RMC 21", "GLL 21"},
         "..bc...c"},
        {"a damaged sentence neither begins nor ends a cycle",
         {"RMC 19", "GGA 19", "RMC 20", "GGA 21!", "GGA 20"},
         "..b.c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        // In the damaged row, GGA 21! carries a new second and the learnt last type, yet gets '.',
        // and GGA 20 still closes the cycle.
        EXPECT_EQ(Closings(row.sentences, GPS_NmeaOptions::Modern()), row.marks);
    }
}

// The flags of a cycle's record are those of all its sentences, whatever
// type comes last; the classic rule keeps those of the last one.
TEST(EpochCycle, TheRecordCarriesTheFlagsOfEverySentenceOfTheCycle) {
    // The two types share time, position and status. GGA alone brings satellites used and
    // altitude, RMC alone speed, course and date, so a lost half of the union shows.
    const std::uint32_t gga =
        GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_STATUS | GPS_FLAG_SATS_USED | GPS_FLAG_ALTITUDE;
    const std::uint32_t rmc = GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_STATUS | GPS_FLAG_SPEED |
                              GPS_FLAG_COURSE | GPS_FLAG_DATE;
    const struct Row {
        const char* legend;
        std::vector<std::string> sentences;
        std::uint32_t modern, classic;
    } rows[] = {
        {"GGA then RMC", {"GGA 19", "RMC 19"}, gga | rmc, rmc},
        {"RMC then GGA", {"RMC 19", "GGA 19"}, gga | rmc, gga},
        {"GGA, VTG, ZDA last",
         {"GGA 19", "VTG", "ZDA 19"},
         gga | GPS_FLAG_SPEED | GPS_FLAG_COURSE | GPS_FLAG_DATE,
         GPS_FLAG_TIME | GPS_FLAG_DATE},
        {"GGA, GSA, GLL last",
         {"GGA 19", "GSA", "GLL 19"},
         gga | GPS_FLAG_SATELLITES,
         GPS_FLAG_TIME | GPS_FLAG_POSITION | GPS_FLAG_STATUS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        // BeginRecord is not called in this test, so the sentences of a row stay in one cycle and
        // the modern flags must build up to the union.
        for (const bool modern : {true, false}) {
            CNmeaParser parser;
            if (modern) parser.SetOptions(GPS_NmeaOptions::Modern());
            _GPS_Data d;
            ClearToZero(d);
            for (const std::string& name : row.sentences) {
                const std::string s = Sentence(name);
                ASSERT_TRUE(parser.ParseSentence(s.c_str(), static_cast<int>(s.size()), 0, d)) << s;
            }
            EXPECT_EQ(d.flags, modern ? row.modern : row.classic) << (modern ? "modern" : "classic");
        }
    }
}

}  // namespace
