// The position sentences: GGA, GLL, RMC and (with `allSystems`) GNS.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "detail/NmeaChecked.h"
#include "detail/NmeaFields.h"
#include "nmea/NmeaParser.h"

using namespace nmea::detail;

namespace {

constexpr double kMinutesToDegrees = 0.016666666666666666;  // nearest double to 1/60
constexpr double kKnotsToKmh = 1.852;
// Degrees of a position whose degree digits are not all digits: beyond every
// range, so the sentence is refused.
constexpr unsigned kNotDegrees = 1000;

bool SameSecond(const _GPS_Time& a, const _GPS_Time& b) {
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

// The same instant: the same second and, with `subSecondTimes`, the same
// millisecond (zero in both records otherwise).
bool SameTime(const _GPS_Time& a, const _GPS_Time& b, bool subSecond) {
    return SameSecond(a, b) && (!subSecond || GPS_TimeMilliseconds(a) == GPS_TimeMilliseconds(b));
}

// What one GGA, GLL or RMC sentence collects before its write-back. Starts as
// the default record would: no position (180, 90), everything else zero.
struct PositionFix {
    std::uint32_t flags = 0;
    int positionParts = 0;       // non-empty latitude, N/S and longitude fields
    std::uint8_t candidate = 0;  // the `valid` value the sentence proposes
    _GPS_Time time{};
    _GPS_Date date{};
    double longitude = GPS_NO_LONGITUDE;
    double latitude = GPS_NO_LATITUDE;
    double speed = 0.0;
    double altitude = 0.0;
    double course = 0.0;
    std::int32_t satsUsed = 0;

    // ddmm.mmmm: two degree digits, then minutes. A degree "digit" that is
    // none puts the latitude beyond 90 degrees, which refuses the sentence
    // (InRange): the tens does so by itself (a byte above '9' is at least
    // 100 degrees, one below '0' wraps to some 4e9), the units is made to.
    void ReadLatitude(const Field& f) {
        const unsigned tens = static_cast<unsigned>(f.Digit(0));
        const unsigned units = static_cast<unsigned>(f.Digit(1));
        const unsigned degrees = units > 9 ? kNotDegrees : tens * 10 + units;
        latitude = f.Real(2) * kMinutesToDegrees + static_cast<double>(degrees);
        ++positionParts;
    }
    void ReadNorthSouth(const Field& f) {
        if (f.first() == 'S') latitude *= -1.0;
        ++positionParts;
    }
    // dddmm.mmmm: three degree digits, then minutes. As for the latitude,
    // a hundreds that is no digit puts the longitude beyond 180 degrees, the
    // tens and units are made to.
    void ReadLongitude(const Field& f) {
        const unsigned hundreds = static_cast<unsigned>(f.Digit(0));
        const unsigned tens = static_cast<unsigned>(f.Digit(1));
        const unsigned units = static_cast<unsigned>(f.Digit(2));
        const unsigned degrees = std::max(tens, units) > 9 ? kNotDegrees : hundreds * 100 + tens * 10 + units;
        longitude = f.Real(3) * kMinutesToDegrees + static_cast<double>(degrees);
        ++positionParts;
    }
    // The position counts as received only with all four of its fields.
    void ReadEastWest(const Field& f) {
        if (f.first() == 'W') longitude *= -1.0;
        if (positionParts == 3) flags |= GPS_FLAG_POSITION;
    }
    // Latitude, N/S, longitude and E/W, in this order; empty ones are passed over.
    void ReadPosition(const Field& lat, const Field& northSouth, const Field& lon, const Field& eastWest) {
        if (!lat.empty()) ReadLatitude(lat);
        if (!northSouth.empty()) ReadNorthSouth(northSouth);
        if (!lon.empty()) ReadLongitude(lon);
        if (!eastWest.empty()) ReadEastWest(eastWest);
    }
    // 180.0 east and 90.0 north are the no-position markers, so they are never
    // taken as a position; -180.0 and -90.0 are.
    bool Accepted() const { return longitude != GPS_NO_LONGITUDE && latitude != GPS_NO_LATITUDE; }
    // False when a number read was beyond the double range, a degree digit
    // was no digit, or the position lies beyond 90 degrees of latitude or 180
    // of longitude: the sentence is refused.
    bool InRange() const {
        // (An infinite or NaN position fails the bounds.)
        return std::fabs(latitude) <= 90.0 && std::fabs(longitude) <= 180.0 &&
               Finite(speed, altitude, course);
    }
};

}  // namespace

namespace {

// The three two-digit numbers of hhmmss or ddmmyy, as Field::Digits reads
// them; without its bounds tests when all six positions lie within the field.
struct Pairs {
    int first, second, third;
};
Pairs ReadPairs(const Field& f) {
    if (f.size() >= 6) {
        const auto* b = reinterpret_cast<const unsigned char*>(f.begin);
        const auto pair = [b](int i) { return (b[i] - '0') * 10 + (b[i + 1] - '0'); };
        return {pair(0), pair(2), pair(4)};
    }
    return {f.Digits(0, 2), f.Digits(2, 2), f.Digits(4, 2)};
}

}  // namespace

_GPS_Time nmea::detail::ReadTime(const Field& f) {
    const Pairs p = ReadPairs(f);
    _GPS_Time t{};
    t.hour = static_cast<std::uint8_t>(p.first);
    t.minute = static_cast<std::uint8_t>(p.second);
    t.second = static_cast<std::uint8_t>(p.third);
    return t;
}

// ---- GGA ------------------------------------------------------------------------------
//
// $GPGGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,q,nn,h.h,a.a,M,g.g,M,age,stn*hh
//         1         2         3 4          5 6 7  8   9   (10 and later not read)
// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47
//
// Quality 1 (GPS), 2 (differential) and 4 (RTK) are fixes; with `allSystems`
// so are 5 (float RTK, GPS_FLAG_RTK_FLOAT) and 6 (estimated, dead reckoning,
// GPS_FLAG_ESTIMATED); every other value (0 none, 8 simulation, ...) is not.
// Closing field: 9, the altitude. Writes `flags` (replaced; added to with `epochByTime`) and `time`; with
// an accepted position also `valid`, the position, `satsUsed` and `altitude`;
// without one it clears `valid` and keeps the rest. With `allSystems` the
// geoid separation of field 11, when there, goes to the epoch's extras.
int CNmeaParser::ParseGGA(const char* sentence, _GPS_Data& data) {
    Text text;
    if (!CheckedText(sentence, text, options_) || !text.Closes(9)) return 0;
    // Fields 1 to 9 exist; the empty ones are passed over.
    PositionFix fix;
    Field f = text.At(1);
    if (!f.empty()) {
        fix.time = ReadTime(f);
        if (options_.subSecondTimes != 0) GPS_SetTimeMilliseconds(fix.time, ReadMilliseconds(f));
        fix.flags |= GPS_FLAG_TIME;
    }
    if (options_.epochByTime != 0) KeepStamp(text, kCycleGga, f.empty() ? nullptr : &fix.time);
    fix.ReadPosition(text.At(2), text.At(3), text.At(4), text.At(5));
    if (!(f = text.At(6)).empty()) {
        switch (f.first()) {
            case '1':
                fix.candidate = 1;
                break;
            case '2':
                fix.candidate = 1;
                fix.flags |= GPS_FLAG_DIFFERENTIAL;
                break;
            case '4':
                fix.candidate = 1;
                fix.flags |= GPS_FLAG_RTK;
                break;
            case '5':
                if (options_.allSystems == 0) break;
                fix.candidate = 1;
                fix.flags |= GPS_FLAG_RTK_FLOAT;
                break;
            case '6':
                if (options_.allSystems == 0) break;
                fix.candidate = 1;
                fix.flags |= GPS_FLAG_ESTIMATED;
                break;
            default:
                break;
        }
        fix.flags |= GPS_FLAG_STATUS;
    }
    if (!(f = text.At(7)).empty()) {
        fix.satsUsed = f.Integer();
        fix.flags |= GPS_FLAG_SATS_USED;
    }
    // 8: HDOP, taken from GSA instead.
    fix.altitude = text.At(9).Real();  // metres; the unit field is not read
    fix.flags |= GPS_FLAG_ALTITUDE;
    if (!fix.InRange()) return 0;
    if (options_.allSystems != 0 && !KeepSeparation(text, 11)) return 0;

    data.flags = fix.flags | KeptFlags(data);
    data.time = fix.time;
    if (fix.Accepted()) {
        data.valid = fix.candidate;
        data.longitude = fix.longitude;
        data.latitude = fix.latitude;
        data.satsUsed = fix.satsUsed;
        data.altitude = fix.altitude;
    } else {
        data.valid = 0;
    }
    return 1;
}

// ---- GNS ------------------------------------------------------------------------------
//
// $GPGNS,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,mm,nn,h.h,a.a,g.g,age,stn,s*hh
//         1         2         3 4          5 6  7  8   9   10  (11 and later not read)
// $GNGNS,112257.00,3844.24011,N,00908.43828,W,AN,03,10.5,,,,*57
//
// With `allSystems` only. Field 6 holds one mode letter per system (GPS,
// GLONASS, Galileo, BeiDou, ...): N no fix, A autonomous, D differential,
// P precise, R RTK, F float RTK, E estimated, M manual input, S simulator.
// The epoch is a fix when one system has A, D, P, R, F or E; the best letter
// of them gives the flags: R GPS_FLAG_RTK, F GPS_FLAG_RTK_FLOAT, D and P
// GPS_FLAG_DIFFERENTIAL, E GPS_FLAG_ESTIMATED. Closing field: 6, the mode.
// Writes `flags` (replaced; added to with `epochByTime`) and `time`; with an accepted position also
// `valid`, the position, `satsUsed`, `hdop` and (when field 9 is there)
// `altitude`; without one it clears `valid` and keeps the rest. The geoid
// separation of field 10, when there, goes to the epoch's extras.
int CNmeaParser::ParseGNS(const char* sentence, _GPS_Data& data) {
    if (options_.allSystems == 0) return 0;
    Text text;
    if (!CheckedText(sentence, text, options_) || !text.Closes(6)) return 0;
    PositionFix fix;
    Field f = text.At(1);
    if (!f.empty()) {
        fix.time = ReadTime(f);
        if (options_.subSecondTimes != 0) GPS_SetTimeMilliseconds(fix.time, ReadMilliseconds(f));
        fix.flags |= GPS_FLAG_TIME;
    }
    if (options_.epochByTime != 0) KeepStamp(text, kCycleGns, f.empty() ? nullptr : &fix.time);
    fix.ReadPosition(text.At(2), text.At(3), text.At(4), text.At(5));
    // The best mode of the systems: its rank, 0 for none that is a fix.
    int best = 0;
    std::uint32_t modeFlags = 0;
    f = text.At(6);
    for (std::size_t i = 0; i < f.size(); ++i) {
        int rank = 0;
        std::uint32_t flags = 0;
        switch (f.begin[i]) {
            case 'E':
                rank = 1;
                flags = GPS_FLAG_ESTIMATED;
                break;
            case 'A':
                rank = 2;
                break;
            case 'D':
                rank = 3;
                flags = GPS_FLAG_DIFFERENTIAL;
                break;
            case 'P':
                rank = 4;
                flags = GPS_FLAG_DIFFERENTIAL;
                break;
            case 'F':
                rank = 5;
                flags = GPS_FLAG_RTK_FLOAT;
                break;
            case 'R':
                rank = 6;
                flags = GPS_FLAG_RTK;
                break;
            default:
                break;
        }
        if (rank > best) {
            best = rank;
            modeFlags = flags;
        }
    }
    fix.candidate = best != 0 ? 1 : 0;
    fix.flags |= GPS_FLAG_STATUS | modeFlags;
    if (text.Filled(7, f)) {
        fix.satsUsed = f.Integer();
        fix.flags |= GPS_FLAG_SATS_USED;
    }
    double hdop = data.hdop;
    if (text.Filled(8, f)) hdop = f.Real();
    if (text.Filled(9, f)) {
        fix.altitude = f.Real();  // metres above mean sea level
        fix.flags |= GPS_FLAG_ALTITUDE;
    }
    if (!fix.InRange() || !Finite(hdop) || !KeepSeparation(text, 10)) return 0;

    data.flags = fix.flags | KeptFlags(data);
    data.time = fix.time;
    if (fix.Accepted()) {
        data.valid = fix.candidate;
        data.longitude = fix.longitude;
        data.latitude = fix.latitude;
        data.satsUsed = fix.satsUsed;
        data.hdop = hdop;
        if ((fix.flags & GPS_FLAG_ALTITUDE) != 0) data.altitude = fix.altitude;
    } else {
        data.valid = 0;
    }
    return 1;
}

// The geoid separation in field `number` of a GGA or GNS, when there and not
// empty, into the extras; false (nothing kept) when it is no finite number.
bool CNmeaParser::KeepSeparation(const Text& text, std::size_t number) {
    Field f;
    if (!text.Filled(number, f)) return true;
    const double separation = f.Real();
    if (!Finite(separation)) return false;
    extras_.separation = separation;
    extras_.flags |= GPS_EXTRA_SEPARATION;
    return true;
}

// ---- GLL ------------------------------------------------------------------------------
//
// $GPGLL,ddmm.mmmm,N,dddmm.mmmm,W,hhmmss.ss,A,m*hh
//         1         2 3          4 5         6 (7, the mode, not read)
// $GPGLL,4916.45,N,12311.12,W,225444,A*31
//
// Status 'A' is a fix, anything else not. Closing field: 6, so the old form
// without time and status is refused. Writes `flags` (replaced; added to with `epochByTime`) and `time`;
// with an accepted position also the position and `valid`; without one it
// clears `valid`.
int CNmeaParser::ParseGLL(const char* sentence, _GPS_Data& data) {
    Text text;
    if (!CheckedText(sentence, text, options_) || !text.Closes(6)) return 0;
    // Fields 1 to 6 exist; the empty ones are passed over.
    PositionFix fix;
    fix.ReadPosition(text.At(1), text.At(2), text.At(3), text.At(4));
    Field f = text.At(5);
    if (!f.empty()) {
        fix.time = ReadTime(f);
        if (options_.subSecondTimes != 0) GPS_SetTimeMilliseconds(fix.time, ReadMilliseconds(f));
        fix.flags |= GPS_FLAG_TIME;
    }
    if (options_.epochByTime != 0) KeepStamp(text, kCycleGll, nullptr);
    fix.candidate = text.At(6).first() == 'A' ? 1 : 0;
    fix.flags |= GPS_FLAG_STATUS;
    if (!fix.InRange()) return 0;

    data.flags = fix.flags | KeptFlags(data);
    data.time = fix.time;
    if (fix.Accepted()) {
        data.longitude = fix.longitude;
        data.latitude = fix.latitude;
        data.valid = fix.candidate;
    } else {
        data.valid = 0;
    }
    return 1;
}

// ---- RMC ------------------------------------------------------------------------------
//
// $GPRMC,hhmmss.ss,A,ddmm.mmmm,N,dddmm.mmmm,E,k.k,c.c,ddmmyy,v.v,W,m*hh
//         1         2 3         4 5          6 7   8   9      (10 and later not read)
// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
//
// Status 'A' is a fix. A receiver sends GGA and RMC for the same second; when
// the record already holds a status for this very second (from the GGA), that
// status stands and RMC's is ignored (with `subSecondTimes`: for this very
// millisecond). Speed arrives in knots and is stored in
// km/h. Closing field: 9, the date. Writes `flags` (replaced; added to with `epochByTime`), `time`, `date`
// and possibly `valid`; with an accepted position also the position, `speed`
// and `course`; without one it clears `valid`.
int CNmeaParser::ParseRMC(const char* sentence, _GPS_Data& data) {
    Text text;
    if (!CheckedText(sentence, text, options_) || !text.Closes(9)) return 0;
    // Fields 1 to 9 exist; the empty ones are passed over.
    PositionFix fix;
    Field f = text.At(1);
    if (!f.empty()) {
        fix.time = ReadTime(f);
        if (options_.subSecondTimes != 0) GPS_SetTimeMilliseconds(fix.time, ReadMilliseconds(f));
        fix.flags |= GPS_FLAG_TIME;
    }
    if (options_.epochByTime != 0) KeepStamp(text, kCycleRmc, f.empty() ? nullptr : &fix.time);
    if (!(f = text.At(2)).empty()) {
        fix.candidate = f.first() == 'A' ? 1 : 0;
        fix.flags |= GPS_FLAG_STATUS;
    }
    fix.ReadPosition(text.At(3), text.At(4), text.At(5), text.At(6));
    if (!(f = text.At(7)).empty()) {
        fix.speed = f.Real() * kKnotsToKmh;
        fix.flags |= GPS_FLAG_SPEED;
    }
    if (!(f = text.At(8)).empty()) {
        fix.course = f.Real();
        fix.flags |= GPS_FLAG_COURSE;
    }
    const Pairs date = ReadPairs(text.At(9));  // ddmmyy, two-digit year
    fix.date.day = static_cast<std::uint8_t>(date.first);
    fix.date.month = static_cast<std::uint8_t>(date.second);
    fix.date.year = static_cast<std::uint16_t>(date.third);
    fix.flags |= GPS_FLAG_DATE;
    if (!fix.InRange()) return 0;

    if ((data.flags & GPS_FLAG_STATUS) == 0 || !SameTime(data.time, fix.time, options_.subSecondTimes != 0))
        data.valid = fix.candidate;
    data.flags = fix.flags | KeptFlags(data);
    data.time = fix.time;
    data.date = fix.date;
    if (fix.Accepted()) {
        data.longitude = fix.longitude;
        data.latitude = fix.latitude;
        data.speed = fix.speed;
        data.course = fix.course;
    } else {
        data.valid = 0;
    }
    return 1;
}
