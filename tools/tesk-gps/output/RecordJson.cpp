#include "output/RecordJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "output/ShortestDouble.h"

namespace teskgps {
namespace {

// 0 to 999 as text: three characters and the length, copied in one piece.
struct SmallNumbers {
    char text[1000][4];
    constexpr SmallNumbers() : text() {
        for (int i = 0; i < 1000; ++i) {
            const int length = i < 10 ? 1 : i < 100 ? 2 : 3;
            int v = i;
            for (int d = length - 1; d >= 0; --d) {
                text[i][d] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            text[i][3] = static_cast<char>(length);
        }
    }
};
constexpr SmallNumbers kSmallNumbers{};

// A number of a satellite entry with the fixed text around it, as one piece
// of Size bytes: the text, then its length in the last byte. Values from 0 to
// Count - 1.
template <std::size_t Count, std::size_t Size>
struct Pieces {
    char text[Count][Size];
    constexpr Pieces(const char* before, const char* after) : text() {
        for (std::size_t i = 0; i < Count; ++i) {
            std::size_t n = 0;
            for (const char* c = before; *c != '\0'; ++c) text[i][n++] = *c;
            const std::size_t digits = i < 10 ? 1 : i < 100 ? 2 : 3;
            std::size_t v = i;
            for (std::size_t d = digits; d-- > 0;) {
                text[i][n + d] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            n += digits;
            for (const char* c = after; *c != '\0'; ++c) text[i][n++] = *c;
            text[i][Size - 1] = static_cast<char>(n);
        }
    }
};
// {"prn":P,"elevation":   ;   E,"azimuth":   ;   A,"snr":   ;   S}
constexpr Pieces<256, 32> kPrnPieces("{\"prn\":", ",\"elevation\":");
constexpr Pieces<256, 16> kElevationPieces("", ",\"azimuth\":");
constexpr Pieces<1000, 16> kAzimuthPieces("", ",\"snr\":");
constexpr Pieces<256, 8> kSnrPieces("", "}");

// Writes into a caller's stack buffer with plain pointer bumps: a RECORD is
// about 150 small pieces, and appending them one by one to a std::string
// costs more than the replay that produced the record. A small number writes
// four bytes and keeps its length, a piece of a satellite entry its whole
// table row: the buffers have kSlack bytes of room behind their text.
class Writer {
public:
    explicit Writer(char* start) : p_(start) {}
    // A row of a Pieces table.
    template <std::size_t Size>
    void Piece(const char (&row)[Size]) {
        std::memcpy(p_, row, Size);
        p_ += static_cast<unsigned char>(row[Size - 1]);
    }
    template <std::size_t N>
    void Text(const char (&text)[N]) {
        std::memcpy(p_, text, N - 1);
        p_ += N - 1;
    }
    void Char(char c) { *p_++ = c; }
    void Int(long long value) {
        if (value >= 0 && value < 1000) {
            const char* t = kSmallNumbers.text[value];
            std::memcpy(p_, t, 4);
            p_ += t[3];
            return;
        }
        p_ = std::to_chars(p_, p_ + 24, value).ptr;
    }
    void Double(double value) {
        if (!std::isfinite(value)) {
            Text("null");
            return;
        }
        p_ = WriteShortestDouble(p_, value);
    }
    // The same text as Double, copied from `kept` when it holds this value
    // (bit for bit: 0.0 and -0.0 differ), else written and kept there.
    void Double(double value, KeptDouble* kept) {
        if (kept == nullptr) {
            Double(value);
            return;
        }
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        if (kept->known && kept->bits == bits) {
            std::memcpy(p_, kept->text, sizeof kept->text);
            p_ += kept->length;
            return;
        }
        char* const start = p_;
        Double(value);
        kept->length = static_cast<unsigned char>(p_ - start);
        std::memcpy(kept->text, start, kept->length);
        kept->bits = bits;
        kept->known = true;
    }
    // `value` (0..9999) in exactly `digits` digits, leading zeros kept.
    void Fixed(int value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            p_[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        p_ += digits;
    }
    char* end() const { return p_; }

private:
    char* p_;
};

// The year a record holds as a four-digit year (as StampOf reads it); 0 when
// the record has no whole date and time of day to make an ISO time of.
int UtcYear(const _GPS_Data& d) {
    if (d.date.month < 1 || d.date.month > 12 || d.date.day < 1 || d.date.day > 31) return 0;
    if (d.time.hour > 23 || d.time.minute > 59 || d.time.second > 60) return 0;
    const int y = d.date.year;
    const int year = y < 80 ? 2000 + y : y < 100 ? 1900 + y : y < 1980 ? 2000 + y : y;
    return year <= 9999 ? year : 0;
}

// ,"utc":"YYYY-MM-DDTHH:MM:SS.sssZ" when the record has a date and a time.
void WriteUtc(Writer& w, const _GPS_Data& d) {
    const int year = UtcYear(d);
    if (year == 0) return;
    w.Text(",\"utc\":\"");
    w.Fixed(year, 4);
    w.Char('-');
    w.Fixed(d.date.month, 2);
    w.Char('-');
    w.Fixed(d.date.day, 2);
    w.Char('T');
    w.Fixed(d.time.hour, 2);
    w.Char(':');
    w.Fixed(d.time.minute, 2);
    w.Char(':');
    w.Fixed(d.time.second, 2);
    w.Char('.');
    w.Fixed(std::min<int>(GPS_TimeMilliseconds(d.time), 999), 3);
    w.Text("Z\"");
}

// From {"flags": to "valid":V. `kept`: null, or the eight doubles' texts.
void WriteHead(Writer& w, const _GPS_Data& d, KeptDouble* kept, bool utc) {
    w.Text("{\"flags\":");
    w.Int(d.flags);
    w.Text(",\"date\":{\"year\":");
    w.Int(d.date.year);
    w.Text(",\"month\":");
    w.Int(d.date.month);
    w.Text(",\"day\":");
    w.Int(d.date.day);
    w.Text("},\"time\":{\"hour\":");
    w.Int(d.time.hour);
    w.Text(",\"minute\":");
    w.Int(d.time.minute);
    w.Text(",\"second\":");
    w.Int(d.time.second);
    // The fraction only when there is one: a whole second (every record of
    // the classic settings) keeps the text it always had.
    if (const std::uint16_t ms = GPS_TimeMilliseconds(d.time)) {
        w.Text(",\"millisecond\":");
        w.Int(ms);
    }
    w.Char('}');
    if (utc) WriteUtc(w, d);
    w.Text(",\"satsUsed\":");
    w.Int(d.satsUsed);
    w.Text(",\"longitude\":");
    w.Double(d.longitude, kept != nullptr ? kept + 0 : nullptr);
    w.Text(",\"latitude\":");
    w.Double(d.latitude, kept != nullptr ? kept + 1 : nullptr);
    w.Text(",\"speed\":");
    w.Double(d.speed, kept != nullptr ? kept + 2 : nullptr);
    w.Text(",\"altitude\":");
    w.Double(d.altitude, kept != nullptr ? kept + 3 : nullptr);
    w.Text(",\"course\":");
    w.Double(d.course, kept != nullptr ? kept + 4 : nullptr);
    w.Text(",\"pdop\":");
    w.Double(d.pdop, kept != nullptr ? kept + 5 : nullptr);
    w.Text(",\"hdop\":");
    w.Double(d.hdop, kept != nullptr ? kept + 6 : nullptr);
    w.Text(",\"vdop\":");
    w.Double(d.vdop, kept != nullptr ? kept + 7 : nullptr);
    w.Text(",\"valid\":");
    w.Int(d.valid);
}

static_assert(GPS_MAX_SATELLITES % 8 == 0, "the slots are scanned eight at a time");

std::uint64_t Eight(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// The high bit of each byte of `word` that is zero.
std::uint64_t ZeroBytes(std::uint64_t word) {
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Calls visit(i), in slot order, for each slot i whose byte is taken: not 0,
// and for identifier bytes not 255 either. Eight slots at a time.
template <class Visit>
void ForEachTaken(const std::uint8_t* bytes, bool identifiers, Visit visit) {
    for (int group = 0; group < GPS_MAX_SATELLITES; group += 8) {
        const std::uint64_t word = Eight(bytes + group);
        // The high bit of each byte that is taken.
        std::uint64_t taken = ~ZeroBytes(word) & ~kLow7;
        if (identifiers) taken &= ~ZeroBytes(~word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Byte j of the word is slot group + j.
        while (taken != 0) {
            visit(group + (__builtin_ctzll(taken) >> 3));
            taken &= taken - 1;
        }
#else
        if (taken == 0) continue;
        for (int j = 0; j < 8; ++j) {
            const std::uint8_t b = bytes[group + j];
            if (b != 0 && (!identifiers || b != GPS_NO_PRN)) visit(group + j);
        }
#endif
    }
}

// From ,"satellites": to the end of the table (the record's own closing
// brace not included).
void WriteSatellites(Writer& w, const _GPS_Satellite& s) {
    w.Text(",\"satellites\":{\"inView\":");
    w.Int(s.inView);
    w.Text(",\"count\":");
    w.Int(s.count);
    // Each entry after a comma; the first comma becomes the list's '['.
    w.Text(",\"sats\":");
    char* const open = w.end();
    ForEachTaken(s.prn, true, [&](int i) {
        w.Char(',');
        w.Piece(kPrnPieces.text[s.prn[i]]);
        w.Piece(kElevationPieces.text[s.elevation[i]]);
        if (s.azimuth[i] < 1000) {
            w.Piece(kAzimuthPieces.text[s.azimuth[i]]);
        } else {
            w.Int(s.azimuth[i]);
            w.Text(",\"snr\":");
        }
        w.Piece(kSnrPieces.text[s.snr[i]]);
    });
    if (w.end() == open) {
        w.Char('[');
    } else {
        *open = '[';
    }
    w.Text("],\"usedInFix\":[");
    // The identifier of each marked slot: the one it holds, else its own
    // (i + 1). Identifiers above 64 (other systems) sit in free slots, so the
    // list is sorted; with GPS alone it is the slot order already, and the
    // list is written as it is found, written again sorted when it is not.
    const Writer listStart = w;
    int used[GPS_MAX_SATELLITES];
    int usedCount = 0;
    bool sorted = true;
    ForEachTaken(s.usedInFix, false, [&](int i) {
        const int held = s.prn[i];
        const int id = held != 0 && held != GPS_NO_PRN ? held : i + 1;
        if (usedCount > 0) {
            if (id < used[usedCount - 1]) sorted = false;
            w.Char(',');
        }
        used[usedCount++] = id;
        w.Int(id);
    });
    if (!sorted) {
        w = listStart;
        std::sort(used, used + usedCount);
        for (int k = 0; k < usedCount; ++k) {
            if (k > 0) w.Char(',');
            w.Int(used[k]);
        }
    }
    w.Text("]}");
}

// The longest head: under 600 bytes with eight doubles of 24 characters; the
// longest table: 64 satellite entries of at most 56 bytes, 64 used-in-fix
// identifiers of at most 3 digits and a comma. kSlack bytes more for the
// whole-row copies of small numbers and pieces.
constexpr std::size_t kMaxRecordJson =
    RecordJsonWriter::kMaxHead + RecordJsonWriter::kMaxSatellites + RecordJsonWriter::kSlack;

bool SameBits(double a, double b) {
    std::uint64_t bitsA = 0, bitsB = 0;
    std::memcpy(&bitsA, &a, sizeof a);
    std::memcpy(&bitsB, &b, sizeof b);
    return bitsA == bitsB;
}

// The members WriteHead shows are those of `a` and `b` alike.
bool SameHead(const _GPS_Data& a, const _GPS_Data& b) {
    return a.flags == b.flags && a.date.year == b.date.year && a.date.month == b.date.month &&
           a.date.day == b.date.day && a.time.hour == b.time.hour && a.time.minute == b.time.minute &&
           a.time.second == b.time.second && GPS_TimeMilliseconds(a.time) == GPS_TimeMilliseconds(b.time) &&
           a.satsUsed == b.satsUsed && a.valid == b.valid && SameBits(a.longitude, b.longitude) &&
           SameBits(a.latitude, b.latitude) && SameBits(a.speed, b.speed) &&
           SameBits(a.altitude, b.altitude) && SameBits(a.course, b.course) && SameBits(a.pdop, b.pdop) &&
           SameBits(a.hdop, b.hdop) && SameBits(a.vdop, b.vdop);
}

// The members WriteSatellites shows, all bytes of the table.
bool SameSatellites(const _GPS_Satellite& a, const _GPS_Satellite& b) {
    return std::memcmp(a.prn, b.prn, sizeof a.prn) == 0 &&
           std::memcmp(a.elevation, b.elevation, sizeof a.elevation) == 0 &&
           std::memcmp(a.snr, b.snr, sizeof a.snr) == 0 &&
           std::memcmp(a.azimuth, b.azimuth, sizeof a.azimuth) == 0 &&
           std::memcmp(a.usedInFix, b.usedInFix, sizeof a.usedInFix) == 0 && a.inView == b.inView &&
           a.count == b.count;
}

}  // namespace

void AppendRecordJson(std::string& out, const _GPS_Data& d, bool utc) {
    char buf[kMaxRecordJson];
    Writer w(buf);
    WriteHead(w, d, nullptr, utc);
    WriteSatellites(w, d.satellites);
    w.Char('}');
    out.append(buf, static_cast<std::size_t>(w.end() - buf));
}

RecordJsonWriter::RecordJsonWriter(bool utc) : utc_(utc), last_(), doubles_(), head_(), satellites_() {}

char* RecordJsonWriter::Write(char* at, const _GPS_Data& d) {
    if (!have_ || !SameHead(d, last_)) {
        Writer w(head_);
        WriteHead(w, d, doubles_, utc_);
        headLength_ = static_cast<std::size_t>(w.end() - head_);
        last_.flags = d.flags;
        last_.date = d.date;
        last_.time = d.time;
        last_.satsUsed = d.satsUsed;
        last_.longitude = d.longitude;
        last_.latitude = d.latitude;
        last_.speed = d.speed;
        last_.altitude = d.altitude;
        last_.course = d.course;
        last_.pdop = d.pdop;
        last_.hdop = d.hdop;
        last_.vdop = d.vdop;
        last_.valid = d.valid;
    }
    if (!have_ || !SameSatellites(d.satellites, last_.satellites)) {
        Writer w(satellites_);
        WriteSatellites(w, d.satellites);
        satellitesLength_ = static_cast<std::size_t>(w.end() - satellites_);
        last_.satellites = d.satellites;
    }
    have_ = true;
    std::memcpy(at, head_, headLength_);
    at += headLength_;
    std::memcpy(at, satellites_, satellitesLength_);
    at += satellitesLength_;
    *at++ = '}';
    return at;
}

void RecordJsonWriter::Append(std::string& out, const _GPS_Data& d) {
    char buf[kMaxRecord];
    out.append(buf, static_cast<std::size_t>(Write(buf, d) - buf));
}

}  // namespace teskgps
