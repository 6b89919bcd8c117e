// tesk-gps parse [FILE|-] [--stats] [--out PATH]
//
// Decodes a log line by line, the way the library's decoder sees sentences:
// every line (comments and blank lines too) has its line end normalised to
// CR LF and goes to CNmeaParser::ParseSentence with its length, CR LF counted,
// into one record that starts as the default record and is never cleared.
// After each line one JSON object:  {"line":N,"passed":true|false,"record":RECORD}
// With --stats only a summary: lines read, lines that passed the gate, lines
// refused, the number of passed lines per sentence type, and the number of
// lines not decoded per reason ("not decoded, other talker: 12"). --modern
// decodes with the settings for current receivers.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commands/Commands.h"
#include "commands/DecodeReport.h"
#include "io/Errors.h"
#include "io/Input.h"
#include "io/LineReader.h"
#include "io/OutputFile.h"
#include "nmea/NmeaParser.h"
#include "output/RecordJson.h"

namespace teskgps {
namespace {

struct ParseOptions {
    std::string input = "-";
    std::string out;
    bool stats = false;
    bool modern = false;
};

// The three type letters of a sentence that passed the gate (it has at least
// six characters before its CR LF), with any byte that is not printable ASCII
// written as \xHH so that a garbled line cannot send control codes to a
// terminal.
std::string TypeName(const std::string& line) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 3; i < 6 && i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c > 0x20 && c < 0x7F && c != '\\') {
            name += static_cast<char>(c);
        } else {
            name += "\\x";
            name += kHex[c >> 4];
            name += kHex[c & 0x0F];
        }
    }
    return name;
}

// Room for one output line: its record and the words around it.
constexpr std::size_t kMaxLine = RecordJsonWriter::kMaxRecord + 80;

// Writes {"line":N,"passed":true|false,"record":RECORD} and a line end at
// `at`, which has kMaxLine bytes of room; returns the end of what it wrote.
char* WriteLineObject(char* at, unsigned long long line, bool passed, const _GPS_Data& record,
                      RecordJsonWriter& json) {
    static const char kLine[] = "{\"line\":";
    static const char kPassed[] = ",\"passed\":true,\"record\":";
    static const char kRefused[] = ",\"passed\":false,\"record\":";
    std::memcpy(at, kLine, sizeof kLine - 1);
    at = std::to_chars(at + sizeof kLine - 1, at + 40, line).ptr;
    std::memcpy(at, passed ? kPassed : kRefused, passed ? sizeof kPassed - 1 : sizeof kRefused - 1);
    at += passed ? sizeof kPassed - 1 : sizeof kRefused - 1;
    at = json.Write(at, record);
    *at++ = '}';
    *at++ = '\n';
    return at;
}

// What --stats prints.
std::string StatsText(unsigned long long lines, unsigned long long passed,
                      const std::map<std::string, unsigned long long>& perType,
                      const GPS_NmeaCounts& counts) {
    std::string text = "lines read: " + std::to_string(lines) + "\n";
    text += "passed the gate: " + std::to_string(passed) + "\n";
    text += "refused: " + std::to_string(lines - passed) + "\n";
    for (const auto& entry : perType) text += entry.first + ": " + std::to_string(entry.second) + "\n";
    text += ReasonLines(counts);
    return text;
}

int RunParse(const ParseOptions& options) {
    std::string error;
    Input input;
    if (!input.Open(options.input, error)) {
        PrintError("parse", error);
        return 1;
    }
    Output output;
    if (const int status = output.Open(options.out, {options.input}, error)) {
        PrintError("parse", error);
        return status;
    }

    CNmeaParser parser;
    if (options.modern) parser.SetOptions(GPS_NmeaOptions::Modern());
    GPS_NmeaCounts counts;
    _GPS_Data record;
    LineReader reader(input.file());
    std::string line;
    unsigned long long lines = 0;
    unsigned long long passed = 0;
    std::map<std::string, unsigned long long> perType;
    RecordJsonWriter json;  // the one record changes a little per line
    // The output lines are written side by side into one block, handed on
    // whole when it holds 64 KiB: one copy of each line, not two.
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<char> block(kBlock + kMaxLine);
    std::size_t filled = 0;
    while (reader.Next(line)) {
        ++lines;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line += "\r\n";
        // A line the reader cut (over 64 KiB) is far beyond any sentence's
        // length: the gate refuses it as it would the whole line.
        const int length = static_cast<int>(line.size());
        std::uint32_t reason = GPS_NMEA_DECODED;
        const bool ok = parser.ParseSentence(line.c_str(), length, 0, record, reason);
        if (reason < GPS_NMEA_REASONS) ++counts.reason[reason];
        if (ok) {
            ++passed;
            if (options.stats) ++perType[TypeName(line)];
        }
        if (!options.stats) {
            // The whole output line in one buffer, handed on in one piece.
            char* const start = block.data() + filled;
            filled += static_cast<std::size_t>(WriteLineObject(start, lines, ok, record, json) - start);
            if (filled >= kBlock) {
                output.Write(block.data(), filled);
                filled = 0;
            }
        }
    }
    output.Write(block.data(), filled);
    if (reader.failed()) {
        const bool isStdin = options.input == "-" || options.input.empty();
        PrintError("parse", "cannot read " + (isStdin ? input.name() : "'" + input.name() + "'") + ": " +
                                reader.reason());
        return 1;
    }
    if (options.stats) output.Write(StatsText(lines, passed, perType, counts));
    if (!output.Finish(error)) {
        PrintError("parse", error);
        return 1;
    }
    return 0;
}

}  // namespace

void RegisterParse(CLI::App& app, int& status) {
    auto options = std::make_shared<ParseOptions>();
    auto* sub =
        app.add_subcommand("parse", "Decode NMEA sentences line by line and print the record after each");
    sub->add_option("FILE", options->input, "NMEA log to decode; '-' (the default) reads standard input");
    sub->add_flag(
        "--stats", options->stats,
        "Print only a summary: lines read, passed the gate, refused, the count per sentence type, and the "
        "count of lines not decoded per reason");
    sub->add_flag("--modern", options->modern, kModernHelp);
    sub->add_option("--out", options->out, "Write the output to PATH instead of standard output")
        ->type_name("PATH");
    sub->callback([options, &status]() { status = RunParse(*options); });
}

}  // namespace teskgps
