// The abstract device every source of fixes derives from: a live receiver, a
// log replay or a route simulation. The application polls a device for copies
// of its current fix.
#pragma once

#include "records/GpsData.h"
#include "records/GpsExport.h"

namespace GPS {

class TESK_GPS_API CGPSDeviceEx {
public:
    // Copying copies nothing: a device's state lives in its implementation
    // object.
    CGPSDeviceEx() = default;
    CGPSDeviceEx(const CGPSDeviceEx&) = default;
    CGPSDeviceEx& operator=(const CGPSDeviceEx&) = default;
    virtual ~CGPSDeviceEx();

    // The current fix with its satellite table; false (data untouched) when
    // there is no valid fix.
    virtual bool GetGPSData(_GPS_Data& data) = 0;
    // The current fix without the satellite table.
    virtual bool GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data) = 0;
    // The satellite table of the current fix.
    virtual bool GetWholeSate(_GPS_Satellite& satellites) = 0;
};

}  // namespace GPS
