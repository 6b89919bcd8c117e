// The engine behind GPS::CGPSCOMDevice: serial settings, the fix records of
// the receiver, the running receiver (port, reader thread, sentence listener),
// the NMEA log writer and the filters.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/KavoThread.h"
#include "records/EpochExtras.h"
#include "records/FilterKind.h"
#include "records/GpsData.h"
#include "records/LogType.h"
#include "records/MotionTypes.h"
#include "records/NmeaSettings.h"
#include "serial/MotionState.h"

class CComReader;
class CComPort;
class CNmeaListener;
class CGPSLogDeviceImpl;
class CTrackFilter;
class CKinematicFilter;

class CGPSCOMDeviceImpl {
public:
    // Closed; `current` and the history all zero bytes, `lastValid` the
    // default record, port 1 with no other serial setting (zero values, which
    // no serial driver takes: OpenGPS fails until SetGPSCOMParam).
    CGPSCOMDeviceImpl();
    // Closes a receiver that is still open, then the log and the filter.
    ~CGPSCOMDeviceImpl();
    CGPSCOMDeviceImpl(const CGPSCOMDeviceImpl&) = delete;
    CGPSCOMDeviceImpl& operator=(const CGPSCOMDeviceImpl&) = delete;

    // ---- control (application's thread, one call at a time) ----------------

    // Stores the settings for the next OpenGPS (a running receiver keeps its
    // own): port number n of "COM<n>:", baud rate, parity (0 none, 1 odd,
    // 2 even, 3 mark, 4 space), data bits, stop bits (0 one, 1 one and a half,
    // 2 two).
    void SetGPSCOMParam(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                        unsigned int byteSize, unsigned int stopBits);
    // Opens the port and starts the reader thread. True when the receiver
    // runs (at once when it already ran); false, with nothing left running,
    // when the port cannot be opened with the stored settings or an
    // allocation fails.
    bool OpenGPS();
    // Stops the reader thread and releases the port. True when closed (also
    // when it was not open); false when the port would not close (the
    // receiver keeps running). Must not be called from an event handler: it
    // waits for the reader thread. A log being written stays open.
    bool CloseGPS();
    // Decoder settings for the next OpenGPS; a running receiver keeps its own.
    void SetNmeaOptions(const GPS_NmeaOptions& options) { nmeaOptions = options; }
    // The track filter on from the next epoch; its state is kept.
    void OpenFilter();
    // The filter of `kind` on from the next epoch (instead of the other one);
    // each filter keeps its state.
    void OpenFilter(GPS_FilterKind kind);
    void CloseFilter();
    // Opens the log at `path` (appending) and logs every accepted sentence.
    // False without a running receiver (nothing opened) or when the file
    // cannot be opened (logging is switched on all the same; nothing is
    // written). The running receiver's log switch is off after a reopen.
    bool StartWriteLog(char* path, LOGTYPE type);
    // Switches logging off and closes the log; false when none was open.
    bool StopWriteLog();

    // ---- queries (any thread, event handlers included) ----------------------

