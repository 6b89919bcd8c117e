// The replay side of CGPSLogDeviceImpl: a recorded NMEA log read back one
// epoch per GetGPSData call, through the same decoder the live receiver uses.
//
// An epoch ends at the first GGA sentence after which the record being built
// has a position; every sentence read before it in the same call (RMC, GSA,
// GSV, VTG, ZDA, GLL, GGA sentences without a position) adds to that record.
// A line the decoder refuses (another talker, a length outside 8..82 bytes with
// its CR LF, an empty line, a piece of an over-long line) drops what the call
// had gathered, and the call goes on with the next line. With the decoder's
// `epochWithoutGga` setting, an RMC of a receiver that sends no GGA ends the
// epoch as a GGA would (CNmeaParser::ClosesEpoch). With `epochByTime` an epoch
// is the receiver's cycle, as the live receiver assembles it: it ends after
// the cycle's last sentence, or before a line that begins the next cycle
// (CNmeaParser::EndsEpochBefore), which is then kept for the next call, and
// the end of the log ends its last cycle; every cycle is an epoch, with or
// without a position. With `longSentences` the lines are framed as the live
// receiver frames its bytes (SentenceFramer.h): each sentence from its '$' on
// takes the place of a line in the rules above; a line that begins with '#'
// is the log's comment and is not framed.
#include <cstdint>
#include <cstring>

#include "filter/KinematicFilter.h"
#include "filter/TrackFilter.h"
#include "log/GPSLogDeviceImpl.h"
#include "platform/Geodex.h"

namespace {

// ReadLogLine's copy of a piece: up to 254 bytes, one more for a CR added
// before a bare LF, and the terminating NUL.
constexpr int kReplayBuffer = CLogLines::kMaxPiece + 2;

}  // namespace

bool CGPSLogDeviceImpl::OpenLogFileForRead(const char* path) {
    if (path == nullptr) return false;
    pendingLine = nullptr;
    pendingLength = 0;
    ResetFraming();
    // Read only: closing the previous replay file loses nothing.
    return readFile.Open(path);
}

int CGPSLogDeviceImpl::ReadLogLine(char* buf, int capacity) {
    if (!readFile.IsOpen()) return 0;
    // Room for a line end of CR LF and nothing else; smaller buffers get nothing.
    if (buf == nullptr || capacity < 3) return 0;
    std::memset(buf, 0, static_cast<std::size_t>(capacity));

    // At most 254 characters with the LF that ends the line; a longer line
    // comes back in pieces, one per call. A NUL byte ends the line there: a
    // line whose first byte is NUL has length 0.
    const char* piece = nullptr;
    int n = readFile.Piece(piece);
    if (n < 0) return -1;
    char line[kReplayBuffer];
    std::memcpy(line, piece, static_cast<std::size_t>(n));
    line[n] = '\0';
    if (n > capacity) n = capacity - 2;
    // A bare LF becomes CR LF, as in the log format the decoder expects.
    if (n > 2 && line[n - 1] == '\n' && line[n - 2] != '\r') {
        line[n - 1] = '\r';
        line[n] = '\n';
        line[n + 1] = '\0';
        ++n;
        if (n > capacity) n = capacity;
    }
    std::memcpy(buf, line, static_cast<std::size_t>(n));
    return n;
}

bool CGPSLogDeviceImpl::GetGPSData(_GPS_Data& data) {
    if (!readFile.IsOpen()) return false;

    // The working record of this call starts as all zero bytes, so a position
    // of longitude 0.0 means "none yet".
    ClearToZero(data);
    parser.BeginRecord();
    // Each line is decoded where it was read, in the replay's read buffer.
    const char* line = pendingLine;
    int n = pendingLength;
    pendingLine = nullptr;
    if (line == nullptr) n = framing ? NextSentence(line) : NextLine(line);
    if (n <= 0) return false;
    const bool byTime = parser.Options().epochByTime != 0;
    for (;;) {
        if (parser.EndsEpochBefore(line, n)) {
            // The line begins the next cycle: it stays, unread, for the next
            // call (CLogLines keeps it as it is until the next Line call).
            pendingLine = line;
            pendingLength = n;
            break;
        }
        std::uint32_t reason = GPS_NMEA_DECODED;
        const bool passed = parser.ParseSentence(line, n, 0, data, reason);
        Count(reason);
        if (!passed) {
            if (parser.RefusalSpoilsRecord()) {
                ClearToZero(data);
                parser.BeginRecord();
            }
        } else if (parser.ClosesEpoch(line) && (byTime || data.longitude != 0.0)) {
            break;  // a GGA sentence (classic rule) with a position gathered: the epoch is complete
        }
        n = framing ? NextSentence(line) : NextLine(line);
        // What was gathered stays in `data`; `current` is kept. With
        // `epochByTime` the log's last cycle is complete at the end of the log.
        if (n <= 0 && !parser.CycleOpen()) return false;
        if (n <= 0) break;
    }
    if (counts.epochs != UINT32_MAX) ++counts.epochs;

    if (filterOn) {
        if (filterKind != GPS_FILTER_KINEMATIC) {
            if (filter != nullptr) FilterRecord(*filter, data);
        } else if (kinematic != nullptr) {
            FilterRecord(*kinematic, data);
        }
    }
    current = data;
    currentExtras = parser.EpochExtras();
    hadEpoch = true;
    return true;
}

