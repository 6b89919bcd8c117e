#include "serial/GPSCOMDeviceImpl.h"

#include <cerrno>
#include <cmath>
#include <new>

#include "filter/KinematicFilter.h"
#include "filter/TrackFilter.h"
#include "log/GPSLogDeviceImpl.h"
#include "platform/Event.h"
#include "platform/Geodex.h"
#include "platform/Tick.h"
#include "records/GpsEvents.h"
#include "serial/ComPort.h"
#include "serial/ComReader.h"
#include "serial/MotionState.h"
#include "serial/NmeaListener.h"

namespace {

// A move smaller than this in both coordinates (degrees, about 5 m) is noise.
constexpr double kMoveThresholdDeg = 5e-5;
// Milliseconds without a fix after which GPS_EVENT_NOFIX_TIMEOUT is sent.
constexpr std::uint32_t kNoFixTimeoutMs = 60000;

void Send(unsigned short id) {
    event::CustomEvent e(id, nullptr);
    event::EventHouse::SendEvent(&e);
}

}  // namespace

CGPSCOMDeviceImpl::CGPSCOMDeviceImpl()
    : lastValid(),
      reader(nullptr),
      port(nullptr),
      listener(nullptr),
      logWriter(new (std::nothrow) CGPSLogDeviceImpl()),
      filter(new (std::nothrow) CTrackFilter()),
      kinematic(new (std::nothrow) CKinematicFilter()),
      movedLongitude(0.0),
      movedLatitude(0.0),
      fixLossTime(0),
      fixLossTimed(false),
      filterOn(false),
      filterKind(GPS_FILTER_TRACK),
      portNumber(1),
      baudRate(0),
      parity(0),
      byteSize(0),
      stopBits(0),
      nmeaOptions(),
      opened(false),
      sentenceCount(0),
      epochCount(0),
      refusedFixes(0) {
    for (auto& c : reasonCounts) c.store(0, std::memory_order_relaxed);
    ClearToZero(current);
    ClearToZero(unfiltered);
    ClearToZero(previous);
    ClearToZero(beforePrevious);
}

CGPSCOMDeviceImpl::~CGPSCOMDeviceImpl() {
    // The reader thread uses this object: stop it before anything goes (the
    // serial backends always close).
    if (opened) CloseGPS();
    delete logWriter;
    logWriter = nullptr;
    delete filter;
    filter = nullptr;
    delete kinematic;
    kinematic = nullptr;
}

void CGPSCOMDeviceImpl::SetGPSCOMParam(unsigned int n, unsigned int baud, unsigned int par, unsigned int bits,
                                       unsigned int stop) {
    portNumber = n;
    baudRate = baud;
    parity = par;
    byteSize = bits;
    stopBits = stop;
}

void CGPSCOMDeviceImpl::ReleaseReceiver() {
    // Reader first: nothing may be left that reads the port or feeds the
    // listener when they go.
    delete reader;
    reader = nullptr;
    delete port;
    port = nullptr;
    delete listener;
    listener = nullptr;
}

bool CGPSCOMDeviceImpl::OpenGPS() {
    if (opened) return true;
    port = new (std::nothrow) CComPort();
    listener = port != nullptr ? new (std::nothrow) CNmeaListener(this, logWriter) : nullptr;
    reader = listener != nullptr ? new (std::nothrow) CComReader(port) : nullptr;
    if (reader == nullptr) {
        ReleaseReceiver();
        return false;
    }
    listener->SetOptions(nmeaOptions);
    reader->subscribe(listener);
    if (!reader->OpenPort(portNumber, baudRate, parity, byteSize, stopBits)) {
        const int error = errno;  // the port's reason, for the caller
        ReleaseReceiver();
        errno = error;
        return false;
    }
    // The thread is detached; it runs until CloseGPS closes the port.
    const KavoThread::Thread thread(reader);
    if (!thread.started()) {
        port->Close();  // no thread: nothing to wait for
        ReleaseReceiver();
        return false;
    }
    opened = true;
    return true;
}

bool CGPSCOMDeviceImpl::CloseGPS() {
    if (reader != nullptr && !reader->Stop()) return false;
    ReleaseReceiver();
    opened = false;
    return true;
}

void CGPSCOMDeviceImpl::OpenFilter() {
    OpenFilter(GPS_FILTER_TRACK);
}

void CGPSCOMDeviceImpl::OpenFilter(GPS_FilterKind kind) {
    filterKind.store(kind == GPS_FILTER_KINEMATIC ? GPS_FILTER_KINEMATIC : GPS_FILTER_TRACK,
                     std::memory_order_relaxed);
    filterOn.store(true, std::memory_order_relaxed);
}

void CGPSCOMDeviceImpl::CloseFilter() {
    filterOn.store(false, std::memory_order_relaxed);
}

bool CGPSCOMDeviceImpl::StartWriteLog(char* path, LOGTYPE type) {
    if (listener == nullptr || logWriter == nullptr) return false;
    logWriter->SetLogType(type);
    const bool ok = logWriter->OpenLogFileForWrite(path);
    listener->SetLogging(true);
    return ok;
}

bool CGPSCOMDeviceImpl::StopWriteLog() {
    if (listener != nullptr) listener->SetLogging(false);
    return logWriter != nullptr && logWriter->CloseLogFile();
}

