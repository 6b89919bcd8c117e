// The subcommands of tesk-gps. Each one adds itself to the application and, when
// chosen, stores its exit status in `status`: 0 success, 1 runtime failure
// (file or device cannot be opened, bad route), 2 usage error.
#pragma once

namespace CLI {
class App;
}

namespace teskgps {

// Help text of --modern, the option of every subcommand that decodes NMEA.
constexpr const char* kModernHelp =
    "Accept current receivers: every GNSS talker (GP GL GA GB BD GQ GI GN), sentences up to 128 "
    "characters, lower-case checksum digits, sentences without a checksum, the satellites of every "
    "system, and an epoch per RMC for receivers that send no GGA";

void RegisterParse(CLI::App& app, int& status);
void RegisterFilter(CLI::App& app, int& status);
void RegisterLive(CLI::App& app, int& status);
void RegisterReplay(CLI::App& app, int& status);
void RegisterSimulate(CLI::App& app, int& status);
void RegisterPlot(CLI::App& app, int& status);
void RegisterSky(CLI::App& app, int& status);
void RegisterMakeDrive(CLI::App& app, int& status);
void RegisterServe(CLI::App& app, int& status);

}  // namespace teskgps
