// The entry point's gate (kind, length, talker), the checksum routines and the
// dispatch table.
#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "NmeaTestUtil.h"

using nmeatest::BusyRecord;
using nmeatest::S;
using testsupport::ExpectSameRecord;

namespace {

// Stands for "use the sentence's own size". It has to differ from every length a row passes on as
// it is, such as the -5 of the negative length row.
constexpr int kOwnLength = -1000;
const std::string kGga = S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");

struct GateCase {
    const char* legend;
    std::string sentence;
    int length;  // kOwnLength: the sentence's own length
    int kind;
    // What ParseSentence returns: true means past the gate, not decoded. A wrong checksum passes
    // and still leaves the record alone.
    bool passes;
    bool decodes;  // the record changes
};

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, ReturnsWhetherTheSentencePassedAndDecodesOnlyThen) {
    const GateCase& c = GetParam();
    CNmeaParser parser;
    // A copy is kept, so that a sentence which is refused, or passes without being decoded, can be
    // shown to change nothing.
    const _GPS_Data start = BusyRecord();
    _GPS_Data data = start;
    const int length = c.length == kOwnLength ? static_cast<int>(c.sentence.size()) : c.length;
    EXPECT_EQ(c.passes, parser.ParseSentence(c.sentence.c_str(), length, c.kind, data));
    if (c.decodes) {
        EXPECT_EQ(data.flags, 0x255u);  // the GGA's bits
    } else {
        ExpectSameRecord(start, data);
    }
}

