// --filter [track|kinematic] of replay, live, plot and serve, and --smooth of
// replay and plot.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace teskgps {

// Adds --filter to `sub`, bound to `filter`: left empty when --filter is not
// given, "track" for --filter alone or --filter track, "kinematic" for
// --filter kinematic. The command line comes through JoinFilterWords first,
// so a word after --filter that names no filter is never its value
// (`replay --filter drive.nmea`). `what` ends the help text (what is
// filtered), empty for the epochs of the command.
CLI::Option* AddFilterOption(CLI::App& sub, std::string& filter, const std::string& what = std::string());

// The command line with every `--filter WORD`, WORD one of the filter names
// (sources/EpochFilter.h), made `--filter=WORD`, and every other bare
// `--filter` `--filter=track` (up to a "--"); the other arguments as they are.
std::vector<std::string> JoinFilterWords(int argc, const char* const* argv);

// Adds --smooth to `sub` (bound to `smooth`), which excludes `filterOption`.
// `where` says when the output comes.
CLI::Option* AddSmoothOption(CLI::App& sub, bool& smooth, CLI::Option* filterOption,
                             const std::string& where);

}  // namespace teskgps
