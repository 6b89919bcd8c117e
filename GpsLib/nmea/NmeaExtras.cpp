// The sentences whose content goes to the epoch's extras
// (records/EpochExtras.h), not to the fix record: GST and TXT, with
// `allSystems` only.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "detail/NmeaChecked.h"
#include "detail/NmeaFields.h"
#include "nmea/NmeaParser.h"

using namespace nmea::detail;

// ---- GST ------------------------------------------------------------------------------
//
// $GPGST,hhmmss.ss,r.r,a.a,b.b,o.o,y.y,x.x,v.v*hh
//         1         2   3   4   5   6   7   8
// $GPGST,213121.000,16.1,22.2,10.2,2.0,0.4,0.6,1.4*57
//
// The receiver's error estimates, one standard deviation: 2 the RMS of the
// range residuals, 3 and 4 the semi-major and semi-minor axes of the error
// ellipse (metres), 5 the orientation of its semi-major axis (degrees from
// true north), 6, 7 and 8 the errors of latitude, longitude and altitude
// (metres). An empty field is NaN in the extras. Closing field: 8 must exist
// (it may be empty). Writes nothing into `data`: the extras' GST members and
// GPS_EXTRA_ERRORS.
int CNmeaParser::ParseGST(const char* sentence, _GPS_Data& data) {
    static_cast<void>(data);
    if (options_.allSystems == 0) return 0;
    Text text;
    if (!CheckedText(sentence, text, options_) || text.commaCount < 8) return 0;
    Field f = text.At(1);
    if (options_.epochByTime != 0) {
        _GPS_Time time{};
        if (!f.empty()) {
            time = ReadTime(f);
            if (options_.subSecondTimes != 0) GPS_SetTimeMilliseconds(time, ReadMilliseconds(f));
        }
        KeepStamp(text, kCycleGst, f.empty() ? nullptr : &time);
    }
    double values[7];
    for (std::size_t i = 0; i < 7; ++i) {
        const bool filled = text.Filled(i + 2, f);
        values[i] = filled ? f.Real() : std::numeric_limits<double>::quiet_NaN();
        if (filled && !Finite(values[i])) return 0;  // a number beyond the range of double
    }
    extras_.rangeRms = values[0];
    extras_.semiMajor = values[1];
    extras_.semiMinor = values[2];
    extras_.orientation = values[3];
    extras_.latitudeSigma = values[4];
    extras_.longitudeSigma = values[5];
    extras_.altitudeSigma = values[6];
    extras_.flags |= GPS_EXTRA_ERRORS;
    return 1;
}

// ---- TXT ------------------------------------------------------------------------------
//
// $GPTXT,tt,nn,ii,text*hh
//         1  2  3  4
// $GPTXT,01,01,02,ANTSTATUS=OK*3B
//
// A message of the receiver (its firmware, the antenna's state, ...): 1 and 2
// the number of sentences of the message and this one's, 3 its kind, 4 the
// text up to the '*' (commas in it included). Closing field: 4, with a text. Counted in the
// extras' `textCount`; the first GPS_EPOCH_TEXTS texts of the epoch are kept,
// each byte that is not printable ASCII as '?'. Writes nothing into `data`.
int CNmeaParser::ParseTXT(const char* sentence, _GPS_Data& data) {
    static_cast<void>(data);
    if (options_.allSystems == 0) return 0;
    Text text;
    if (!CheckedText(sentence, text, options_) || !text.Closes(4)) return 0;
    const char* from = text.text + text.commas[3] + 1;
    const char* const to = text.text + text.lastStop;
    if (from >= to) return 0;  // no text
    if (extras_.textCount < static_cast<std::uint32_t>(GPS_EPOCH_TEXTS)) {
        char* out = extras_.texts[extras_.textCount];
        std::size_t n = 0;
        for (; from < to && n + 1 < static_cast<std::size_t>(GPS_EPOCH_TEXT_CHARS); ++from) {
            const auto c = static_cast<unsigned char>(*from);
            if (c == '\r' || c == '\n') break;
            out[n++] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
        }
        out[n] = '\0';
    }
    if (extras_.textCount != UINT32_MAX) ++extras_.textCount;
    return 1;
}
