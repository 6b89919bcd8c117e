// Network sources are read by the library's POSIX socket backend only, so far.
#include "sources/SourceNames.h"

namespace teskgps {

std::string NetworkSourceFailure(const std::string&, const std::string&, const std::string&, int) {
    return "network sources are not available on Windows yet";
}

}  // namespace teskgps
