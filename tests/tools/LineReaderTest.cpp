// The tool's line reader: lines handed out in place from its read buffer,
// the same lines as a plain split at each LF, whatever the line ends, NUL
// bytes and lengths, and wherever the block boundaries fall; and the
// sentences it makes of them for the decoder (CR LF behind, NUL-terminated)
// leave the lines after them as read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/LineReader.h"
#include "support/TestSupport.h"

namespace {

using teskgps::LineReader;

struct Expected {
    std::string line;
    bool cut;
};

// Lines as the reader is to give them: split at each LF, the rest after the
// last one as a line when not empty, each cut to kMaxLine bytes.
std::vector<Expected> Split(const std::string& text) {
    std::vector<Expected> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t lf = text.find('\n', from);
        const std::size_t end = lf == std::string::npos ? text.size() : lf;
        const std::size_t length = end - from;
        lines.push_back(
            {text.substr(from, std::min(length, LineReader::kMaxLine)), length > LineReader::kMaxLine});
        from = end + 1;
    }
    return lines;
}

std::FILE* FileOf(const std::string& text) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return nullptr;
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

std::string Repeat(const std::string& line, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += line;
    return text;
}

struct Case {
    const char* name;
    std::string text;
};

std::vector<Case> Cases() {
    const std::string sentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    return {
        {"empty", ""},
        {"blank lines", "\n\n\n"},
        {"CR LF", sentence + "\r\n" + sentence + "\r\n"},
        {"LF only, no end on the last", sentence + "\n" + sentence},
        {"CR only", sentence + "\r" + sentence + "\r"},
        {"a CR alone on the last line", "\r"},
        {"NUL bytes", std::string("$GP\0GA,1\r\n\0\0\n\0", 13)},
        // Lines of 70 bytes across the 64 KiB block boundaries.
        {"blocks of short lines", Repeat(sentence.substr(0, 67) + "\r\n", 300000)},
        {"a line of the longest length", std::string(LineReader::kMaxLine, 'a') + "\nnext\n"},
        {"the longest line with its CR", std::string(LineReader::kMaxLine - 1, 'a') + "\r\nnext"},
        {"one byte too long", std::string(LineReader::kMaxLine + 1, 'b') + "\r\nnext\n"},
        {"cut across blocks", "x\n" + std::string(5 * LineReader::kMaxLine + 7, 'c') + "\nnext\n"},
        {"cut at the end", "x\n" + std::string(3 * LineReader::kMaxLine, 'd')},
        {"long lines after short ones", Repeat("$GPRMC\r\n", 100000) + std::string(100000, 'e') + "\n" +
                                            std::string(LineReader::kMaxLine - 3, 'f') + "\r\n$GPVTG"},
    };
}

TEST(LineReader, LinesAreThoseOfAPlainSplit) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::FILE* f = FileOf(c.text);
        ASSERT_NE(f, nullptr);
        LineReader reader(f);
        std::vector<Expected> got;
        std::string_view view;
        std::string copy;
        // Views and copies by turns: both read on from where the other stopped.
        for (bool asView = true;; asView = !asView) {
            if (asView ? !reader.Next(view) : !reader.Next(copy)) break;
            got.push_back({asView ? std::string(view) : copy, reader.cut()});
        }
        std::fclose(f);
        const std::vector<Expected> expected = Split(c.text);
        ASSERT_EQ(got.size(), expected.size());
        unsigned long long cut = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, expected[i].line) << "line " << i + 1;
            EXPECT_EQ(got[i].cut, expected[i].cut) << "line " << i + 1;
            cut += expected[i].cut ? 1 : 0;
        }
        EXPECT_EQ(reader.cutLines(), cut);
        EXPECT_FALSE(reader.failed());
    }
}

TEST(LineReader, SentencesEndInCrLfAndLeaveTheNextLinesAsRead) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::FILE* f = FileOf(c.text);
        ASSERT_NE(f, nullptr);
        LineReader reader(f);
        const std::vector<Expected> expected = Split(c.text);
        std::size_t i = 0;
        std::string_view sentence;
        while (reader.NextSentence(sentence)) {
            ASSERT_LT(i, expected.size());
            std::string want = expected[i].line;
            if (!want.empty() && want.back() == '\r') want.pop_back();
            want += "\r\n";
            EXPECT_EQ(sentence, want) << "line " << i + 1;
            EXPECT_EQ(sentence.data()[sentence.size()], '\0') << "line " << i + 1;
            EXPECT_EQ(reader.cut(), expected[i].cut) << "line " << i + 1;
            ++i;
        }
        std::fclose(f);
        EXPECT_EQ(i, expected.size());
        EXPECT_FALSE(reader.failed());
    }
}

TEST(LineReader, NoLineEndInTheLongestRunIsAFailure) {
    std::FILE* f = FileOf("first\n" + std::string(LineReader::kMaxRun + LineReader::kMaxLine * 2, 'z'));
    ASSERT_NE(f, nullptr);
    LineReader reader(f);
    std::string_view line;
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, "first");
    EXPECT_FALSE(reader.Next(line));
    EXPECT_TRUE(reader.failed());
    EXPECT_NE(reader.reason().find("no line end in the first 16 MiB"), std::string::npos);
    std::fclose(f);
}

}  // namespace

namespace {

TEST(LineReader, ReadingLinesAllocatesNothing) {
    std::FILE* f =
        FileOf(Repeat("$GPGSV,3,1,11,04,05,011,18,05,12,042,23,06,19,073,28,07,26,104,33*74\n", 1 << 20));
    ASSERT_NE(f, nullptr);
    LineReader reader(f);
    std::string_view line;
    std::size_t lines = 0;
    testsupport::AllocationCounter counter;
    while (reader.NextSentence(line)) ++lines;
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_GT(lines, 10000u);
    std::fclose(f);
}

}  // namespace
