// The transports a port's bytes can travel over, chosen when the port opens
// from the name of the device it opens (the name ComPortPath gives for its
// number, platform/ComPortMap.h).
//
// Each transport is a backend (a CComPortImpl) in a file of its own beside
// the serial ones, and one row of the table in PortBackends.cpp: the prefix
// of the device names it serves and its creation function. The row with the
// longest prefix that begins a name serves it, whatever the order of the
// rows; the platform's serial backend has the empty prefix and so serves
// every name that no other row claims; the network sources of
// serial/NetSource.h have the rows "tcp://", "udp://" and "gpsd://".
#pragma once

#include <cstddef>

class CComPortImpl;

struct PortBackend {
    const char* prefix;         // device names that begin with it; "" for every name
    CComPortImpl* (*create)();  // a new, closed backend; null when it cannot be allocated
};

// The library's rows and their number. No two rows have the same prefix, and
// one has the empty prefix.
const PortBackend* PortBackendTable(std::size_t& rows);

// The row among `rows[0 .. count-1]` whose prefix is the longest one that
// begins `device`; null when none does or `device` is null.
const PortBackend* FindPortBackend(const PortBackend* rows, std::size_t count, const char* device);

// The row of the library's table that serves `device`; null only for a null
// `device`.
const PortBackend* PortBackendFor(const char* device);
