// The classic satellite sentences, GSA and GSV, and the process-wide GSV
// accumulator behind them. With `allSystems` both hand over to the modern sky
// (NmeaModernSky.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "detail/NmeaChecked.h"
#include "detail/NmeaFields.h"
#include "detail/NmeaScan.h"
#include "nmea/NmeaParser.h"

using namespace nmea::detail;

namespace {

// ---- the GSV accumulator ---------------------------------------------------------

// One satellite table for the whole process. Static storage: all bytes zero at
// start (slots read identifier 0 until the first reset).
_GPS_Satellite g_gsvAccumulator;
std::mutex g_gsvLock;

void ResetAccumulator() {
    std::memset(&g_gsvAccumulator, 0, sizeof g_gsvAccumulator);
    std::memset(g_gsvAccumulator.prn, GPS_NO_PRN, sizeof g_gsvAccumulator.prn);
}

// ---- the usual shape of a satellite group ------------------------------------------
//
// Most receivers pad the values of a satellite group: "ii,ee,aaa,ss", two
// digits of identifier, two of elevation, three of azimuth and two of SNR (or
// an empty SNR field). Such a group is read from two words of its text
// instead of field by field; the values are those that the field readings
// give for these digits.

constexpr std::uint64_t kAllZeros = 0x3030303030303030ULL;  // eight '0'

// True when the bytes of `x` selected by `keep` (0xFF bytes) are all 0 to 9:
// the characters '0' to '9' of a word that was exclusive-ored with kAllZeros.
// A byte of 10 to 127 gets its high bit from the addition (which never
// carries: at most 0x7F + 0x76), a byte of 128 and above has it already.
bool SmallDigits(std::uint64_t x, std::uint64_t keep) {
    const std::uint64_t m = x & keep;
    return ((((m & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | m) & 0x8080808080808080ULL) == 0;
}

// For a word of digits 0 to 9 (one a byte, byte i in bits 8i to 8i+7): byte
// i of the result holds ten times digit i plus digit i + 1 (at most 99: no
// carry between bytes).
std::uint64_t DigitPairs(std::uint64_t d) {
    return d * 10 + (d >> 8);
}

// Byte `i` of a word.
unsigned ByteAt(std::uint64_t w, unsigned i) {
    return static_cast<unsigned>(w >> (8 * i)) & 0xFFU;
}

// True when the four commas at `c` lie `apart` characters after the first
// (apart[0] is 0): four bytes compared at once, each less the first one (the
// positions increase, so no byte borrows).
bool CommasApart(const std::uint8_t* c, const std::uint8_t (&apart)[4]) {
    std::uint32_t word = 0;
    std::uint32_t expected = 0;
    std::memcpy(&word, c, sizeof word);
    std::memcpy(&expected, apart, sizeof expected);
    return word - c[0] * 0x01010101U == expected;
}

// The commas of a padded group: the one before it and those after its
// identifier, elevation and azimuth. And those of the usual start of a GSV,
// "t,n,vv,": one-digit message numbers and two digits of satellites in view.
constexpr std::uint8_t kPaddedGroup[4] = {0, 3, 6, 10};
constexpr std::uint8_t kUsualStart[4] = {0, 2, 4, 7};

constexpr std::uint64_t kFirstWordDigits = 0xFFFF00FFFF00FFFFULL;
constexpr std::uint64_t kAzimuthDigit = 0x000000FF00000000ULL;
constexpr std::uint64_t kSnrDigits = 0xFFFF000000000000ULL;

enum class Group { kRead, kOther, kRefused };

// The group whose fields start after the comma `c[0]` of `text` (c[1] to
// c[4]: the ends of its identifier, elevation, azimuth and SNR fields,
// `snrStop` where the SNR's number ends) into the accumulator, when it has the
// usual shape: kRead, `slot` the identifier's. kOther for any other group,
// kRefused for an identifier of 0 or above 64; nothing written then.
Group ReadPaddedGroup(const char* text, const std::uint8_t* c, std::size_t snrStop, int& slot) {
    if (!CommasApart(c, kPaddedGroup)) return Group::kOther;
    const char* g = text + c[0] + 1;
    // The SNR field: two characters before its end (or its '*').
    const bool twoDigitSnr = snrStop == c[0] + 13U;
    // Eight bytes from the identifier end before the comma after the
    // azimuth; eight from the fifth character end at the SNR's end.
    const std::uint64_t x = LoadWord(g) ^ kAllZeros;
    const std::uint64_t y =
        (twoDigitSnr ? LoadWord(g + 4) : std::uint64_t{static_cast<unsigned char>(g[8])} << 32) ^ kAllZeros;
    const std::uint64_t yDigits = twoDigitSnr ? kAzimuthDigit | kSnrDigits : kAzimuthDigit;
    if (!SmallDigits(x, kFirstWordDigits) || !SmallDigits(y, yDigits)) return Group::kOther;
    const std::uint64_t pairs =
        DigitPairs(x & kFirstWordDigits);  // bytes 0, 3, 6: identifier, elevation, azimuth / 10
    const unsigned id = ByteAt(pairs, 0);
    if (id < 1 || id > GPS_MAX_SATELLITES) return Group::kRefused;
    _GPS_Satellite& acc = g_gsvAccumulator;
    slot = static_cast<int>(id) - 1;
    acc.prn[slot] = static_cast<std::uint8_t>(id);
    ++acc.count;
    acc.elevation[slot] = static_cast<std::uint8_t>(ByteAt(pairs, 3));
    acc.azimuth[slot] = static_cast<std::uint16_t>(ByteAt(pairs, 6) * 10 + ByteAt(y, 4));
    if (twoDigitSnr) {
        acc.snr[slot] = static_cast<std::uint8_t>(ByteAt(DigitPairs(y & kSnrDigits), 6));
        return Group::kRead;
    }
    Field snr;
    snr.begin = text + c[3] + 1;
    snr.end = text + c[4];
    snr.stop = text + snrStop;
    if (!snr.empty()) acc.snr[slot] = static_cast<std::uint8_t>(snr.Integer());
    return Group::kRead;
}

}  // namespace

// ---- GSA ------------------------------------------------------------------------------
//
// $GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39
//         1 2 3 ........................ 14 15  16  17
// 1 selection mode (not read), 2 fix mode ('1' none, '2' 2D, '3' 3D), 3 to 14
// identifiers of the satellites used, 15 PDOP, 16 HDOP, 17 VDOP.
//
// With a fix mode, the dilutions are the last three fields of the sentence and
// the identifiers everything between the fix mode and them. Receivers that add
// a system-id field after VDOP (NMEA 4.10) thus shift every dilution by one and
// have their PDOP read as one more identifier; a sentence with fewer than
// three fields after the fix mode marks no satellite. Without a fix mode the
// fields are taken by number, and an identifier outside 1 to 64 refuses the
// sentence. Each GSA replaces the used-in-fix marks. Writes `flags` (adds
// GPS_FLAG_SATELLITES, and GPS_FLAG_STATUS with a fix mode), `valid` (with a fix
// mode), `satellites.usedInFix` and the dilutions; nothing else.
int CNmeaParser::ParseGSA(const char* sentence, _GPS_Data& data) {
    Text text;
    if (!CheckedText(sentence, text, options_)) return 0;
    if (options_.allSystems != 0) return ParseGsaAllSystems(text, data);
    // The members a GSA may change, starting from the record's values; they
    // reach the record only when the sentence is taken. The used-in-fix marks
    // start empty: each GSA replaces them.
    struct {
        std::uint32_t flags;
        std::uint8_t valid;
        double pdop, hdop, vdop;
        std::uint8_t usedInFix[GPS_MAX_SATELLITES];
    } local{data.flags, data.valid, data.pdop, data.hdop, data.vdop, {}};

    if (!text.HasFields()) return 0;
    const std::size_t count = text.commaCount;
    Field f;
    if (text.Taken(2, f)) {
        local.flags |= GPS_FLAG_STATUS;
        local.valid = (f.first() == '2' || f.first() == '3') ? 1 : 0;
        // The fields after the fix mode are the 3rd to the last of the
        // sentence. The last three are VDOP, HDOP and PDOP (read from the end);
        // the ones before those are the satellite identifiers.
        const std::size_t after = count - 2;  // fields following the fix mode
        const std::size_t found = after < 3 ? after : 3;
        double* dilutions[3] = {&local.vdop, &local.hdop, &local.pdop};
        for (std::size_t i = 0; i < found; ++i) *dilutions[i] = text.At(count - i).Real();
        if (found == 3) {
            for (std::size_t k = 3; k + 3 <= count; ++k) {
                if ((f = text.At(k)).empty()) continue;  // reads 0: marks nothing
                const int id = f.Integer();
                if (id >= 1 && id <= GPS_MAX_SATELLITES) local.usedInFix[id - 1] = 1;
            }
        }
    } else {
        // No fix mode: the fields by number, 1 (selection mode) not read.
        for (std::size_t k = 3; k <= count && k <= 17; ++k) {
            if ((f = text.At(k)).empty()) continue;
            if (k <= 14) {
                const int id = f.Integer();
                if (id < 1 || id > GPS_MAX_SATELLITES) return 0;
                local.usedInFix[id - 1] = 1;
            } else if (k == 15) {
                local.pdop = f.Real();
            } else if (k == 16) {
                local.hdop = f.Real();
            } else {
                local.vdop = f.Real();
            }
        }
    }

    if (!Finite(local.pdop, local.hdop, local.vdop)) return 0;

    data.flags = local.flags | GPS_FLAG_SATELLITES;
    data.valid = local.valid;
    data.pdop = local.pdop;
    data.hdop = local.hdop;
    data.vdop = local.vdop;
    std::memcpy(data.satellites.usedInFix, local.usedInFix, sizeof local.usedInFix);
    return 1;
}

// ---- GSV ------------------------------------------------------------------------------
//
// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74
//         1 2 3  4  5  6   7  8 ......................... 16 17 18 19
// 1 messages in this report, 2 number of this message, 3 satellites in view,
// then up to four satellites: identifier, elevation (degrees), azimuth
// (degrees), SNR (dB-Hz). Fields after 19 are not read.
//
// The messages of a report are collected in the process-wide accumulator and
// copied into `data.satellites` when the last one arrives (or when a sentence
// carries no message number). A one-message report starts from a reset table;
// a longer report adds to what is there, so satellites of a report that never
// finished are delivered with the next one. Satellites numbered above 64
// (SBAS above 64, QZSS, other systems) do not fit the table: such a message
// resets the accumulator and is refused, losing the report so far. Delivery
// adds GPS_FLAG_SATELLITES to `data.flags`, copies inView, count and the
// identifiers, elevations, azimuths and SNRs of all 64 slots, and clears the
// used-in-fix mark of every empty slot.
int CNmeaParser::ParseGSV(const char* sentence, _GPS_Data& data) {
    Text text;
    if (!CheckedText(sentence, text, options_)) return 0;
    if (options_.allSystems != 0) return ParseGsvAllSystems(text, data);
    std::lock_guard<std::mutex> guard(g_gsvLock);
    _GPS_Satellite& acc = g_gsvAccumulator;

    // The fields in order, empty ones passed over, none after 19.
    const std::size_t count = text.commaCount < 19 ? text.commaCount : 19;
    int total = 0;
    int number = 0;
    int inView = 0;
    bool hasNumber = true;
    bool hasInView = true;
    Field f;
    // The usual start read from its four digits (they lie before the comma
    // after the third field); any other field by field.
    const char* t = text.text + text.commas[0];
    const auto digit = [t](int i) { return static_cast<unsigned>(static_cast<unsigned char>(t[i])) - 0x30U; };
    if (text.commaCount > 3 && CommasApart(text.commas, kUsualStart) &&
        (digit(1) | digit(3) | digit(5) | digit(6)) < 10) {
        total = static_cast<int>(digit(1));
        number = static_cast<int>(digit(3));
        inView = static_cast<int>(digit(5) * 10 + digit(6));
    } else {
        if (text.Taken(1, f)) total = f.Integer();
        if ((hasNumber = text.Taken(2, f))) number = f.Integer();
        if ((hasInView = text.Taken(3, f))) inView = f.Integer();
    }
    if (hasNumber) {
        if (number < 1 || number > total) return 0;
        if (total == 1) ResetAccumulator();
    }
    if (hasInView) {
        acc.inView = static_cast<std::uint8_t>(inView);
        if (acc.inView > GPS_MAX_SATELLITES) {
            ResetAccumulator();
            return 0;
        }
    }
    // Groups of four: identifier, elevation, azimuth, SNR. The values go to
    // the slot of the last identifier of this sentence (a group without one
    // fills the slot of the group before).
    int slot = -1;
    std::size_t k = 4;
    // The whole groups of the usual shape, up to the first of another shape.
    for (; k + 3 <= count; k += 4) {
        const std::uint8_t* c = text.commas + (k - 1);
        const Group read =
            ReadPaddedGroup(text.text, c, k + 3 == text.commaCount ? text.lastStop : c[4], slot);
        if (read == Group::kOther) break;
        if (read == Group::kRefused) {
            ResetAccumulator();
            return 0;
        }
    }
    // The others field by field.
    for (; k <= count; k += 4) {
        if (!(f = text.At(k)).empty()) {
            const int id = f.Integer();
            if (id < 1 || id > GPS_MAX_SATELLITES) {
                ResetAccumulator();
                return 0;
            }
            slot = id - 1;
            acc.prn[slot] = static_cast<std::uint8_t>(id);
            ++acc.count;
        }
        Field values[3];  // elevation, azimuth, SNR; empty when missing
        for (std::size_t v = 0; v < 3 && k + 1 + v <= count; ++v) values[v] = text.At(k + 1 + v);
        if (slot < 0 && !(values[0].empty() && values[1].empty() && values[2].empty())) {
            ResetAccumulator();  // satellite values without an identifier
            return 0;
        }
        if (!values[0].empty()) acc.elevation[slot] = static_cast<std::uint8_t>(values[0].Integer());
        if (!values[1].empty()) acc.azimuth[slot] = static_cast<std::uint16_t>(values[1].Integer());
        if (!values[2].empty()) acc.snr[slot] = static_cast<std::uint8_t>(values[2].Integer());
    }
    if (number >= 1 && number < total) return 1;  // more messages to come

    _GPS_Satellite& out = data.satellites;
    data.flags |= GPS_FLAG_SATELLITES;
    out.inView = acc.inView;
    out.count = acc.count;
    std::memcpy(out.prn, acc.prn, sizeof out.prn);
    std::memcpy(out.snr, acc.snr, sizeof out.snr);
    std::memcpy(out.elevation, acc.elevation, sizeof out.elevation);
    std::memcpy(out.azimuth, acc.azimuth, sizeof out.azimuth);
    for (int i = 0; i < GPS_MAX_SATELLITES; ++i) {
        out.usedInFix[i] = acc.prn[i] == GPS_NO_PRN ? 0 : out.usedInFix[i];
    }
    ResetAccumulator();
    return 1;
}

void CNmeaParser::ClearGsvAccumulator() {
    std::lock_guard<std::mutex> guard(g_gsvLock);
    std::memset(&g_gsvAccumulator, 0, sizeof g_gsvAccumulator);
}

_GPS_Satellite CNmeaParser::GsvAccumulator() {
    std::lock_guard<std::mutex> guard(g_gsvLock);
    return g_gsvAccumulator;
}
