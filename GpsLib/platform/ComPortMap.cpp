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
    static PortTable table;
    return table;
}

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
            if (it != table.paths.end()) return it->second;
        }
        if (portNumber == 0) return std::string();
        return "/dev/ttyS" + std::to_string(portNumber - 1);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}
