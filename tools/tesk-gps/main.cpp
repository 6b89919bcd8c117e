// tesk-gps: decode, replay, filter, simulate and watch NMEA-0183 GPS data.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"tesk-gps: decode, replay, filter, simulate and watch NMEA-0183 GPS data", "tesk-gps"};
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
            std::cerr << "tesk-gps help: unknown subcommand '" << helpTopic << "'\n";
            std::cerr << "Run 'tesk-gps --help' for the list of subcommands.\n";
            status = 2;
            return;
        }
        std::cout << topic->help();
        status = 0;
    });

    // A first word that names no subcommand is the most common slip; say so
    // plainly rather than "a subcommand is required".
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
            known = known || sub->get_name() == argv[1];
        }
        if (!known) {
            std::cerr << "tesk-gps: unknown subcommand '" << argv[1] << "'\n";
            std::cerr << "Run 'tesk-gps --help' for the list of subcommands.\n";
            return 2;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "tesk-gps: " << e.what() << "\n";
        std::cerr << "Run 'tesk-gps --help' for usage.\n";
        return 2;
    }
    std::fflush(stdout);
    return status;
}
