// The decoder's number readings: plain decimals, the same on every platform,
// and unchanged when the application has set a locale with a decimal comma;
// numbers beyond the double range refuse their sentence.
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "NmeaTestUtil.h"
#include "nmea/NmeaNumber.h"

namespace {

std::uint64_t Bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ReadDouble, ReadsTheDecimalAtTheStartOfTheText) {
    struct Row {
        const char* text;
        double expected;  // compared bit for bit, so -0.0 is not 0.0
    };
    const Row rows[] = {
        // NMEA fields as they come, the rest of the sentence behind the number
        {"4807.038", 4807.038},
        {"07.038", 7.038},
        {"545.4,M,46.9", 545.4},
        {"2.1*39\r\n", 2.1},
        {"-33.9", -33.9},
        {"010.2", 10.2},
        {"00000", 0.0},
        {"1,5", 1.0},
        // blanks and signs
        {"  4807.038", 4807.038},
        {"\t\n\v\f\r 12", 12.0},
        {"+1.5", 1.5},
        {"-0", -0.0},
        {"-0.0", -0.0},
        {"+0", 0.0},
        {"- 1", 0.0},
        {"-", 0.0},
        {"", 0.0},
        // no decimal at the start: 0
        {".", 0.0},
        {"-.", 0.0},
        {"abc", 0.0},
        {"N", 0.0},
        {"*47", 0.0},
        {"e5", 0.0},
        {".e5", 0.0},
        // fractions
        {".5", 0.5},
        {"5.", 5.0},
        {"-.25", -0.25},
        {"0.1", 0.1},
        {"123.456789012345678", 123.456789012345678},
        {"-123.18533333333333", -123.18533333333333},
        {"0.0000000000000000000001", 1e-22},
        {"0.00000000000000000000000123", 1.23e-24},
        // exponents: only with a digit after the 'e' and its sign
        {"1e5", 1e5},
        {"1E-3", 1e-3},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1e-", 1.0},
        {"2.5e+2x", 250.0},
        {"4.9e-324", 4.9e-324},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        // beyond the range: infinity above it, zero below it
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1.7976931348623159e308", kInf},
        {"0.001e99999999999999999999", kInf},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1000e-326", 1e-323},
        {"0e999999", 0.0},
        // long mantissas, correctly rounded
        {"9007199254740992", 9007199254740992.0},
        {"9007199254740993", 9007199254740992.0},
        {"12345678901234567890", 12345678901234567890.0},
        {"123456789012345678901234567890.5", 123456789012345678901234567890.5},
        {"0000000000000000000000000001.5", 1.5},
        {"1.00000000000000011102230246251565404236316680908203125", 1.0},  // the midpoint: to even
        {"1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
        // hexadecimal, infinity and NaN are no numbers: the decimal before them
        {"0x1A", 0.0},
        {"0x1.8p9", 0.0},
        {"-0x.8p-1", -0.0},
        {"1x", 1.0},
        {"inf", 0.0},
        {"-INF", 0.0},
        {"infinity", 0.0},
        {"nan", 0.0},
        {"-NaN", 0.0},
        {"nan(123)", 0.0},
        {"48nan", 48.0},
        {"12.5inf", 12.5},
        {"1e5nan", 1e5},
    };
    for (const Row& row : rows) {
        const double actual = nmea::ReadDouble(row.text);
        EXPECT_EQ(Bits(row.expected), Bits(actual))
            << '"' << row.text << "\": expected " << row.expected << ", read " << actual;
    }
}

// The decimal at the start of `text` as the standard library's locale-free
// conversion reads it: the independent reading the inline path must match.
double Reference(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0.0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0.0;  // a second sign
    double value = 0.0;
    const auto r =
        std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Infinity or zero, as the C library's strtod says.
        const std::string decimal = text.substr(i, static_cast<std::size_t>(r.ptr - (text.data() + i)));
        value = std::strtod(decimal.c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

TEST(ReadDouble, MatchesTheLocaleFreeConversionOnRandomTexts) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string alphabet = "0123456789012345678901234567890123456789.....--++eEx ,*";
    std::uniform_int_distribution<std::size_t> length(1, 24);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const std::size_t len = length(rng);
        if (n % 2 == 0) {
            for (std::size_t i = 0; i < len; ++i) text += alphabet[pick(rng)];
        } else {  // plain decimals, the fast path's domain and just beyond it
            for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('0' + digit(rng));
            text.insert(std::uniform_int_distribution<std::size_t>(0, len)(rng), 1, '.');
        }
        ASSERT_EQ(Bits(Reference(text)), Bits(nmea::ReadDouble(text.c_str()))) << '"' << text << '"';
    }
}

// The decoder reads its number fields in place, plain decimals by a path of
// its own: a field, ended by a comma or by the '*' of the last field, reads
// as nmea::ReadDouble reads its text. VTG's course (field 1) and speed (field
// 7, here the last) carry them; a reading beyond the double range refuses the
// sentence.
TEST(DecoderFields, NumberFieldsReadAsReadDoubleReadsTheirText) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string alphabet = "01234567890123456789012345678901234567890123456789.....--++eEx :";
    std::uniform_int_distribution<std::size_t> length(0, 18);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> digit(0, 9);
    const auto field = [&](int n) {
        std::string text;
        const std::size_t len = length(rng);
        if (n % 2 == 0) {
            for (std::size_t i = 0; i < len; ++i) text += alphabet[pick(rng)];
        } else {  // plain decimals, signed or not, up to and just beyond the fast path's length
            for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('0' + digit(rng));
            text.insert(std::uniform_int_distribution<std::size_t>(0, len)(rng), 1, '.');
            if (n % 3 == 0) text.insert(0, 1, n % 5 == 0 ? '-' : '+');
        }
        return text;
    };
    for (int n = 0; n < 20000; ++n) {
        const std::string course = field(n);
        const std::string speed = field(n + 1);
        const double wantCourse = nmea::ReadDouble(course.c_str());
        const double wantSpeed = nmea::ReadDouble(speed.c_str());
        const bool finite = std::isfinite(wantCourse) && std::isfinite(wantSpeed);
        _GPS_Data data;
        const std::string body = "GPVTG," + course + ",T,,M,,N," + speed;
        ASSERT_EQ(finite ? 1 : 0, CNmeaParser().ParseVTG(nmeatest::S(body).c_str(), data)) << body;
        if (!finite) continue;
        ASSERT_EQ(Bits(wantCourse), Bits(data.course)) << body;
        ASSERT_EQ(Bits(wantSpeed), Bits(data.speed)) << body;
    }
}

