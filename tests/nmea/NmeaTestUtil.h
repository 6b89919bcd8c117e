// Helpers for the decoder tests: sentence building, a record with every member
// set to a recognisable value, and a table row of a decoder with its runner.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nmea/NmeaParser.h"
#include "records/GpsData.h"
#include "support/SameRecord.h"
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
    testsupport::ExpectSameRecord(expected, actual);
}

}  // namespace nmeatest
