// Which device a serial port number opens.
//
// The library names a receiver's port by number, as "COM<n>:". A port number
// maps to a device name: the name bound to it with BindComPort, else the
// conventional name of COM<n> on this system: /dev/ttyS<n-1> on POSIX systems
// (COM1 is /dev/ttyS0), "COM<n>:" on Windows ("\\.\COM<n>" from COM10 up,
// where only the device namespace has them). Port 0 has no conventional
// device and opens only when bound. The table is shared by the whole process
// and safe to use from any thread.
#pragma once

#include <string>

#include "records/GpsExport.h"

// Binds `portNumber` to the device at `path` (for example "/dev/ttyUSB0", a
// pseudo-terminal, or "COM7" on Windows). A null or empty `path` removes the
// binding. False when the binding could not be stored.
TESK_GPS_API bool BindComPort(unsigned portNumber, const char* path);

// The device name that `portNumber` opens; empty when it has none (port 0
// unbound).
TESK_GPS_API std::string ComPortPath(unsigned portNumber);
