// The NMEA-0183 writer of the tool, called directly: the position fields
// (degrees and minutes, with the carry into the degrees when the minutes
// round up to 60), the sentences of an epoch and of its sky.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/Formats.h"

namespace {

std::string Latitude(double degrees, int decimals = 6) {
    std::string out;
    teskgps::AppendNmeaLatitude(out, degrees, decimals);
    return out;
}

std::string Longitude(double degrees, int decimals = 6) {
    std::string out;
    teskgps::AppendNmeaLongitude(out, degrees, decimals);
    return out;
}

// Reads "ddmm.mmm,N" (or dddmm.mmm,E) back into signed degrees; checks the
// shape on the way: `degreeDigits` digits, minutes below 60.
double ReadBack(const std::string& field, int degreeDigits, int decimals) {
    const std::size_t comma = field.find(',');
    EXPECT_NE(comma, std::string::npos) << field;
    if (comma == std::string::npos) return 0.0;
    const std::string number = field.substr(0, comma);
    EXPECT_EQ(number.size(), static_cast<std::size_t>(degreeDigits + 3 + decimals)) << field;
    const double degrees = std::stod(number.substr(0, static_cast<std::size_t>(degreeDigits)));
    const double minutes = std::stod(number.substr(static_cast<std::size_t>(degreeDigits)));
    EXPECT_LT(minutes, 60.0) << field;
    const char hemisphere = field.back();
    return (hemisphere == 'S' || hemisphere == 'W' ? -1.0 : 1.0) * (degrees + minutes / 60.0);
}

TEST(NmeaAngle, MinutesThatRoundUpToSixtyCarryIntoTheDegrees) {
    struct Case {
        double degrees;
        int decimals;
        const char* latitude;   // "" where the case is a longitude only
        const char* longitude;  // "" where the case is a latitude only
    };
    const Case cases[] = {
        // 0.99999999 degree is 59.9999994 minutes: six decimals keep 59.999999.
        {47.99999999, 6, "4759.999999,N", "04759.999999,E"},
        {-47.99999999, 6, "4759.999999,S", "04759.999999,W"},
        // 59.9999997 minutes round up: 48 degrees, not "4760.000000".
        {47.999999995, 6, "4800.000000,N", "04800.000000,E"},
        {-47.999999995, 6, "4800.000000,S", "04800.000000,W"},
        {47.9999999999, 6, "4800.000000,N", "04800.000000,E"},
        {0.9999999999, 6, "0100.000000,N", "00100.000000,E"},
        {-0.9999999999, 6, "0100.000000,S", "00100.000000,W"},
        {9.9999999999, 6, "1000.000000,N", "01000.000000,E"},  // one digit more in the degrees
        {89.9999999999, 6, "9000.000000,N", "09000.000000,E"},
        {-89.9999999999, 6, "9000.000000,S", "09000.000000,W"},
        {-99.9999999999, 6, "", "10000.000000,W"},  // three digits of degrees
        {99.9999999999, 6, "", "10000.000000,E"},
        {179.9999999999, 6, "", "18000.000000,E"},
        {-179.9999999999, 6, "", "18000.000000,W"},
        {179.999, 1, "", "17959.9,E"},   // 59.94 minutes
        {179.9995, 1, "", "18000.0,E"},  // 59.97 minutes
        {47.999, 1, "4759.9,N", "04759.9,E"},
        {-47.9995, 1, "4800.0,S", "04800.0,W"},
        {47.9999999999, 9, "4759.999999994,N", "04759.999999994,E"},
        {12.5, 9, "1230.000000000,N", "01230.000000000,E"},
        {0.0, 6, "0000.000000,N", "00000.000000,E"},
        {90.0, 6, "9000.000000,N", "09000.000000,E"},
        {-90.0, 6, "9000.000000,S", "09000.000000,W"},
        {180.0, 6, "", "18000.000000,E"},
    };
    for (const Case& c : cases) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.12f with %d decimals", c.degrees, c.decimals);
        if (*c.latitude != '\0') {
            EXPECT_EQ(Latitude(c.degrees, c.decimals), c.latitude) << shown;
        }
        if (*c.longitude != '\0') {
            EXPECT_EQ(Longitude(c.degrees, c.decimals), c.longitude) << shown;
        }
    }
}

// Whatever the value, near a carry or not, the text has minutes below 60 and
// reads back within half a unit of its last decimal (plus the rounding of
// doubles, which shows with nine decimals).
TEST(NmeaAngle, EveryValueReadsBackWithinHalfTheLastDecimal) {
    std::mt19937_64 random(20240501);
    std::vector<double> values;
    // Just below and above every whole degree, where the carry happens.
    for (int deg = -180; deg <= 180; ++deg) {
        for (double eps : {1e-12, 1e-10, 4e-9, 8.3e-9, 8.4e-9, 1e-8, 1e-6}) {
            values.push_back(deg - eps);
            values.push_back(deg + eps);
        }
    }
    std::uniform_real_distribution<double> anywhere(-180.0, 180.0);
    for (int i = 0; i < 20000; ++i) values.push_back(anywhere(random));

    for (int decimals : {1, 4, 6, 9}) {
        const double half = 0.5 * std::pow(10.0, -decimals) / 60.0 + 1e-13;
        for (double v : values) {
            if (std::fabs(v) > 180.0) continue;
            const std::string lon = Longitude(v, decimals);
            EXPECT_NEAR(ReadBack(lon, 3, decimals), v, half) << lon;
            if (std::fabs(v) > 90.0) continue;
            const std::string lat = Latitude(v, decimals);
            EXPECT_NEAR(ReadBack(lat, 2, decimals), v, half) << lat;
        }
    }
}

