// The address a subcommand listens on (serve --listen, replay --listen).
#pragma once

#include <string>

namespace teskgps {

// "ADDRESS:PORT", "[IPv6-ADDRESS]:PORT" or ":PORT" (loopback, 127.0.0.1),
// each also with "tcp://" before it; PORT 0 to 65535. False when `text` is
// none of them.
bool SplitListen(const std::string& text, std::string& address, std::string& port);

}  // namespace teskgps
