// The receiver's cycle as the epoch (`epochByTime`): the sentences that carry
// one UTC time belong to one epoch, whatever order the receiver sends them in.
// CNmeaParser::ClosesEpoch (NmeaParser.h) states the rule; the live listener
// and the log replay both follow it through EndsEpochBefore and ClosesEpoch.
// Nothing here allocates: the cycle is a few bytes inside the parser.
#include <cstdint>

#include "detail/NmeaFields.h"
#include "detail/NmeaScan.h"
#include "nmea/NmeaParser.h"

using namespace nmea::detail;

namespace {

// A timed sentence: its type bit (0 for a sentence without a time) and, when
// its time field is not empty, the time in milliseconds of the day.
struct Stamp {
    std::uint8_t type = 0;
    bool timed = false;
    std::uint32_t time = 0;
};

constexpr std::uint8_t kGga = kCycleGga;
constexpr std::uint8_t kGll = kCycleGll;
constexpr std::uint8_t kRmc = kCycleRmc;
constexpr std::uint8_t kZda = kCycleZda;
constexpr std::uint8_t kGns = kCycleGns;
constexpr std::uint8_t kGst = kCycleGst;

// The type letters at s[3..5]; every comparison stops at the first that fails,
// so nothing past a terminator is read.
std::uint8_t TimedType(const char* s) {
    for (int i = 0; i < 3; ++i) {
        if (s[i] == '\0') return 0;
    }
    const char a = s[3];
    if (a == 'G') {
        if (s[4] == 'G') return s[5] == 'A' ? kGga : 0;
        if (s[4] == 'L') return s[5] == 'L' ? kGll : 0;
        if (s[4] == 'N') return s[5] == 'S' ? kGns : 0;
        if (s[4] == 'S') return s[5] == 'T' ? kGst : 0;
        return 0;
    }
    if (a == 'R') return s[4] == 'M' && s[5] == 'C' ? kRmc : 0;
    if (a == 'Z') return s[4] == 'D' && s[5] == 'A' ? kZda : 0;
    return 0;
}

// The end of a field: its comma, the '*', the line end or the terminator.
bool EndsField(char c) {
    return c == ',' || c == '*' || c == '\r' || c == '\n' || c == '\0';
}

// The stamp of a NUL-terminated sentence: the time is field 1 (field 5 of
// GLL), hhmmss.sss read as the decoder reads it, the fraction rounded to the
// millisecond whatever `subSecondTimes` says. Reads at most the longest
// sentence.
Stamp StampOf(const char* s, std::uint8_t type) {
    Stamp st;
    if (type == 0) return st;
    st.type = type;
    const int field = type == kGll ? 5 : 1;
    const char* p = s + 6;
    const char* const limit = s + kLongSentenceChars;  // the terminator stops every loop before it
    const char* begin = p;
    for (int k = 0; k < field; ++k) {
        if (p >= limit || *p != ',') return st;  // no such field: a timed type without its time
        begin = ++p;
        while (p < limit && !EndsField(*p)) ++p;
    }
    if (begin == p) return st;  // empty: no time
    Field f;
    f.begin = begin;
    f.end = f.stop = p;
    const int seconds = (f.Digits(0, 2) * 60 + f.Digits(2, 2)) * 60 + f.Digits(4, 2);
    st.timed = true;
    st.time = static_cast<std::uint32_t>(seconds) * 1000u + ReadMilliseconds(f);
    return st;
}

// The digit at `c`, 10 or more for any other character.
unsigned DigitAt(const char* c) {
    return static_cast<unsigned>(static_cast<unsigned char>(*c)) - static_cast<unsigned>('0');
}

// StampOf of a timed sentence, read where it is cheapest: a time in field 1
// that begins with six digits (every receiver's hhmmss) is read in place,
// the characters one after the other, each read only when the one before it
// is a digit (so nothing past the terminator is read). Every other sentence
// goes to StampOf. The same stamp as StampOf: its field ends at the first
// character that is no digit after the six, and so does every reading of it
// (the point in seventh place, the three digits of the milliseconds and the
// fourth that rounds them).
Stamp ReadStamp(const char* s, std::uint8_t type) {
    if (type == kGll || s[6] != ',') return StampOf(s, type);
    const char* t = s + 7;
    unsigned d[6];
    for (int i = 0; i < 6; ++i) {
        d[i] = DigitAt(t + i);
        if (d[i] > 9) return StampOf(s, type);
    }
    Stamp st;
    st.type = type;
    st.timed = true;
    const unsigned seconds = ((d[0] * 10 + d[1]) * 60 + d[2] * 10 + d[3]) * 60 + d[4] * 10 + d[5];
    unsigned ms = 0;
    if (t[6] == '.') {
        unsigned scale = 100;
        const char* p = t + 7;
        for (; scale > 0; scale /= 10, ++p) {
            const unsigned digit = DigitAt(p);
            if (digit > 9) break;
            ms += digit * scale;
        }
        if (scale == 0) {
            const unsigned digit = DigitAt(p);
            if (digit >= 5 && digit <= 9 && ms < 999) ++ms;
        }
    }
    st.time = seconds * 1000u + ms;
    return st;
}

}  // namespace

