// GPS::CGPSSimuDevice: a device whose fixes drive along a route at a set speed,
// one step per GetGPSData call, so a navigation application can run without a
// receiver.
//
//   CPath route;                       // built by the application
//   route.AddGuide(points, count);
//   GPS::CGPSSimuDevice device;
//   device.SetSimuParam(&route, 1.0, 50.0);   // one call = 1 s at 50 km/h
//   device.BeginSimu();
//   _GPS_Data fix;
//   while (device.GetGPSData(fix)) { ... }    // false at the route's end
//
// Copies of a device share one simulation; it is deleted when the last copy
// that holds it lets go (EndSimu or destruction). Used from one thread at a
// time.
#pragma once

#include "device/GPSDeviceEx.h"
#include "records/GpsExport.h"

class CPath;
class CGPSSimuDeviceImpl;

namespace GPS {

class TESK_GPS_API CGPSSimuDevice : public CGPSDeviceEx {
public:
    // Holds no simulation until SetSimuParam.
    CGPSSimuDevice();
    // Shares the source's simulation.
    CGPSSimuDevice(const CGPSSimuDevice& other);
    CGPSSimuDevice& operator=(const CGPSSimuDevice& other);
    virtual ~CGPSSimuDevice();

    // One step. True when the position moved; false when the route is
    // finished (data then holds the route's end point, valid 1) or the step
    // failed (data untouched), or when no simulation runs.
    virtual bool GetGPSData(_GPS_Data& data);
    // A simulated fix has no reduced record and no satellites: always false,
    // argument untouched.
    virtual bool GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data);
    virtual bool GetWholeSate(_GPS_Satellite& satellites);

    // Sets the route (not owned; it must outlive the simulation), the
    // simulated seconds per call and the speed in km/h (capped at 300). Creates
    // the simulation when none is held; false only when that allocation fails.
    bool SetSimuParam(CPath* path, double interval, double speed);
    // Starts or restarts the drive at the route's beginning. False without a
    // SetSimuParam, with a speed or interval of 0 or less, or with a route
    // whose first guide has fewer than two shape points.
    bool BeginSimu();
    // Stops the drive and lets go of the simulation (route and numbers must be
    // set again before the next BeginSimu). False when none was held.
    bool EndSimu();

private:
    CGPSSimuDeviceImpl* impl;
};

}  // namespace GPS
