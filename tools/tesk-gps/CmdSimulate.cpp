// tesk-gps simulate (placeholder until the subcommand is built).
#include <CLI/CLI.hpp>

#include <iostream>

#include "Commands.h"

namespace teskgps {

void RegisterSimulate(CLI::App& app, int& status) {
    auto* sub = app.add_subcommand("simulate", "(not available yet)");
    sub->allow_extras();
    sub->callback([&status]() {
        std::cerr << "tesk-gps simulate: not available yet\n";
        status = 1;
    });
}

}  // namespace teskgps
