// Helpers for the decoder tests: sentence building, a record with every member
// set to a recognisable value, and a member-by-member record comparison (the
// records have padding, so memcmp would compare garbage).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nmea/NmeaParser.h"
#include "records/GpsData.h"
#include "support/TestSupport.h"

namespace nmeatest {

// "$" + body + "*" + checksum + CR LF.
inline std::string S(const std::string& body) {
    return testsupport::NmeaSentence(body);
}

// Feeds `sentence` to the entry point with its own length, as a log replay does.
inline bool Feed(const std::string& sentence, _GPS_Data& data, int kind = 0) {
    CNmeaParser parser;
    return parser.ParseSentence(sentence.c_str(), static_cast<int>(sentence.size()), kind, data);
}

// Calls every decoder of the dispatch table on `text`, whatever its type
// letters say (for texts that must not make any of them misbehave).
inline void DecodeWithEveryDecoder(const char* text, _GPS_Data& data) {
    CNmeaParser parser;
    std::size_t rows = 0;
    const CNmeaParser::DispatchRow* table = CNmeaParser::DispatchTable(rows);
    for (std::size_t i = 0; i < rows; ++i) (parser.*table[i].decode)(text, data);
}

// A record whose every member holds a value no decoder would produce by
// accident, so that a member a decoder must leave alone shows up when changed.
inline _GPS_Data BusyRecord() {
    _GPS_Data d;
    d.flags = 0x7FF;
    d.date = {23, 9, 17};
    d.time = {7, 8, 9, {0, 0, 0}};
    d.satsUsed = 42;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        d.satellites.prn[i] = static_cast<std::uint8_t>(i % 3 == 0 ? i + 1 : GPS_NO_PRN);
        d.satellites.elevation[i] = static_cast<std::uint8_t>(i);
        d.satellites.snr[i] = static_cast<std::uint8_t>(2 * i);
        d.satellites.azimuth[i] = static_cast<std::uint16_t>(300 + i);
        d.satellites.usedInFix[i] = static_cast<std::uint8_t>(i % 2);
    }
    d.satellites.inView = 33;
    d.satellites.count = 44;
    d.longitude = -1.25;
    d.latitude = 2.5;
    d.speed = 3.75;
    d.altitude = 4.5;
    d.course = 5.25;
    d.pdop = 6.5;
    d.hdop = 7.75;
    d.vdop = 8.25;
    d.valid = 7;
    d.reserved1 = 0;
    d.reserved2 = 0;
    return d;
}

// Compares every member; doubles exactly (bit patterns aside from NaN).
inline void ExpectSameRecord(const _GPS_Data& expected, const _GPS_Data& actual) {
    EXPECT_EQ(expected.flags, actual.flags) << "flags";
    EXPECT_EQ(expected.date.year, actual.date.year) << "date.year";
    EXPECT_EQ(expected.date.month, actual.date.month) << "date.month";
    EXPECT_EQ(expected.date.day, actual.date.day) << "date.day";
    EXPECT_EQ(expected.time.hour, actual.time.hour) << "time.hour";
    EXPECT_EQ(expected.time.minute, actual.time.minute) << "time.minute";
    EXPECT_EQ(expected.time.second, actual.time.second) << "time.second";
    EXPECT_EQ(0, std::memcmp(expected.time.reserved, actual.time.reserved, 3)) << "time.reserved";
    EXPECT_EQ(expected.satsUsed, actual.satsUsed) << "satsUsed";
    const _GPS_Satellite& es = expected.satellites;
    const _GPS_Satellite& as = actual.satellites;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        EXPECT_EQ(es.prn[i], as.prn[i]) << "prn[" << i << "]";
        EXPECT_EQ(es.elevation[i], as.elevation[i]) << "elevation[" << i << "]";
        EXPECT_EQ(es.snr[i], as.snr[i]) << "snr[" << i << "]";
        EXPECT_EQ(es.azimuth[i], as.azimuth[i]) << "azimuth[" << i << "]";
        EXPECT_EQ(es.usedInFix[i], as.usedInFix[i]) << "usedInFix[" << i << "]";
    }
    EXPECT_EQ(es.inView, as.inView) << "inView";
    EXPECT_EQ(es.count, as.count) << "count";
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

// One row of a decoder table: a sentence, what the decoder returns, and how
// the record it is given should change (nullptr: not at all).
struct DecodeCase {
    const char* legend;
    std::string sentence;
    int result;
    void (*change)(_GPS_Data& expected);
};

inline std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << c.legend;
}

// Runs `decode` on a copy of `start` and compares with `start` changed as the
// row says.
template <class Decode>
void RunDecodeCase(const DecodeCase& c, const _GPS_Data& start, Decode decode) {
    SCOPED_TRACE(std::string(c.legend) + ": " + c.sentence);
    _GPS_Data actual = start;
    EXPECT_EQ(c.result, decode(c.sentence.c_str(), actual));
    _GPS_Data expected = start;
    if (c.change != nullptr) c.change(expected);
    ExpectSameRecord(expected, actual);
}

}  // namespace nmeatest
