// The course and date sentences: VTG and ZDA.
#include <cstdint>

#include "detail/NmeaChecked.h"
#include "detail/NmeaFields.h"
#include "nmea/NmeaParser.h"

using namespace nmea::detail;

// ---- VTG ------------------------------------------------------------------------------
//
// $GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A*hh
//         1     2 3     4 5     6 7     8 (9, the mode, not read)
// 1 course over ground (degrees true), 7 speed over ground in km/h; the
// magnetic course, the knots and the unit letters are not read. Closing field:
// 7. Writes `flags` (replaced by speed and course; added to with `epochByTime`), `course` (0.0 when field 1
// is empty) and `speed`.
int CNmeaParser::ParseVTG(const char* sentence, _GPS_Data& data) {
    Text text;
    if (!CheckedText(sentence, text, options_) || !text.Closes(7)) return 0;
    const double course = text.At(1).Real();  // 0.0 when empty
    const double speed = text.At(7).Real();
    if (!Finite(course, speed)) return 0;

    data.flags = GPS_FLAG_SPEED | GPS_FLAG_COURSE | KeptFlags(data);
    data.course = course;
    data.speed = speed;
    return 1;
}

// ---- ZDA ------------------------------------------------------------------------------
//
// $GPZDA,hhmmss.ss,dd,mm,yyyy,zh,zm*hh
//         1         2  3  4    (5 and 6, the local zone, not read)
// $GPZDA,201530.00,04,07,2002,00,00*60
//
// The year is stored as RMC stores it for the years 2001 to 2099 (2002 -> 2);
// years up to 2000 are stored whole. Closing field: 4, the year. Writes
// `flags` (replaced by time and date; added to with `epochByTime`), `time` and `date` (zero where a field
// was empty).
int CNmeaParser::ParseZDA(const char* sentence, _GPS_Data& data) {
    Text text;
    if (!CheckedText(sentence, text, options_) || !text.Closes(4)) return 0;
    // Fields 1 to 4 exist; an empty one leaves its members zero.
    _GPS_Time time{};
    _GPS_Date date{};
    Field f = text.At(1);
    if (!f.empty()) {
        time = ReadTime(f);
        if (options_.subSecondTimes != 0) GPS_SetTimeMilliseconds(time, ReadMilliseconds(f));
    }
    if (options_.epochByTime != 0) KeepStamp(text, kCycleZda, f.empty() ? nullptr : &time);
    if (!(f = text.At(2)).empty()) date.day = static_cast<std::uint8_t>(f.Digits(0, 2));
    if (!(f = text.At(3)).empty()) date.month = static_cast<std::uint8_t>(f.Digits(0, 2));
    const auto year = static_cast<std::uint16_t>(text.At(4).Digits(0, 4));
    date.year = year > 2000 ? static_cast<std::uint16_t>(year - 2000) : year;

    data.flags = GPS_FLAG_TIME | GPS_FLAG_DATE | KeptFlags(data);
    data.time = time;
    data.date = date;
    return 1;
}