TEST(NmeaAngle, NoPositionLeavesBothFieldsEmpty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {nan, inf, -inf, 90.0000001, -90.5, 1e300}) EXPECT_EQ(Latitude(v), ",") << v;
    for (double v : {nan, inf, -inf, 180.0000001, -181.0, 1e300}) EXPECT_EQ(Longitude(v), ",") << v;
}

// The sentences of `text`, checked for the frame every sentence has: "$",
// body, "*", the checksum of the body in two upper-case hex digits, CR LF,
// within 82 bytes. Returns the bodies.
std::vector<std::string> Sentences(const std::string& text) {
    std::vector<std::string> bodies;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << text.substr(at);
        if (end == std::string::npos) break;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        EXPECT_LE(line.size() + 2, 82u) << line;
        EXPECT_EQ(line.front(), '$') << line;
        const std::size_t star = line.rfind('*');
        EXPECT_EQ(star + 3, line.size()) << line;
        if (star == std::string::npos || star + 3 != line.size()) continue;
        const std::string body = line.substr(1, star - 1);
        unsigned sum = 0;
        for (char c : body) sum ^= static_cast<unsigned char>(c);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", sum);
        EXPECT_EQ(line.substr(star + 1), hex) << line;
        bodies.push_back(body);
    }
    return bodies;
}

std::vector<std::string> Fields(const std::string& body) {
    std::vector<std::string> fields;
    std::stringstream in(body);
    std::string f;
    while (std::getline(in, f, ',')) fields.push_back(f);
    if (!body.empty() && body.back() == ',') fields.emplace_back();
    return fields;
}

teskgps::UtcStamp Noon() {
    teskgps::UtcStamp t;
    EXPECT_TRUE(teskgps::ParseUtcStamp("2024-05-01T12:34:56Z", t));
    t.millisecond = 700;
    return t;
}

TEST(NmeaEpoch, RmcVtgGgaOfAFixNextToTheCarry) {
    _GPS_Data d;
    d.valid = 1;
    d.flags = GPS_FLAG_ALTITUDE | GPS_FLAG_POSITION;
    d.latitude = -47.9999999999;
    d.longitude = -179.9999999999;
    d.speed = 18.52;     // km/h: 10 knots
    d.course = 359.999;  // rounds to 360.00, written 0.00
    d.altitude = 545.44;
    d.hdop = 0.94;
    d.satsUsed = 8;
    std::string out;
    teskgps::AppendNmeaEpoch(out, d, Noon());
    const std::vector<std::string> bodies = Sentences(out);
    ASSERT_EQ(bodies.size(), 3u) << out;
    EXPECT_EQ(bodies[0], "GPRMC,123456.70,A,4800.000000,S,18000.000000,W,10.000,0.00,010524,,,A");
    EXPECT_EQ(bodies[1], "GPVTG,0.00,T,,M,10.000,N,18.520,K,A");
    EXPECT_EQ(bodies[2], "GPGGA,123456.70,4800.000000,S,18000.000000,W,1,08,0.9,545.4,M,,M,,");
}

TEST(NmeaEpoch, ValuesOutOfTheFieldsStayWithinTheLine) {
    _GPS_Data d;  // the default record: no position
    d.valid = 0;
    d.speed = -5.0;
    d.course = -90.0;
    d.altitude = 1e9;
    d.hdop = 150.0;
    d.satsUsed = 1000;
    std::string out;
    teskgps::AppendNmeaEpoch(out, d, Noon());
    const std::vector<std::string> bodies = Sentences(out);
    ASSERT_EQ(bodies.size(), 3u) << out;
    // The default record is no fix and no position: its fields are empty.
    EXPECT_EQ(bodies[0], "GPRMC,123456.70,V,,,,,0.000,270.00,010524,,,N");
    EXPECT_EQ(bodies[2], "GPGGA,123456.70,,,,,0,99,,0.0,M,,M,,");

    d.latitude = std::numeric_limits<double>::quiet_NaN();
    d.longitude = 200.0;
    d.course = std::numeric_limits<double>::infinity();
    d.speed = std::numeric_limits<double>::quiet_NaN();
    out.clear();
    teskgps::AppendNmeaEpoch(out, d, Noon());
    const std::vector<std::string> empty = Sentences(out);
    ASSERT_EQ(empty.size(), 3u) << out;
    EXPECT_EQ(empty[0], "GPRMC,123456.70,V,,,,,0.000,0.00,010524,,,N");
    EXPECT_EQ(empty[2], "GPGGA,123456.70,,,,,0,99,,0.0,M,,M,,");
}

