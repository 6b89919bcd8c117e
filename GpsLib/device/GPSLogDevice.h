// GPS::CGPSLogDevice: writes NMEA log files and replays a recorded log as if it
// were a live receiver, one epoch per GetGPSData call.
//
//   GPS::CGPSLogDevice device;
//   device.OpenLogFileForRead(path);
//   _GPS_Data fix;
//   while (device.GetGPSData(fix)) { ... }    // false at the end of the log
//
// Copies of a device share one implementation (the open files, the current
// record and the filter); it is deleted when the last copy is destroyed. Used
// from one thread at a time.
#pragma once

#include <cstdint>

#include "device/GPSDeviceEx.h"
#include "records/EpochExtras.h"
#include "records/FilterKind.h"
#include "records/GpsExport.h"
#include "records/NmeaSettings.h"

class CGPSLogDeviceImpl;

namespace GPS {

class TESK_GPS_API CGPSLogDevice : public CGPSDeviceEx {
public:
    CGPSLogDevice();
    // Shares the source's implementation.
    CGPSLogDevice(const CGPSLogDevice& other);
    CGPSLogDevice& operator=(const CGPSLogDevice& other);
    // Closes the replayed and the written log when this was the last copy.
    virtual ~CGPSLogDevice();

    // Replays the next epoch of the open log into `data` (with the track
    // filter when it is on): true whatever the fix's validity; false when no
    // log is open for reading, or the log ends before another epoch is
    // complete (data then holds what was read of it).
    virtual bool GetGPSData(_GPS_Data& data);
    // The last replayed epoch; false (argument untouched) while there is
    // none or its fix is not valid.
    virtual bool GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data);
    virtual bool GetWholeSate(_GPS_Satellite& satellites);

    // Starts replaying `path` from its first line. False when `path` is null
    // (an open replay goes on) or cannot be opened (no replay is then open).
    bool OpenLogFileForRead(char* path);
    // Opens `path` for appending lines (created when missing); true and
    // unchanged when a log is already open. The log stays open until the last
    // copy of the device is destroyed.
    bool OpenLogFileForWrite(const char* path);
    // Appends one line, terminated by CR LF. False when no log is open.
    bool WriteLog(const char* line);
    // Bytes of the replayed log read so far, for progress displays; -1 while
    // no log is open for reading.
    long GetReadPosition() const;
    // Decoder settings for the lines replayed from now on (records/NmeaSettings.h);
    // the default settings are the classic rules. With `longSentences` each
    // line is cut into sentences as the live receiver cuts its bytes.
    void SetNmeaOptions(const GPS_NmeaOptions& options);
    // What became of the lines replayed so far, by reason, and the epochs
    // replayed; false (counts untouched) only when the device could not be made.
    bool GetNmeaCounts(GPS_NmeaCounts& counts) const;
    // What the receiver said about the last replayed epoch beside its record
    // (records/EpochExtras.h: geoid separation, GST, TXT; with the modern
    // settings only), with a fix or without; false before the first epoch.
    bool GetEpochExtras(GPS_EpochExtras& extras) const;
    // Switch the track filter of the replay on or off (its state is kept).
    void OpenFilter();
    void CloseFilter();
    // Switches the filter of `kind` (records/FilterKind.h) on instead of the
    // other; each filter keeps its state.
    void OpenFilter(GPS_FilterKind kind);
    // Fixes the kinematic filter refused (too far outside its uncertainty)
    // since the device was made.
    std::uint32_t GetRefusedFixes() const;

private:
    CGPSLogDeviceImpl* impl;
};

}  // namespace GPS
