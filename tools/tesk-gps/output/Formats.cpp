#include "output/Formats.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "output/RecordJson.h"
#include "records/GpsEvents.h"
#include "records/SatelliteNumbering.h"

namespace teskgps {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

const char* FixKind(const _GPS_Data& d) {
    if (d.valid == 0) return "none";
    if (d.flags & GPS_FLAG_RTK) return "rtk";
    if (d.flags & GPS_FLAG_DIFFERENTIAL) return "dgps";
    return "gps";
}

// GPX <fix> values: none, 2d, 3d, dgps (a position needs 4 satellites for 3D).
const char* GpxFix(const _GPS_Data& d) {
    if (d.valid == 0) return "none";
    if (d.flags & (GPS_FLAG_RTK | GPS_FLAG_DIFFERENTIAL)) return "dgps";
    return d.satsUsed >= 4 ? "3d" : "2d";
}

// An epoch without a fix whose record holds no position either.
bool NoFixPlace(const _GPS_Data& d) {
    return d.valid == 0 && (d.flags & GPS_FLAG_POSITION) == 0;
}

std::back_insert_iterator<std::string> To(std::string& out) {
    return std::back_inserter(out);
}

// "hhmmss.ss", or "hhmmss.sss" when the milliseconds are not whole hundredths.
void AppendNmeaTime(std::string& out, const UtcStamp& t) {
    fmt::format_to(To(out), FMT_COMPILE("{:02d}{:02d}{:02d}"), t.hour, t.minute, t.second);
    if (t.millisecond == 0) {
        out += ".00";
    } else {
        AppendSecondFraction(out, t.millisecond);
    }
}

// "hh:mm:ss" and the fraction of the record's time.
void AppendClockTime(std::string& out, const _GPS_Data& d) {
    fmt::format_to(To(out), FMT_COMPILE("{:02d}:{:02d}:{:02d}"), d.time.hour, d.time.minute, d.time.second);
    AppendSecondFraction(out, GPS_TimeMilliseconds(d.time));
}

// "ddmm.mm...,N" or "dddmm.mm...,E": whole degrees in `degreeDigits` digits,
// minutes rounded to `decimals` decimals (the nearest decimal of the double,
// so the same position always gives the same text); minutes that round up to
// 60 carry into the degrees.
void AppendNmeaAngle(std::string& out, double value, int degreeDigits, double limit, int decimals,
                     char positive, char negative) {
    const double a = std::fabs(value);
    if (!(a <= limit)) {  // NaN included: no position
        out += ',';
        return;
    }
    double degrees = std::floor(a);
    std::string minutes =
        fmt::format(FMT_COMPILE("{:0{}.{}f}"), (a - degrees) * 60.0, decimals + 3, decimals);
    if (minutes[0] == '6') {  // 59.99...95 and above
        degrees += 1.0;
        minutes = fmt::format(FMT_COMPILE("{:0{}.{}f}"), 0.0, decimals + 3, decimals);
    }
    fmt::format_to(To(out), FMT_COMPILE("{:0{}d}{},{}"), static_cast<int>(degrees), degreeDigits, minutes,
                   value < 0.0 ? negative : positive);
}

// A course with two decimals in [0, 360).
double CourseForNmea(double course) {
    if (!std::isfinite(course)) return 0.0;
    double c = std::fmod(course, 360.0);
    if (c < 0.0) c += 360.0;
    return std::round(c * 100.0) >= 36000.0 ? 0.0 : c;
}

}  // namespace

// ---- time ------------------------------------------------------------------------

void AppendSecondFraction(std::string& out, int millisecond) {
    if (millisecond <= 0) return;
    if (millisecond % 10 == 0) {
        fmt::format_to(To(out), FMT_COMPILE(".{:02d}"), millisecond / 10);
    } else {
        fmt::format_to(To(out), FMT_COMPILE(".{:03d}"), millisecond);
    }
}

UtcStamp StampOf(const _GPS_Data& d) {
    UtcStamp t;
    if (d.date.month < 1 || d.date.month > 12 || d.date.day < 1 || d.date.day > 31) return t;
    t.known = true;
    const int y = d.date.year;
    t.year = y < 80 ? 2000 + y : y < 100 ? 1900 + y : y < 1980 ? 2000 + y : y;
    t.month = d.date.month;
    t.day = d.date.day;
    t.hour = d.time.hour;
    t.minute = d.time.minute;
    t.second = d.time.second;
    t.millisecond = GPS_TimeMilliseconds(d.time);
    return t;
}