TEST(ReadInt, MatchesCLocaleAtoiInsideTheIntRange) {
    const char* const texts[] = {"0",        "-0",         "42",          "  +7",
                                 "-13abc",   "08,N",       "1.9",         "",
                                 "x",        "0x1A",       " - 1",        "\t\r\n12",
                                 "+-3",      "2147483647", "-2147483648", "0000000000000000000000123",
                                 "260910*4B"};
    for (const char* text : texts) EXPECT_EQ(std::atoi(text), nmea::ReadInt(text)) << '"' << text << '"';
}

TEST(ReadInt, SaturatesBeyondTheIntRange) {
    struct Row {
        const char* text;
        int expected;
    };
    const Row rows[] = {{"2147483648", INT_MAX},
                        {"4294967297", INT_MAX},  // would wrap to 1, a valid satellite
                        {"99999999999999999999999", INT_MAX},
                        {"-2147483649", INT_MIN},
                        {"-99999999999999999999999", INT_MIN}};
    for (const Row& row : rows) EXPECT_EQ(row.expected, nmea::ReadInt(row.text)) << row.text;
}

// Sets a locale whose decimal separator is a comma for the life of the object:
// an installed one if there is any, else, on Linux, one compiled with
// localedef into a temporary folder (found through LOCPATH). Restores the "C"
// locale after.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "nl_NL.UTF-8", "de-DE", "German_Germany.1252", "German"}) {
            if (Try(name)) return;
        }
#if !defined(_WIN32)
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) return;
        const std::string target = dir_.file("de_DE.UTF-8");
        const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        const char* old = std::getenv("LOCPATH");
        hadLocpath_ = old != nullptr;
        if (hadLocpath_) oldLocpath_ = old;
        setenv("LOCPATH", dir_.path().c_str(), 1);
        changedLocpath_ = true;
        Try("de_DE.UTF-8");
#endif
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_ALL, "C");
#if !defined(_WIN32)
        if (changedLocpath_) {
            if (hadLocpath_) {
                setenv("LOCPATH", oldLocpath_.c_str(), 1);
            } else {
                unsetenv("LOCPATH");
            }
        }
#endif
    }
    bool active() const {
        return active_;
    }

private:
    bool Try(const char* name) {
        if (std::setlocale(LC_ALL, name) == nullptr) return false;
        active_ = std::localeconv()->decimal_point[0] == ',';
        if (!active_) std::setlocale(LC_ALL, "C");
        return active_;
    }
    testsupport::TempDir dir_;
    bool active_ = false;
    bool hadLocpath_ = false;
    bool changedLocpath_ = false;
    std::string oldLocpath_;
};

TEST(Locale, DecimalCommaLocaleDoesNotChangeAnyReading) {
    using nmeatest::S;
    const std::string sentences[] = {
        S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
        S("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"),
        S("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"),
        S("GPGGA,123519,4807.038e0,N,01131.000,E,1,08,0.9,5.454e2,M,46.9,M,,"),  // exponents
    };
    _GPS_Data inC;
    for (const std::string& s : sentences) ASSERT_TRUE(nmeatest::Feed(s, inC));

    DecimalCommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed or can be generated "
                        "(Debian: package locales-all, or locales with de_DE.UTF-8 generated)";
    }
    ASSERT_EQ(std::atof("1.5"), 1.0) << "the locale should cut numbers at the point";
    _GPS_Data inComma;
    for (const std::string& s : sentences) ASSERT_TRUE(nmeatest::Feed(s, inComma));
    testsupport::ExpectSameRecord(inC, inComma);
    EXPECT_EQ(inComma.latitude, 48.1173);
    EXPECT_EQ(inComma.altitude, 545.4);
    EXPECT_EQ(nmea::ReadDouble("1.5e1"), 15.0);
    EXPECT_EQ(nmea::ReadDouble("123456789012345678901234567890.5"), 123456789012345678901234567890.5);
    EXPECT_EQ(nmea::ReadDouble("1,5"), 1.0);
}

}  // namespace
