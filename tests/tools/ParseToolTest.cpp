// tesk-gps parse: one JSON object per input line with the record after it, or
// a summary with --stats; checked against the library's decoder run in this
// process over the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "nmea/NmeaParser.h"
#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;
using testsupport::RunProgram;

const std::string kTool = TESK_GPS_TOOL;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// The output line with every number replaced by '#', and the numbers in order.
struct Tokens {
    std::string skeleton;
    std::vector<std::string> numbers;
};

Tokens Tokenize(const std::string& line) {
    Tokens t;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            std::size_t j = i;
            while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '-' ||
                                       line[j] == '+' || line[j] == '.' || line[j] == 'e')) {
                ++j;
            }
            t.numbers.push_back(line.substr(i, j - i));
            t.skeleton += '#';
            i = j;
        } else {
            t.skeleton += c;
            ++i;
        }
    }
    return t;
}

// What the output line for `record` must look like, built from the record
// itself: the skeleton of the RECORD form and the values in key order.
// With `modern` the RECORD carries "utc".
Tokens Expected(unsigned long long lineNo, bool passed, const _GPS_Data& d, std::vector<double>& values,
                bool modern) {
    Tokens t;
    values = {static_cast<double>(lineNo),
              double(d.flags),
              double(d.date.year),
              double(d.date.month),
              double(d.date.day),
              double(d.time.hour),
              double(d.time.minute),
              double(d.time.second),
              double(d.satsUsed),
              d.longitude,
              d.latitude,
              d.speed,
              d.altitude,
              d.course,
              d.pdop,
              d.hdop,
              d.vdop,
              double(d.valid),
              double(d.satellites.inView),
              double(d.satellites.count)};
    // "millisecond" when the time has a fraction (the modern settings keep it).
    const int ms = GPS_TimeMilliseconds(d.time);
    if (ms != 0) values.insert(values.begin() + 8, double(ms));
    // "utc" when the record has a date and a time of day: the four-digit
    // year (with the month and day in the same token), hour, minute, seconds.
    const bool utc = modern && d.date.month >= 1 && d.date.month <= 12 && d.date.day >= 1 &&
                     d.date.day <= 31 && d.time.hour <= 23 && d.time.minute <= 59 && d.time.second <= 60;
    if (utc) {
        const int y = d.date.year;
        const int year = y < 80 ? 2000 + y : y < 100 ? 1900 + y : y < 1980 ? 2000 + y : y;
        values.insert(values.begin() + (ms != 0 ? 9 : 8),
                      {double(year), double(d.time.hour), double(d.time.minute),
                       (d.time.second * 1000 + GPS_TimeMilliseconds(d.time)) / 1000.0});
    }
    std::string sats;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        const int prn = d.satellites.prn[i];
        if (prn == 0 || prn == GPS_NO_PRN) continue;
        if (!sats.empty()) sats += ',';
        sats += "{\"prn\":#,\"elevation\":#,\"azimuth\":#,\"snr\":#}";
        for (int v :
             {prn, int(d.satellites.elevation[i]), int(d.satellites.azimuth[i]), int(d.satellites.snr[i])}) {
            values.push_back(v);
        }
    }
    // The identifier of each marked slot: the one the slot holds (satellites
    // of other systems, with the modern settings), else its own; ascending.
    std::vector<int> ids;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (d.satellites.usedInFix[i] == 0) continue;
        const int held = d.satellites.prn[i];
        ids.push_back(held != 0 && held != GPS_NO_PRN ? held : i + 1);
    }
    std::sort(ids.begin(), ids.end());
    std::string used;
    for (int id : ids) {
        used += used.empty() ? "#" : ",#";
        values.push_back(id);
    }
    t.skeleton = std::string("{\"line\":#,\"passed\":") + (passed ? "true" : "false") +
                 ",\"record\":{\"flags\":#,\"date\":{\"year\":#,\"month\":#,\"day\":#},\"time\":{\"hour\":#,"
                 "\"minute\":#,\"second\":#" +
                 (ms != 0 ? ",\"millisecond\":#}" : "}") + (utc ? ",\"utc\":\"#T#:#:#Z\"" : "") +
                 ",\"satsUsed\":#,\"longitude\":#,\"latitude\":#,\"speed\":#,"
                 "\"altitude\":#,\"course\":#,\"pdop\":#,\"hdop\":#,\"vdop\":#,\"valid\":#,\"satellites\":{"
                 "\"inView\":#,\"count\":#,\"sats\":[" +
                 sats + "],\"usedInFix\":[" + used + "]}}}";
    return t;
}

