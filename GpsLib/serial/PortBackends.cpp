#include "serial/PortBackends.h"

#include <cstring>

// Creation functions of the backends, each defined in the backend's own file.
CComPortImpl* CreateSerialPort();  // ComPortImpl_posix.cpp or ComPortImpl_win32.cpp
#ifndef _WIN32
CComPortImpl* CreateTcpPort();   // NetPort_posix.cpp
CComPortImpl* CreateUdpPort();   // NetPort_posix.cpp
CComPortImpl* CreateGpsdPort();  // NetPort_posix.cpp
#endif

namespace {

const PortBackend kPortBackends[] = {
    {"", &CreateSerialPort},  // device paths and COM port names
#ifndef _WIN32
    // Network sources (serial/NetSource.h). Their sockets are written for
    // POSIX only so far: on Windows these names reach the serial backend,
    // which finds no such port.
    {"tcp://", &CreateTcpPort},
    {"udp://", &CreateUdpPort},
    {"gpsd://", &CreateGpsdPort},
#endif
};

}  // namespace

const PortBackend* PortBackendTable(std::size_t& rows) {
    rows = sizeof kPortBackends / sizeof kPortBackends[0];
    return kPortBackends;
}

const PortBackend* FindPortBackend(const PortBackend* rows, std::size_t count, const char* device) {
    if (device == nullptr) return nullptr;
    const PortBackend* best = nullptr;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = std::strlen(rows[i].prefix);
        if (std::strncmp(device, rows[i].prefix, length) != 0) continue;
        if (best == nullptr || length > bestLength) {
            best = &rows[i];
            bestLength = length;
        }
    }
    return best;
}

const PortBackend* PortBackendFor(const char* device) {
    std::size_t rows = 0;
    const PortBackend* table = PortBackendTable(rows);
    return FindPortBackend(table, rows, device);
}
