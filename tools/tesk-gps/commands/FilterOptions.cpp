/*
 * Adds --filter and --smooth to a subcommand, and rewrites the raw command line so that --filter
 * does not swallow a file name after it. JoinFilterWords has to run before the parser sees the
 * arguments. It and the option's check use the same list of filter names.
 */
#include "commands/FilterOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "sources/EpochFilter.h"

namespace teskgps {

CLI::Option* AddFilterOption(CLI::App& sub, std::string& filter, const std::string& what) {
    // JoinFilterWords gives --filter its value after '=' always: a word after
    // it is never taken for its value.
    return sub
        .add_option("--filter", filter,
                    "Smooth position, speed and course" + what +
                        ": with the track filter (--filter alone or --filter track) or the filter for "
                        "moving vehicles (--filter kinematic), epoch by epoch")
        ->expected(0, 1)
        ->type_name("[track|kinematic]")
        ->check(CLI::Validator(
            [](std::string& value) {
                const auto& names = FilterNames();
                // An empty string accepts the value; other text is the parser's error message.
                // `--filter=foo` ends up here, as JoinFilterWords passes it on unchanged.
                if (std::find(names.begin(), names.end(), value) != names.end()) return std::string();
                return "'" + value + "' is not a filter: track or kinematic";
            },
            ""));
}

std::vector<std::string> JoinFilterWords(int argc, const char* const* argv) {
    std::vector<std::string> args;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") options = false;
        if (options && i > 0 && arg == "--filter") {
            const auto& names = FilterNames();
            // `--filter kinematic a.log` becomes `--filter=kinematic a.log`, the name being
            // consumed by ++i. In `--filter a.log` the option gets the first filter name and a.log
            // stays an argument of its own.
            const bool named =
                i + 1 < argc && std::find(names.begin(), names.end(), argv[i + 1]) != names.end();
            args.push_back(arg + "=" + (named ? argv[++i] : names.front()));
            continue;
        }
        args.push_back(arg);
    }
    return args;
}

CLI::Option* AddSmoothOption(CLI::App& sub, bool& smooth, CLI::Option* filterOption,
                             const std::string& where) {
    return sub
        .add_flag(
            "--smooth", smooth,
            "Smooth the whole log forward and backward (each fix from the fixes before and after it); " +
                where)
        ->excludes(filterOption);
}

}  // namespace teskgps
