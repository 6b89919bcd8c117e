// tesk-gps serve on Windows: the server is written on POSIX sockets and
// poll() so far (CmdServe_posix.cpp), so the subcommand says so.
#include <CLI/CLI.hpp>

#include "commands/Commands.h"
#include "io/Errors.h"

namespace teskgps {

void RegisterServe(CLI::App& app, int& status) {
    auto* sub = app.add_subcommand("serve", "Serve fixes to gpsd clients (not available on Windows yet)");
    sub->allow_extras();
    sub->callback([&status]() {
        PrintError("serve", "not available on Windows yet: the server needs POSIX sockets");
        status = 1;
    });
}

}  // namespace teskgps
