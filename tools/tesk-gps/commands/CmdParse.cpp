// tesk-gps parse [FILE|-] [--stats] [--out PATH]
//
// Decodes a log line by line, the way the library's decoder sees sentences:
// every line (comments and blank lines too) has its line end normalised to
// CR LF and goes to CNmeaParser::ParseSentence with its length, CR LF counted,
// into one record that starts as the default record and is never cleared.
// After each line one JSON object:  {"line":N,"passed":true|false,"record":RECORD}
// With --stats only a summary (ClassicStatsText).
//
// --modern decodes with the settings for current receivers, and says more:
//   {"line":N,"passed":true|false[,"type":T][,"reason":R],"record":RECORD}
// with the sentence type ("GGA"; the address of a proprietary sentence) and,
// for a line not decoded, why (a reason's name, or "no fix" for a sentence
// that says the receiver had none); its --stats summary is StatsText. The
// RECORD carries "utc" then (RecordJson.h).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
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
// six characters before its CR LF; `letters` are the bytes from its fourth
// one, up to three), with any byte that is not printable ASCII written as \xHH
// so that a garbled line cannot send control codes to a terminal: the key of
// the classic --stats lines.
std::string TypeName(std::string_view letters) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 0; i < 3 && i < letters.size(); ++i) {
        const auto c = static_cast<unsigned char>(letters[i]);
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

// The type of the sentence on `line`: the three letters after a talker's two
// ("GGA" of "$GPGGA"), or the whole address of a proprietary sentence
// ("PUBX" of "$PUBX"); empty for a line without '$' or whose address holds
// anything but capital letters and digits (so it is safe in JSON and on a
// terminal).
std::string_view SentenceType(std::string_view line) {
    if (line.size() < 2 || line[0] != '$') return std::string_view();
    const std::size_t end = std::min(line.find_first_of(",*\r\n"), line.size());
    const bool proprietary = line[1] == 'P';
    const std::size_t from = proprietary ? 1 : 3;
    if (end <= from || end - 1 > (proprietary ? 9u : 5u)) return std::string_view();
    for (std::size_t i = 1; i < end; ++i) {
        const char c = line[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::string_view();
    }
    return line.substr(from, end - from);
}

// Room for one output line: its record and the words around it.
constexpr std::size_t kMaxLine = RecordJsonWriter::kMaxRecord + 160;

// Writes {"line":N,"passed":true|false[,"type":T][,"reason":R],"record":RECORD}
// and a line end at `at`, which has kMaxLine bytes of room; returns the end
// of what it wrote. `type` and `reason` are left out when empty.
char* WriteLineObject(char* at, unsigned long long line, bool passed, std::string_view type,
                      const char* reason, const _GPS_Data& record, RecordJsonWriter& json) {
    static const char kLine[] = "{\"line\":";
    static const char kPassed[] = ",\"passed\":true";
    static const char kRefused[] = ",\"passed\":false";
    static const char kRecord[] = ",\"record\":";
    const auto copy = [&at](const char* text, std::size_t length) {
        std::memcpy(at, text, length);
        at += length;
    };
    copy(kLine, sizeof kLine - 1);
    at = std::to_chars(at, at + 40, line).ptr;
    if (passed) {
        copy(kPassed, sizeof kPassed - 1);
    } else {
        copy(kRefused, sizeof kRefused - 1);
    }
    if (!type.empty()) {
        copy(",\"type\":\"", 9);
        copy(type.data(), type.size());
        *at++ = '"';
    }
    if (*reason != '\0') {
        copy(",\"reason\":\"", 11);
        copy(reason, std::strlen(reason));
        *at++ = '"';
    }
    copy(kRecord, sizeof kRecord - 1);
    at = json.Write(at, record);
    *at++ = '}';
    *at++ = '\n';
    return at;
}

// What --stats prints with the classic settings: lines read, lines that
// passed the gate, lines refused (not passed), the number of passed lines per
// sentence type, and the number of lines not decoded per reason ("not
// decoded, other talker: 12").
std::string ClassicStatsText(unsigned long long lines, unsigned long long passed,
                             const std::map<std::string, unsigned long long>& perType,
                             const GPS_NmeaCounts& counts) {
    std::string text = "lines read: " + std::to_string(lines) + "\n";
    text += "passed the gate: " + std::to_string(passed) + "\n";
    text += "refused: " + std::to_string(lines - passed) + "\n";
    for (const auto& entry : perType) text += entry.first + ": " + std::to_string(entry.second) + "\n";
    text += ReasonLines(counts);
    return text;
}

// What --stats prints with --modern: lines read; those that passed the decoder's gate;
// those refused (GPS_NmeaCounts::Refused: another system's talker, too short
// or too long, without or with a wrong checksum, cut: the meaning "refused"
// has in every subcommand); those decoded, in all and per sentence type; those
// that said the receiver had no fix; then the others by reason.
std::string StatsText(unsigned long long lines, unsigned long long passed,
                      const std::map<std::string, unsigned long long>& decodedPerType,
                      unsigned long long noFix, const GPS_NmeaCounts& counts) {
    std::string text = "lines read: " + std::to_string(lines) + "\n";
    text += "passed the gate: " + std::to_string(passed) + "\n";
    text += "refused: " + std::to_string(counts.Refused()) + "\n";
    text += "decoded: " + std::to_string(counts.reason[GPS_NMEA_DECODED]) + "\n";
    for (const auto& entry : decodedPerType)
        text += "decoded " + entry.first + ": " + std::to_string(entry.second) + "\n";
    if (noFix != 0) text += "no fix: " + std::to_string(noFix) + "\n";
    text += ReasonLines(counts);
    return text;
}

// Counts per key for --stats. A key is a sentence's type bytes (at most
// kKeyBytes of them), held in two words with its length, so that a
// comparison is two integer compares and no key is ever allocated. A log
// holds a handful of sentence types, so the first keys are kept in a short
// list searched from the key found last on (a log cycles through its types
// in a fixed order, a type's sentences often in a row); keys beyond them go to a map, so that a log of
// garbled types costs no more than a map would.
class TypeCounts {
public:
    static constexpr std::size_t kKeyBytes = 15;

    void Add(const char* bytes, std::size_t size) {
        if (size > kKeyBytes) {
            ++rest_[std::string(bytes, size)];
            return;
        }
        const Key key = MakeKey(bytes, size);
        Entry* const entries = list_.data();
        const std::size_t n = list_.size();
        // The key found last, then the one after it, then all.
        if (last_ < n && entries[last_].key == key) {
            ++entries[last_].count;
            return;
        }
        if (last_ + 1 < n && entries[last_ + 1].key == key) {
            ++entries[++last_].count;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (entries[i].key == key) {
                ++entries[i].count;
                last_ = i;
                return;
            }
        }
        if (n < kListed) {
            list_.push_back({key, 1});
            last_ = n;
            return;
        }
        ++rest_[std::string(bytes, size)];
    }
    // Every key with its count, sorted by `name` of the key (keys of the same
    // name add up).
    template <typename Name>
    std::map<std::string, unsigned long long> Sorted(Name name) const {
        std::map<std::string, unsigned long long> sorted;
        for (const auto& entry : list_) sorted[name(std::string_view(entry.key.Text()))] += entry.count;
        for (const auto& entry : rest_) sorted[name(std::string_view(entry.first))] += entry.second;
        return sorted;
    }

private:
    static constexpr std::size_t kListed = 32;
    // The bytes in order from the low byte of `low` on, the length in the
    // high byte of `high`; unused bytes zero.
    struct Key {
        std::uint64_t low;
        std::uint64_t high;
        bool operator==(const Key& other) const { return low == other.low && high == other.high; }
        std::string Text() const {
            std::string text(static_cast<std::size_t>(high >> 56), '\0');
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char>((i < 8 ? low >> (8 * i) : high >> (8 * (i - 8))) & 0xFF);
            return text;
        }
    };
    static Key MakeKey(const char* bytes, std::size_t size) {
        Key key{0, static_cast<std::uint64_t>(size) << 56};
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]));
            if (i < 8) {
                key.low |= byte << (8 * i);
            } else {
                key.high |= byte << (8 * (i - 8));
            }
        }
        return key;
    }
    struct Entry {
        Key key;
        unsigned long long count;
    };
    std::vector<Entry> list_;
    std::size_t last_ = 0;
    std::map<std::string, unsigned long long> rest_;
};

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
    std::string_view line;
    unsigned long long lines = 0;
    unsigned long long passed = 0;
    unsigned long long noFix = 0;
    // Classic: passed lines per type; --modern: decoded sentences per type.
    TypeCounts perType;
    RecordJsonWriter json(options.modern);  // the one record changes a little per line
    // The output lines are written side by side into one block, handed on
    // whole when it holds 64 KiB: one copy of each line, not two.
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<char> block(kBlock + kMaxLine);
    std::size_t filled = 0;
    while (reader.NextSentence(line)) {
        ++lines;
        // A line the reader cut (over 64 KiB) is far beyond any sentence's
        // length: the gate refuses it as it would the whole line.
        const int length = static_cast<int>(line.size());
        std::uint32_t reason = GPS_NMEA_DECODED;
        const bool ok = parser.ParseSentence(line.data(), length, 0, record, reason);
        if (ok) ++passed;
        std::string_view type;
        const char* why = "";
        if (!options.modern) {
            if (reason < GPS_NMEA_REASONS) ++counts.reason[reason];
            // The raw type bytes; TypeName makes them the printed key at the end.
            if (ok && options.stats)
                perType.Add(line.data() + 3, line.size() > 3 ? std::min<std::size_t>(line.size() - 3, 3) : 0);
        } else {
            // The modern settings tell a sentence without a fix themselves.
            type = SentenceType(line);
            if (reason == GPS_NMEA_NO_FIX) {
                ++noFix;
            } else if (reason < GPS_NMEA_REASONS) {
                ++counts.reason[reason];
            }
            if (options.stats && reason == GPS_NMEA_DECODED && !type.empty())
                perType.Add(type.data(), type.size());
            why = reason == GPS_NMEA_DECODED ? "" : GPS_NmeaReasonName(reason);
        }
        if (!options.stats) {
            // The whole output line in one buffer, handed on in one piece.
            char* const start = block.data() + filled;
            filled +=
                static_cast<std::size_t>(WriteLineObject(start, lines, ok, type, why, record, json) - start);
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
    if (options.stats)
        output.Write(options.modern
                         ? StatsText(lines, passed,
                                     perType.Sorted([](std::string_view k) { return std::string(k); }), noFix,
                                     counts)
                         : ClassicStatsText(lines, passed, perType.Sorted(TypeName), counts));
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
        "count of lines not decoded per reason (with --modern: decoded in all and per sentence type, and "
        "without a fix)");
    sub->add_flag("--modern", options->modern, kModernHelp);
    sub->add_option("--out", options->out, "Write the output to PATH instead of standard output")
        ->type_name("PATH");
    sub->callback([options, &status]() { status = RunParse(*options); });
}

}  // namespace teskgps
