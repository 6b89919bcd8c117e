#include "serial/ComReader.h"

#include <atomic>
#include <cstring>
#include <set>

namespace {

std::atomic<CComReader::Pause> g_pause{nullptr};

void PauseFor(unsigned long milliseconds) {
    const CComReader::Pause pause = g_pause.load(std::memory_order_acquire);
    if (pause != nullptr) {
        pause(milliseconds);
    } else {
        KavoThread::Thread::sleep(milliseconds);
    }
}

}  // namespace

void CComReader::SetPause(Pause pause) {
    g_pause.store(pause, std::memory_order_release);
}

CComReader::CComReader(CComPort* p) : port(p), stopped(stopLock) {}

CComReader::~CComReader() {}

bool CComReader::OpenPort(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                          unsigned int byteSize, unsigned int stopBits) {
    return port != nullptr && port->Open(portNumber, baudRate, parity, byteSize, stopBits);
}

void CComReader::run() {
    // The application starts its log (StartWriteLog) once OpenGPS has
    // returned; the first sentences, which the port would hand on at once,
    // wait in the driver's queue for that moment, so that a log started right
    // after the open holds the receiver's first sentence too.
    PauseFor(kFirstReadPauseMs);
    while (port->IsOpen()) {
        unsigned long got = 0;
        if (port->Read(readBuffer, kReadSize, &got)) {
            // Looked at before the listeners run: they may change the bytes.
            const bool lineEnd = got != 0 && std::memchr(readBuffer, '\n', got) != nullptr;
            if (got != 0) DispatchData(readBuffer, &got);
            // A full read means more bytes are waiting, and a read that ended
            // at a line end may be followed by the next line at once: read
            // again without a pause, or a fast line (115200 baud and up)
            // overruns the driver's queue and the next sentence waits. A short
            // read without a line end means the line went quiet (or nothing
            // came); the pause keeps an idle reader cheap.
            if (got < kReadSize && !lineEnd) PauseFor(50);
        }
        // A failed read is retried at once: the port's read fails only after
        // its time-out has run, so this does not spin.
    }
    PauseFor(20);
    KavoThread::ScopedLock guard(stopLock);
    stopped.signal();
    // Stop may delete this object as soon as the guard releases the lock:
    // nothing of it is touched after this point.
}

bool CComReader::Stop() {
    if (port == nullptr || !port->IsOpen()) return true;
    KavoThread::ScopedLock guard(stopLock);
    const bool ok = port->Close();
    // Holding stopLock from before the close until wait() gives it up means
    // the loop's signal cannot come before the wait (and a signal is never
    // lost anyway).
    if (ok) stopped.wait();
    return ok;
}

void CComReader::DispatchData(char* buffer, unsigned long* length) {
    std::set<CommListener*> copy;
    if (!copySubscribers(copy)) return;
    for (CommListener* listener : copy) listener->OnDataReceived(buffer, length);
}
