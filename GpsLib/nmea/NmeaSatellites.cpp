// The classic satellite sentences, GSA and GSV, and the process-wide GSV
// accumulator behind them. With `allSystems` both hand over to the modern sky
// (NmeaModernSky.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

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

// True when the bytes of `w` selected by `keep` (0xFF bytes) are all '0' to
// '9'. The other bytes count as '0'. All high halves 3 leave no byte that
// could carry into the next one in the second test.
bool DigitsWhere(std::uint64_t w, std::uint64_t keep) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
    w = (w & keep) | (kAllZeros & ~keep);
    return (w & kHigh) == (kAllZeros & kHigh) && ((w + 0x0606060606060606ULL) & kHigh) == (kAllZeros & kHigh);
}

// The value of the digit in byte `i` of a word that DigitsWhere accepted.
unsigned DigitAt(std::uint64_t w, unsigned i) {
    return static_cast<unsigned>(w >> (8 * i)) & 0x0FU;
}

// The bytes of "ii,ee,aa" that are digits, and those of "e,aaa,ss" (the
// text from the fifth character): the last digit of the azimuth, and the
// SNR's two.
// True when the four commas at `c` (the one before a group and those after
// its identifier, elevation and azimuth) lie 3, 6 and 10 characters apart:
// four bytes compared at once, each less its first one (the positions
// increase, so no byte borrows).
bool PaddedShape(const std::uint8_t* c) {
    static constexpr std::uint8_t kApart[4] = {0, 3, 6, 10};
    std::uint32_t word = 0;
    std::uint32_t apart = 0;
    std::memcpy(&word, c, sizeof word);
    std::memcpy(&apart, kApart, sizeof apart);
    return word - c[0] * 0x01010101U == apart;
}

constexpr std::uint64_t kFirstWordDigits = 0xFFFF00FFFF00FFFFULL;
constexpr std::uint64_t kAzimuthDigit = 0x000000FF00000000ULL;
constexpr std::uint64_t kSnrDigits = 0xFFFF000000000000ULL;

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
    if (!Checked(sentence, text)) return 0;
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
    if (!Checked(sentence, text)) return 0;
    if (options_.allSystems != 0) return ParseGsvAllSystems(text, data);
    std::lock_guard<std::mutex> guard(g_gsvLock);
    _GPS_Satellite& acc = g_gsvAccumulator;

    // The fields in order, empty ones passed over, none after 19.
    const std::size_t count = text.commaCount < 19 ? text.commaCount : 19;
    int total = 0;
    int number = 0;
    Field f;
    if (text.Taken(1, f)) total = f.Integer();
    if (text.Taken(2, f)) {
        number = f.Integer();
        if (number < 1 || number > total) return 0;
        if (total == 1) ResetAccumulator();
    }
    if (text.Taken(3, f)) {
        acc.inView = static_cast<std::uint8_t>(f.Integer());
        if (acc.inView > GPS_MAX_SATELLITES) {
            ResetAccumulator();
            return 0;
        }
    }
    // Groups of four: identifier, elevation, azimuth, SNR. The values go to
    // the slot of the last identifier of this sentence (a group without one
    // fills the slot of the group before).
    int slot = -1;
    for (std::size_t k = 4; k <= count; k += 4) {
        // A whole group of the usual shape: identifier, elevation and azimuth
        // end at the commas three, six and ten characters after the one
        // before the group.
        const std::uint8_t* c = text.commas + (k - 1);
        if (k + 3 <= count && PaddedShape(c)) {
            const char* g = text.text + c[0] + 1;
            // The SNR field: two characters before its end (or its '*').
            const std::size_t snrStop = k + 3 == text.commaCount ? text.lastStop : c[4];
            const bool twoDigitSnr = snrStop == c[0] + 13U;
            // Eight bytes from the identifier end before the comma after the
            // azimuth; eight from the fifth character end at the SNR's end.
            const std::uint64_t w = LoadWord(g);
            const std::uint64_t v = twoDigitSnr ? LoadWord(g + 4)
                                                : std::uint64_t{static_cast<unsigned char>(g[8])} << 32;
            if (DigitsWhere(w, kFirstWordDigits) &&
                DigitsWhere(v, twoDigitSnr ? kAzimuthDigit | kSnrDigits : kAzimuthDigit)) {
                const unsigned id = DigitAt(w, 0) * 10 + DigitAt(w, 1);
                if (id < 1 || id > GPS_MAX_SATELLITES) {
                    ResetAccumulator();
                    return 0;
                }
                slot = static_cast<int>(id) - 1;
                acc.prn[slot] = static_cast<std::uint8_t>(id);
                ++acc.count;
                acc.elevation[slot] = static_cast<std::uint8_t>(DigitAt(w, 3) * 10 + DigitAt(w, 4));
                acc.azimuth[slot] =
                    static_cast<std::uint16_t>(DigitAt(w, 6) * 100 + DigitAt(w, 7) * 10 + DigitAt(v, 4));
                if (twoDigitSnr) {
                    acc.snr[slot] = static_cast<std::uint8_t>(DigitAt(v, 6) * 10 + DigitAt(v, 7));
                } else if (!(f = text.At(k + 3)).empty()) {
                    acc.snr[slot] = static_cast<std::uint8_t>(f.Integer());
                }
                continue;
            }
        }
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
