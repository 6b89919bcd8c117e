// NMEA log files: the writer and the replay behind GPS::CGPSLogDevice.
//
// The COM device engine owns one of these as its logger; GPS::CGPSLogDevice
// uses one both to write logs and to replay them as a device.
//
// The log file format: a plain byte stream of text lines, no header, no
// trailer, no time stamps. Each line is one sentence, byte for byte as passed
// to WriteLog, followed by CR LF (13, 10). A sentence that already ends in
// CR LF is stored unchanged; any other ending (none, a bare LF, a bare CR) is
// kept and CR LF is added behind it. A log is opened for appending, so
// stopping and starting logging on one path continues the same file. Bytes
// are written untranslated (no character-set or line-end conversion, also on
// platforms whose C runtime translates text files).
//
// The write side (SetLogType, OpenLogFileForWrite, WriteLog, FlushLog, CloseLogFile, and
// the constructor and destructor) is in LogWriter.cpp; the replay side
// (OpenLogFileForRead, GetGPSData, GetGPSDataWithoutSate, GetWholeSate,
// OpenFilter, CloseFilter, ReadLogLine) is in LogReplay.cpp, and it reads its
// lines through CLogLines (LogLines.h). With the `longSentences` setting the
// replay frames the bytes of its lines as the live receiver frames a port's
// (SentenceFramer.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "log/LogLines.h"
#include "log/SentenceFramer.h"
#include "nmea/NmeaParser.h"
#include "platform/KavoThread.h"
#include "records/EpochExtras.h"
#include "records/FilterKind.h"
#include "records/GpsData.h"
#include "records/LogType.h"
#include "records/NmeaSettings.h"

class CTrackFilter;
class CKinematicFilter;

class CGPSLogDeviceImpl {
public:
    // No file open for writing or replay, log type LOG_NMEA, filter off, the
    // current record the default record.
    CGPSLogDeviceImpl();
    // Closes the replay file, then the log file (buffered lines reach it
    // here), then destroys the filters.
    ~CGPSLogDeviceImpl();
    CGPSLogDeviceImpl(const CGPSLogDeviceImpl&) = delete;
    CGPSLogDeviceImpl& operator=(const CGPSLogDeviceImpl&) = delete;

    // ---- writing (any thread; each call holds logMutex throughout, so a
    // close or open on one thread never overlaps a write on another)

    // Stores what later WriteLog calls record; an open log stays open.
    void SetLogType(LOGTYPE type);

    // Opens `path` for appending (created when missing). When a log is
    // already open, returns true and keeps writing to it (`path` is ignored).
    // Returns false, with no log open, when the file cannot be opened or
    // `path` is null. The log type is not consulted.
    bool OpenLogFileForWrite(const char* path);

    // Appends one NUL-terminated line in the format above. Returns false when
    // no log is open or `line` is null; true otherwise, also under a log type
    // that records nothing. True does not mean the bytes reached the medium:
    // they are buffered, and write errors (a full disk) are not detected.
    // The buffer goes to the file only between whole lines (a line of up to
    // kWriteBuffer bytes with its CR LF), so a reader of the growing file
    // never sees part of a line.
    bool WriteLog(const char* line);

    // Hands the lines buffered so far to the file (the live receiver does
    // so at each epoch); nothing when none are buffered or no log is open.
    void FlushLog();

    // Closes the log; false when none was open.
    bool CloseLogFile();

    // ---- replay (one thread at a time; no lock)

    // Starts replaying `path` from its first line (an earlier replay file is
    // closed first). False when `path` is null (nothing changes) or the file
    // cannot be opened (no replay file is then open).
    bool OpenLogFileForRead(const char* path);

    // Replays one epoch into `data` and into the current record; false when
    // no file is open or the file ends before an epoch is complete.
    bool GetGPSData(_GPS_Data& data);

    // From the current record; false when its `valid` is 0.
    bool GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data);
    bool GetWholeSate(_GPS_Satellite& satellites);

    // Switch the track filter on and off for the replay; its state is kept.
    void OpenFilter();
    void CloseFilter();
    // Switches the filter of `kind` on instead (each filter keeps its state).
    void OpenFilter(GPS_FilterKind kind);
    // Fixes the kinematic filter refused since the device was made.
    std::uint32_t RefusedFixes() const;

    // Decoder settings for the lines read from now on. With `longSentences`
    // the replay frames its lines as the live receiver frames its bytes: a
    // sentence starts at its '$' wherever it stands in a line, several
    // sentences on one line are each decoded, bytes before a '$' cost
    // nothing, and a line without any '$' counts once as GPS_NMEA_NO_DOLLAR,
    // as does a line that begins with '#' (the log's comment, not framed).
    // Set before the first line is read (a change in the middle of a line
    // drops the rest of that line).
    void SetNmeaOptions(const GPS_NmeaOptions& options);
    // What became of the lines replayed so far (every line since the device
    // was made, whatever file it came from), and the epochs replayed.
    GPS_NmeaCounts NmeaCounts() const;
    // The extras of the last epoch; false before the first.
    bool EpochExtras(GPS_EpochExtras& extras) const {
        if (!hadEpoch) return false;
        extras = currentExtras;
        return true;
    }

    // Bytes of the replay file consumed so far; -1 when none is open.
    long ReadPosition() const;

    // Reads the next line of the replay file into `buf` (at most `capacity`
    // bytes). Returns its length, 0 when no replay file is open (and for a
    // line whose first byte is NUL, which GetGPSData skips), -1 at the end of
    // the file or on a read error.
    int ReadLogLine(char* buf, int capacity);

private:
    // Lines longer than this (without their CR LF) do not fit the line buffer
    // and are written in two pieces under one lock.
    static constexpr int kLineBufferSize = 256;
    // The log file's buffer.
    static constexpr std::size_t kWriteBuffer = 8192;

    void Count(std::uint32_t reason);
    // The next line of the replay file that does not start with a NUL byte,
    // at `line` as the decoder takes it (CLogLines::Line): its length, or -1
    // at the end of the file.
    int NextLine(const char*& line);
    // With the framing: the next sentence of the replay file, at `sentence`
    // in the framer's buffer: its length, or -1 at the end of the file.
    int NextSentence(const char*& sentence);
    // Forgets the bytes of the framing (a file opened, the framing switched).
    void ResetFraming();

    // write side
    std::FILE* writeFile;
    std::size_t writeBuffered;            // bytes in the file's buffer since it last went to the file
    char writeBufferBytes[kWriteBuffer];  // the file's buffer (setvbuf)
    LOGTYPE logType;
    KavoThread::Mutex logMutex;

    // replay side
    CNmeaParser parser;
    CLogLines readFile;
    // A line that began the next cycle (`epochByTime`), not yet decoded: the
    // first line of the next GetGPSData call. Null when there is none.
    const char* pendingLine;
    int pendingLength;
    // The framing (`longSentences`): the piece of the file being framed and
    // how much of it the framer has taken.
    bool framing;
    CSentenceFramer framer;
    const char* framedPiece;
    std::size_t framedLength;
    std::size_t framedAt;
    bool lineOpen;     // a line has begun and not yet ended with its LF
    bool lineDollar;   // the open line has a '$'
    bool lineComment;  // the open line began with '#'
    _GPS_Data current;
    GPS_EpochExtras currentExtras;  // beside `current`
    bool hadEpoch = false;
    bool filterOn;
    GPS_FilterKind filterKind;
    CTrackFilter* filter;         // owned; null when it could not be created
    CKinematicFilter* kinematic;  // the same
    GPS_NmeaCounts counts;
};