UtcStamp StampAt(std::int64_t unixSeconds, double offset) {
    const long long millis = std::llround(offset * 1000.0);
    long long whole = millis / 1000;
    long long frac = millis % 1000;
    if (frac < 0) {
        frac += 1000;
        --whole;
    }
    const std::int64_t s = unixSeconds + whole;
    std::int64_t days = s / 86400;
    std::int64_t inDay = s % 86400;
    if (inDay < 0) {
        inDay += 86400;
        --days;
    }
    UtcStamp t;
    t.known = true;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(inDay / 3600);
    t.minute = static_cast<int>(inDay / 60 % 60);
    t.second = static_cast<int>(inDay % 60);
    t.millisecond = static_cast<int>(frac);
    return t;
}

std::int64_t UnixSecondsOf(const UtcStamp& t) {
    return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
           std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
}

bool ParseUtcStamp(const std::string& text, UtcStamp& t) {
    // Every digit where the shape has one ("5", " 5" or "+5" are no month).
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
    constexpr std::size_t kLength = sizeof kShape - 1;
    if (text.size() < kLength) return false;
    for (std::size_t i = 0; i < kLength; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    const auto number = [&text](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const int h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    const std::string rest = text.substr(kLength);
    if (!(rest.empty() || rest == "Z")) return false;
    if (y < 1980 || y > 2079 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return false;
    UtcStamp check =
        StampAt(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400, 0.0);
    if (check.day != d || check.month != mo) return false;  // 31 April and the like
    t = UtcStamp{true, y, mo, d, h, mi, s, 0};
    return true;
}

void SetRecordTime(const UtcStamp& t, _GPS_Data& d) {
    d.date.year = static_cast<std::uint16_t>(t.year % 100);
    d.date.month = static_cast<std::uint8_t>(t.month);
    d.date.day = static_cast<std::uint8_t>(t.day);
    d.time.hour = static_cast<std::uint8_t>(t.hour);
    d.time.minute = static_cast<std::uint8_t>(t.minute);
    d.time.second = static_cast<std::uint8_t>(t.second);
    GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(t.millisecond));
}

// ---- text --------------------------------------------------------------------------

void AppendTextHeader(std::string& out) {
    fmt::format_to(To(out), FMT_COMPILE("{:<10} {:<8} {:>14} {:>13} {:>9} {:>8} {:>6} {:>4} {:<4} {:>5}\n"),
                   "date", "time", "longitude", "latitude", "alt_m", "kmh", "course", "sats", "fix", "valid");
}

void AppendTextRow(std::string& out, const _GPS_Data& d) {
    const UtcStamp t = StampOf(d);
    if (t.known) {
        fmt::format_to(To(out), FMT_COMPILE("{:04d}-{:02d}-{:02d} "), t.year, t.month, t.day);
    } else {
        out += "---------- ";
    }
    const std::size_t clock = out.size();
    AppendClockTime(out, d);
    // The fraction of a second takes the room of the padding of the columns
    // after it, so they stay where the header has them; a whole second
    // leaves every column as wide as the header's.
    std::size_t fraction = out.size() - clock - 8;
    const auto column = [&out, &fraction](const std::string& text, std::size_t width) {
        const std::size_t spare = width > text.size() ? width - text.size() : 0;
        const std::size_t taken = std::min(spare, fraction);
        fraction -= taken;
        fmt::format_to(To(out), FMT_COMPILE(" {:>{}}"), text, width - taken);
    };
    // "-": an epoch without a fix and without a position (the receiver
    // reported the epoch but no place), so no reader takes 0/0 for one.
    const bool noPlace = NoFixPlace(d);
    column(noPlace ? std::string("-") : fmt::format(FMT_COMPILE("{:.8f}"), d.longitude), 14);
    column(noPlace ? std::string("-") : fmt::format(FMT_COMPILE("{:.8f}"), d.latitude), 13);
    // "-": the record carries no altitude.
    column((d.flags & GPS_FLAG_ALTITUDE) ? fmt::format(FMT_COMPILE("{:.1f}"), d.altitude) : std::string("-"),
           9);
    column(fmt::format(FMT_COMPILE("{:.2f}"), d.speed), 8);
    column(fmt::format(FMT_COMPILE("{:.1f}"), d.course), 6);
    column(fmt::format(FMT_COMPILE("{}"), d.satsUsed), 4);
    fmt::format_to(To(out), FMT_COMPILE(" {:<4} {:>5}\n"), FixKind(d), d.valid ? "yes" : "no");
}

// ---- CSV ---------------------------------------------------------------------------

void AppendCsvHeader(std::string& out) {
    out += "date,time,longitude,latitude,altitude,speed,course,satsUsed,pdop,hdop,vdop,fix,valid,flags\n";
}

void AppendCsvRow(std::string& out, const _GPS_Data& d) {
    const UtcStamp t = StampOf(d);
    if (t.known) fmt::format_to(To(out), FMT_COMPILE("{:04d}-{:02d}-{:02d}"), t.year, t.month, t.day);
    out += ',';
    AppendClockTime(out, d);
    // An epoch without a fix and without a position leaves both fields empty.
    if (NoFixPlace(d)) {
        out += ",,";
    } else {
        fmt::format_to(To(out), FMT_COMPILE(",{},{}"), d.longitude, d.latitude);
    }
    fmt::format_to(To(out), FMT_COMPILE(",{},{},{},{},{},{},{},{},{},{}\n"), d.altitude, d.speed, d.course,
                   d.satsUsed, d.pdop, d.hdop, d.vdop, FixKind(d), static_cast<int>(d.valid), d.flags);
}

// ---- GPX ---------------------------------------------------------------------------

namespace {

// "YYYY-MM-DDTHH:MM:SS", the fraction of AppendSecondFraction and "Z".
void AppendGpxTime(std::string& out, const UtcStamp& t) {
    fmt::format_to(To(out), FMT_COMPILE("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}"), t.year, t.month, t.day,
                   t.hour, t.minute, t.second);
    AppendSecondFraction(out, t.millisecond);
    out += 'Z';
}

void AppendXmlEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters other than tab and line ends are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += '?';
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace

void AppendGpxBegin(std::string& out, const std::string& trackName, const UtcStamp* first) {
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"tesk-gps\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
        "xmlns:tesk=\"urn:tesk-gps:gpx-extensions:1\">\n";
    if (first == nullptr) {
        out += "  <trk>\n    <name>";
        AppendXmlEscaped(out, trackName);
        out += "</name>\n";
        return;
    }
    out += "  <metadata><name>";
    AppendXmlEscaped(out, trackName);
    out += "</name><desc>written by tesk-gps</desc>";
    if (first->known) {
        out += "<time>";
        AppendGpxTime(out, *first);
        out += "</time>";
    }
    out += "</metadata>\n  <trk>\n    <name>";
    AppendXmlEscaped(out, trackName);
    out += "</name>\n";
}

void AppendGpxPoint(std::string& out, const _GPS_Data& d, const UtcStamp& t) {
    fmt::format_to(To(out), FMT_COMPILE("      <trkpt lat=\"{}\" lon=\"{}\">"), d.latitude, d.longitude);
    // Child elements in the order the GPX 1.1 schema requires.
    if (d.flags & GPS_FLAG_ALTITUDE) fmt::format_to(To(out), FMT_COMPILE("<ele>{}</ele>"), d.altitude);
    if (t.known) {
        out += "<time>";
        AppendGpxTime(out, t);
        out += "</time>";
    }
    fmt::format_to(To(out), FMT_COMPILE("<fix>{}</fix>"), GpxFix(d));
    if (d.satsUsed > 0) fmt::format_to(To(out), FMT_COMPILE("<sat>{}</sat>"), d.satsUsed);
    if (d.hdop > 0.0) fmt::format_to(To(out), FMT_COMPILE("<hdop>{}</hdop>"), d.hdop);
    if (d.vdop > 0.0) fmt::format_to(To(out), FMT_COMPILE("<vdop>{}</vdop>"), d.vdop);
    if (d.pdop > 0.0) fmt::format_to(To(out), FMT_COMPILE("<pdop>{}</pdop>"), d.pdop);
    fmt::format_to(
        To(out),
        FMT_COMPILE("<extensions><tesk:course>{}</tesk:course><tesk:speed>{}</tesk:speed></extensions>"),
        d.course, d.speed);
    out += "</trkpt>\n";
}

void AppendGpxEnd(std::string& out) {
    out += "  </trk>\n</gpx>\n";
}

// ---- NMEA --------------------------------------------------------------------------

void AppendNmeaLatitude(std::string& out, double degrees, int decimals) {
    AppendNmeaAngle(out, degrees, 2, 90.0, decimals, 'N', 'S');
}

void AppendNmeaLongitude(std::string& out, double degrees, int decimals) {
    AppendNmeaAngle(out, degrees, 3, 180.0, decimals, 'E', 'W');
}

void AppendNmeaSentence(std::string& out, const std::string& body) {
    unsigned char sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    fmt::format_to(To(out), FMT_COMPILE("${}*{:02X}\r\n"), body, static_cast<unsigned>(sum));
}

void AppendNmeaEpoch(std::string& out, const _GPS_Data& d, const UtcStamp& t) {
    const double course = CourseForNmea(d.course);
    const double kmh = std::isfinite(d.speed) && d.speed > 0.0 ? d.speed : 0.0;
    // A speed no receiver reports would make the lines longer than 82 bytes:
    // the RMC's speed field is then empty, and the VTG (whose speed a reader
    // needs) is left out.
    const bool speedFits = kmh / 1.852 < kMaxNmeaKnots;
    const std::string knotsText = speedFits ? fmt::format(FMT_COMPILE("{:.3f}"), kmh / 1.852) : std::string();
    const char status = d.valid ? 'A' : 'V';
    // An epoch without a fix and without a position leaves the position
    // fields empty, as a receiver sends them.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double latitude = NoFixPlace(d) ? nan : d.latitude;
    const double longitude = NoFixPlace(d) ? nan : d.longitude;
    std::string body;
    body.reserve(80);

    // $GPRMC,time,status,lat,N,lon,E,knots,course,ddmmyy,,,mode
    body = "GPRMC,";
    AppendNmeaTime(body, t);
    fmt::format_to(To(body), FMT_COMPILE(",{},"), status);
    AppendNmeaLatitude(body, latitude, 6);
    body += ',';
    AppendNmeaLongitude(body, longitude, 6);
    fmt::format_to(To(body), FMT_COMPILE(",{},{:.2f},{:02d}{:02d}{:02d},,,{}"), knotsText, course, t.day,
                   t.month, t.year % 100, d.valid ? 'A' : 'N');
    AppendNmeaSentence(out, body);

    // $GPVTG,course,T,,M,knots,N,kmh,K,mode
    if (speedFits) {
        body = fmt::format(FMT_COMPILE("GPVTG,{:.2f},T,,M,{:.3f},N,{:.3f},K,{}"), course, kmh / 1.852, kmh,
                           d.valid ? 'A' : 'N');
        AppendNmeaSentence(out, body);
    }

    // $GPGGA,time,lat,N,lon,E,quality,sats,hdop,alt,M,geoid,M,age,station
    body = "GPGGA,";
    AppendNmeaTime(body, t);
    body += ',';
    AppendNmeaLatitude(body, latitude, 6);
    body += ',';
    AppendNmeaLongitude(body, longitude, 6);
    const int sats = d.satsUsed < 0 ? 0 : (d.satsUsed > 99 ? 99 : d.satsUsed);
    fmt::format_to(To(body), FMT_COMPILE(",{},{:02d},"), d.valid ? 1 : 0, sats);
    if (d.hdop > 0.0 && d.hdop < 100.0) fmt::format_to(To(body), FMT_COMPILE("{:.1f}"), d.hdop);
    const double altitude = std::isfinite(d.altitude) && std::fabs(d.altitude) < 1e6 ? d.altitude : 0.0;
    fmt::format_to(To(body), FMT_COMPILE(",{:.1f},M,,M,,"), altitude);
    AppendNmeaSentence(out, body);
}

namespace {

// The number a GP or GN sentence gives the satellite that the record holds
// as `id` (records/SatelliteNumbering.h); 0 for NavIC, which has no such
// number.
int NmeaSatelliteNumber(int id) {
    return GPS_NmeaNumberOfId(GPS_NUMBERING_MIXED, id);
}

// ",d.d" of a dilution of 0.1 to 99.9; "," for none.
void AppendDop(std::string& body, double dop) {
    body += ',';
    if (std::isfinite(dop) && dop > 0.0 && dop < 100.0)
        fmt::format_to(std::back_inserter(body), FMT_COMPILE("{:.1f}"), dop);
}

}  // namespace

void AppendNmeaSky(std::string& out, const _GPS_Data& d) {
    std::vector<int> slots;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (d.satellites.prn[i] != 0 && d.satellites.prn[i] != GPS_NO_PRN &&
            NmeaSatelliteNumber(d.satellites.prn[i]) != 0)
            slots.push_back(i);
    }
    const bool dops = d.pdop > 0.0 || d.hdop > 0.0 || d.vdop > 0.0;
    if (slots.empty() && !dops) return;

    // $GPGSA,A,fix,12 used identifiers,pdop,hdop,vdop (fix: 1 none, 2 2D, 3 3D)
    const int fix = d.valid == 0 ? 1 : ((d.flags & GPS_FLAG_ALTITUDE) ? 3 : 2);
    std::string body = fmt::format(FMT_COMPILE("GPGSA,A,{}"), fix);
    int used = 0;
    for (int i : slots) {
        if (d.satellites.usedInFix[i] == 0 || used == 12) continue;
        fmt::format_to(std::back_inserter(body), FMT_COMPILE(",{:02d}"),
                       NmeaSatelliteNumber(d.satellites.prn[i]));
        ++used;
    }
    for (; used < 12; ++used) body += ',';
    AppendDop(body, d.pdop);
    AppendDop(body, d.hdop);
    AppendDop(body, d.vdop);
    AppendNmeaSentence(out, body);

    // $GPGSV,messages,number,in view,{prn,elevation,azimuth,snr} x up to 4
    // The receiver's count of satellites in view, which may exceed those it
    // reported (a sentence of its report was lost).
    const std::size_t inView = std::max<std::size_t>(d.satellites.inView, slots.size());
    const std::size_t messages = (slots.size() + 3) / 4;
    for (std::size_t m = 0; m < messages; ++m) {
        body = fmt::format(FMT_COMPILE("GPGSV,{},{},{:02d}"), messages, m + 1, inView);
        for (std::size_t k = m * 4; k < slots.size() && k < m * 4 + 4; ++k) {
            const int i = slots[k];
            fmt::format_to(std::back_inserter(body), FMT_COMPILE(",{:02d},{:02d},{:03d},"),
                           NmeaSatelliteNumber(d.satellites.prn[i]),
                           std::min<int>(d.satellites.elevation[i], 90), d.satellites.azimuth[i] % 360);
            if (d.satellites.snr[i] > 0)
                fmt::format_to(std::back_inserter(body), FMT_COMPILE("{:02d}"),
                               std::min<int>(d.satellites.snr[i], 99));
        }
        AppendNmeaSentence(out, body);
    }
}

// ---- the table of formats -------------------------------------------------------

namespace {

// jsonl: the RECORD of each epoch, one per line; for live, one JSON object
// per event ({"event":1001,"name":"GPS_EVENT_EPOCH","record":RECORD or null,
// "moveState":"MOVESTATE_...","headingState":"HEADINGSTATE_..."}, and
// {"event":1002,"name":"GPS_EVENT_MOVED"} and likewise for the others).
void JsonlEpoch(std::string& out, const _GPS_Data& d, const UtcStamp&) {
    AppendRecordJson(out, d);
    out += '\n';
}

void JsonlEvent(std::string& out, const ReceiverEvent& e) {
    if (e.id != GPS_EVENT_EPOCH) {
        fmt::format_to(To(out), FMT_COMPILE("{{\"event\":{},\"name\":\"{}\"}}\n"), e.id, e.name);
        return;
    }
    out += "{\"event\":1001,\"name\":\"GPS_EVENT_EPOCH\",\"record\":";
    if (e.record != nullptr) {
        AppendRecordJson(out, *e.record, e.utc);
    } else {
        out += "null";
    }
    fmt::format_to(To(out), FMT_COMPILE(",\"moveState\":\"{}\",\"headingState\":\"{}\"}}\n"), e.moveState,
                   e.headingState);
}

// text: aligned columns under a header line (the record's own date and time);
// for live, one line per event:
//   1001 GPS_EVENT_EPOCH <UTC time> lon=... lat=... alt=... speed=... course=...
//        sats=... <move state> <heading state>   ("no-fix" instead of the fix)
//   1002 GPS_EVENT_MOVED
void TextBegin(std::string& out, const std::string&) {
    AppendTextHeader(out);
}

void TextEpoch(std::string& out, const _GPS_Data& d, const UtcStamp&) {
    AppendTextRow(out, d);
}

void TextEvent(std::string& out, const ReceiverEvent& e) {
    if (e.id != GPS_EVENT_EPOCH) {
        fmt::format_to(To(out), FMT_COMPILE("{} {}\n"), e.id, e.name);
        return;
    }
    if (e.record == nullptr) {
        fmt::format_to(To(out), FMT_COMPILE("1001 GPS_EVENT_EPOCH no-fix {} {}\n"), e.moveState,
                       e.headingState);
        return;
    }
    const _GPS_Data& d = *e.record;
    const UtcStamp t = StampOf(d);
    out += "1001 GPS_EVENT_EPOCH ";
    if (t.known) fmt::format_to(To(out), FMT_COMPILE("{:04}-{:02}-{:02}T"), t.year, t.month, t.day);
    AppendClockTime(out, d);
    fmt::format_to(To(out), FMT_COMPILE("Z lon={} lat={} alt={} speed={} course={} sats={} {} {}\n"),
                   d.longitude, d.latitude, d.altitude, d.speed, d.course, d.satsUsed, e.moveState,
                   e.headingState);
}

// csv: a header row, then one row per epoch with the numbers in their
// shortest exact form.
void CsvBegin(std::string& out, const std::string&) {
    AppendCsvHeader(out);
}

void CsvEpoch(std::string& out, const _GPS_Data& d, const UtcStamp&) {
    AppendCsvRow(out, d);
}

// gpx: a GPX 1.1 track named by the title, one point per epoch (FormatWriter
// writes it with a GpxTrack: segments, dates carried, metadata).
void GpxBegin(std::string& out, const std::string& title) {
    AppendGpxBegin(out, title, nullptr);
    out += "    <trkseg>\n";
}

void GpxEnd(std::string& out) {
    out += "    </trkseg>\n";
    AppendGpxEnd(out);
}

void GpxEpoch(std::string& out, const _GPS_Data& d, const UtcStamp& t) {
    AppendGpxPoint(out, d, t);
}

// nmea: the sky (GSA, GSV) when the record has one, then RMC, VTG and GGA
// per epoch, CR LF, as a receiver logs them; replay reads the log back to
// the same positions and sky.
void NmeaEpoch(std::string& out, const _GPS_Data& d, const UtcStamp& t) {
    AppendNmeaSky(out, d);
    AppendNmeaEpoch(out, d, t);
}

// One row per format; --help lists them in this order and the first row a
// subcommand offers is its default.
// clang-format off
constexpr OutputFormat kFormats[] = {
    // name   users                          stamped  begin           epoch       end           event
    {"jsonl", kReplay | kSimulate | kLive,   false,   nullptr,        JsonlEpoch, nullptr,      JsonlEvent},
    {"text",  kReplay | kSimulate | kLive,   true,    TextBegin,      TextEpoch,  nullptr,      TextEvent},
    {"csv",   kReplay,                       true,    CsvBegin,       CsvEpoch,   nullptr,      nullptr},
    {"gpx",   kReplay | kSimulate,           true,    GpxBegin,       GpxEpoch,   GpxEnd,       nullptr},
    {"nmea",  kReplay | kSimulate,           true,    nullptr,        NmeaEpoch,  nullptr,      nullptr},
};
// clang-format on

constexpr bool SameName(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Every row has an epoch writer, is offered by someone, has an event writer
// exactly when live offers it, and has a name of its own.
constexpr bool TableIsWellFormed() {
    const std::size_t n = sizeof kFormats / sizeof kFormats[0];
    for (std::size_t i = 0; i < n; ++i) {
        const OutputFormat& f = kFormats[i];
        if (f.epoch == nullptr || f.users == 0) return false;
        if (((f.users & kLive) != 0) != (f.event != nullptr)) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (SameName(kFormats[j].name, f.name)) return false;
        }
    }
    return true;
}
static_assert(TableIsWellFormed(), "a format row is incomplete or repeats a name");

}  // namespace

std::vector<std::string> FormatNames(FormatUser user) {
    std::vector<std::string> names;
    for (const OutputFormat& f : kFormats) {
        if ((f.users & user) != 0) names.emplace_back(f.name);
    }
    return names;
}

const OutputFormat* FindFormat(FormatUser user, const std::string& name) {
    for (const OutputFormat& f : kFormats) {
        if ((f.users & user) != 0 && name == f.name) return &f;
    }
    return nullptr;
}

}  // namespace teskgps
