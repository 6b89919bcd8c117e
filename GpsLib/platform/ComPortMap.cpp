/*
 * Resolves port numbers through one mutex-guarded map shared by the process; a lookup tries the
 * bound names first and computes the conventional name only when none is found.
 */
#include "platform/ComPortMap.h"

#include <map>
#include <mutex>
#include <new>

namespace {

struct PortTable {
    std::mutex lock;
    std::map<unsigned, std::string> paths;
};

PortTable& Table() {
    // Built on the first call, so even a static initializer elsewhere can bind a port.
    static PortTable table;
    return table;
}

// The conventional device of COM<n>, n >= 1, on this system.
#if defined(_WIN32)
std::string ConventionalName(unsigned portNumber) {
    const std::string number = std::to_string(portNumber);
    return portNumber <= 9 ? "COM" + number + ":" : "\\\\.\\COM" + number;
}
#else
std::string ConventionalName(unsigned portNumber) {
    // Port 0 would wrap around to the largest unsigned value here; ComPortPath returns before
    // calling with it.
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}
#endif

}  // namespace

bool BindComPort(unsigned portNumber, const char* path) {
    PortTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (path == nullptr || *path == '\0') {
        table.paths.erase(portNumber);
        return true;
    }
    try {
        table.paths[portNumber] = path;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::string ComPortPath(unsigned portNumber) {
    PortTable& table = Table();
    try {
        {
            std::lock_guard<std::mutex> guard(table.lock);
            auto it = table.paths.find(portNumber);
            // The returned string is copied before the guard unlocks, so a concurrent rebinding
            // cannot change it midway.
            if (it != table.paths.end()) return it->second;
        }
        if (portNumber == 0) return std::string();
        return ConventionalName(portNumber);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}
