// The JSON writer's numbers: the short path for doubles prints exactly what
// std::to_chars prints (shortest round trip), checked byte for byte on random
// bit patterns and on the values fix records hold; and the RECORD writer that
// keeps the text of the parts that did not change (parse) gives the same
// bytes as the one that writes everything.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nmea/NmeaParser.h"
#include "output/RecordJson.h"
#include "output/ShortestDouble.h"
#include "support/TestSupport.h"

namespace {

double FromBits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint64_t BitsOf(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

std::string Reference(double v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string Ours(double v) {
    // Guard bytes behind the room the writer may use.
    char buf[teskgps::kShortestDoubleRoom + 8];
    std::memset(buf, '#', sizeof buf);
    char* end = teskgps::WriteShortestDouble(buf, v);
    EXPECT_LE(end - buf, static_cast<std::ptrdiff_t>(teskgps::kShortestDoubleRoom));
    for (std::size_t i = teskgps::kShortestDoubleRoom; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#');
    return std::string(buf, end);
}

unsigned Seed() {
    unsigned seed = 20261218u;
    if (const char* given = std::getenv("JSON_SEED"))
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    return seed;
}

// Checks `v` and its two neighbours; counts the values checked.
struct Checker {
    unsigned seed;
    std::size_t checked = 0;
    std::size_t failures = 0;
    void One(double v) {
        ++checked;
        const std::string want = Reference(v);
        const std::string got = Ours(v);
        if (got != want && ++failures <= 20) {
            ADD_FAILURE() << "JSON_SEED=" << seed << ": bits 0x" << std::hex << BitsOf(v) << std::dec
                          << ": to_chars gives " << want << ", the writer " << got;
        }
    }
    void WithNeighbours(double v) {
        One(v);
        if (std::isfinite(v)) {
            One(std::nextafter(v, std::numeric_limits<double>::infinity()));
            One(std::nextafter(v, -std::numeric_limits<double>::infinity()));
        }
    }
    // The double a decoder reads from `text`.
    void Text(const std::string& text) {
        double v = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        WithNeighbours(v);
        WithNeighbours(-v);
    }
};

// A decimal with `decimals` digits after the point, from `whole` and random digits.
std::string RandomDecimal(std::mt19937_64& random, long long whole, int decimals) {
    std::string text = std::to_string(whole);
    if (decimals > 0) {
        text += '.';
        for (int i = 0; i < decimals; ++i) text += static_cast<char>('0' + random() % 10);
    }
    return text;
}

TEST(ShortestDouble, SameTextAsToCharsOnRandomBitsAndRecordValues) {
    const unsigned seed = Seed();
    std::cout << "JSON_SEED=" << seed << "\n";
    std::mt19937_64 random(seed);
    Checker check{seed};

    // Random bit patterns: every exponent, subnormals, infinities and NaN included.
    for (int i = 0; i < 400000; ++i) check.One(FromBits(random()));
    // Random patterns in the range of the numbers records hold (about 1e-6 to 1e9).
    for (int i = 0; i < 400000; ++i) {
        const std::uint64_t exponent = 1023 - 20 + random() % 50;
        check.One(FromBits((random() & 0x800FFFFFFFFFFFFFull) | (exponent << 52)));
    }
    // Degrees with 5 to 9 decimals, and as a decoder makes them: degrees plus minutes / 60.
    for (int i = 0; i < 100000; ++i) {
        const int decimals = 5 + static_cast<int>(random() % 5);
        check.Text(RandomDecimal(random, static_cast<long long>(random() % 181), decimals));
        const double minutes =
            std::atof(RandomDecimal(random, static_cast<long long>(random() % 60), decimals - 2).c_str());
        check.WithNeighbours(static_cast<double>(random() % 180) + minutes / 60.0);
        check.WithNeighbours(static_cast<double>(random() % 90) + minutes * 0.016666666666666666);
    }
    // Speeds (knots with 1 to 3 decimals, in km/h), altitudes, dilutions, courses.
    for (int i = 0; i < 50000; ++i) {
        const double knots = std::atof(
            RandomDecimal(random, static_cast<long long>(random() % 300), 1 + static_cast<int>(random() % 3))
                .c_str());
        check.WithNeighbours(knots * 1.852);
        check.Text(RandomDecimal(random, static_cast<long long>(random() % 9000) - 500,
                                 static_cast<int>(random() % 3)));
        check.Text(RandomDecimal(random, static_cast<long long>(random() % 100),
                                 1 + static_cast<int>(random() % 2)));
        check.Text(
            RandomDecimal(random, static_cast<long long>(random() % 360), static_cast<int>(random() % 3)));
    }
    // Integers as doubles, powers of ten and two, and their neighbours.
    for (long long n = 0; n <= 2000; ++n) check.WithNeighbours(static_cast<double>(n));
    for (int i = 0; i < 20000; ++i) check.WithNeighbours(static_cast<double>(random() >> (random() % 64)));
    for (int e = -30; e <= 30; ++e) {
        check.WithNeighbours(std::pow(10.0, e));
        check.WithNeighbours(5.0 * std::pow(10.0, e));
        check.WithNeighbours(1.5 * std::pow(10.0, e));
        check.WithNeighbours(123456.0 * std::pow(10.0, e));
    }
    for (int e = -1074; e <= 1023; ++e) check.WithNeighbours(std::ldexp(1.0, e));
    // Signed zeros, subnormals, the ends of the range, not finite.
    const double special[] = {0.0,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::denorm_min(),
                              FromBits(0x000FFFFFFFFFFFFFull),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              9007199254740992.0,
                              9007199254740993.0,
                              4503599627370496.5,
                              1e15,
                              1e16,
                              1e22,
                              1e23,
                              0.1,
                              0.3,
                              2.0 / 3.0,
                              100000.0,
                              120000.0,
                              0.0001,
                              0.000123,
                              0.00001};
    for (double v : special) check.WithNeighbours(v);
    EXPECT_EQ(check.failures, 0u) << "of " << check.checked << " values";
}

// The values of fix records take the short path (where the compiler has
// 128-bit integers), so the comparison above is one of the short path; the
// ones whose scientific form is shorter go to std::to_chars.
TEST(ShortestDouble, RecordValuesTakeTheShortPath) {
#if TESK_GPS_SHORT_DOUBLES
    struct Row {
        double value;
        bool shortPath;
    };
    const Row rows[] = {{48.1372955, true},
                        {11.575500833333333, true},
                        {-123.18533333333333, true},
                        {545.4, true},
                        {0.6, true},
                        {39.5, true},
                        {1.0, true},
                        {-0.0, true},
                        {120000.0, true},
                        {0.000123, true},
                        {100000.0, false},
                        {0.00001, false},
                        {1e300, false},
                        {5e-324, false}};
    for (const Row& row : rows) {
        char buf[teskgps::kShortestDoubleRoom];
        EXPECT_EQ(teskgps::shortest_detail::WriteShort(buf, row.value) != nullptr, row.shortPath)
            << Reference(row.value);
    }
#else
    GTEST_SKIP() << "no 128-bit integers: every double goes to std::to_chars";
#endif
}

// ---- the RECORD writer that keeps its texts -----------------------------------

std::string Whole(const _GPS_Data& d) {
    std::string out;
    teskgps::AppendRecordJson(out, d);
    return out;
}

// Every line of every corpus log decoded into one record, as parse does: after
// each line the kept texts give what writing everything gives.
TEST(RecordJsonWriter, KeptTextsMatchTheWholeRecordAfterEveryCorpusLine) {
    std::vector<std::string> logs = testsupport::CorpusLogs();
    logs.push_back(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
    for (bool modern : {false, true}) {
        CNmeaParser parser;
        if (modern) parser.SetOptions(GPS_NmeaOptions::Modern());
        _GPS_Data record;
        teskgps::RecordJsonWriter writer;
        std::size_t lines = 0;
        for (const std::string& log : logs) {
            for (std::string line : testsupport::LinesWithoutEnds(testsupport::ReadFile(log))) {
                line += "\r\n";
                parser.ParseSentence(line.c_str(), static_cast<int>(line.size()), 0, record);
                std::string kept = "previous text ";
                writer.Append(kept, record);
                ASSERT_EQ(kept, "previous text " + Whole(record)) << log << ", line " << lines + 1;
                ++lines;
            }
        }
        EXPECT_GT(lines, 1000u);
    }
}

// One member changed at a time, the rest as before: each change shows.
TEST(RecordJsonWriter, EveryChangedMemberShows) {
    struct Change {
        const char* legend;
        void (*apply)(_GPS_Data&);
    };
    const Change changes[] = {
        {"nothing", [](_GPS_Data&) {}},
        {"zero longitude made negative zero", [](_GPS_Data& d) { d.longitude = -0.0; }},
        {"longitude back to zero", [](_GPS_Data& d) { d.longitude = 0.0; }},
        {"latitude", [](_GPS_Data& d) { d.latitude = 48.137390666666667; }},
        {"speed NaN", [](_GPS_Data& d) { d.speed = std::numeric_limits<double>::quiet_NaN(); }},
        {"speed infinite", [](_GPS_Data& d) { d.speed = std::numeric_limits<double>::infinity(); }},
        {"altitude", [](_GPS_Data& d) { d.altitude = 519.8; }},
        {"course", [](_GPS_Data& d) { d.course = 358.3; }},
        {"dilutions", [](_GPS_Data& d) { d.pdop = 1.0, d.hdop = 0.6, d.vdop = 0.8; }},
        {"flags", [](_GPS_Data& d) { d.flags = 597; }},
        {"large flags", [](_GPS_Data& d) { d.flags = 4000000000u; }},
        {"date", [](_GPS_Data& d) { d.date.year = 1999, d.date.day = 31; }},
        {"time", [](_GPS_Data& d) { d.time.second = 59; }},
        {"satellites used, negative", [](_GPS_Data& d) { d.satsUsed = -1; }},
        {"valid", [](_GPS_Data& d) { d.valid = 1; }},
        {"a satellite's signal", [](_GPS_Data& d) { d.satellites.prn[3] = 4, d.satellites.snr[3] = 42; }},
        {"its elevation", [](_GPS_Data& d) { d.satellites.elevation[3] = 90; }},
        {"its azimuth", [](_GPS_Data& d) { d.satellites.azimuth[3] = 359; }},
        {"used in fix", [](_GPS_Data& d) { d.satellites.usedInFix[3] = 1; }},
        {"used in fix, a free slot", [](_GPS_Data& d) { d.satellites.usedInFix[40] = 1; }},
        {"in view and count", [](_GPS_Data& d) { d.satellites.inView = 12, d.satellites.count = 11; }},
        {"a slot emptied", [](_GPS_Data& d) { d.satellites.prn[3] = GPS_NO_PRN; }},
        {"head and table at once", [](_GPS_Data& d) { d.hdop = 2.5, d.satellites.snr[3] = 17; }},
    };
    _GPS_Data d;
    teskgps::RecordJsonWriter writer;
    for (const Change& c : changes) {
        c.apply(d);
        std::string kept;
        writer.Append(kept, d);
        EXPECT_EQ(kept, Whole(d)) << c.legend;
    }
}

}  // namespace

namespace {

// ---- the satellite entries, written in whole pieces ------------------------------

// The entries of a full table at the extremes of each byte (and of the azimuth,
// whose 16 bits reach past the pieces' 0..999) read as the plain text of
// their numbers, the last one included, which ends the buffer's text.
TEST(RecordJson, SatelliteEntriesAtTheExtremesOfTheirBytes) {
    _GPS_Data d;
    const int azimuths[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535};
    const int bytes[] = {0, 1, 9, 10, 99, 100, 254, 255};
    std::string sats;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        const int prn = i % 3 == 2 ? 200 + i % 55 : i + 1;  // slot i + 1 or an identifier of another system
        d.satellites.prn[i] = static_cast<std::uint8_t>(prn);
        d.satellites.elevation[i] = static_cast<std::uint8_t>(bytes[i % 8]);
        d.satellites.snr[i] = static_cast<std::uint8_t>(bytes[(i + 3) % 8]);
        d.satellites.azimuth[i] = static_cast<std::uint16_t>(azimuths[i % 10]);
        sats += (i == 0 ? "{\"prn\":" : ",{\"prn\":") + std::to_string(prn) +
                ",\"elevation\":" + std::to_string(bytes[i % 8]) +
                ",\"azimuth\":" + std::to_string(azimuths[i % 10]) +
                ",\"snr\":" + std::to_string(bytes[(i + 3) % 8]) + "}";
    }
    const std::string record = Whole(d);
    const std::size_t from = record.find("\"sats\":[");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(record.substr(from + 8, sats.size() + 2), sats + "],") << record;
    teskgps::RecordJsonWriter writer;
    std::string kept;
    writer.Append(kept, d);
    EXPECT_EQ(kept, record);
}

// The used-in-fix list: each marked slot's identifier (its own slot number
// when it holds none), in ascending order whatever the slots' order, with
// and without the writer that keeps the table's text.
TEST(RecordJson, UsedInFixListIsSortedWhateverTheSlotOrder) {
    struct Slot {
        int slot;
        int prn;  // 0: the slot holds no identifier
    };
    struct Case {
        const char* legend;
        std::vector<Slot> marked;
        const char* list;
    };
    const Case cases[] = {
        {"none", {}, "[]"},
        {"one", {{4, 5}}, "[5]"},
        {"slot order", {{4, 5}, {8, 9}, {30, 0}}, "[5,9,31]"},
        {"other systems in low slots",
         {{0, 201}, {2, 70}, {4, 5}, {8, 9}, {30, 0}, {63, 64}},
         "[5,9,31,64,70,201]"},
        {"out of order at the end", {{4, 5}, {8, 9}, {10, 2}}, "[2,5,9]"},
        {"a slot emptied", {{3, GPS_NO_PRN}, {6, 7}}, "[4,7]"},
    };
    teskgps::RecordJsonWriter writer;
    for (const Case& c : cases) {
        _GPS_Data d;
        for (const Slot& m : c.marked) {
            d.satellites.prn[m.slot] = static_cast<std::uint8_t>(m.prn);
            d.satellites.usedInFix[m.slot] = 1;
        }
        const std::string record = Whole(d);
        const std::string expected = std::string("\"usedInFix\":") + c.list + "}}";
        ASSERT_GE(record.size(), expected.size()) << c.legend;
        EXPECT_EQ(record.substr(record.size() - expected.size()), expected) << c.legend;
        std::string kept;
        writer.Append(kept, d);
        EXPECT_EQ(kept, record) << c.legend;
    }
}

}  // namespace

namespace {

// An epoch after epoch, as the replay writes them: once the output has grown
// to a record's length, writing allocates nothing.
TEST(RecordJson, WritingARecordAllocatesNothing) {
    _GPS_Data d;
    for (int i = 0; i < 12; ++i) {
        d.satellites.prn[i] = static_cast<std::uint8_t>(i + 1);
        d.satellites.azimuth[i] = static_cast<std::uint16_t>(30 * i);
        d.satellites.usedInFix[i] = 1;
    }
    d.longitude = 11.575710833333334;
    d.latitude = 48.137676166666665;
    std::string out;
    out.reserve(teskgps::RecordJsonWriter::kMaxRecord);
    teskgps::RecordJsonWriter writer(true);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        d.longitude += 1e-7;
        d.satellites.snr[i % 12] = static_cast<std::uint8_t>(i);
        out.clear();
        teskgps::AppendRecordJson(out, d, i % 2 == 0);
        out.clear();
        writer.Append(out, d);
    }
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