// Removes ,"key":"text" from `line` and returns the text ("" when absent).
std::string TakeMember(std::string& line, const std::string& key) {
    const std::string head = ",\"" + key + "\":\"";
    const std::size_t at = line.find(head);
    const std::size_t record = line.find(",\"record\":");
    if (at == std::string::npos || at > record) return std::string();
    const std::size_t end = line.find('"', at + head.size());
    const std::string text = line.substr(at + head.size(), end - at - head.size());
    line.erase(at, end + 1 - at);
    return text;
}

// Feeds `input` through the decoder in this process exactly as the tool does
// and checks every output line against the result: with `modern` the lines of
// `parse --modern` (the modern settings, "type", "reason" and "utc"), else the
// plain {"line":N,"passed":B,"record":RECORD}.
void ExpectOutputMatchesDecoder(const std::string& input, const std::string& output, bool modern = false) {
    const std::vector<std::string> in = SplitLines(input);
    const std::vector<std::string> out = SplitLines(output);
    ASSERT_EQ(in.size(), out.size());
    ASSERT_TRUE(output.empty() || output.back() == '\n');
    CNmeaParser::ClearGsvAccumulator();
    CNmeaParser parser;
    if (modern) parser.SetOptions(GPS_NmeaOptions::Modern());
    _GPS_Data record;
    for (std::size_t n = 0; n < in.size(); ++n) {
        std::string line = in[n];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line += "\r\n";
        std::uint32_t reason = GPS_NMEA_DECODED;
        const bool passed =
            parser.ParseSentence(line.c_str(), static_cast<int>(line.size()), 0, record, reason);
        std::vector<double> values;
        const Tokens expected = Expected(n + 1, passed, record, values, modern);
        // The reason of a line not decoded is the decoder's, or "no fix" for
        // one whose fields it refused; a decoded line has none.
        std::string shown = out[n];
        const std::string said = TakeMember(shown, "reason");
        const std::string type = TakeMember(shown, "type");
        if (!modern) {
            EXPECT_EQ(said + type, "") << "line " << n + 1 << ": members of --modern only";
        } else if (reason == GPS_NMEA_DECODED) {
            EXPECT_EQ(said, "") << "line " << n + 1;
        } else if (said != "no fix" || reason != GPS_NMEA_BAD_FIELDS) {
            EXPECT_EQ(said, GPS_NmeaReasonName(reason)) << "line " << n + 1;
        }
        const Tokens actual = Tokenize(shown);
        ASSERT_EQ(expected.skeleton, actual.skeleton) << "line " << n + 1;
        ASSERT_EQ(values.size(), actual.numbers.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Shortest round-trip text: reads back to exactly the same double.
            ASSERT_EQ(values[i], std::strtod(actual.numbers[i].c_str(), nullptr))
                << "line " << n + 1 << " value " << i << ": " << actual.numbers[i];
        }
    }
}

TEST(ParseTool, PrintsTheRecordAfterEachLine) {
    const std::string input = NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                              "# comment\n" + NmeaSentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") +
                              NmeaSentence("GPGSV,1,1,02,04,40,083,46,05,17,308,41") +
                              NmeaSentence("GNRMC,1,A,2,N,3,E,,,3") + "\n" +
                              "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    const auto result = RunProgram({kTool, "parse", "-"}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(
        lines[0],
        "{\"line\":1,\"passed\":true,\"record\":{\"flags\":597,\"date\":{\"year\":0,\"month\":0,\"day\":0},"
        "\"time\":{\"hour\":12,\"minute\":35,\"second\":19},\"satsUsed\":8,\"longitude\":11.516666666666666,"
        "\"latitude\":48.1173,\"speed\":0,\"altitude\":545.4,\"course\":0,\"pdop\":0,\"hdop\":0,\"vdop\":0,"
        "\"valid\":1,\"satellites\":{\"inView\":0,\"count\":0,\"sats\":[],\"usedInFix\":[]}}}");
    EXPECT_EQ(lines[1].rfind("{\"line\":2,\"passed\":false,\"record\":{\"flags\":597,", 0), 0u) << lines[1];
    EXPECT_NE(
        lines[3].find("\"satellites\":{\"inView\":2,\"count\":2,\"sats\":[{\"prn\":4,\"elevation\":40,"
                      "\"azimuth\":83,\"snr\":46},{\"prn\":5,\"elevation\":17,\"azimuth\":308,\"snr\":41}],"
                      "\"usedInFix\":[4,5]}}}"),
        std::string::npos)
        << lines[3];
    EXPECT_NE(lines[4].find("\"passed\":false"), std::string::npos);  // other talker
    EXPECT_NE(lines[5].find("\"passed\":false"), std::string::npos);  // blank line
    // The last line has no line end; it is still a sentence, and the record is never cleared.
    EXPECT_NE(lines[6].find("\"speed\":41.4848,"), std::string::npos) << lines[6];
    EXPECT_NE(lines[6].find("\"altitude\":545.4,"), std::string::npos) << lines[6];
    ExpectOutputMatchesDecoder(input, result.out);
}