void CNmeaParser::KeepStamp(const Text& text, std::uint8_t type, const _GPS_Time* time) {
    if (cycle_.stamped == text.text && cycle_.stampType == type) return;  // read by EndsEpochBefore
    cycle_.stamped = text.text;
    cycle_.stampType = type;
    cycle_.stampChecked = true;
    cycle_.stampKnown = false;
    // The time in field 1, where the cycle reads it (right after the type
    // letters); when not empty, six digits at its start, so that the
    // decoder's field, which ends only at the next comma, reads as the
    // cycle's. The eight bytes from the field's start lie within the text.
    if (type == kGll || text.commas[0] != 6) return;
    if (time == nullptr) {
        cycle_.stampTimed = false;
        cycle_.stampTime = 0;
        cycle_.stampKnown = true;
        return;
    }
    const Field f = text.At(1);
    if (f.size() < 6 || text.length < 15) return;
    // Bytes 0 to 5 of the word, each from '0' to '9' (bytes 6 and 7 set to '0').
    const std::uint64_t w = (LoadWord(f.begin) & 0x0000FFFFFFFFFFFFULL) | 0x3030000000000000ULL;
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
    constexpr std::uint64_t kThrees = 0x3030303030303030ULL;
    if ((w & kHigh) != kThrees || ((w + 0x0606060606060606ULL) & kHigh) != kThrees) return;
    const unsigned ms = options_.subSecondTimes != 0 ? GPS_TimeMilliseconds(*time) : ReadMilliseconds(f);
    cycle_.stampTimed = true;
    cycle_.stampTime = ((time->hour * 60u + time->minute) * 60u + time->second) * 1000u + ms;
    cycle_.stampKnown = true;
}

bool CNmeaParser::CycleEndsBefore(const char* sentence, int length) {
    const std::uint8_t type = TimedType(sentence);
    return type != 0 && CycleBegins(sentence, length, type);
}

bool CNmeaParser::CycleBegins(const char* sentence, int length, std::uint8_t type) {
    // Only a sentence that will pass the gate can begin a cycle.
    if (!WouldPassGate(sentence, length)) return false;
    const Stamp st = ReadStamp(sentence, type);
    cycle_.stamped = sentence;
    cycle_.stampType = st.type;
    cycle_.stampTimed = st.timed;
    cycle_.stampChecked = false;
    cycle_.stampKnown = true;
    cycle_.stampTime = st.time;
    const bool otherTime = st.timed && cycle_.timed && st.time != cycle_.time;
    if (!otherTime && (cycle_.seen & st.type) == 0) return false;
    if (!VerifyCheckSum(sentence)) return false;  // a damaged sentence begins nothing
    cycle_.stampChecked = true;
    cycle_.closer = cycle_.last;
    cycle_.Close();
    return true;
}

bool CNmeaParser::CycleCloses(const char* sentence) {
    Stamp st;
    bool checked = false;
    if (cycle_.stamped == sentence) {  // kept by its decoder or by EndsEpochBefore
        st.type = cycle_.stampType;
        checked = cycle_.stampChecked;
        if (cycle_.stampKnown) {
            st.timed = cycle_.stampTimed;
            st.time = cycle_.stampTime;
        } else {
            st = ReadStamp(sentence, st.type);
        }
    } else {
        const std::uint8_t type = TimedType(sentence);
        if (type != 0) st = ReadStamp(sentence, type);
    }
    cycle_.stamped = nullptr;
    if (st.type == 0) return false;
    if (!checked && lastResult_ != 1 && !VerifyCheckSum(sentence)) return false;
    if (cycle_.seen == 0 && st.timed && cycle_.closedTimed && st.time == cycle_.closedTime) {
        // Late for the cycle closed last: the receiver's cycles end with this type.
        cycle_.closer = st.type;
        return false;
    }
    if (st.timed && !cycle_.timed) {
        cycle_.timed = true;
        cycle_.time = st.time;
    }
    cycle_.seen = static_cast<std::uint8_t>(cycle_.seen | st.type);
    cycle_.last = st.type;
    if (st.type != cycle_.closer) return false;
    cycle_.Close();
    return true;
}
