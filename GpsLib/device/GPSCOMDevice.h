// GPS::CGPSCOMDevice: a GPS receiver on a serial port.
//
//   GPS::CGPSCOMDevice gps;
//   gps.SetGPSCOMParam(1, 4800, 0, 8, 0);   // COM1, 4800 baud, 8N1 (NMEA-0183)
//   if (!gps.OpenGPS()) { ... }              // port absent, busy or refusing a setting
//   // events GPS_EVENT_* arrive on the event bus, on the receiver's thread
//   _GPS_Data fix;
//   if (gps.GetGPSData(fix)) { ... }         // false while there is no valid fix
//   gps.CloseGPS();
//
// Port n opens the device bound to it with BindComPort (platform/ComPortMap.h),
// else the system's conventional device of COM<n> (/dev/ttyS<n-1> on POSIX).
//
// The receiver runs on a reader thread of its own, started by OpenGPS and
// ended by CloseGPS; the queries may be called from any thread at any time,
// also from an event handler. The control operations (Open/Close, the
// settings, filter and log switches) are called from one thread at a time and
// never from an event handler.
//
// Copies of a device share one receiver; it is closed and released when the
// last copy is destroyed.
#pragma once

#include <cstdint>

#include "device/GPSDeviceEx.h"
#include "records/EpochExtras.h"
#include "records/FilterKind.h"
#include "records/GpsData.h"
#include "records/GpsEvents.h"
#include "records/GpsExport.h"
#include "records/LogType.h"
#include "records/MotionTypes.h"
#include "records/NmeaSettings.h"

class CGPSCOMDeviceImpl;

namespace GPS {

class TESK_GPS_API CGPSCOMDevice : public CGPSDeviceEx {
public:
    // A closed receiver on port 1 with no serial settings yet.
    CGPSCOMDevice();
    // Shares `other`'s receiver.
    CGPSCOMDevice(const CGPSCOMDevice& other);
    // Shares `other`'s receiver and lets go of the one held before.
    CGPSCOMDevice& operator=(const CGPSCOMDevice& other);
    // Lets go of the receiver; the last copy closes it (when still open) and
    // releases it.
    virtual ~CGPSCOMDevice();

    // The last epoch's fix; false (data untouched) when it has no valid fix.
    virtual bool GetGPSData(_GPS_Data& data);
    // The same without the satellite table.
    virtual bool GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data);
    // The satellite table of the last epoch; false when it has no valid fix.
    virtual bool GetWholeSate(_GPS_Satellite& satellites);
    // True when the last epoch has a valid fix.
    virtual bool IsGPSValid();
    // Copies the last valid fix (the default record, valid 0, before the
    // first) and returns false, always: look at the copy's `valid` flag.
    virtual bool GetLastValidData(_GPS_Data& data);
    // The last epoch's record as the receiver sent it, before the filter
    // (the same as GetGPSData's while no filter runs): the raw track beside
    // the filtered one. False (data untouched) when that record has no valid
    // fix. Called from the handler of GPS_EVENT_EPOCH it is that epoch's, as
    // GetGPSData is; any thread.
    bool GetUnfilteredGPSData(_GPS_Data& data) const;

    // Opens the port with the stored settings and starts the receiver. True
    // when it runs (at once when already open); false when the port is absent,
    // busy or refuses a setting, or SetGPSCOMParam was never called. For a
    // network source errno then tells why its last connection or bind failed
    // (0 when the name did not resolve).
    bool OpenGPS();
    // Stops the receiver and releases the port (nothing when not open). The
    // records, the filter state and a log being written are kept.
    void CloseGPS();
    // Settings for the next OpenGPS: port number, baud rate, parity (0 none,
    // 1 odd, 2 even, 3 mark, 4 space), data bits (5-8), stop bits (0 one,
    // 1 one and a half, 2 two).
    void SetGPSCOMParam(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                        unsigned int byteSize, unsigned int stopBits);
    // Decoder settings for the next OpenGPS (records/NmeaSettings.h; a running
    // receiver keeps its own). The default settings are the classic rules.
    void SetNmeaOptions(const GPS_NmeaOptions& options);
    // What became of the sentences received since the device was made (by
    // reason; sentences dropped by the framing count as too short or too
    // long), and the epochs. Any thread, also after CloseGPS; false (counts
    // untouched) only when the device could not be made.
    bool GetNmeaCounts(GPS_NmeaCounts& counts) const;
    // What the receiver said about the last epoch beside its record
    // (records/EpochExtras.h: geoid separation, GST, TXT; with the modern
    // settings only), with a fix or without. Called from the handler of
    // GPS_EVENT_EPOCH it is that epoch's. Any thread; false before the first
    // epoch.
    bool GetEpochExtras(GPS_EpochExtras& extras) const;
    // Kalman smoothing of position, speed and course on or off, from the next
    // epoch on. OpenFilter() runs the track filter; OpenFilter(kind) the
    // filter of that kind (records/FilterKind.h) instead. Each filter keeps its
    // state while the other runs or the filter is off.
    void OpenFilter();
    void OpenFilter(GPS_FilterKind kind);
    void CloseFilter();
    // Fixes the kinematic filter refused (too far outside its uncertainty)
    // since the device was made; any thread.
    std::uint32_t GetRefusedFixes() const;
    // Logs every accepted sentence of the running receiver to `path`
    // (appending). False when the receiver is not open (nothing opened) or the
    // file cannot be opened.
    bool StartWriteLog(char* path, LOGTYPE type);
    // Stops logging and closes the log; false when no log was open.
    bool StopWriteLog();
    // Motion and heading classes of the last three epochs.
    MOVESTATETYPE GetVehicleCurrMoveState();
    HEADINGSTATETYPE GetVehicleCurrHeadingState();

private:
    CGPSCOMDeviceImpl* impl;
};

}  // namespace GPS
