// The decoder's number readings give what C-locale atof and atoi give, and keep
// doing so when the application has set a locale with a decimal comma.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Same double, -0.0 and NaN payload signs included.
void ExpectSameAsAtof(const std::string& text) {
    const double expected = std::atof(text.c_str());
    const double actual = nmea::ReadDouble(text.c_str());
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << '"' << text << '"';
    } else {
        EXPECT_EQ(Bits(expected), Bits(actual))
            << '"' << text << "\": atof " << expected << ", read " << actual;
    }
}

TEST(ReadDouble, MatchesCLocaleAtof) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    const char* const texts[] = {
        // NMEA fields as they come, the rest of the field behind the number
        "4807.038",
        "07.038",
        "545.4,M,46.9",
        "2.1*39\r\n",
        "0.9",
        "-33.9",
        "010.2",
        "00000",
        "1,5",
        // blanks and signs
        "  4807.038",
        "\t\n\v\f\r 12",
        "+1.5",
        "-0",
        "-0.0",
        "+0",
        "- 1",
        "-",
        "+",
        "",
        // prefixes that are not numbers
        ".",
        "-.",
        "abc",
        "N",
        "*47",
        "e5",
        ".e5",
        // fractions
        ".5",
        "5.",
        "-.25",
        "0.1",
        "0.3",
        "123.456789012345678",
        "-123.18533333333333",
        "0.000001",
        "0.0000000000000000000001",
        "0.00000000000000000000000123",
        // exponents
        "1e5",
        "1E-3",
        "1e",
        "1e+",
        "1e-",
        "2.5e+2x",
        "1e400",
        "-1e400",
        "1e-400",
        "4.9e-324",
        "2.2250738585072014e-308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        // long mantissas
        "9007199254740992",
        "9007199254740993",
        "12345678901234567890",
        "123456789012345678901234567890.5",
        "0000000000000000000000000001.5",
        "1.00000000000000011102230246251565404236316680908203125",
        // hexadecimal, infinity, NaN
        "0x1A",
        "0X1a",
        "0x1.8p3",
        "-0x.8p-1",
        "0x",
        "0xg",
        "1x",
        "0x1p",
        "inf",
        "-INF",
        "infinity",
        "infinit",
        "nan",
        "-NaN",
        "nan(123)",
        "nanx",
        "i",
        "n",
    };
    for (const char* text : texts) ExpectSameAsAtof(text);
}

TEST(ReadDouble, MatchesAtofOnRandomTexts) {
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
        ExpectSameAsAtof(text);
        if (HasFailure()) return;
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
// an installed one if there is any, else one compiled with localedef into a
// temporary folder (found through LOCPATH). Restores the "C" locale after.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        for (const char* name :
             {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
            if (Try(name)) return;
        }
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
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_ALL, "C");
        if (changedLocpath_) {
            if (hadLocpath_) {
                setenv("LOCPATH", oldLocpath_.c_str(), 1);
            } else {
                unsetenv("LOCPATH");
            }
        }
    }
    bool active() const { return active_; }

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
        S("GPGGA,123519,4807.038e0,N,01131.000,E,1,08,0.9,0x1.8p9,M,46.9,M,,"),  // C-library readings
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
    EXPECT_EQ(inComma.altitude, 768.0);
    EXPECT_EQ(nmea::ReadDouble("1.5e1"), 15.0);
    EXPECT_EQ(nmea::ReadDouble("0x1.8p3"), 12.0);
    EXPECT_EQ(nmea::ReadDouble("1,5"), 1.0);
}

}  // namespace