// The length is the caller's word and is checked by itself: kGga is 67 characters, yet passes with
// 8 and 82 and fails with 7 and 83. With 8 it is still decoded, so the decoder goes by the text.
// The text given as 60 has 87 characters; it passes the gate but does not decode, being longer
// than the 82 the checksum routine takes. Unknown types, bad checksums and missing stars also pass
// without decoding.
INSTANTIATE_TEST_SUITE_P(
    Table, Gate,
    ::testing::Values(
        GateCase{"perfect GGA", kGga, kOwnLength, 0, true, true},
        GateCase{"kind 1 is not decoded", kGga, kOwnLength, 1, false, false},
        GateCase{"kind -1 is not decoded", kGga, kOwnLength, -1, false, false},
        GateCase{"length 7 is too short", kGga, 7, 0, false, false},
        GateCase{"length 8 is the minimum", kGga, 8, 0, true, true},
        GateCase{"length 82 is the maximum", kGga, 82, 0, true, true},
        GateCase{"length 83 is too long", kGga, 83, 0, false, false},
        GateCase{"negative length", kGga, -5, 0, false, false},
        GateCase{"other talker $GN", S("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
                 kOwnLength, 0, false, false},
        GateCase{"proprietary sentence", S("PGRME,15.0,M,45.0,M,25.0,M"), kOwnLength, 0, false, false},
        GateCase{"no '$'", "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", kOwnLength,
                 0, false, false},
        GateCase{"lower-case talker", "$gpGGA,1,2,3,4,5,6,7,8,9*00\r\n", kOwnLength, 0, false, false},
        GateCase{"type outside the table", S("GPTXT,01,01,02,ANTSTATUS=OK"), kOwnLength, 0, true, false},
        GateCase{"type letters only compared",
                 S("GPGGAX,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,"), kOwnLength, 0, true, true},
        GateCase{"wrong checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n",
                 kOwnLength, 0, true, false},
        GateCase{"no '*'", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n", kOwnLength,
                 0, true, false},
        GateCase{"text longer than its length says",
                 S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,0000,0000,extra,extra"), 60,
                 0, true, false},
        GateCase{"text shorter than its length says", "$GP", 82, 0, true, false},
        GateCase{"blank line", "\r\n", kOwnLength, 0, false, false},
        GateCase{"comment line", "# Name: GlobalSat BU-353-S4\r\n", kOwnLength, 0, false, false}));

TEST(GateNull, NullSentenceIsRefusedEverywhere) {
    CNmeaParser parser;
    _GPS_Data data;
    // Length 40 and kind 0 would pass, so the null pointer alone is the reason for the refusal.
    EXPECT_FALSE(parser.ParseSentence(nullptr, 40, 0, data));
    EXPECT_FALSE(parser.PassGate(nullptr, 40, data));
    EXPECT_FALSE(parser.IsGPSentence(nullptr));
    EXPECT_FALSE(parser.VerifyCheckSum(nullptr));
    EXPECT_EQ(0, parser.DispatchSentence(nullptr, data));
    EXPECT_EQ(0, parser.DispatchSentence("", data));
    EXPECT_EQ(0, parser.DispatchSentence("$G", data));
    EXPECT_EQ(0, parser.ParseGGA(nullptr, data));
    EXPECT_EQ(0, parser.ParseGSV(nullptr, data));
    ExpectSameRecord(_GPS_Data(), data);
}

TEST(CheckSum, CalcWritesTwoUpperCaseDigitsOrNothing) {
    CNmeaParser parser;
    // The routine writes two characters and no terminating zero, which is why each check builds
    // its string with a length of 2.
    char out[2] = {'x', 'y'};
    EXPECT_TRUE(parser.CalcCheckSum("abc", out));
    // The checksum is the exclusive or of the bytes: 0x61 ^ 0x62 = 0x03, and 0x03 ^ 0x63 = 0x60.
    EXPECT_EQ(std::string(out, 2), "60");
    EXPECT_TRUE(parser.CalcCheckSum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1", out));
    EXPECT_EQ(std::string(out, 2), "39");
    // A single byte is its own checksum; this one lies above 0x7F, where a signed char is
    // negative, and must still give just its two digits.
    EXPECT_TRUE(parser.CalcCheckSum("\xFA", out));  // letters in upper case
    EXPECT_EQ(std::string(out, 2), "FA");

    char untouched[2] = {'x', 'y'};
    EXPECT_FALSE(parser.CalcCheckSum("", untouched));
    EXPECT_FALSE(parser.CalcCheckSum(nullptr, untouched));
    EXPECT_FALSE(parser.CalcCheckSum("abc", nullptr));
    EXPECT_EQ(std::string(untouched, 2), "xy");
}

TEST(CheckSum, VerifyComparesTheTwoDigitsAfterTheFirstStar) {
    struct Row {
        const char* text;
        bool ok;
    };
    // One '$', 78 letters, the '*' and two digits make 82 characters, the longest text that is
    // taken; the line feed in the next string makes it 83.
    const std::string exactly82 = "$" + std::string(78, 'A') + "*00";  // 'A' x 78 cancels out to 0
    const std::string exactly83 = "$" + std::string(78, 'A') + "*00\n";
    // The checksum covers what lies between the first character and the first '*': ab gives 0x61 ^
    // 0x62 = 0x03, so $ab*03*60 holds and the 60 behind the second star is not read.
    const Row rows[] = {
        {"$abc*60", true},
        {"$abc*61", false},
        {"$abc*6", false},         // one digit
        {"$abc*", false},          // '*' is the last character
        {"$abc*60garbage", true},  // nothing after the digits is looked at
        {"$abc*60*61", true},      // the first '*' counts
        {"$ab*c*60", false},       // ... so this is the checksum of "ab"
        {"$ab*03*60", true},
        {"xabc*60", true},  // the first character is not looked at
        {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39", true},
        {"$z*7A", true},
        {"$z*7a", false},  // lower-case hex letters never match
        {"$GPRMC,1*56", true},
        {"$abc", false},  // no '*'
        {"$*00", false},  // nothing to check
        {"*00", false},
        {"", false},
        {exactly82.c_str(), true},
        {exactly83.c_str(), false},  // does not fit the 82-character working copy
    };
    CNmeaParser parser;
    for (const Row& row : rows) EXPECT_EQ(row.ok, parser.VerifyCheckSum(row.text)) << row.text;
}

// The checksum rule written out plainly, with the tests' byte-by-byte
// checksum, to check the word-wise implementation against on random texts.
bool PlainVerify(const std::string& text) {
    if (text.size() > 82) return false;
    const std::size_t star = text.find('*');
    // A star at index 0 or 1 leaves no character between the first one and the star, which counts
    // as nothing to check.
    if (star == std::string::npos || star < 2) return false;
    // compare takes at most the characters that are there, so a text with one digit or none after
    // the star is shorter than the two expected digits and comes out unequal. star + 1 is at most
    // the size, so compare does not throw.
    return text.compare(star + 1, 2, testsupport::NmeaChecksum(text.substr(1, star - 1))) == 0;
}

TEST(CheckSum, VerifyAgreesWithThePlainRuleOnRandomTexts) {
    // The texts differ from run to run; the seed in the trace is what allows a failing run to be
    // repeated.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Holds no zero byte, so c_str() below hands over the whole text. The bytes 0xFF and 0x80 are
    // negative where char is signed.
    const std::string alphabet = "$GP*,0123456789ABCDEFabcdef\xff\x80\r\n";
    // Up to 90, so that texts on both sides of the 82-character limit occur.
    std::uniform_int_distribution<std::size_t> length(0, 90);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    CNmeaParser parser;
    int accepted = 0;
    for (int n = 0; n < 50000; ++n) {
        std::string text;
        const std::size_t len = length(rng);
        for (std::size_t i = 0; i < len; ++i) text += alphabet[pick(rng)];
        if (n % 2 == 0 && text.size() >= 2) {  // make half of them carry their right checksum
            // At most 75 characters of body: with '$', '*' and two digits that makes 79, which
            // stays within the limit. A body with a star of its own is left as it was, since its
            // checksum would end at that star.
            const std::string body = text.substr(1, std::min<std::size_t>(text.size() - 1, 75));
            if (body.find('*') == std::string::npos)
                text = "$" + body + "*" + testsupport::NmeaChecksum(body);
        }
        const bool expected = PlainVerify(text);
        accepted += expected ? 1 : 0;
        ASSERT_EQ(expected, parser.VerifyCheckSum(text.c_str())) << '"' << text << '"';
    }
    EXPECT_GT(accepted, 1000);  // the table exercised the accepting side too
}

TEST(Dispatch, EveryRowIsUniqueAndReachesItsDecoder) {
    std::size_t rows = 0;
    const CNmeaParser::DispatchRow* table = CNmeaParser::DispatchTable(rows);
    ASSERT_EQ(rows, 10u);
    std::set<std::string> types;
    CNmeaParser parser;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string type = table[i].type;
        EXPECT_EQ(type.size(), 3u);
        EXPECT_TRUE(types.insert(type).second) << "duplicate row " << type;
        // A sentence with a valid checksum but no field at all: only a decoder
        // that is reached can answer it, so dispatching must give exactly what
        // calling the row's decoder gives, on a record left the same way.
        const std::string sentence = S("GP" + type + ",1,2,3,4,5,6,7,8,9");
        _GPS_Data viaDispatch = BusyRecord();
        _GPS_Data direct = BusyRecord();
        // The GSV accumulator is shared by the whole process. It is emptied before each of the two
        // calls; otherwise the second GSV decode would start from what the first one left and
        // could differ.
        CNmeaParser::ClearGsvAccumulator();
        const int dispatched = parser.DispatchSentence(sentence.c_str(), viaDispatch);
        CNmeaParser::ClearGsvAccumulator();
        EXPECT_EQ(dispatched, (parser.*table[i].decode)(sentence.c_str(), direct)) << type;
        ExpectSameRecord(direct, viaDispatch);
    }
    EXPECT_EQ(types,
              (std::set<std::string>{"GGA", "GLL", "GNS", "GSA", "GST", "GSV", "RMC", "TXT", "VTG", "ZDA"}));
    // The rows of the modern settings decode nothing with the classic ones.
    _GPS_Data data;
    // Both types have a row in the table, so the 0 comes from the decoder's answer under the
    // default settings, not from a failed lookup.
    EXPECT_EQ(0, parser.DispatchSentence(S("GPTXT,01,01,02,ANTSTATUS=OK").c_str(), data));
    EXPECT_EQ(0, parser.DispatchSentence(S("GPGST,213121.000,16.1,22.2,10.2,2.0,0.4,0.6,1.4").c_str(), data));
}

TEST(Dispatch, EachTypeReachesTheDecoderOfThatType) {
    // Every decoder writes a different `flags` word for these sentences.
    struct Row {
        std::string sentence;
        std::uint32_t flags;
    };
    const Row rows[] = {
        {S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0x255},
        {S("GPGLL,4916.45,N,12311.12,W,225444,A"), 0x054},
        {S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 0x15E},
        {S("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), 0x060},
        {S("GPGSV,1,1,01,03,03,111,00"), 0x020},
        {S("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), 0x102},
        {S("GPZDA,201530.00,04,07,2002,00,00"), 0x00C},
    };
    CNmeaParser parser;
    for (const Row& row : rows) {
        _GPS_Data data;
        EXPECT_EQ(1, parser.DispatchSentence(row.sentence.c_str(), data)) << row.sentence;
        EXPECT_EQ(row.flags, data.flags) << row.sentence;
    }
}

TEST(Epoch, OfTheDecodedTypesOnlyGgaClosesAnEpoch) {
    std::size_t rows = 0;
    const CNmeaParser::DispatchRow* table = CNmeaParser::DispatchTable(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string type = table[i].type;
        // The fifth character of the sentence, the second type letter, decides under the default
        // settings: it is 'G' in GGA and in no other type of the table. That is why $GPXGX below
        // closes an epoch as well, even with a checksum that does not match.
        EXPECT_EQ(type == "GGA", CNmeaParser().ClosesEpoch(S("GP" + type + ",1,2").c_str())) << type;
    }
    struct Row {
        const char* legend;
        const char* sentence;
        bool closes;
    };
    const Row cases[] = {
        {"null", nullptr, false},
        {"empty", "", false},
        {"ends before the fifth character", "$GP", false},
        {"ends just at the fifth character", "$GPG", false},
        {"a type the decoder skips, 'G' in its middle", "$GPXGX,1*00", true},
    };
    for (const Row& c : cases) EXPECT_EQ(c.closes, CNmeaParser().ClosesEpoch(c.sentence)) << c.legend;
}

}  // namespace
