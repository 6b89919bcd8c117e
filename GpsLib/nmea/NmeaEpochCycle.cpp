// The receiver's cycle as the epoch (`epochByTime`): the sentences that carry
// one UTC time belong to one epoch, whatever order the receiver sends them in.
// CNmeaParser::ClosesEpoch (NmeaParser.h) states the rule; the live listener
// and the log replay both follow it through EndsEpochBefore and ClosesEpoch.
// Nothing here allocates: the cycle is a few bytes inside the parser.
#include <cstdint>

#include "detail/NmeaFields.h"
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

constexpr std::uint8_t kGga = 1;
constexpr std::uint8_t kGll = 2;
constexpr std::uint8_t kRmc = 4;
constexpr std::uint8_t kZda = 8;
constexpr std::uint8_t kGns = 16;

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
Stamp StampOf(const char* s) {
    Stamp st;
    const std::uint8_t type = TimedType(s);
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

}  // namespace

bool CNmeaParser::CycleBegins(const char* sentence) {
    const Stamp st = StampOf(sentence);
    cycle_.stamped = sentence;
    cycle_.stampType = st.type;
    cycle_.stampTimed = st.timed;
    cycle_.stampTime = st.time;
    if (st.type == 0) return false;
    const bool otherTime = st.timed && cycle_.timed && st.time != cycle_.time;
    if (!otherTime && (cycle_.seen & st.type) == 0) return false;
    if (!VerifyCheckSum(sentence)) return false;  // a damaged sentence begins nothing
    cycle_.closer = cycle_.last;
    cycle_.Close();
    return true;
}

bool CNmeaParser::CycleCloses(const char* sentence) {
    Stamp st;
    if (cycle_.stamped == sentence) {  // read by EndsEpochBefore just before
        st.type = cycle_.stampType;
        st.timed = cycle_.stampTimed;
        st.time = cycle_.stampTime;
    } else {
        st = StampOf(sentence);
    }
    cycle_.stamped = nullptr;
    if (st.type == 0) return false;
    if (lastResult_ != 1 && !VerifyCheckSum(sentence)) return false;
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
