/*
 * Cuts a recorded stream into byte-exact lines and gives each a due time. RawLineReader refills
 * one fixed buffer as Next drains it. LineTimeOfDay looks in a line for a sentence with a valid
 * checksum and a time, and RawLinePacer passes that time to UtcPacer, or repeats the last due time
 * when there is none. Lines must reach the pacer in log order, since each due time builds on the
 * one before.
 */
#include "sources/RawLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/GpsData.h"

namespace teskgps {

// Moves unread bytes to the front, then returns after the first read that gives any. False means
// that the buffer is empty and the input has ended or failed.
bool RawLineReader::Fill() {
    if (pos_ > 0) {
        std::memmove(buffer_, buffer_ + pos_, size_ - pos_);
        size_ -= pos_;
        pos_ = 0;
    }
    while (!eof_ && size_ < sizeof buffer_) {
        const std::size_t n = std::fread(buffer_ + size_, 1, sizeof buffer_ - size_, in_);
        size_ += n;
        if (n == 0) {
            if (std::ferror(in_)) {
                failure_ = errno != 0 ? errno : EIO;
            }
            eof_ = true;
        }
        if (n > 0) return true;
    }
    return size_ > 0;
}

bool RawLineReader::Next(std::string& line) {
    line.clear();
    for (;;) {
        const char* start = buffer_ + pos_;
        const std::size_t waiting = size_ - pos_;
        const void* lf = std::memchr(start, '\n', waiting);
        if (lf != nullptr) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
            // When the piece limit falls inside the line, the rest, with its LF, stays in the
            // buffer for the next call.
            const std::size_t take = std::min(length, kMaxPiece - line.size());
            line.append(start, take);
            pos_ += take;
            return true;
        }
        const std::size_t take = std::min(waiting, kMaxPiece - line.size());
        line.append(start, take);
        pos_ += take;
        if (line.size() >= kMaxPiece) return true;
        if (failure_ != 0) return false;
        // At the end of the input a last line without LF is still delivered; after a read error
        // the part read so far is dropped.
        if (!Fill()) return !line.empty() && failure_ == 0;
    }
}

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsUpperOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The field of the time in the sentences that carry one.
int TimeField(const char* type) {
    struct Row {
        const char* type;
        int field;
    };
    static constexpr Row kTimed[] = {{"GGA", 1}, {"GNS", 1}, {"RMC", 1}, {"GLL", 5},
                                     {"ZDA", 1}, {"GST", 1}, {"GBS", 1}, {"GRS", 1}};
    for (const Row& r : kTimed) {
        if (std::memcmp(type, r.type, 3) == 0) return r.field;
    }
    return 0;
}

// hhmmss or hhmmss.f...: milliseconds of the day, or -1.
long ReadTime(const char* field, const char* end, bool subSecond) {
    if (end - field < 6) return -1;
    int digits[6];
    for (int i = 0; i < 6; ++i) {
        if (field[i] < '0' || field[i] > '9') return -1;
        digits[i] = field[i] - '0';
    }
    const int hour = digits[0] * 10 + digits[1];
    const int minute = digits[2] * 10 + digits[3];
    const int second = digits[4] * 10 + digits[5];
    if (hour > 23 || minute > 59 || second > 60) return -1;
    long ms = ((hour * 60L + minute) * 60L + second) * 1000L;
    const char* p = field + 6;
    if (p < end && *p == '.') {
        // The scale falls 100, 10, 1, 0, so digits past the third add nothing: .2567 gives 200 +
        // 50 + 6 = 256 ms. The digits are checked even when the fraction is not wanted.
        long fraction = 0, scale = 100;
        for (++p; p < end; ++p) {
            if (*p < '0' || *p > '9') return -1;
            fraction += (*p - '0') * scale;
            scale /= 10;
        }
        if (subSecond) ms += fraction;
    } else if (p != end) {
        return -1;
    }
    return ms;
}

// The time of the sentence that starts at `dollar`, or -1.
long SentenceTime(const char* dollar, const char* end, bool subSecond) {
    if (end - dollar < 7) return -1;
    const char* type = dollar + 3;
    // P begins a proprietary sentence. The comma must follow directly after a two-character talker
    // and a three-character type.
    if (dollar[1] == 'P' || !IsUpperOrDigit(dollar[1]) || !IsUpperOrDigit(dollar[2]) || dollar[6] != ',')
        return -1;
    const int timeField = TimeField(type);
    if (timeField == 0) return -1;
    unsigned sum = 0;
    const char* star = dollar + 1;
    for (; star < end && *star != '*'; ++star) {
        if (*star == '$' || *star == '\r' || *star == '\n') return -1;
        sum ^= static_cast<unsigned char>(*star);
    }
    if (star <= dollar + 6 || end - star < 3 || Hex(star[1]) < 0 || Hex(star[2]) < 0) return -1;
    if (static_cast<unsigned>(Hex(star[1]) * 16 + Hex(star[2])) != sum) return -1;
    const char* field = dollar + 6;  // the comma before field 1
    // Each pass moves to the next comma before the '*': for GLL, four passes lead from the comma
    // before field 1 to the one before field 5.
    for (int n = 1; n < timeField; ++n) {
        field =
            static_cast<const char*>(std::memchr(field + 1, ',', static_cast<std::size_t>(star - field - 1)));
        if (field == nullptr) return -1;
    }
    ++field;
    const char* fieldEnd = field;
    while (fieldEnd < star && *fieldEnd != ',') ++fieldEnd;
    return ReadTime(field, fieldEnd, subSecond);
}

}  // namespace

long LineTimeOfDay(const std::string& line, bool subSecond) {
    const char* begin = line.data();
    const char* end = begin + line.size();
    // After a sentence without a time the search goes on at the byte behind its '$', so a good
    // sentence after a broken one on the same line is found.
    for (const char* p = begin; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, '$', static_cast<std::size_t>(end - p)));
        if (p == nullptr) break;
        const long ms = SentenceTime(p, end, subSecond);
        if (ms >= 0) return ms;
    }
    return -1;
}

SteadyClock::time_point RawLinePacer::Due(const std::string& line, SteadyClock::time_point now) {
    const long ms = LineTimeOfDay(line, subSecond_);
    if (ms < 0) return started_ ? last_ : now;
    // Only the time is filled in, as UtcPacer::Due reads nothing else: 45296789 ms becomes
    // 12:34:56 and 789 ms.
    _GPS_Data d;
    d.time = _GPS_Time{};
    d.time.hour = static_cast<std::uint8_t>(ms / 3600000L);
    d.time.minute = static_cast<std::uint8_t>(ms / 60000L % 60);
    d.time.second = static_cast<std::uint8_t>(ms / 1000L % 60);
    GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(ms % 1000));
    last_ = pacer_.Due(d, now);
    started_ = true;
    return last_;
}

}  // namespace teskgps