TEST(ParseTool, StatsSummariseTheLog) {
    const std::string input = NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                              NmeaSentence("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                              NmeaSentence("GPTXT,01,01,02,ANTSTATUS=OK") + "$GP\x1B[2J\r\n" +
                              "$GPGSV,bad checksum*00\r\n" + NmeaSentence("GNGGA,1,2,N,3,E,1,8,0.9,5") + "\n";
    const auto result = RunProgram({kTool, "parse", "--stats", "-"}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(
        result.out,
        "lines read: 7\n"
        "passed the gate: 5\n"
        "refused: 2\n"
        "GGA: 2\n"
        "GSV: 1\n"
        "TXT: 1\n"
        "\\x1B[2: 1\n"
        "not decoded, no '$': 1\n"
        "not decoded, other talker: 1\n"
        "not decoded, bad checksum: 1\n"
        "not decoded, unknown type: 2\n");  // control bytes of a garbled line are not sent to the terminal
}

// Many sentence types, interleaved, come out once each with their counts, in
// sorted order (more types than a log of one receiver ever holds, so the
// counting's overflow is used too).
TEST(ParseTool, StatsCountManyInterleavedTypesInSortedOrder) {
    std::map<std::string, int> expected;
    std::string input;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            if (i % 3 < round) continue;  // type i comes 3 - i % 3 times
            const std::string type = {static_cast<char>('Z' - i / 10), static_cast<char>('A' + i % 10), 'Q'};
            input += NmeaSentence("GP" + type + ",1,2");
            ++expected[type];
        }
    }
    std::string classic;
    for (const auto& entry : expected) classic += entry.first + ": " + std::to_string(entry.second) + "\n";
    const auto result = RunProgram({kTool, "parse", "--stats", "-"}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("refused: 0\n" + classic + "not decoded"), std::string::npos) << result.out;
}

// With --modern, sentences that say the receiver had no fix are counted as
// such, not as faults; every line names its type and, when it was not
// decoded, why.
TEST(ParseTool, NoFixSentencesAreNoFaultsAndEachLineSaysWhy) {
    struct Row {
        std::string line;
        const char* type;    // "" none
        const char* reason;  // "" decoded
    };
    const Row rows[] = {
        {NmeaSentence("GPGGA,123519,,,,,0,00,,,M,,M,,"), "GGA", "no fix"},
        {NmeaSentence("GPVTG,,T,,M,,N,,K"), "VTG", "no fix"},
        {NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), "GGA", ""},
        {NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,").substr(0, 40) + "\r\n",
         "GGA", "bad fields"},  // taken without a checksum, but cut short
        {NmeaSentence("PUBX,00,1"), "PUBX", "proprietary or foreign talker"},
        {"$GPGGA,1*00\r\n", "GGA", "bad checksum"},
        {"# a comment\r\n", "", "no '$'"},
        {"$GP\x1B[2J,1*00\r\n", "", "unknown type"},  // no control byte in the type
    };
    std::string input;
    for (const Row& r : rows) input += r.line;
    const auto result = RunProgram({kTool, "parse", "--modern", "-"}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), std::size(rows));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(rows[i].line);
        const nlohmann::json j = testsupport::ParseJson(lines[i]);
        EXPECT_EQ(j.value("type", ""), rows[i].type);
        EXPECT_EQ(j.value("reason", ""), rows[i].reason);
    }
    ExpectOutputMatchesDecoder(input, result.out, true);
    const auto stats = RunProgram({kTool, "parse", "--modern", "--stats", "-"}, input);
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_EQ(stats.out,
              "lines read: 8\n"
              "passed the gate: 6\n"
              "refused: 1\n"
              "decoded: 1\n"
              "decoded GGA: 1\n"
              "no fix: 2\n"
              "not decoded, no '$': 1\n"
              "not decoded, bad checksum: 1\n"
              "not decoded, unknown type: 1\n"
              "not decoded, bad fields: 1\n"
              "not decoded, proprietary or foreign talker: 1\n");
}

