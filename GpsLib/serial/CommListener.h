// A consumer of the raw bytes read from a serial port.
#pragma once

#include "platform/KavoThread.h"
#include "platform/Observable.h"
#include "records/GpsExport.h"

class CommListener {
public:
    // One chunk of received bytes: `*length` bytes at `data`, valid only during
    // the call. Called on the port's reader thread, one chunk at a time.
    virtual void OnDataReceived(char* data, unsigned long* length) = 0;

protected:
    // Listeners are never deleted through this interface.
    ~CommListener() {}
};

// The subscriber set of a port reader; the library exports this instance.
extern template class TESK_GPS_API KavoThread::Observable<CommListener, KavoThread::Mutex>;
