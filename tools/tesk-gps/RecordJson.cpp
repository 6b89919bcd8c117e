#include "RecordJson.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace teskgps {
namespace {

void AppendInt(std::string& out, long long value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(result.ptr - buf));  // pointer and count: the iterator-pair overload is much slower
}

void AppendKey(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

}  // namespace

void AppendJsonDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[32];  // the longest shortest form of a double is 24 characters
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(result.ptr - buf));  // pointer and count: the iterator-pair overload is much slower
}

void AppendRecordJson(std::string& out, const _GPS_Data& d) {
    out += "{\"flags\":";
    AppendInt(out, d.flags);
    out += ",\"date\":{\"year\":";
    AppendInt(out, d.date.year);
    out += ",\"month\":";
    AppendInt(out, d.date.month);
    out += ",\"day\":";
    AppendInt(out, d.date.day);
    out += "},\"time\":{\"hour\":";
    AppendInt(out, d.time.hour);
    out += ",\"minute\":";
    AppendInt(out, d.time.minute);
    out += ",\"second\":";
    AppendInt(out, d.time.second);
    out += "},\"satsUsed\":";
    AppendInt(out, d.satsUsed);
    const struct {
        const char* key;
        double value;
    } doubles[] = {{"longitude", d.longitude}, {"latitude", d.latitude}, {"speed", d.speed},
                   {"altitude", d.altitude},   {"course", d.course},     {"pdop", d.pdop},
                   {"hdop", d.hdop},           {"vdop", d.vdop}};
    for (const auto& member : doubles) {
        out += ',';
        AppendKey(out, member.key);
        AppendJsonDouble(out, member.value);
    }
    out += ",\"valid\":";
    AppendInt(out, d.valid);

    const _GPS_Satellite& s = d.satellites;
    out += ",\"satellites\":{\"inView\":";
    AppendInt(out, s.inView);
    out += ",\"count\":";
    AppendInt(out, s.count);
    out += ",\"sats\":[";
    bool first = true;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (s.prn[i] == 0 || s.prn[i] == GPS_NO_PRN) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"prn\":";
        AppendInt(out, s.prn[i]);
        out += ",\"elevation\":";
        AppendInt(out, s.elevation[i]);
        out += ",\"azimuth\":";
        AppendInt(out, s.azimuth[i]);
        out += ",\"snr\":";
        AppendInt(out, s.snr[i]);
        out += '}';
    }
    out += "],\"usedInFix\":[";
    first = true;
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        if (s.usedInFix[i] == 0) continue;
        if (!first) out += ',';
        first = false;
        AppendInt(out, i + 1);
    }
    out += "]}}";
}

std::string RecordJson(const _GPS_Data& data) {
    std::string out;
    AppendRecordJson(out, data);
    return out;
}

}  // namespace teskgps
