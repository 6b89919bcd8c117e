// The body of a live receiver's reader thread: reads the serial port and hands
// every chunk of bytes to each subscribed CommListener.
//
//   CComReader reader(&port);
//   reader.subscribe(&listener);
//   reader.OpenPort(...);            // then run() on a thread of its own
//   ...
//   reader.Stop();                   // closes the port, waits for run() to end
//
// Stop must be called from another thread than the reader's (never from a
// listener or an event handler), since it waits for the reader's loop to end.
#pragma once

#include "platform/KavoThread.h"
#include "platform/Observable.h"
#include "serial/ComPort.h"
#include "serial/CommListener.h"

class CComReader : public KavoThread::Runnable,
                   public KavoThread::Observable<CommListener, KavoThread::Mutex> {
public:
    // Bytes read per pass; also the size of the driver queues.
    static constexpr unsigned long kReadSize = 512;

    // `port` is not owned and must outlive the reader.
    explicit CComReader(CComPort* port);
    // Neither closes nor deletes the port; deletes no listener. Only to be
    // destroyed once Stop has succeeded (or the thread never ran).
    ~CComReader() override;
    CComReader(const CComReader&) = delete;
    CComReader& operator=(const CComReader&) = delete;

    // Opens the port with the five settings of CComPort::Open.
    bool OpenPort(unsigned int portNumber, unsigned int baudRate, unsigned int parity, unsigned int byteSize,
                  unsigned int stopBits);

    // Pause before the first read (see run()).
    static constexpr unsigned long kFirstReadPauseMs = 100;

    // Thread body: pause kFirstReadPauseMs; then, while the port is open,
    // read up to 512 bytes and hand a non-empty chunk to the subscribers;
    // after a full read or one that holds a line end, read again at once
    // (more bytes may be waiting: the port hands a line on as soon as its
    // line end has come), after any other short read (nothing came, or bytes
    // without a line end) pause 50 ms; a failed read is retried at once. Once
    // the port is closed, pause 20 ms and signal Stop.
    void run() override;

    // How every reader pauses: pause(ms) is called for each pause of run().
    // The default (also after SetPause(nullptr)) sleeps for `ms` on the
    // calling thread. A test may install a function that returns at once,
    // or one that tells it where the reader is, so that it need not wait for
    // the clock. Process-wide; the function runs on the reader threads and
    // must be safe there. Takes effect from the next pause on.
    using Pause = void (*)(unsigned long milliseconds);
    static void SetPause(Pause pause);

    // Closes the port and waits until run() has left its loop. True at once
    // when the port is not open; false (nothing waited for, the thread keeps
    // running) when the port would not close.
    bool Stop();

    // Hands one chunk to every subscriber, in ascending order of address, on
    // a copy of the set taken under its lock.
    void DispatchData(char* buffer, unsigned long* length);

private:
    CComPort* port;
    char readBuffer[kReadSize];
    KavoThread::FastMutex stopLock;
    KavoThread::Condition stopped;  // on stopLock: the loop has ended
};