bool CGPSCOMDeviceImpl::GetGPSData(_GPS_Data& data) {
    KavoThread::ScopedLock guard(recordLock);
    if (current.valid == 0) return false;
    data = current;
    return true;
}

bool CGPSCOMDeviceImpl::GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data) {
    KavoThread::ScopedLock guard(recordLock);
    if (current.valid == 0) return false;
    CopyWithoutSate(current, data);
    return true;
}

bool CGPSCOMDeviceImpl::GetWholeSate(_GPS_Satellite& satellites) {
    KavoThread::ScopedLock guard(recordLock);
    if (current.valid == 0) return false;
    satellites = current.satellites;
    return true;
}

bool CGPSCOMDeviceImpl::IsGPSValid() {
    KavoThread::ScopedLock guard(recordLock);
    return current.valid != 0;
}

bool CGPSCOMDeviceImpl::GetLastValidData(_GPS_Data& data) {
    KavoThread::ScopedLock guard(recordLock);
    data = lastValid;
    return false;
}

bool CGPSCOMDeviceImpl::GetUnfilteredGPSData(_GPS_Data& data) {
    KavoThread::ScopedLock guard(recordLock);
    const _GPS_Data& raw = currentFiltered ? unfiltered : current;
    if (raw.valid == 0) return false;
    data = raw;
    return true;
}

MOVESTATETYPE CGPSCOMDeviceImpl::GetVehicleCurrMoveState() {
    KavoThread::ScopedLock guard(recordLock);
    return ClassifyMoveState(current, motion.Reference(), motion.BeforeReference());
}

HEADINGSTATETYPE CGPSCOMDeviceImpl::GetVehicleCurrHeadingState() {
    KavoThread::ScopedLock guard(recordLock);
    return ClassifyHeadingState(current, motion.Reference(), motion.BeforeReference());
}

void CGPSCOMDeviceImpl::CountSentence(std::uint32_t reason) {
    sentenceCount.fetch_add(1, std::memory_order_relaxed);
    if (reason < GPS_NMEA_REASONS) reasonCounts[reason].fetch_add(1, std::memory_order_relaxed);
}

GPS_NmeaCounts CGPSCOMDeviceImpl::NmeaCounts() const {
    GPS_NmeaCounts counts;
    counts.sentences = sentenceCount.load(std::memory_order_relaxed);
    for (std::uint32_t r = 0; r < GPS_NMEA_REASONS; ++r)
        counts.reason[r] = reasonCounts[r].load(std::memory_order_relaxed);
    counts.epochs = epochCount.load(std::memory_order_relaxed);
    return counts;
}

bool CGPSCOMDeviceImpl::EpochExtras(GPS_EpochExtras& extras) {
    KavoThread::ScopedLock guard(recordLock);
    if (!hadEpoch) return false;
    extras = currentExtras;
    return true;
}

void CGPSCOMDeviceImpl::ProcessEpoch(_GPS_Data& working, const GPS_EpochExtras* extras) {
    epochCount.fetch_add(1, std::memory_order_relaxed);
    // The filter and its state belong to the reader thread alone; it runs on
    // the working record before the records are touched, also on an epoch
    // without a fix (which re-arms its initialisation). The record before it
    // is copied on this thread's stack, to be stored beside `current`.
    const bool filtered = filterOn.load(std::memory_order_relaxed);
    _GPS_Data raw;
    if (filtered) {
        raw = working;
        if (filterKind.load(std::memory_order_relaxed) != GPS_FILTER_KINEMATIC) {
            if (filter != nullptr) FilterRecord(*filter, working);
        } else if (kinematic != nullptr) {
            FilterRecord(*kinematic, working);
            refusedFixes.store(kinematic->RefusedFixes(), std::memory_order_relaxed);
        }
    }

    bool moved = false;
    bool noFixTimeout = false;
    {
        KavoThread::ScopedLock guard(recordLock);
        beforePrevious = previous;
        CopyWithoutSate(current, previous);
        motion.Push(current, working);
        current = working;
        if (filtered) unfiltered = raw;
        currentFiltered = filtered;
        if (extras != nullptr) {
            currentExtras = *extras;
        } else {
            currentExtras.Clear();
        }
        hadEpoch = true;
        if (current.valid != 0) {
            lastValid = working;
            // Measured from where the last move was announced, so that a
            // receiver of any rate announces a move once it has gone 5e-5
            // degree (a fast one's epochs are each a fraction of that apart).
            moved = std::fabs(current.longitude - movedLongitude) > kMoveThresholdDeg ||
                    std::fabs(current.latitude - movedLatitude) > kMoveThresholdDeg;
            if (moved) {
                movedLongitude = current.longitude;
                movedLatitude = current.latitude;
            }
        } else {
            // Milliseconds, subtracted in 32-bit unsigned arithmetic, so the
            // wrap of the tick (every 49.7 days) cancels out. The count starts
            // when the fix is lost, or at the first epoch without a fix when
            // there never was one.
            const std::uint32_t now = platform::GetTickCount();
            if (previous.valid != 0 || !fixLossTimed) {
                fixLossTime = now;
                fixLossTimed = true;
            } else if (beforePrevious.valid == 0) {
                noFixTimeout = static_cast<std::uint32_t>(now - fixLossTime) > kNoFixTimeoutMs;
            }
        }
    }
    if (moved) Send(GPS_EVENT_MOVED);
    if (noFixTimeout) Send(GPS_EVENT_NOFIX_TIMEOUT);
}
