#include "RecordJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ShortestDouble.h"

namespace teskgps {
namespace {

// Writes into a caller's stack buffer with plain pointer bumps: a RECORD is
// about 150 small pieces, and appending them one by one to a std::string
// costs more than the replay that produced the record.
class Writer {
public:
    explicit Writer(char* start) : p_(start) {}
    template <std::size_t N>
    void Text(const char (&text)[N]) {
        std::memcpy(p_, text, N - 1);
        p_ += N - 1;
    }
    void Char(char c) { *p_++ = c; }
    void Int(long long value) { p_ = std::to_chars(p_, p_ + 24, value).ptr; }
    void Double(double value) {
        if (!std::isfinite(value)) {
            Text("null");
            return;
        }
        p_ = WriteShortestDouble(p_, value);
    }
    char* end() const { return p_; }

private:
    char* p_;
};

// The longest RECORD: the fixed part with eight doubles (under 600 bytes),
// 64 satellite entries of at most 56 bytes, 64 used-in-fix identifiers of at
// most 3 digits and a comma.
constexpr std::size_t kMaxRecordJson = 600 + 64 * 56 + 64 * 4;

}  // namespace

void AppendRecordJson(std::string& out, const _GPS_Data& d) {
    char buf[kMaxRecordJson];
    Writer w(buf);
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
    w.Text("},\"satsUsed\":");
    w.Int(d.satsUsed);
    w.Text(",\"longitude\":");
    w.Double(d.longitude);
    w.Text(",\"latitude\":");
    w.Double(d.latitude);
    w.Text(",\"speed\":");
    w.Double(d.speed);
    w.Text(",\"altitude\":");
    w.Double(d.altitude);
    w.Text(",\"course\":");
    w.Double(d.course);
    w.Text(",\"pdop\":");
    w.Double(d.pdop);
    w.Text(",\"hdop\":");
    w.Double(d.hdop);
    w.Text(",\"vdop\":");
    w.Double(d.vdop);
    w.Text(",\"valid\":");
    w.Int(d.valid);

    const _GPS_Satellite& s = d.satellites;
    w.Text(",\"satellites\":{\"inView\":");
    w.Int(s.inView);
    w.Text(",\"count\":");
    w.Int(s.count);
    w.Text(",\"sats\":[");
    bool first = true;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (s.prn[i] == 0 || s.prn[i] == GPS_NO_PRN) continue;
        if (!first) w.Char(',');
        first = false;
        w.Text("{\"prn\":");
        w.Int(s.prn[i]);
        w.Text(",\"elevation\":");
        w.Int(s.elevation[i]);
        w.Text(",\"azimuth\":");
        w.Int(s.azimuth[i]);
        w.Text(",\"snr\":");
        w.Int(s.snr[i]);
        w.Char('}');
    }
    w.Text("],\"usedInFix\":[");
    // The identifier of each marked slot: the one it holds, else its own
    // (i + 1). Identifiers above 64 (other systems) sit in free slots, so the
    // list is sorted; with GPS alone it is the slot order already.
    int used[GPS_MAX_SATELLITES];
    int usedCount = 0;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (s.usedInFix[i] == 0) continue;
        const int held = s.prn[i];
        used[usedCount++] = held != 0 && held != GPS_NO_PRN ? held : i + 1;
    }
    std::sort(used, used + usedCount);
    first = true;
    for (int k = 0; k < usedCount; ++k) {
        if (!first) w.Char(',');
        first = false;
        w.Int(used[k]);
    }
    w.Text("]}}");
    out.append(buf, static_cast<std::size_t>(w.end() - buf));
}

}  // namespace teskgps