TEST(NmeaSky, GsaHoldsTwelveUsedAndGsvEverySatelliteInTheirNumbers) {
    _GPS_Data d;
    d.valid = 1;
    d.flags = GPS_FLAG_ALTITUDE;
    d.pdop = 1.8;
    d.hdop = 0.9;
    d.vdop = 1.55;
    _GPS_Satellite& s = d.satellites;
    // Fourteen satellites used (GPS 1-10, GLONASS 70, Galileo 105 -> 305,
    // BeiDou 150 -> 410, QZSS 212 -> 194) and a NavIC one, which has no number.
    const int ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 70, 105, 150, 212, 235};
    int slot = 0;
    for (int id : ids) {
        s.prn[slot] = static_cast<std::uint8_t>(id);
        s.elevation[slot] = static_cast<std::uint8_t>(slot == 0 ? 95 : 10 + slot);
        s.azimuth[slot] = static_cast<std::uint16_t>(slot == 0 ? 360 : 20 * slot);
        s.snr[slot] = static_cast<std::uint8_t>(slot == 1 ? 0 : 30 + slot);
        s.usedInFix[slot] = 1;
        ++slot;
    }
    s.inView = 3;  // fewer than reported: the reported count wins
    std::string out;
    teskgps::AppendNmeaSky(out, d);
    const std::vector<std::string> bodies = Sentences(out);
    ASSERT_EQ(bodies.size(), 5u) << out;  // GSA and four GSV for 14 satellites
    EXPECT_EQ(bodies[0], "GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,70,305,1.8,0.9,1.6");
    EXPECT_EQ(bodies[1], "GPGSV,4,1,14,01,90,000,30,02,11,020,,03,12,040,32,04,13,060,33");
    const std::vector<std::string> last = Fields(bodies[4]);
    ASSERT_EQ(last.size(), 4u + 2 * 4u) << bodies[4];
    EXPECT_EQ(last[1], "4");
    EXPECT_EQ(last[2], "4");
    EXPECT_EQ(last[4], "410");
    EXPECT_EQ(last[8], "194");
    EXPECT_EQ(out.find(",235,"), std::string::npos) << out;

    // Nothing at all: no sentence. Dilutions alone: a GSA without satellites.
    _GPS_Data none;
    out.clear();
    teskgps::AppendNmeaSky(out, none);
    EXPECT_EQ(out, "");
    none.hdop = 2.0;
    teskgps::AppendNmeaSky(out, none);
    const std::vector<std::string> gsa = Sentences(out);
    ASSERT_EQ(gsa.size(), 1u) << out;
    EXPECT_EQ(gsa[0], "GPGSA,A,1,,,,,,,,,,,,,,2.0,");
}

}  // namespace

// A speed too large for its fields is not written: the RMC's field is empty
// and the VTG left out, and every line stays within 82 bytes, with the longest
// time and both positions at their widest.
TEST(NmeaEpoch, ASpeedNoReceiverReportsIsNotWritten) {
    struct Case {
        double knots;
        const char* rmcSpeed;  // the RMC's speed field
        const char* vtg;       // the whole VTG body, or "" for none
    };
    const Case cases[] = {
        {99999.999, "99999.999", "GPVTG,0.00,T,,M,99999.999,N,185199.998,K,A"},
        {teskgps::kMaxNmeaKnots, "", ""},
        {5555555555.0, "", ""},
        {1e300, "", ""},
    };
    teskgps::UtcStamp t = Noon();
    t.millisecond = 999;
    for (const Case& c : cases) {
        _GPS_Data d;
        d.valid = 1;
        d.latitude = -89.9999;
        d.longitude = -179.9999;
        d.speed = c.knots * 1.852;
        std::string out;
        teskgps::AppendNmeaEpoch(out, d, t);
        const std::vector<std::string> bodies = Sentences(out);  // each within 82 bytes
        const bool vtg = c.vtg[0] != '\0';
        ASSERT_EQ(bodies.size(), vtg ? 3u : 2u) << out;
        EXPECT_EQ(Fields(bodies[0]).at(7), c.rmcSpeed) << bodies[0];
        if (vtg) {
            EXPECT_EQ(bodies[1], c.vtg);
        }
        EXPECT_EQ(bodies.back().substr(0, 5), "GPGGA");
    }
}

namespace {

// An epoch without a fix and without a position (a receiver in a tunnel):
// the position fields are empty, not a place at 0/0.
TEST(NmeaEpoch, AnEpochWithoutAFixHasNoPosition) {
    _GPS_Data d;
    ClearToZero(d);
    d.flags = GPS_FLAG_TIME | GPS_FLAG_DATE | GPS_FLAG_STATUS;
    std::string out;
    teskgps::AppendNmeaEpoch(out, d, Noon());
    const std::vector<std::string> bodies = Sentences(out);
    ASSERT_EQ(bodies.size(), 3u) << out;
    EXPECT_EQ(bodies[0], "GPRMC,123456.70,V,,,,,0.000,0.00,010524,,,N");
    EXPECT_EQ(bodies[2], "GPGGA,123456.70,,,,,0,00,,0.0,M,,M,,");
}

}  // namespace