    // The last epoch's record; false (data untouched) when it is not valid.
    bool GetGPSData(_GPS_Data& data);
    bool GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data);
    bool GetWholeSate(_GPS_Satellite& satellites);
    bool IsGPSValid();
    // Copies the last valid epoch's record (the default record before the
    // first) and returns false, always: callers look at its `valid` flag.
    bool GetLastValidData(_GPS_Data& data);
    // The last epoch's record before the filter (`current` itself when no
    // filter ran on it); false (data untouched) when it is not valid.
    bool GetUnfilteredGPSData(_GPS_Data& data);
    // Classes of the current epoch and the epochs one and two seconds before
    // it (see CMotionHistory in serial/MotionState.h).
    MOVESTATETYPE GetVehicleCurrMoveState();
    HEADINGSTATETYPE GetVehicleCurrHeadingState();

    // ---- reader thread --------------------------------------------------------

    // Closes one epoch with the listener's working record: shifts the history,
    // applies the filter when it is on (position, speed and course of
    // `working` change in place; the record before it is kept beside),
    // stores `current` (and `lastValid`), and
    // sends GPS_EVENT_MOVED (a valid epoch more than 5e-5 degree in longitude
    // or latitude from the position of the last such event, the first from
    // 0/0) or GPS_EVENT_NOFIX_TIMEOUT. `extras`, what the decoder kept for
    // the epoch beside the record (null: nothing), is stored with `current`.
    // Called with the listener's epoch lock held.
    void ProcessEpoch(_GPS_Data& working, const GPS_EpochExtras* extras = nullptr);
    // The extras of the last epoch (with a fix or without); false before the
    // first epoch. Any thread.
    bool EpochExtras(GPS_EpochExtras& extras);

    bool IsOpen() const { return opened; }

    // Counts one sentence of the listener by what became of it (GPS_NMEA_REASON).
    void CountSentence(std::uint32_t reason);
    // What became of the sentences received since the device was made, and
    // the epochs; any thread, also after CloseGPS.
    GPS_NmeaCounts NmeaCounts() const;
    // Fixes the kinematic filter refused since the device was made; any thread.
    std::uint32_t RefusedFixes() const { return refusedFixes.load(std::memory_order_relaxed); }

private:
    void ReleaseReceiver();

    _GPS_Data current;
    _GPS_Data unfiltered;           // `current` before the filter, when currentFiltered; under recordLock
    bool currentFiltered = false;   // under recordLock
    GPS_EpochExtras currentExtras;  // beside `current`, under recordLock
    bool hadEpoch = false;          // under recordLock
    _GPS_Data lastValid;
    CComReader* reader;
    CComPort* port;
    CNmeaListener* listener;
    CGPSLogDeviceImpl* logWriter;
    CTrackFilter* filter;
    CKinematicFilter* kinematic;
    _GPS_Data_Without_Sate previous;
    _GPS_Data_Without_Sate beforePrevious;
    CMotionHistory motion;  // the epochs before `current`, for the motion classes
    double movedLongitude;  // where GPS_EVENT_MOVED was last sent (0/0 before the first)
    double movedLatitude;
    std::uint32_t fixLossTime;  // tick count (ms) when the fix was lost, or of the first epoch without one
    bool fixLossTimed;          // fixLossTime has been set
    std::atomic<bool> filterOn;
    std::atomic<std::int32_t> filterKind;  // a GPS_FilterKind
    unsigned int portNumber;
    unsigned int baudRate;
    unsigned int parity;
    unsigned int byteSize;
    unsigned int stopBits;
    GPS_NmeaOptions nmeaOptions;
    bool opened;
    // Written on the reader thread, read on any: one atomic counter each.
    std::atomic<std::uint32_t> sentenceCount;
    std::atomic<std::uint32_t> reasonCounts[GPS_NMEA_REASONS];
    std::atomic<std::uint32_t> epochCount;
    std::atomic<std::uint32_t> refusedFixes;  // the kinematic filter's count, copied after each epoch

    // Locking. The records (current, unfiltered, lastValid, previous,
    // beforePrevious, motion, the moved position, fixLossTime) are written only by ProcessEpoch on the
    // reader thread and read by the queries on any thread. recordLock, owned
    // by the engine so it outlives every listener, is held by ProcessEpoch
    // only while it writes them and by each query only while it copies them:
    // no query ever sees a half-written record. ProcessEpoch releases it
    // before sending GPS_EVENT_MOVED or GPS_EVENT_NOFIX_TIMEOUT, so a handler
    // of those (running on the reader thread with the listener's epoch lock
    // held) may call any query; no query takes the epoch lock, and nothing
    // takes the epoch lock while holding recordLock, so the two locks cannot
    // deadlock. filterOn, filterKind and the listener's logging switch are atomic.
    KavoThread::FastMutex recordLock;
};
