// Input that must neither crash nor read beyond the sentence: short fixed-digit
// fields, overlong and garbled lines, and the guarantee that decoding allocates
// nothing.
#include <cmath>
#include <string>
#include <vector>

#include "NmeaTestUtil.h"

using nmeatest::BusyRecord;
using nmeatest::S;
using testsupport::ExpectSameRecord;

namespace {

// Fixed-digit fields shorter than their digit count take their characters only
// up to the end of the field; the missing positions count as the digit 0.
TEST(ShortFields, MissingDigitsCountAsZero) {
    struct Row {
        const char* legend;
        std::string sentence;
        _GPS_Time time;
        double latitude, longitude;
    };
    const Row rows[] = {
        {"time hhmm",
         S("GPGGA,1234,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,"),
         {12, 34, 0, {}},
         48.1173,
         11.516666666666666},
        {"time h",
         S("GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,"),
         {10, 0, 0, {}},
         48.1173,
         11.516666666666666},
        {"latitude dd",
         S("GPGGA,123519,12,N,01131.000,E,1,08,0.9,545.4,M,,M,,"),
         {12, 35, 19, {}},
         12.0,
         11.516666666666666},
        {"latitude d",
         S("GPGGA,123519,4,N,01131.000,E,1,08,0.9,545.4,M,,M,,"),
         {12, 35, 19, {}},
         40.0,
         11.516666666666666},
        {"longitude dd",
         S("GPGGA,123519,4807.038,N,01,E,1,08,0.9,545.4,M,,M,,"),
         {12, 35, 19, {}},
         48.1173,
         10.0},
        {"longitude ddd",
         S("GPGGA,123519,4807.038,N,011,E,1,08,0.9,545.4,M,,M,,"),
         {12, 35, 19, {}},
         48.1173,
         11.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        _GPS_Data data;
        ASSERT_EQ(1, CNmeaParser().ParseGGA(row.sentence.c_str(), data));
        EXPECT_EQ(data.time.hour, row.time.hour);
        EXPECT_EQ(data.time.minute, row.time.minute);
        EXPECT_EQ(data.time.second, row.time.second);
        EXPECT_EQ(data.latitude, row.latitude);
        EXPECT_EQ(data.longitude, row.longitude);
        EXPECT_EQ(data.satsUsed, 8);  // later fields keep their numbers
        EXPECT_EQ(data.altitude, 545.4);
    }

    _GPS_Data data;
    ASSERT_EQ(1, CNmeaParser().ParseRMC(S("GPRMC,123519,A,4807.038,N,01131.000,E,,,3103,,").c_str(), data));
    EXPECT_EQ(data.date.day, 31);
    EXPECT_EQ(data.date.month, 3);
    EXPECT_EQ(data.date.year, 0);
    ASSERT_EQ(1, CNmeaParser().ParseZDA(S("GPZDA,2015,4,7,20,00,00").c_str(), data));
    EXPECT_EQ(data.time.minute, 15);
    EXPECT_EQ(data.time.second, 0);
    EXPECT_EQ(data.date.day, 40);
    EXPECT_EQ(data.date.month, 70);
    EXPECT_EQ(data.date.year, 2000);  // "20" reads as 2000, kept whole
}

// When the closing field is the last one and holds nothing but the checksum
// ("*hh"), it counts as present and its fixed-digit reading runs into the
// terminator: the positions from there on count as 0 and nothing beyond is
// read. The text sits in a buffer that ends right after its terminator, so
// AddressSanitizer reports any read past it.
TEST(ShortFields, FixedDigitsAtTheEndOfTheTextStopAtTheTerminator) {
    auto exact = [](const std::string& body) {
        std::string text = S(body);
        text.resize(text.size() - 2);  // no CR LF: the checksum digits end the text
        return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
    };
    auto value = [](char c) { return static_cast<unsigned char>(c) - '0'; };

    std::vector<char> zda = exact("GPZDA,201530.00,04,07,");
    const char* hh = zda.data() + zda.size() - 3;
    _GPS_Data data;
    ASSERT_EQ(1, CNmeaParser().ParseZDA(zda.data(), data));
    const auto year = static_cast<std::uint16_t>(((value('*') * 10 + value(hh[0])) * 10 + value(hh[1])) * 10);
    EXPECT_EQ(data.date.year, year > 2000 ? year - 2000 : year);

    std::vector<char> rmc = exact("GPRMC,123519,A,4807.038,N,01131.000,E,,,");
    hh = rmc.data() + rmc.size() - 3;
    ASSERT_EQ(1, CNmeaParser().ParseRMC(rmc.data(), data));
    EXPECT_EQ(data.date.day, static_cast<std::uint8_t>(value('*') * 10 + value(hh[0])));
    EXPECT_EQ(data.date.month, static_cast<std::uint8_t>(value(hh[1]) * 10));
    EXPECT_EQ(data.date.year, 0);

    // The whole entry on exact buffers, decoders called whatever the type.
    const std::string bodies[] = {"GPGGA,1,2,N,3,E,1,8,0.9,5", "GPGLL,1,N,2,E,3,A",   "GPGSA,A,3,1,2,3",
                                  "GPGSV,1,1,1,1,1,1,1",       "GPVTG,1,T,2,M,3,N,4", "GPZDA,1,2,3,4"};
    for (const std::string& body : bodies) {
        std::vector<char> text = exact(body);
        CNmeaParser parser;
        EXPECT_TRUE(parser.ParseSentence(text.data(), static_cast<int>(text.size() - 1), 0, data)) << body;
        nmeatest::DecodeWithEveryDecoder(text.data(), data);
    }
}

TEST(Garbage, IsHandledAsTheGateSays) {
    std::string huge(100 * 1024, 'A');
    std::string hugeSentence = "$GPGGA," + std::string(100 * 1024, '1') + "*00\r\n";
    std::string withNul = S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    withNul[20] = '\0';
    std::string nonAscii =
        S("GPGGA,12\xC3\xA9"
          "19,48\xFF"
          "7.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,");
    struct Row {
        const char* legend;
        std::string text;
        int length;
        bool passes;
        bool changes;
    };
    const Row rows[] = {
        {"100 kB line, true length", huge, static_cast<int>(huge.size()), false, false},
        {"100 kB sentence, true length", hugeSentence, static_cast<int>(hugeSentence.size()), false, false},
        {"100 kB sentence claiming 82", hugeSentence, 82, true, false},
        {"NUL inside the sentence", withNul, static_cast<int>(withNul.size()), true, false},
        {"only NULs", std::string(40, '\0'), 40, false, false},
        {"non-ASCII bytes with a correct checksum", nonAscii, static_cast<int>(nonAscii.size()), true, true},
        {"missing '*'", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,47\r\n", 64, true,
         false},
        {"'*' but no digits", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*", 64, true,
         false},
        {"two sentences on one line",
         S("GPGGA,000343.03,4808.9993,N,01135.0798,E,1,04,01.4,00460.0,M,0046.2,M,,").substr(0, 77) +
             S("GPRMC,1,A,2,N,3,E,,,3"),
         82, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        const _GPS_Data start = BusyRecord();
        _GPS_Data data = start;
        CNmeaParser parser;
        EXPECT_EQ(row.passes, parser.ParseSentence(row.text.c_str(), row.length, 0, data));
        if (row.changes) {
            EXPECT_NE(data.flags, start.flags);
        } else {
            ExpectSameRecord(start, data);
        }
        // Every decoder directly, whatever the type letters say.
        nmeatest::DecodeWithEveryDecoder(row.text.c_str(), data);
    }
}

// Non-ASCII bytes count as their unsigned values: 'é' is 0xC3 0xA9 in UTF-8.
TEST(Garbage, NonDigitBytesEnterFixedDigitsWithTheirUnsignedCodes) {
    _GPS_Data data;
    const std::string gga =
        S("GPGGA,12\xC3\xA9"
          "19,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,");
    ASSERT_EQ(1, CNmeaParser().ParseGGA(gga.c_str(), data));
    EXPECT_EQ(data.time.hour, 12);
    EXPECT_EQ(data.time.minute, static_cast<std::uint8_t>((0xC3 - '0') * 10 + (0xA9 - '0')));
    EXPECT_EQ(data.time.second, 19);
}

// Text that is no decimal ("nan", "inf", hexadecimal) reads as the decimal
// before it, as any other text does: a checksum-valid "48nan" is latitude 48.
TEST(Numbers, TextThatIsNoDecimalReadsAsTheDecimalBeforeIt) {
    struct Row {
        const char* legend;
        std::string sentence;
        double _GPS_Data::*member;
        double expected;
    };
    const Row rows[] = {
        {"GGA latitude 48nan", S("GPGGA,123519,48nan,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
         &_GPS_Data::latitude, 48.0},
        {"GGA longitude 011inf", S("GPGGA,123519,4807.038,N,011inf,E,1,08,0.9,545.4,M,46.9,M,,"),
         &_GPS_Data::longitude, 11.0},
        {"GGA altitude hexadecimal", S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,0x1.8p9,M,46.9,M,,"),
         &_GPS_Data::altitude, 0.0},
        {"GGA altitude 545.4nan", S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4nan,M,46.9,M,,"),
         &_GPS_Data::altitude, 545.4},
        {"RMC speed infinity", S("GPRMC,123519,A,4807.038,N,01131.000,E,infinity,084.4,230394,003.1,W"),
         &_GPS_Data::speed, 0.0},
        {"RMC course -nan", S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,-nan,230394,003.1,W"),
         &_GPS_Data::course, 0.0},
        {"GSA PDOP nan", S("GPGSA,A,3,04,05,,09,12,,,24,,,,,nan,1.3,2.1"), &_GPS_Data::pdop, 0.0},
        {"GSA VDOP 0x2", S("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,0x2"), &_GPS_Data::vdop, 0.0},
        {"VTG speed INF", S("GPVTG,054.7,T,034.4,M,005.5,N,INF,K"), &_GPS_Data::speed, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        _GPS_Data data = BusyRecord();
        ASSERT_TRUE(nmeatest::Feed(row.sentence, data));
        EXPECT_EQ(data.*row.member, row.expected);
        EXPECT_TRUE(data.flags != 0x7FF || data.valid != 7) << "the sentence was not taken";
    }
}

// A number beyond the range of double refuses its sentence as a bad checksum
// would: the record stays as it was, and no infinity ever enters it. Each row
// also has the sentence with the number in range, which is taken.
TEST(Numbers, BeyondTheDoubleRangeRefuseTheSentence) {
    struct Row {
        const char* legend;
        const char* body;  // %s stands for the number
        const char* beyond;
        const char* inRange;
        double _GPS_Data::*member;  // where the number goes
    };
    const Row rows[] = {
        {"GGA altitude", "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,%s,M,46.9,M,,", "1e400", "1e300",
         &_GPS_Data::altitude},
        {"GGA altitude below", "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,%s,M,46.9,M,,", "-2e308",
         "-1e308", &_GPS_Data::altitude},
        {"GGA latitude minutes", "GPGGA,123519,48%s,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", "1e309",
         "0.7e1", &_GPS_Data::latitude},
        {"GLL longitude minutes", "GPGLL,4916.45,N,123%s,W,225444,A", "9e999", "1.1e1",
         &_GPS_Data::longitude},
        {"RMC speed in knots, beyond once in km/h", "GPRMC,123519,A,4807.038,N,01131.000,E,%s,084.4,230394,,",
         "1.7e308", "1.7e307", &_GPS_Data::speed},
        {"RMC course", "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,%s,230394,,", "-1e999", "-1e99",
         &_GPS_Data::course},
        {"GSA HDOP, fix mode", "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,%s,2.1", "1e309", "1e300",
         &_GPS_Data::hdop},
        {"GSA VDOP, no fix mode", "GPGSA,A,,04,05,,09,12,,,24,,,,,2.5,1.3,%s", "1e309", "1e300",
         &_GPS_Data::vdop},
        {"VTG course", "GPVTG,%s,T,034.4,M,005.5,N,010.2,K", "1e400", "1e40", &_GPS_Data::course},
        {"VTG speed", "GPVTG,054.7,T,034.4,M,005.5,N,%s,K", "2e308", "2e307", &_GPS_Data::speed},
    };
    for (const bool modern : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.legend) + (modern ? ", settings for current receivers" : ""));
            const auto sentence = [&row](const char* number) {
                std::string body = row.body;
                body.replace(body.find("%s"), 2, number);
                return S(body);
            };
            CNmeaParser parser;
            if (modern) parser.SetOptions(GPS_NmeaOptions::Modern());
            const auto feed = [&parser](const std::string& text, _GPS_Data& record) {
                return parser.ParseSentence(text.c_str(), static_cast<int>(text.size()), 0, record);
            };
            const _GPS_Data start = BusyRecord();
            _GPS_Data data = start;
            EXPECT_TRUE(feed(sentence(row.beyond), data)) << "the gate passes it";
            ExpectSameRecord(start, data);

            ASSERT_TRUE(feed(sentence(row.inRange), data));
            EXPECT_NE(data.*row.member, start.*row.member) << "in range, the sentence is taken";
        }
    }
}

// A position whose degree digits are not all digits ("nan" would otherwise
// read as latitude 669), or that lies beyond 90 degrees of latitude or 180 of
// longitude, refuses its sentence as a number beyond the double range does,
// in each of the three position sentences and with both settings. The edges
// of the range are positions (90 degrees north is the no-position marker,
// taken but never accepted as a fix).
TEST(Positions, BadDegreeDigitsOrBeyondTheRangeRefuseTheSentence) {
    struct Sentence {
        const char* type;
        const char* body;  // %lat and %lon stand for the two fields
    };
    const Sentence sentences[] = {
        {"GGA", "GPGGA,080002.00,%lat,N,%lon,E,1,09,0.6,519.8,M,47.0,M,,"},
        {"GLL", "GPGLL,%lat,S,%lon,W,080002.00,A,A"},
        {"RMC", "GPRMC,080002.00,A,%lat,N,%lon,W,0.5,84.4,230394,,,A"},
    };
    struct Row {
        const char* legend;
        const char* lat;
        const char* lon;
        bool refused;
    };
    const Row rows[] = {
        {"latitude nan", "nan", "01134.52997", true},
        {"latitude letter for the tens", "a807.038", "01134.52997", true},
        {"latitude letter for the units", "4a07.038", "01134.52997", true},
        {"latitude byte below '0'", "4/07.038", "01134.52997", true},
        {"latitude with a sign", "-807.038", "01134.52997", true},
        {"latitude blank", " 807.038", "01134.52997", true},
        {"latitude 8-bit byte",
         "4\xB8"
         "07.038",
         "01134.52997", true},
        {"latitude 91 degrees", "9100.000", "01134.52997", true},
        {"latitude 90 degrees and 60 minutes", "9060.000", "01134.52997", true},
        {"latitude 89 degrees and 99 minutes", "8999.999", "01134.52997", true},
        {"longitude nan", "4807.038", "nan", true},
        {"longitude letter for the hundreds", "4807.038", "a1134.52997", true},
        {"longitude letter for the units", "4807.038", "01x34.52997", true},
        {"longitude with a sign", "4807.038", "+1134.52997", true},
        {"longitude 181 degrees", "4807.038", "18100.000", true},
        {"longitude 179 degrees and 61 minutes", "4807.038", "17961.000", true},
        {"longitude 999 degrees", "4807.038", "99900.000", true},
        {"both in range", "4807.038", "01134.52997", false},
        {"latitude 90 degrees", "9000.000", "01134.52997", false},
        {"latitude 89 degrees 59.999 minutes", "8959.999", "17959.999", false},
        {"longitude 180 degrees", "0000.000", "18000.000", false},
        {"short fields, missing digits zero", "4", "1", false},
    };
    for (const bool modern : {false, true}) {
        for (const Sentence& sentence : sentences) {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(sentence.type) + ", " + row.legend +
                             (modern ? ", settings for current receivers" : ""));
                std::string body = sentence.body;
                body.replace(body.find("%lat"), 4, row.lat);
                body.replace(body.find("%lon"), 4, row.lon);
                const std::string text = S(body);
                CNmeaParser parser;
                if (modern) parser.SetOptions(GPS_NmeaOptions::Modern());
                const _GPS_Data start = BusyRecord();
                _GPS_Data data = start;
                std::uint32_t reason = GPS_NMEA_REASONS;
                EXPECT_TRUE(
                    parser.ParseSentence(text.c_str(), static_cast<int>(text.size()), 0, data, reason));
                if (row.refused) {
                    EXPECT_EQ(static_cast<std::uint32_t>(GPS_NMEA_BAD_FIELDS), reason);
                    ExpectSameRecord(start, data);
                } else {
                    EXPECT_EQ(static_cast<std::uint32_t>(GPS_NMEA_DECODED), reason);
                    EXPECT_LE(std::abs(data.latitude), 90.0);
                    EXPECT_LE(std::abs(data.longitude), 180.0);
                    // The classic rule replaces the flags; the modern one adds to them.
                    if (modern) {
                        EXPECT_EQ(data.flags & start.flags, start.flags);
                    } else {
                        EXPECT_NE(data.flags, start.flags);
                    }
                }
            }
        }
    }
}

TEST(Allocation, DecodingAllocatesNothing) {
    const std::string sentences[] = {
        S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        S("GPGLL,4916.45,N,12311.12,W,225444,A"),
        S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
        S("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"),
        S("GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45"),
        S("GPGSV,2,2,08,04,48,120,44,05,33,201,40,09,61,012,47,24,15,275,38"),
        S("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"),
        S("GPZDA,201530.00,04,07,2002,00,00"),
        S("GPGGA,123519,4807.038e1,N,01131.000,E,1,08,0.9,1.5e99999,M,46.9,M,,"),  // the slow reading
        S("GPVTG,054.7,T,034.4,M,005.5,N,123456789012345678901234567890.5,K"),
        S("GPTXT,01,01,02,ANTSTATUS=OK"),
        "$GPGGA,bad checksum*00\r\n",
    };
    CNmeaParser parser;
    _GPS_Data data;
    for (const std::string& s : sentences) parser.ParseSentence(s.c_str(), 82, 0, data);  // warm up
    testsupport::AllocationCounter counter;
    for (int round = 0; round < 10; ++round) {
        for (const std::string& s : sentences) parser.ParseSentence(s.c_str(), 82, 0, data);
    }
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
