// tesk-gps filter: CSV samples in, filtered samples out, through the library's
// track filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/TrackFilter.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunProgram;

const std::string kTool = TESK_GPS_TOOL;

// Turns the program's output into numbers, a row for each line. There is no special treatment of
// headers, so a header in the output would count as a row and upset the row counts below. strtod
// gives 0 for text that isn't a number.
std::vector<std::vector<double>> ParseCsv(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) row.push_back(std::strtod(field.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

// Makes `n` equal samples with zero speed at a scale of 1.0e-5 degrees per metre. The comment line
// at the top must yield no output row, so `n` samples still give `n` rows.
std::string StandingStill(int n) {
    std::string csv = "# receiver standing still\n";
    for (int i = 0; i < n; ++i) csv += "100.0,20.0,0.0,0.0,1.0e-5,1.0e-5,1\n";
    return csv;
}

TEST(FilterTool, ReproducesTheReferenceDrives) {
    struct Case {
        const char* legend;
        std::string csv;
        // A negative value means that the speed of this sample isn't checked.
        std::vector<double> speeds;  // expected output speed per sample
        double tolerance;
        std::vector<double> courses;  // exact
    };
    std::string east;
    for (int i = 0; i < 5; ++i) {
        // A step of 1.0e-4 degrees at 1e-5 degrees per metre is 10 m, which matches 36 km/h with
        // samples one second apart. The six decimals of std::to_string are enough to keep the
        // step.
        east += std::to_string(100.0 + 1.0e-4 * i) + ",20.0,36.0,90.0,1e-5,1e-5,1\r\n";  // CR LF lines too
        if (i == 2) east += "\n   \n";  // blank lines are skipped
    }
    // The first sample comes out with the speed it went in with. Later ones show the filter
    // settling: standing still, the speed rises to 2.14 and then dies away. The last case has
    // `valid` 0 and must return speed and course untouched.
    const Case cases[] = {
        {"standing still",
         StandingStill(6),
         {0.0, 2.14, 0.26, 0.014, 0.0008, 0.00004},
         0.005,
         {0, 0, 0, 0, 0, 0}},
        {"steady travel east", east, {36.0, 37.55, 36.19, 36.01, 36.00}, 0.005, {90, 90, 90, 90, 90}},
        {"low-speed course mean",
         "100,20,4.9,350,1e-5,1e-5,1\n100,20,4.9,10,1e-5,1e-5,1\n",
         {4.9, -1},
         0.0,
         {350, 180}},
        {"no fix passes through", "100,20,3,45,1e-5,1e-5,0\n", {3.0}, 0.0, {45}},
    };
    for (const Case& c : cases) {
        const auto r = RunProgram({kTool, "filter"}, c.csv);
        ASSERT_EQ(r.exitCode, 0) << c.legend << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.legend;
        const auto rows = ParseCsv(r.out);
        // Fatal on purpose: the loop uses the row number as an index into the expected speeds and
        // courses.
        ASSERT_EQ(rows.size(), c.speeds.size()) << c.legend << "\n" << r.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 4u) << c.legend << " #" << i;
            if (c.speeds[i] >= 0.0) {
                EXPECT_NEAR(rows[i][2], c.speeds[i], c.tolerance) << c.legend << " #" << i;
            }
            // Courses must match to the last bit, even in the cases whose speeds have a tolerance.
            EXPECT_EQ(rows[i][3], c.courses[i]) << c.legend << " #" << i;
        }
    }
}

TEST(FilterTool, PrintsDoublesThatReadBackExactly) {
    // Here standard input is named by "-", while the other tests leave the argument out; both
    // forms must work.
    const auto r = RunProgram({kTool, "filter", "-"}, StandingStill(4));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "100,20,0,0") << "shortest forms";
    const auto rows = ParseCsv(r.out);
    ASSERT_EQ(rows.size(), 4u);
    // One filter serves all rows because it keeps state from sample to sample. A new one for each
    // row would repeat the first result and differ from the second row on.
    CTrackFilter filter;
    for (const auto& row : rows) {
        // The sample is built afresh each time, since Filter writes its result over it. The two
        // values of 1.0e5 are the reciprocals of the two before them and have no column in the
        // CSV.
        _Filter_Data d{100.0, 20.0, 0.0, 0.0, 1.0e-5, 1.0e-5, 1.0e5, 1.0e5, 1};
        filter.Filter(d);
        EXPECT_EQ(row[0], d.longitude);
        EXPECT_EQ(row[1], d.latitude);
        EXPECT_EQ(row[2], d.speed);
        EXPECT_EQ(row[3], d.course);
    }
}

TEST(FilterTool, ReadsAFileAndWritesToOut) {
    testsupport::TempDir dir;
    const std::string in = dir.file("samples.csv");
    const std::string out = dir.file("filtered.csv");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it.
    std::ofstream(in, std::ios::binary) << StandingStill(2);
    const auto r = RunProgram({kTool, "filter", in, "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // With --out the file must hold exactly the bytes that otherwise go to standard output.
    EXPECT_EQ(testsupport::ReadFile(out), RunProgram({kTool, "filter"}, StandingStill(2)).out);
}

TEST(FilterTool, MalformedInputIsOneClearLineAndExitOne) {
    struct Case {
        const char* legend;
        std::string csv;
        std::string message;  // must appear in the error line
    };
    const Case cases[] = {
        {"too few fields", "# header\n100,20,0,0,1e-5,1e-5,1\n100,20,0\n",
         "line 3: expected 7 comma-separated fields, got 3"},
        {"too many fields", "100,20,0,0,1e-5,1e-5,1,9\n",
         "line 1: expected 7 comma-separated fields, got more"},
        {"not a number", "100,north,0,0,1e-5,1e-5,1\n",
         "line 1: field 2 (latitude) is not a number: 'north'"},
        {"empty field", "100,20,,0,1e-5,1e-5,1\n", "line 1: field 3 (speed) is not a number"},
        {"trailing garbage", "100,20,0,0,1e-5x,1e-5,1\n", "field 5 (lonDegPerMetre)"},
        {"valid out of range", "100,20,0,0,1e-5,1e-5,256\n", "field 7 (valid) is not an integer 0..255"},
        {"control bytes are not echoed", "100,\x1b[2J,0,0,1e-5,1e-5,1\n", "'?[2J'"},
    };
    for (const Case& c : cases) {
        const auto r = RunProgram({kTool, "filter"}, c.csv);
        EXPECT_EQ(r.exitCode, 1) << c.legend;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.legend << ": " << r.err;
        // The first line end is also the last character, which makes it a single line. The search
        // above has already ruled out an empty text.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.legend << ": one line";
    }
}

TEST(FilterTool, MissingFileAndBadOptions) {
    const auto missing = RunProgram({kTool, "filter", "/nonexistent/samples.csv"});
    // Exit code 1 is for input that can't be read or parsed, 2 for a command line that is wrong.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("/nonexistent/samples.csv"), std::string::npos) << missing.err;
    const auto usage = RunProgram({kTool, "filter", "--no-such-option"});
    EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
