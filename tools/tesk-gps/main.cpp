// tesk-gps: decode, replay, filter, simulate and watch NMEA-0183 GPS data.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "commands/Commands.h"
#include "commands/FilterOptions.h"
#include "io/Errors.h"
#include "os/ToolPlatform.h"

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn `a` into `b`.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The subcommand `word` is most likely a slip for, or "" when none is close.
std::string NearestSubcommand(CLI::App& app, const std::string& word) {
    std::string best;
    std::size_t bestDistance = 3;  // two slips at most
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        const std::size_t d = Distance(word, sub->get_name());
        if (d < bestDistance && d < sub->get_name().size()) {
            best = sub->get_name();
            bestDistance = d;
        }
    }
    return best;
}

int UnknownSubcommand(CLI::App& app, const std::string& word) {
    const std::string near = NearestSubcommand(app, word);
    std::cerr << "tesk-gps: unknown subcommand '" << teskgps::ShownText(word) << "'"
              << (near.empty() ? "" : "; did you mean '" + near + "'?")
              << " (run 'tesk-gps --help' for the list of subcommands)\n";
    return 2;
}

// A first word that names no subcommand is the most common slip; says so
// plainly rather than "a subcommand is required". 0 when the word is fine,
// else the exit status (2).
int CheckFirstWord(CLI::App& app, int argc, char** argv) {
    if (argc < 2) return 0;
    const std::string first = argv[1];
    if (first == "-h" || first == "--help" || first == "--version" || first.rfind("--help-", 0) == 0)
        return 0;
    if (first[0] == '-') {
        std::cerr << "tesk-gps: unknown option '" << teskgps::ShownText(first)
                  << "': a subcommand comes first (run 'tesk-gps --help' for the list of subcommands)\n";
        return 2;
    }
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        if (sub->get_name() == first) return 0;
    }
    return UnknownSubcommand(app, first);
}

// Every subcommand with its callback, options and the top-level CLI's
// handling of help, version and usage errors.
int Run(int argc, char** argv) {
    CLI::App app{"tesk-gps: decode, replay, filter, simulate and watch NMEA-0183 GPS data", "tesk-gps"};
    // Options are "--name" and "-n" everywhere: on Windows too, an argument
    // that starts with '/' is a path, not an option. Subcommands inherit this.
    app.allow_windows_style_options(false);
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("tesk-gps ") + TESK_GPS_VERSION);

    int status = 0;
    teskgps::RegisterParse(app, status);
    teskgps::RegisterReplay(app, status);
    teskgps::RegisterLive(app, status);
    teskgps::RegisterSimulate(app, status);
    teskgps::RegisterFilter(app, status);
    teskgps::RegisterPlot(app, status);
    teskgps::RegisterSky(app, status);
    teskgps::RegisterMakeDrive(app, status);
    teskgps::RegisterServe(app, status);

    // `tesk-gps help [SUBCOMMAND]`: the same text as `tesk-gps SUBCOMMAND --help`.
    std::string helpTopic;
    auto* help = app.add_subcommand("help", "Show the help of the tool or of one subcommand");
    help->add_option("subcommand", helpTopic, "Subcommand to explain");
    help->callback([&app, &helpTopic, &status]() {
        if (helpTopic.empty()) {
            std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
            status = 0;
            return;
        }
        CLI::App* topic = nullptr;
        try {
            topic = app.get_subcommand(helpTopic);
        } catch (const CLI::OptionNotFound&) {
            topic = nullptr;
        }
        if (topic == nullptr || topic->get_name() == "help") {
            status = UnknownSubcommand(app, helpTopic);
            return;
        }
        std::cout << topic->help(app.get_name());
        status = 0;
    });

    if (const int refused = CheckFirstWord(app, argc, argv)) return refused;

    // `--filter kinematic` as `--filter=kinematic`: --filter is a flag whose
    // value follows '=', so no word after it is ever taken for its value.
    std::vector<std::string> words = teskgps::JoinFilterWords(argc, argv);
    std::vector<char*> args;
    args.reserve(words.size());
    for (std::string& w : words) args.push_back(&w[0]);
    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line: the subcommand, what is wrong and where the usage is.
        std::string command = "tesk-gps";
        for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
        std::cerr << command << ": " << teskgps::ShownText(e.what(), 400) << " (run '" << command
                  << " --help' for usage)\n";
        return 2;
    }
    // The commands write their results through Output, which checks them;
    // what stdio holds here is help text.
    static_cast<void>(std::fflush(stdout));
    return status;
}

}  // namespace

// Out of memory anywhere in a subcommand ends the run with one line, never an abort.
int main(int argc, char** argv) {
    teskgps::UseBinaryStandardStreams();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        static_cast<void>(std::fputs("tesk-gps: out of memory\n", stderr));
    } catch (const std::exception& e) {
        const std::string shown = teskgps::ShownText(e.what(), 400);
        static_cast<void>(std::fprintf(stderr, "tesk-gps: %s\n", shown.c_str()));
    }
    return 1;
}
