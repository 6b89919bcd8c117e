// Which device file a serial port number opens on POSIX systems.
//
// The library names a receiver's port by number, as "COM<n>:". On POSIX a port
// number maps to a device path: the path bound to it with BindComPort, else
// /dev/ttyS<n-1>, the conventional name of COM<n> (COM1 is /dev/ttyS0). Port 0
// has no conventional device and opens only when bound. The table is shared by
// the whole process and safe to use from any thread.
#pragma once

#include <string>

#include "records/GpsExport.h"

// Binds `portNumber` to the device at `path` (for example "/dev/ttyUSB0" or a
// pseudo-terminal). A null or empty `path` removes the binding. False when the
// binding could not be stored.
TESK_GPS_API bool BindComPort(unsigned portNumber, const char* path);

// The device path that `portNumber` opens; empty when it has none (port 0
// unbound).
TESK_GPS_API std::string ComPortPath(unsigned portNumber);
