// tesk-gps replay (placeholder until the subcommand is built).
#include <CLI/CLI.hpp>

#include <iostream>

#include "Commands.h"

namespace teskgps {

void RegisterReplay(CLI::App& app, int& status) {
    auto* sub = app.add_subcommand("replay", "(not available yet)");
    sub->allow_extras();
    sub->callback([&status]() {
        std::cerr << "tesk-gps replay: not available yet\n";
        status = 1;
    });
}

}  // namespace teskgps
