// The pieces of `replay --raw`: the lines of a log read with every byte, the
// time each sentence carries, and when each line is due.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sources/RawLog.h"
#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;

// Writes `text` to a temporary file and reads it back through RawLineReader until Next() returns
// false, so the tests can compare the pieces with the exact input. Both opens use binary mode,
// which keeps CR LF and other bytes untranslated.
std::vector<std::string> ReadLines(const std::string& text) {
    testsupport::TempDir dir;
    const std::string path = dir.file("raw.log");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // EXPECT_NE records a failure but lets the function go on, and ASSERT_NE cannot be used in a
    // function that returns a value, so the null pointer needs its own exit before fwrite.
    if (f == nullptr) return {};
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return {};
    teskgps::RawLineReader reader(f);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line)) lines.push_back(line);
    // A false from Next() ends the loop; this check makes sure that it meant the end of the file
    // and not a read error.
    EXPECT_FALSE(reader.failed());
    // The file stays owned by this function: the reader only borrows it, and nothing may be read
    // through it from here on.
    std::fclose(f);
    return lines;
}

TEST(RawLineReader, KeepsEveryByteAndCutsOnlyAfterEachLf) {
    // Two full pieces and 5 bytes over, so a full piece must be followed by another full one. With
    // its LF the remainder comes as a piece of 6 bytes.
    const std::string longLine(teskgps::RawLineReader::kMaxPiece * 2 + 5, 'x');
    struct Case {
        const char* legend;
        // Strings holding a NUL are built with an explicit length, 8 and 10 bytes in the table
        // below; without it the constructor would stop at the NUL.
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"CR LF, LF and a last line without its end",
         "$GPGGA,1*00\r\nplain\n\r\n# comment\nlast",
         {"$GPGGA,1*00\r\n", "plain\n", "\r\n", "# comment\n", "last"}},
        {"NULs, binary and a lone CR",
         std::string("\xb5\x62\0\x01$GP\r", 8) + "x\n",
         {std::string("\xb5\x62\0\x01$GP\rx\n", 10)}},
        {"an empty file", "", {}},
        {"a line longer than a piece comes in pieces",
         longLine + "\nnext\n",
         {longLine.substr(0, teskgps::RawLineReader::kMaxPiece),
          longLine.substr(teskgps::RawLineReader::kMaxPiece, teskgps::RawLineReader::kMaxPiece),
          longLine.substr(2 * teskgps::RawLineReader::kMaxPiece) + "\n", "next\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const std::vector<std::string> got = ReadLines(c.text);
        EXPECT_EQ(got, c.lines);
        // Joining the pieces checks the reader against the input itself, independently of the
        // expected list: no byte may be lost, added or moved.
        std::string joined;
        for (const std::string& l : got) joined += l;
        EXPECT_EQ(joined, c.text);
    }
}

TEST(RawLineTime, ReadsTheTimeOfEveryTimedSentenceWithARightChecksum) {
    // Milliseconds since midnight: (494 * 60 + 5) * 1000 = 29645000.
    const long t = ((8 * 60L + 14) * 60L + 5) * 1000L;  // 08:14:05
    std::string badSum = NmeaSentence("GPGGA,081405.20,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    // The sentence ends in two checksum digits, CR and LF, so size() - 3 is the last digit. A '0'
    // becomes '1' and anything else becomes '0', which changes the digit whatever it was.
    badSum[badSum.size() - 3] = badSum[badSum.size() - 3] == '0' ? '1' : '0';
    struct Case {
        const char* legend;
        std::string line;
        // Zero cannot mean "no time", because 000000.00 is a valid time that gives 0.
        long whole, withFraction;  // -1: no time
    };
    // In the LF-only case, substr(0, 36) keeps the sentence up to its checksum and cuts off the CR
    // LF. Its 235959.99 gives 86399000 in whole seconds and 86399990 with the fraction.
    const Case cases[] = {
        {"GGA", NmeaSentence("GPGGA,081405.20,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), t, t + 200},
        {"GGA of another talker, no fix", NmeaSentence("INGGA,081405.2,,,,,0,00,,,,,,,"), t, t + 200},
        {"RMC", NmeaSentence("GNRMC,081405.125,A,4807.038,N,01131.000,E,022.4,084.4,120626,,,A"), t, t + 125},
        {"GLL: the time is field 5", NmeaSentence("GPGLL,4807.038,N,01131.000,E,081405.50,A,A"), t, t + 500},
        {"ZDA", NmeaSentence("GPZDA,081405.00,12,06,2026,00,00"), t, t},
        {"GNS", NmeaSentence("GNGNS,081405.90,4807.038,N,01131.000,E,AN,08,0.9,545.4,46.9,,"), t, t + 900},
        {"GST", NmeaSentence("GPGST,081405.00,1.2,0.8,0.5,45.0,0.8,0.6,1.4"), t, t},
        {"binary bytes before the '$'", "\xb5\x62\x01" + NmeaSentence("GPRMC,081405,V,,,,,,,120626,,,N"), t,
         t},
        {"a doubled '$'", "$" + NmeaSentence("GPZDA,081405.00,12,06,2026,00,00"), t, t},
        {"LF only, a time of hundredths",
         NmeaSentence("GPZDA,235959.99,12,06,2026,00,00").substr(0, 36) + "\n", 86399000, 86399990},
        {"no line end",
         "$GPZDA,000000.00,12,06,2026,00,00*" + testsupport::NmeaChecksum("GPZDA,000000.00,12,06,2026,00,00"),
         0, 0},
        {"a wrong checksum", badSum, -1, -1},
        {"no checksum", "$GPGGA,081405.20,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n", -1, -1},
        {"a sentence without a time", NmeaSentence("GPGSV,1,1,01,05,45,120,40"), -1, -1},
        {"a proprietary sentence", NmeaSentence("PGRMZ,081405.00,f,3"), -1, -1},
        {"an empty time", NmeaSentence("GPGGA,,,,,,0,00,,,,,,,"), -1, -1},
        {"an hour past 23", NmeaSentence("GPZDA,241405.00,12,06,2026,00,00"), -1, -1},
        {"letters in the time", NmeaSentence("GPZDA,0814x5.00,12,06,2026,00,00"), -1, -1},
        {"a comment", "# 08:14:05 " + NmeaSentence("PXYZ,1"), -1, -1},
        {"no field at all", NmeaSentence("GPGGA"), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend + std::string(": ") + c.line);
        EXPECT_EQ(teskgps::LineTimeOfDay(c.line, false), c.whole);
        EXPECT_EQ(teskgps::LineTimeOfDay(c.line, true), c.withFraction);
    }
}

TEST(RawLinePacer, UntimedLinesGoWithTheLineBeforeAndTimedOnesAtTheirOffset) {
    using std::chrono::milliseconds;
    // The date field is the same in each sentence, even in the case across midnight, so the pacer
    // has to recognise the new day from the time of day alone.
    const auto zda = [](const char* time) {
        return NmeaSentence(std::string("GPZDA,") + time + ",12,06,2026,00,00");
    };
    struct Step {
        std::string line;
        long dueMs;  // after the start of the run
    };
    struct Case {
        const char* legend;
        bool subSecond;
        double rate;
        std::vector<Step> steps;
    };
    // A timed line is due at its distance from the first time divided by the rate: 2 s at rate 2.0
    // gives 1000 ms. From 235959 to 000001 the time of day falls by 86398 s, which counts as 2 s
    // forward into the next day; from 081406 to 081300 it falls by only 66 s, which restarts the
    // schedule at the moment of reading.
    const Case cases[] = {
        {"lines before the first time go at once, the others with their timed line",
         false,
         1.0,
         {{"# header\n", 0},
          {NmeaSentence("GPGSV,1,1,00"), 0},
          {zda("081405.00"), 0},
          {NmeaSentence("GPGSV,1,1,00"), 0},
          {zda("081406.00"), 1000},
          {"junk\n", 1000},
          {zda("081408.00"), 3000}}},
        {"whole seconds: the fractions of one second go together",
         false,
         1.0,
         {{zda("081405.00"), 0}, {zda("081405.50"), 0}, {zda("081406.00"), 1000}}},
        {"with the fractions",
         true,
         1.0,
         {{zda("081405.00"), 0}, {zda("081405.50"), 500}, {zda("081406.00"), 1000}}},
        {"twice as fast", true, 2.0, {{zda("081405.00"), 0}, {zda("081407.00"), 1000}}},
        {"across midnight", false, 1.0, {{zda("235959.00"), 0}, {zda("000001.00"), 2000}}},
        {"time going backwards starts again",
         false,
         1.0,
         {{zda("081405.00"), 0}, {zda("081406.00"), 1000}, {zda("081300.00"), 0}, {zda("081301.00"), 1000}}},
    };
    // An invented clock reading: Due() is handed the current time, so the test never sleeps.
    const teskgps::SteadyClock::time_point start{std::chrono::hours(1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        // A pacer carries its schedule from line to line, so each case needs a new one and its
        // steps must run in order.
        teskgps::RawLinePacer pacer(c.subSecond, c.rate);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.line);
            // Each line is passed as read at `start`, so a nonzero offset can come only from the
            // times in the log.
            const auto due = pacer.Due(step.line, start);
            EXPECT_EQ(std::chrono::duration_cast<milliseconds>(due - start).count(), step.dueMs);
        }
    }
    // Before the first time a line is due when it is read; the first timed
    // line starts the schedule where it is read.
    teskgps::RawLinePacer pacer(true);
    EXPECT_EQ(pacer.Due("# header\n", start), start);
    EXPECT_EQ(pacer.Due("junk\n", start + milliseconds(7)), start + milliseconds(7));
    EXPECT_EQ(pacer.Due(zda("081405.00"), start + milliseconds(9)), start + milliseconds(9));
    // The schedule began at 9 ms with 081405.00, so a time 0.25 s later is due at 9 + 250 = 259
    // ms; being read at 12 ms does not shift it.
    EXPECT_EQ(pacer.Due(zda("081405.25"), start + milliseconds(12)), start + milliseconds(259));
    // An untimed line takes the due time of the line before it, 259 ms, and not its own reading
    // time of 13 ms.
    EXPECT_EQ(pacer.Due("junk\n", start + milliseconds(13)), start + milliseconds(259));
}

}  // namespace
