// The tool of a cross build gives the outputs of the x86-64 tool: on every
// log of the corpus and on the bundled drive, `parse` and `replay` byte for
// byte, and `replay --filter` byte for byte except the filtered position and
// speed, which may differ within kPositionTolerance and kSpeedTolerance.
//
// Why the filtered values may differ at all: every platform computes the
// filter with the same IEEE 754 double operations in the same order, so one
// platform and build always give the same bits; but sin and cos come from
// each platform's C library, which may round the last bit differently (the
// Windows C runtime does on some course angles), and the filter carries such
// a bit into the following epochs. The tolerances are far below anything a
// receiver can tell (0.1 mm, 1 mm/h) and far above what the filter makes of
// a last-bit difference (up to 3e-13 degree and 5e-9 km/h on the bundled
// drive).
//
// The x86-64 outputs are made before this test by the ctest fixture
// cross.x86_outputs (cmake/HostReference.cmake) into TESK_GPS_X86_OUTPUTS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

constexpr double kPositionTolerance = 1e-9;  // degrees of longitude or latitude
constexpr double kSpeedTolerance = 1e-6;     // km/h

const std::string kTool = TESK_GPS_TOOL;

// A JSON line split into its numbers and the text around them.
struct Tokens {
    std::string skeleton;              // the line with each number replaced by '#'
    std::vector<std::string> keys;     // the key of each number
    std::vector<std::string> numbers;  // each number's text
};

Tokens Tokenize(const std::string& line) {
    Tokens t;
    std::string key;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '"') {
            const std::size_t end = line.find('"', i + 1);
            const std::size_t stop = end == std::string::npos ? line.size() : end + 1;
            const std::string text = line.substr(i, stop - i);
            if (stop < line.size() && line[stop] == ':') key = text.substr(1, text.size() - 2);
            t.skeleton += text;
            i = stop;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < line.size() && std::string("0123456789.eE+-").find(line[end]) != std::string::npos)
                ++end;
            t.numbers.push_back(line.substr(i, end - i));
            t.keys.push_back(key);
            t.skeleton += '#';
            i = end;
        } else {
            t.skeleton += c;
            ++i;
        }
    }
    return t;
}

struct Largest {
    double position = 0.0;
    double speed = 0.0;
    int linesDiffering = 0;
};

// Compares one line of `replay --filter`; adds a failure naming the line.
void CompareFiltered(const std::string& expected, const std::string& actual, const std::string& where,
                     Largest& largest) {
    if (expected == actual) return;
    ++largest.linesDiffering;
    const Tokens e = Tokenize(expected), a = Tokenize(actual);
    ASSERT_EQ(e.skeleton, a.skeleton) << where;
    ASSERT_EQ(e.numbers.size(), a.numbers.size()) << where;
    for (std::size_t i = 0; i < e.numbers.size(); ++i) {
        if (e.numbers[i] == a.numbers[i]) continue;
        const std::string& key = e.keys[i];
        const double d = std::fabs(std::strtod(e.numbers[i].c_str(), nullptr) -
                                   std::strtod(a.numbers[i].c_str(), nullptr));
        if (key == "longitude" || key == "latitude") {
            EXPECT_LE(d, kPositionTolerance) << where << ", " << key;
            largest.position = std::max(largest.position, d);
        } else if (key == "speed") {
            EXPECT_LE(d, kSpeedTolerance) << where << ", " << key;
            largest.speed = std::max(largest.speed, d);
        } else {
            ADD_FAILURE() << where << ": " << key << " is " << a.numbers[i] << ", on x86-64 " << e.numbers[i];
        }
    }
}

// The number of the first line where `a` and `b` differ (1-based).
std::size_t FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i + 1;
}

// Every log of the corpus and the bundled drive.
std::vector<std::string> Logs() {
    std::vector<std::string> logs = testsupport::CorpusLogs();
    logs.push_back(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
    return logs;
}

std::string FileName(const std::string& path) {
    return path.substr(path.find_last_of("/\\") + 1);
}

class SameAsX86 : public ::testing::TestWithParam<std::string> {};

TEST_P(SameAsX86, ParseAndReplayOutputsAreTheX86Ones) {
    const std::string log = GetParam();
    const std::string name = FileName(log);
    struct Kind {
        const char* suffix;
        std::vector<std::string> args;
    };
    const Kind kinds[] = {{"parse", {kTool, "parse", log}},
                          {"replay", {kTool, "replay", log}},
                          {"filter", {kTool, "replay", log, "--filter"}}};
    Largest largest;
    for (const Kind& kind : kinds) {
        const std::string where = name + " " + kind.suffix;
        const std::string reference = std::string(TESK_GPS_X86_OUTPUTS) + "/" + name + "." + kind.suffix;
        std::error_code ec;
        ASSERT_TRUE(std::filesystem::exists(reference, ec)) << "no x86-64 output " << reference;
        const std::string expected = testsupport::ReadFile(reference);
        const auto r = testsupport::RunProgram(kind.args);
        ASSERT_EQ(r.exitCode, 0) << where << ": " << r.err;
        if (r.out == expected) continue;
        const auto e = testsupport::Lines(expected), a = testsupport::Lines(r.out);
        if (std::string(kind.suffix) != "filter") {
            ADD_FAILURE() << where << " differs from x86-64 from line " << FirstDifference(e, a);
            continue;
        }
        ASSERT_EQ(e.size(), a.size()) << where << ": lines";
        for (std::size_t i = 0; i < e.size(); ++i)
            CompareFiltered(e[i], a[i], where + ", line " + std::to_string(i + 1), largest);
    }
    std::printf("%s: filtered lines not byte-identical: %d; largest difference: %.3g degree, %.3g km/h\n",
                name.c_str(), largest.linesDiffering, largest.position, largest.speed);
}

INSTANTIATE_TEST_SUITE_P(Logs, SameAsX86, ::testing::ValuesIn(Logs()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = FileName(param.param);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
