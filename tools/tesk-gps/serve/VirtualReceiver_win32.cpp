// Windows has no pseudo-terminals: --pty says so.
#include "serve/VirtualReceiver.h"

namespace teskgps {

VirtualReceiver::~VirtualReceiver() {}

bool VirtualReceiver::Open(const std::string&, std::string& error) {
    error = "--pty needs a pseudo-terminal, which Windows does not have";
    return false;
}

void VirtualReceiver::Write(const std::string&) {}

bool VirtualReceiver::Taken() const {
    return true;
}

}  // namespace teskgps