TEST(ParseTool, OutWritesTheFileAndNothingToStandardOutput) {
    testsupport::TempDir dir;
    const std::string input = NmeaSentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
    const auto result = RunProgram({kTool, "parse", "--out", dir.file("out.jsonl")}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string written = testsupport::ReadFile(dir.file("out.jsonl"));
    EXPECT_NE(written.find("\"flags\":258,"), std::string::npos) << written;
    ExpectOutputMatchesDecoder(input, written);
}

TEST(ParseTool, FailuresExitWithOneClearLine) {
    testsupport::TempDir dir;
    struct Row {
        const char* legend;
        std::vector<std::string> args;
        int exitCode;
        std::string mentions;
    };
    const Row rows[] = {
        {"missing file", {kTool, "parse", dir.file("missing.log")}, 1, dir.file("missing.log")},
        {"output folder missing",
         {kTool, "parse", "--out", dir.file("no/such/out.jsonl"), "-"},
         1,
         dir.file("no/such/out.jsonl")},
        {"input is a folder", {kTool, "parse", dir.path()}, 1, "cannot read '" + dir.path() + "'"},
        {"output device full", {kTool, "parse", "--out", "/dev/full", "-"}, 1, "cannot write to '/dev/full'"},
        {"unknown option", {kTool, "parse", "--bogus", "-"}, 2, "--bogus"},
        {"two inputs", {kTool, "parse", "a.log", "b.log"}, 2, "b.log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        const auto result = RunProgram(row.args, NmeaSentence("GPZDA,201530.00,04,07,2002,00,00"));
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(row.mentions), std::string::npos) << result.err;
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.back(), '\n');
    }
    const auto missing = RunProgram({kTool, "parse", dir.file("missing.log")}, "");
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << "one line: " << missing.err;
}

TEST(ParseTool, GarbageLinesAreReportedNotFatal) {
    std::string input("$GPGGA,\0\0\0,4807.038,N*00\n", 26);
    input += std::string(100 * 1024, 'x') + "\n";
    input += "$GP" + std::string(100 * 1024, ',') + "\r\n";
    input += "\xC3\xA9\xFF\xFE\n\n\n";
    input += NmeaSentence("GPZDA,201530.00,04,07,2002,00,00");
    const auto result = RunProgram({kTool, "parse", "-"}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ExpectOutputMatchesDecoder(input, result.out);
    EXPECT_NE(result.out.find("{\"line\":7,\"passed\":true,\"record\":{\"flags\":12,"), std::string::npos);
    const auto modern = RunProgram({kTool, "parse", "--modern", "-"}, input);
    ASSERT_EQ(modern.exitCode, 0) << modern.err;
    ExpectOutputMatchesDecoder(input, modern.out, true);
    EXPECT_NE(modern.out.find("{\"line\":7,\"passed\":true,\"type\":\"ZDA\",\"record\":{\"flags\":12,"),
              std::string::npos);
}

TEST(ParseTool, EveryCorpusLogPrintsTheDecoderRecordForEveryLine) {
    const std::vector<std::string> logs = testsupport::CorpusLogs();
    if (logs.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    for (const std::string& log : logs) {
        SCOPED_TRACE(log);
        for (const bool modern : {false, true}) {
            const auto result =
                modern ? RunProgram({kTool, "parse", "--modern", log}) : RunProgram({kTool, "parse", log});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.err, "");
            ExpectOutputMatchesDecoder(testsupport::ReadFile(log), result.out, modern);
        }
    }
}

}  // namespace
