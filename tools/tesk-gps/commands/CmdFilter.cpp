// tesk-gps filter [FILE|-] [--out PATH]
//
// Runs CSV samples through one CTrackFilter, in order, and prints each sample
// as the filter leaves it. Input lines:
//
//   longitude,latitude,speed,course,lonDegPerMetre,latDegPerMetre,valid
//
// degrees, degrees, km/h, degrees from north, degrees of longitude and of
// latitude per metre at the sample, and 0 (no fix: passes through and makes
// the next sample restart the filter) or 1..255. The metres-per-degree fields
// of the filter's record are the reciprocals of the two scales. Lines starting
// with '#' and blank lines are skipped. Output, one line per sample:
//
//   longitude,latitude,speed,course
//
// each number in the shortest form that reads back to the same double
// ("nan", "inf" and "-inf" for values that are not finite).
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "commands/Commands.h"
#include "filter/TrackFilter.h"
#include "io/Errors.h"
#include "io/Input.h"
#include "io/LineReader.h"
#include "io/OutputFile.h"
#include "output/ShortestDouble.h"

namespace teskgps {
namespace {

struct FilterOptions {
    std::string input = "-";
    std::string out;
};

constexpr int kFieldCount = 7;
const char* const kFieldNames[kFieldCount] = {"longitude",      "latitude",       "speed", "course",
                                              "lonDegPerMetre", "latDegPerMetre", "valid"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// [begin, end) without surrounding blanks.
void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
}

// A field quoted for an error message: printable ASCII only, at most 40
// characters, so a garbled input cannot send control codes to a terminal.
std::string Quoted(const char* begin, const char* end) {
    std::string q = "'";
    for (const char* p = begin; p < end && q.size() < 41; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        q += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    if (end - begin > 40) q += "...";
    return q + "'";
}

bool ParseDouble(const char* begin, const char* end, double& value) {
    const auto r = std::from_chars(begin, end, value);
    return r.ec == std::errc() && r.ptr == end && begin != end;
}

bool ParseValid(const char* begin, const char* end, std::uint8_t& value) {
    unsigned int v = 0;
    const auto r = std::from_chars(begin, end, v);
    if (r.ec != std::errc() || r.ptr != end || begin == end || v > 255) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

// Reads one sample line. Returns false with `error` set when it is malformed.
bool ParseSample(const std::string& line, _Filter_Data& d, std::string& error) {
    double numbers[kFieldCount - 1] = {};
    std::uint8_t valid = 0;
    const char* p = line.data();
    const char* const lineEnd = p + line.size();
    int field = 0;
    while (true) {
        const char* comma = p;
        while (comma < lineEnd && *comma != ',') ++comma;
        if (field >= kFieldCount) {
            error = "expected " + std::to_string(kFieldCount) + " comma-separated fields, got more";
            return false;
        }
        const char* begin = p;
        const char* end = comma;
        Trim(begin, end);
        const bool ok =
            field < kFieldCount - 1 ? ParseDouble(begin, end, numbers[field]) : ParseValid(begin, end, valid);
        if (!ok) {
            error = std::string("field ") + std::to_string(field + 1) + " (" + kFieldNames[field] + ") " +
                    (field < kFieldCount - 1 ? "is not a number: " : "is not an integer 0..255: ") +
                    Quoted(begin, end);
            return false;
        }
        ++field;
        if (comma == lineEnd) break;
        p = comma + 1;
    }
    if (field != kFieldCount) {
        error = "expected " + std::to_string(kFieldCount) + " comma-separated fields, got " +
                std::to_string(field);
        return false;
    }
    d.longitude = numbers[0];
    d.latitude = numbers[1];
    d.speed = numbers[2];
    d.course = numbers[3];
    d.lonDegPerMetre = numbers[4];
    d.latDegPerMetre = numbers[5];
    d.lonMetrePerDeg = 1.0 / numbers[4];
    d.latMetrePerDeg = 1.0 / numbers[5];
    d.valid = valid;
    return true;
}

bool SkipLine(const std::string& line) {
    const char* begin = line.data();
    const char* end = begin + line.size();
    Trim(begin, end);
    return begin == end || *begin == '#';
}

// "standard input" or the file's path in quotes.
std::string InputName(const FilterOptions& options, const Input& input) {
    return options.input == "-" || options.input.empty() ? input.name() : "'" + input.name() + "'";
}

int RunFilter(const FilterOptions& options) {
    std::string error;
    Input input;
    if (!input.Open(options.input, error)) {
        PrintError("filter", error);
        return 1;
    }
    Output output;
    if (const int status = output.Open(options.out, {options.input}, error)) {
        PrintError("filter", error);
        return status;
    }

    CTrackFilter filter;
    LineReader reader(input.file());
    std::string line;
    std::string text;
    unsigned long long lineNumber = 0;
    while (reader.Next(line)) {
        ++lineNumber;
        if (SkipLine(line)) continue;
        _Filter_Data d{};
        if (reader.cut()) error = "longer than " + std::to_string(LineReader::kMaxLine) + " bytes";
        if (reader.cut() || !ParseSample(line, d, error)) {
            std::string ignored;
            output.Finish(ignored);  // keep what was printed so far
            PrintError("filter",
                       InputName(options, input) + ", line " + std::to_string(lineNumber) + ": " + error);
            return 1;
        }
        filter.Filter(d);
        text.clear();
        AppendShortestDouble(text, d.longitude);
        text += ',';
        AppendShortestDouble(text, d.latitude);
        text += ',';
        AppendShortestDouble(text, d.speed);
        text += ',';
        AppendShortestDouble(text, d.course);
        text += '\n';
        output.Write(text);
    }
    if (reader.failed()) {
        PrintError("filter", "cannot read " + InputName(options, input) + ": " + reader.reason());
        return 1;
    }
    if (!output.Finish(error)) {
        PrintError("filter", error);
        return 1;
    }
    return 0;
}

}  // namespace

void RegisterFilter(CLI::App& app, int& status) {
    auto options = std::make_shared<FilterOptions>();
    auto* sub = app.add_subcommand("filter", "Smooth CSV samples with the Kalman track filter");
    sub->add_option("FILE", options->input,
                    "CSV samples 'longitude,latitude,speed,course,lonDegPerMetre,latDegPerMetre,valid'; "
                    "'-' (the default) reads standard input");
    sub->add_option("--out", options->out, "Write the output to PATH instead of standard output")
        ->type_name("PATH");
    sub->footer(
        "Output: 'longitude,latitude,speed,course' per sample, shortest round-trip doubles.\n"
        "Lines starting with '#' and blank lines are skipped.");
    sub->callback([options, &status]() { status = RunFilter(*options); });
}

}  // namespace teskgps
