// What scripts read: the ISO time of the RECORD form, and the marks of an
// epoch without a fix in text and csv.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "output/Formats.h"
#include "output/RecordJson.h"

namespace {

_GPS_Data Dated(int year, int month, int day, int millisecond) {
    _GPS_Data d;
    ClearToZero(d);
    d.flags = GPS_FLAG_TIME | GPS_FLAG_DATE;
    d.date.year = static_cast<std::uint16_t>(year);
    d.date.month = static_cast<std::uint8_t>(month);
    d.date.day = static_cast<std::uint8_t>(day);
    d.time.hour = 8;
    d.time.minute = 14;
    d.time.second = 5;
    GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(millisecond));
    return d;
}

TEST(RecordJson, UtcMemberWhenTheRecordHasADateAndATime) {
    struct Case {
        int year, month, day, millisecond;
        const char* utc;  // nullptr: no member
    };
    const Case cases[] = {
        {26, 6, 12, 200, "2026-06-12T08:14:05.200Z"},
        {26, 6, 12, 0, "2026-06-12T08:14:05.000Z"},
        {94, 3, 23, 7, "1994-03-23T08:14:05.007Z"},
        {0, 0, 0, 0, nullptr},
        {26, 13, 1, 0, nullptr},
        {26, 6, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc == nullptr ? "none" : c.utc);
        std::string text;
        const _GPS_Data d = Dated(c.year, c.month, c.day, c.millisecond);
        teskgps::AppendRecordJson(text, d, true);
        const nlohmann::json j = nlohmann::json::parse(text);
        if (c.utc == nullptr) {
            EXPECT_FALSE(j.contains("utc")) << text;
        } else {
            EXPECT_EQ(j.value("utc", ""), c.utc);
        }
        // The writer that keeps its texts between records says the same.
        teskgps::RecordJsonWriter writer(true);
        std::string kept;
        writer.Append(kept, Dated(26, 1, 1, 0));
        kept.clear();
        writer.Append(kept, d);
        EXPECT_EQ(kept, text);
        // Not asked for (the plain RECORD form): never there.
        std::string plain;
        teskgps::AppendRecordJson(plain, d);
        EXPECT_EQ(plain.find("\"utc\""), std::string::npos) << plain;
    }
    // An hour out of range is no time.
    _GPS_Data bad = Dated(26, 6, 12, 0);
    bad.time.hour = 24;
    std::string text;
    teskgps::AppendRecordJson(text, bad, true);
    EXPECT_EQ(text.find("\"utc\""), std::string::npos);
}

TEST(TextAndCsv, AnEpochWithoutAFixShowsNoPlace) {
    _GPS_Data d = Dated(26, 6, 12, 0);
    d.flags |= GPS_FLAG_STATUS | GPS_FLAG_SATELLITES;
    d.longitude = 0.0;
    d.latitude = 0.0;
    std::string text, csv;
    teskgps::AppendTextRow(text, d);
    teskgps::AppendCsvRow(csv, d);
    EXPECT_EQ(text,
              "2026-06-12 08:14:05              -             -         -     0.00    0.0    0 none    no\n");
    EXPECT_EQ(csv, "2026-06-12,08:14:05,,,0,0,0,0,0,0,0,none,0,108\n");
    // A fix at 0/0 keeps its numbers.
    d.valid = 1;
    d.flags |= GPS_FLAG_POSITION;
    csv.clear();
    teskgps::AppendCsvRow(csv, d);
    EXPECT_EQ(csv, "2026-06-12,08:14:05,0,0,0,0,0,0,0,0,0,gps,1,124\n");
}

}  // namespace
