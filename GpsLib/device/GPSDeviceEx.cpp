#include "device/GPSDeviceEx.h"

namespace GPS {

// Defined out of line so the class's vtable lives in the library.
CGPSDeviceEx::~CGPSDeviceEx() = default;

}  // namespace GPS
