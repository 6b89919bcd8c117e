// The write side of CGPSLogDeviceImpl, with its constructor and destructor.
#include <cstring>
#include <new>

#include "filter/KinematicFilter.h"
#include "filter/TrackFilter.h"
#include "log/GPSLogDeviceImpl.h"

CGPSLogDeviceImpl::CGPSLogDeviceImpl()
    : writeFile(nullptr),
      writeBuffered(0),
      logType(LOG_NMEA),
      pendingLine(nullptr),
      pendingLength(0),
      framing(false),
      framedPiece(nullptr),
      framedLength(0),
      framedAt(0),
      lineOpen(false),
      lineDollar(false),
      lineComment(false),
      current(),
      filterOn(false),
      filterKind(GPS_FILTER_TRACK),
      filter(new (std::nothrow) CTrackFilter()),
      kinematic(new (std::nothrow) CKinematicFilter()) {}

CGPSLogDeviceImpl::~CGPSLogDeviceImpl() {
    readFile.Close();  // a replay file: nothing of ours to lose
    CloseLogFile();
    delete filter;
    filter = nullptr;
    delete kinematic;
    kinematic = nullptr;
}

void CGPSLogDeviceImpl::SetLogType(LOGTYPE type) {
    // Under the lock: the reader thread reads the type in WriteLog.
    KavoThread::ScopedLock guard(logMutex);
    logType = type;
}

bool CGPSLogDeviceImpl::OpenLogFileForWrite(const char* path) {
    KavoThread::ScopedLock guard(logMutex);
    if (writeFile != nullptr) return true;
    if (path == nullptr) return false;
    // Binary modes: the file holds the bytes as given, with no line-end
    // translation on any platform.
    writeFile = std::fopen(path, "ab");
    if (writeFile == nullptr) writeFile = std::fopen(path, "wb+");
    if (writeFile == nullptr) return false;
    // A buffer of known size, so WriteLog can hand it on before a line that
    // would not fit (the C library would write out a full buffer mid-line).
    (void)std::setvbuf(writeFile, writeBufferBytes, _IOFBF, kWriteBuffer);
    writeBuffered = 0;
    return true;
}

bool CGPSLogDeviceImpl::WriteLog(const char* line) {
    if (line == nullptr) return false;
    KavoThread::ScopedLock guard(logMutex);
    if (writeFile == nullptr) return false;
    if (logType != LOG_NMEA) return true;

    // Write errors are not reported (see the header), so what fwrite returns
    // is dropped on purpose.
    const std::size_t n = std::strlen(line);
    const bool terminated = n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
    const std::size_t whole = terminated ? n : n + 2;
    // Only whole lines reach the file: the buffer goes before a line that
    // does not fit behind what it holds.
    if (writeBuffered + whole > kWriteBuffer) {
        (void)std::fflush(writeFile);
        writeBuffered = 0;
    }
    writeBuffered += whole;
    if (terminated) {
        // Already terminated: straight from the caller's string.
        (void)std::fwrite(line, 1, n, writeFile);
    } else if (n + 2 <= static_cast<std::size_t>(kLineBufferSize)) {
        // One write of the line and its terminator, so the line is whole in
        // the stream even if the lock were ever bypassed.
        char buffer[kLineBufferSize];
        // clang-tidy takes this for a string copy without its NUL: a false
        // positive, the buffer is written with its length and never read as
        // a NUL-terminated string.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(buffer, line, n);
        buffer[n] = '\r';
        buffer[n + 1] = '\n';
        (void)std::fwrite(buffer, 1, n + 2, writeFile);
    } else {
        (void)std::fwrite(line, 1, n, writeFile);
        (void)std::fwrite("\r\n", 1, 2, writeFile);
    }
    return true;
}

void CGPSLogDeviceImpl::FlushLog() {
    KavoThread::ScopedLock guard(logMutex);
    if (writeFile == nullptr || writeBuffered == 0) return;
    (void)std::fflush(writeFile);  // errors unreported, as for the writes
    writeBuffered = 0;
}

bool CGPSLogDeviceImpl::CloseLogFile() {
    KavoThread::ScopedLock guard(logMutex);
    if (writeFile == nullptr) return false;
    // Like a failed write, a failed flush of the last buffered lines here is
    // not reported: true says only that a log was open and is closed now.
    (void)std::fclose(writeFile);
    writeFile = nullptr;
    writeBuffered = 0;
    return true;
}