int CGPSLogDeviceImpl::NextLine(const char*& line) {
    for (;;) {
        const int n = readFile.Line(line);
        if (n != 0) return n;
        // A line that starts with a NUL byte (a log written over zeros, a
        // receiver sending garbage) is skipped, not taken as the end of the log.
        Count(GPS_NMEA_NO_DOLLAR);
    }
}

int CGPSLogDeviceImpl::NextSentence(const char*& sentence) {
    for (;;) {
        if (framedAt == framedLength) {
            const int n = readFile.Bytes(framedPiece);
            if (n < 0) {
                // The end of the file ends its last line and its last sentence.
                framedPiece = nullptr;
                framedLength = framedAt = 0;
                if (lineOpen && !lineDollar) Count(GPS_NMEA_NO_DOLLAR);
                lineOpen = lineDollar = lineComment = false;
                const CSentenceFramer::Step step = framer.Finish();
                if (step == CSentenceFramer::kSentence) break;
                if (step == CSentenceFramer::kTooShort) Count(GPS_NMEA_TOO_SHORT);
                return -1;
            }
            framedLength = static_cast<std::size_t>(n);
            framedAt = 0;
            // A line that begins with '#' is the log's comment, not the
            // receiver's bytes: a '$' in it starts no sentence.
            if (!lineOpen) lineComment = framedPiece[0] == '#';
            if (lineComment)
                framedAt = framedLength;
            else
                lineDollar = lineDollar || std::memchr(framedPiece, '$', framedLength) != nullptr;
            lineOpen = framedPiece[n - 1] != '\n';
            // A line that holds no sentence's byte (a comment, binary bytes
            // alone, an empty line) counts once, as the classic replay counts it.
            if (!lineOpen) {
                if (!lineDollar) Count(GPS_NMEA_NO_DOLLAR);
                lineDollar = false;
            }
            if (lineComment) continue;
        }
        const CSentenceFramer::Step step = framer.Take(framedPiece, framedLength, framedAt);
        if (step == CSentenceFramer::kSentence) break;
        if (step == CSentenceFramer::kTooShort) Count(GPS_NMEA_TOO_SHORT);
        if (step == CSentenceFramer::kTooLong) Count(GPS_NMEA_TOO_LONG);
    }
    sentence = framer.Sentence();
    return framer.Length();
}

void CGPSLogDeviceImpl::ResetFraming() {
    framer.Clear();
    framedPiece = nullptr;
    framedLength = framedAt = 0;
    lineOpen = lineDollar = lineComment = false;
}

void CGPSLogDeviceImpl::Count(std::uint32_t reason) {
    if (counts.sentences != UINT32_MAX) ++counts.sentences;
    if (reason < GPS_NMEA_REASONS && counts.reason[reason] != UINT32_MAX) ++counts.reason[reason];
}

void CGPSLogDeviceImpl::SetNmeaOptions(const GPS_NmeaOptions& options) {
    parser.SetOptions(options);
    const bool frame = options.longSentences != 0;
    if (frame != framing) {
        ResetFraming();
        pendingLine = nullptr;  // a sentence kept in the framer, or a line of the other kind
    }
    framing = frame;
    framer.SetLongest(frame ? GPS_NMEA_LONG_SENTENCE : CSentenceFramer::kMaxSentence);
}

GPS_NmeaCounts CGPSLogDeviceImpl::NmeaCounts() const {
    return counts;
}

bool CGPSLogDeviceImpl::GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data) {
    if (current.valid == 0) return false;
    CopyWithoutSate(current, data);
    return true;
}

long CGPSLogDeviceImpl::ReadPosition() const {
    return readFile.IsOpen() ? readFile.Position() : -1L;
}

bool CGPSLogDeviceImpl::GetWholeSate(_GPS_Satellite& satellites) {
    if (current.valid == 0) return false;
    satellites = current.satellites;
    return true;
}

void CGPSLogDeviceImpl::OpenFilter() {
    OpenFilter(GPS_FILTER_TRACK);
}

void CGPSLogDeviceImpl::OpenFilter(GPS_FilterKind kind) {
    filterKind = kind == GPS_FILTER_KINEMATIC ? GPS_FILTER_KINEMATIC : GPS_FILTER_TRACK;
    filterOn = true;
}

std::uint32_t CGPSLogDeviceImpl::RefusedFixes() const {
    return kinematic != nullptr ? kinematic->RefusedFixes() : 0;
}

void CGPSLogDeviceImpl::CloseFilter() {
    filterOn = false;
}
