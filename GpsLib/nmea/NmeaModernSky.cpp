// The satellites of every system (`allSystems`): the GSA and GSV sentences of
// every talker, the reports per talker and signal, and the record's table
// built from them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detail/NmeaFields.h"
#include "detail/NmeaScan.h"
#include "nmea/NmeaParser.h"

using namespace nmea::detail;

// ---- satellites of every system (allSystems) ------------------------------------
//
// Each talker's GSV messages form reports of their own (one per talker and
// NMEA 4.10 signal id), delivered when their last message arrives; the record's
// table is then built anew from every report delivered since BeginRecord and
// from the used-in-fix lists of the GSA sentences, so the order in which the
// talkers report does not matter. Satellite numbers are read in the numbering
// of the talker and stored under the identifiers of records/SatelliteNumbering.h.

namespace {

// For each eight-bit number: its bits spread one to a byte, bit i in byte i
// (bits 8i to 8i+7) as 0 or 1.
struct SpreadTable {
    std::uint64_t bytes[256];
    constexpr SpreadTable() : bytes() {
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned bit = 0; bit < 8; ++bit) bytes[b] |= std::uint64_t{(b >> bit) & 1U} << (8 * bit);
        }
    }
};
constexpr SpreadTable kSpreadTable;

// The numbering of records/SatelliteNumbering.h, turned into what the
// decoder looks up, once and at compile time.

// One range of NMEA numbers of a numbering: numbers `first` to `last` name the
// identifiers from `id` on.
struct Span {
    int first;
    int last;
    int id;
};
// The ranges of one numbering.
struct Spans {
    Span span[GPS_SYSTEM_RANGE_ROWS * 4];
    int count;
};
constexpr Spans SpansOf(GPS_NMEA_NUMBERING numbering) {
    Spans s{};
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        for (const GPS_NmeaNumbers& form : r.nmea) {
            if (form.numbering == numbering && numbering != GPS_NUMBERING_NONE)
                s.span[s.count++] = {form.first, form.first + r.Size() - 1, r.firstId};
        }
    }
    return s;
}
constexpr Spans kSpans[GPS_NUMBERINGS] = {
    SpansOf(GPS_NUMBERING_NONE),    SpansOf(GPS_NUMBERING_MIXED),  SpansOf(GPS_NUMBERING_GLONASS),
    SpansOf(GPS_NUMBERING_GALILEO), SpansOf(GPS_NUMBERING_BEIDOU), SpansOf(GPS_NUMBERING_QZSS),
    SpansOf(GPS_NUMBERING_NAVIC),
};
static_assert(GPS_NUMBERING_NAVIC + 1 == GPS_NUMBERINGS, "kSpans has a row per numbering");

// GP and GN sentences number the satellites of identifiers 1 to 64 (GPS, and
// SBAS as PRN - 87) by their identifiers.
constexpr bool MixedNumbersAreIdentifiers() {
    for (int n = 1; n <= GPS_MAX_SATELLITES; ++n) {
        if (GPS_SatelliteIdOfNmea(GPS_NUMBERING_MIXED, n) != n) return false;
    }
    return true;
}
static_assert(MixedNumbersAreIdentifiers(), "the fast path of IdentifierOf");

// NMEA 4.10 system ids (GSA field 18) are the values of the numberings.
bool NumberingOfSystemId(int systemId, GPS_NMEA_NUMBERING& numbering) {
    if (systemId < GPS_NUMBERING_MIXED || systemId >= GPS_NUMBERINGS) return false;
    numbering = static_cast<GPS_NMEA_NUMBERING>(systemId);
    return true;
}

// The identifier of satellite number `n` as the sentence writes it; 0 when the
// numbering has no place for it.
std::uint8_t IdentifierOfOther(GPS_NMEA_NUMBERING numbering, int n) {
    const Spans& spans = kSpans[numbering];
    for (int i = 0; i < spans.count; ++i) {
        const Span& span = spans.span[i];
        if (n >= span.first && n <= span.last) return static_cast<std::uint8_t>(span.id + (n - span.first));
    }
    return 0;
}

// GPS and SBAS numbers of GP and GN sentences, the common case, without a call.
inline std::uint8_t IdentifierOf(GPS_NMEA_NUMBERING numbering, int n) {
    if (numbering == GPS_NUMBERING_MIXED && n >= 1 && n <= GPS_MAX_SATELLITES)
        return static_cast<std::uint8_t>(n);
    return IdentifierOfOther(numbering, n);
}

bool TestBit(const std::uint64_t bits[4], unsigned id) {
    return ((bits[id >> 6] >> (id & 63)) & 1U) != 0;
}
void SetBit(std::uint64_t bits[4], unsigned id) {
    bits[id >> 6] |= std::uint64_t{1} << (id & 63);
}

// Identifiers as bit sets, one bit per identifier.
struct IdSet {
    std::uint64_t bits[4];
};
// The identifiers of one system.
constexpr IdSet IdsOfSystem(GPS_SYSTEM system) {
    IdSet set{};
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        if (r.system != system) continue;
        for (unsigned id = r.firstId; id <= r.lastId; ++id)
            set.bits[id >> 6] |= std::uint64_t{1} << (id & 63);
    }
    return set;
}
// The identifiers of the systems that a GSA of `numbering` (its talker, or its
// system id) speaks for.
constexpr IdSet IdsOfNumbering(GPS_NMEA_NUMBERING numbering) {
    IdSet set{};
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        if (((r.nmeaSystemIds >> numbering) & 1U) == 0) continue;
        const IdSet own = IdsOfSystem(r.system);
        for (int w = 0; w < 4; ++w) set.bits[w] |= own.bits[w];
    }
    return set;
}
constexpr IdSet kIdsOfSystem[GPS_SYSTEM_NAVIC + 1] = {
    IdsOfSystem(GPS_SYSTEM_NONE),    IdsOfSystem(GPS_SYSTEM_GPS),     IdsOfSystem(GPS_SYSTEM_SBAS),
    IdsOfSystem(GPS_SYSTEM_GLONASS), IdsOfSystem(GPS_SYSTEM_GALILEO), IdsOfSystem(GPS_SYSTEM_BEIDOU),
    IdsOfSystem(GPS_SYSTEM_QZSS),    IdsOfSystem(GPS_SYSTEM_NAVIC),
};
constexpr IdSet kIdsOfNumbering[GPS_NUMBERINGS] = {
    IdsOfNumbering(GPS_NUMBERING_NONE),    IdsOfNumbering(GPS_NUMBERING_MIXED),
    IdsOfNumbering(GPS_NUMBERING_GLONASS), IdsOfNumbering(GPS_NUMBERING_GALILEO),
    IdsOfNumbering(GPS_NUMBERING_BEIDOU),  IdsOfNumbering(GPS_NUMBERING_QZSS),
    IdsOfNumbering(GPS_NUMBERING_NAVIC),
};

void Clear(std::uint64_t bits[4], const IdSet& set) {
    for (int w = 0; w < 4; ++w) bits[w] &= ~set.bits[w];
}

// The system of each identifier (GPS_SYSTEM_NONE outside the table).
struct SystemOfIdTable {
    std::uint8_t system[256];
    constexpr SystemOfIdTable() : system() {
        for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
            for (unsigned id = r.firstId; id <= r.lastId; ++id)
                system[id] = static_cast<std::uint8_t>(r.system);
        }
    }
};
constexpr SystemOfIdTable kSystemOfId;

}  // namespace

// $GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47,2*0A
//         1 2 3 ..................... 14 15   16   17   18 (NMEA 4.10 system id)
//
// Fields by number: 2 the fix mode, 3 to 14 the satellites used, 15 to 17 the
// dilutions, 18 (when present) the system the satellites belong to. Without
// that field the talker says it (GL, GA, GB, BD, GQ, GI), and for GP and GN the
// number of each satellite does. A GSA replaces the used-in-fix list of the
// systems it speaks for - the one system it names, else the systems of the
// satellites it lists (every system when it lists none) - and leaves the lists
// of the others: the GSA sentences of one epoch together make its list.
// Satellite numbers outside the numbering are passed over. Writes `flags`
// (adds GPS_FLAG_SATELLITES, and GPS_FLAG_STATUS with a fix mode), `valid`
// (with a fix mode), the dilutions whose fields are not empty, and the
// satellite table.
int CNmeaParser::ParseGsaAllSystems(const Text& text, _GPS_Data& data) {
    if (!text.HasFields()) return 0;
    const char* sentence = text.text;
    Field f;
    const int fixMode = text.Taken(2, f) ? f.first() : -1;  // -1 when empty
    int listed[12];
    int listedCount = 0;
    for (std::size_t k = 3; k <= 14; ++k) {
        if (text.Taken(k, f)) listed[listedCount++] = f.Integer();
    }
    double dop[3] = {data.pdop, data.hdop, data.vdop};
    for (std::size_t k = 15; k <= 17; ++k) {
        if (text.Taken(k, f)) dop[k - 15] = f.Real();
    }
    if (!Finite(dop[0], dop[1], dop[2])) return 0;  // beyond the double range: refused, nothing changed
    const int systemId = text.Taken(18, f) ? f.Integer() : 0;

    GPS_NMEA_NUMBERING numbering = GPS_NumberingOfTalker(sentence[1], sentence[2]);
    const bool named = NumberingOfSystemId(systemId, numbering) || numbering != GPS_NUMBERING_MIXED;
    std::uint8_t ids[12];
    int idCount = 0;
    for (int i = 0; i < listedCount; ++i) {
        const std::uint8_t id = IdentifierOf(numbering, listed[i]);
        if (id != 0) ids[idCount++] = id;
    }
    if (named) {
        Clear(used_, kIdsOfNumbering[numbering]);
    } else if (idCount == 0) {
        std::memset(used_, 0, sizeof used_);
    } else {
        unsigned systems = 0;  // one bit per GPS_SYSTEM
        for (int i = 0; i < idCount; ++i) systems |= 1U << kSystemOfId.system[ids[i]];
        for (unsigned sys = GPS_SYSTEM_GPS; sys <= GPS_SYSTEM_NAVIC; ++sys) {
            if ((systems >> sys) & 1U) Clear(used_, kIdsOfSystem[sys]);
        }
    }
    for (int i = 0; i < idCount; ++i) SetBit(used_, ids[i]);

    if (fixMode >= 0) {
        data.flags |= GPS_FLAG_STATUS;
        data.valid = (fixMode == '2' || fixMode == '3') ? 1 : 0;
    }
    data.pdop = dop[0];
    data.hdop = dop[1];
    data.vdop = dop[2];
    // Used satellites above 64 may need a slot of their own: the whole table
    // is built again. Otherwise only the marks change.
    if ((used_[1] >> 1 | used_[2] | used_[3]) != 0) {
        BuildSky(data);
    } else {
        MarkUsed(data);
    }
    return 1;
}

CNmeaParser::GsvReport* CNmeaParser::ReportOf(const char* talker, std::int32_t signal) {
    for (int i = 0; i < reportCount_; ++i) {
        GsvReport& r = reports_[i];
        if (r.talker[0] == talker[0] && r.talker[1] == talker[1] && r.signal == signal) return &r;
    }
    if (reportCount_ == kReports) return nullptr;
    GsvReport& r = reports_[reportCount_++];
    r.talker[0] = talker[0];
    r.talker[1] = talker[1];
    r.signal = signal;
    r.inSky = false;
    r.inView = 0;
    r.count = 0;
    r.nextNumber = 0;
    r.total = 0;
    r.pendingInView = 0;
    r.pendingCount = 0;
    return &r;
}

// $GPGSV,4,1,13,03,03,074,37,06,15,348,38,07,18,022,52,11,13,133,35,1*6E
//         1 2 3  4  5  6   7  ........................ 16 17 18  19 (20: NMEA 4.10 signal id)
//
// Messages 1 to N of one talker and signal make one report; a message out of
// turn drops the report in progress and is refused (as is one whose number
// lies outside 1 to N). A satellite whose number is outside the talker's
// numbering, or whose identifier field is empty, is passed over; an empty
// elevation, azimuth or SNR reads 0. The last message delivers the report:
// GPS_FLAG_SATELLITES and the table built from all of the epoch's reports.
int CNmeaParser::ParseGsvAllSystems(const Text& text, _GPS_Data& data) {
    if (!text.HasFields()) return 0;
    const char* sentence = text.text;
    const std::size_t fields = text.commaCount;
    // Three fields, then groups of four; one field more is the signal id.
    const bool signalField = fields > 3 && (fields - 3) % 4 == 1;
    std::int32_t signal = 0;
    if (signalField) signal = text.At(fields).Integer();
    GsvReport* report = ReportOf(sentence + 1, signal);
    if (report == nullptr) return 0;  // no room for one more talker or signal

    const GPS_NMEA_NUMBERING numbering = GPS_NumberingOfTalker(sentence[1], sentence[2]);
    const std::size_t lastGroupField = signalField ? fields - 1 : fields;
    if (lastGroupField < 2) return 0;  // no message number
    const Field totalField = text.At(1);
    const Field numberField = text.At(2);
    const int total = totalField.empty() ? 0 : totalField.Integer();
    const int number = numberField.empty() ? 0 : numberField.Integer();
    if (total < 1 || total > 255 || number < 1 || number > total) return 0;
    if (number == 1) {
        report->total = static_cast<std::uint8_t>(total);
        report->pendingCount = 0;
        report->pendingInView = 0;
    } else if (report->nextNumber != number || report->total != total) {
        report->nextNumber = 0;  // a message is missing: the report is lost
        return 0;
    }
    report->nextNumber = static_cast<std::uint8_t>(number + 1);
    if (lastGroupField >= 3) {
        const Field inViewField = text.At(3);
        const int inView = inViewField.empty() ? 0 : inViewField.Integer();
        report->pendingInView = static_cast<std::uint8_t>(inView < 0 ? 0 : (inView > 255 ? 255 : inView));
    }
    for (std::size_t k = 4; k <= lastGroupField; k += 4) {  // identifier, elevation, azimuth, SNR
        const Field idField = text.At(k);
        if (idField.empty() || report->pendingCount == kReportSatellites) continue;
        const std::uint8_t id = IdentifierOf(numbering, idField.Integer());
        if (id == 0) continue;
        SkySatellite sat{id, 0, 0, 0};
        if (k + 1 <= lastGroupField) sat.elevation = static_cast<std::uint8_t>(text.At(k + 1).Integer());
        if (k + 2 <= lastGroupField) sat.azimuth = static_cast<std::uint16_t>(text.At(k + 2).Integer());
        if (k + 3 <= lastGroupField) sat.snr = static_cast<std::uint8_t>(text.At(k + 3).Integer());
        report->pending[report->pendingCount++] = sat;
    }
    if (number < total) return 1;  // more messages to come

    report->nextNumber = 0;
    report->inSky = true;
    report->inView = report->pendingInView;
    report->count = report->pendingCount;
    std::memcpy(report->satellites, report->pending, report->pendingCount * sizeof(SkySatellite));
    BuildSky(data);
    return 1;
}

// The record's table from the delivered reports and the used-in-fix lists:
// identifiers 1 to 64 in their own slots, then the others in ascending order in
// the slots left free (a slot is taken when its own identifier is reported or
// used); what finds no free slot is dropped. A satellite in two reports (two
// signals) keeps the values of the report that was delivered first. inView is
// the sum over the talkers of their largest in-view number, count the number of
// satellite entries of the reports (both at most 255).
void CNmeaParser::BuildSky(_GPS_Data& data) const {
    _GPS_Satellite& table = data.satellites;
    std::memset(table.prn, GPS_NO_PRN, sizeof table.prn);
    std::memset(table.elevation, 0, sizeof table.elevation);
    std::memset(table.snr, 0, sizeof table.snr);
    std::memset(table.azimuth, 0, sizeof table.azimuth);

    int inView = 0;
    int count = 0;
    for (int r = 0; r < reportCount_; ++r) {
        const GsvReport& report = reports_[r];
        if (!report.inSky) continue;
        count += report.count;
        // The largest in-view number among this talker's reports, counted once.
        bool firstOfTalker = true;
        int largest = report.inView;
        for (int o = 0; o < reportCount_; ++o) {
            const GsvReport& other = reports_[o];
            if (o == r || !other.inSky || other.talker[0] != report.talker[0] ||
                other.talker[1] != report.talker[1])
                continue;
            if (o < r) firstOfTalker = false;
            if (other.inView > largest) largest = other.inView;
        }
        if (firstOfTalker) inView += largest;
    }
    // The satellites from the last report's last one to the first report's
    // first, each written over what came later: the first appearance of an
    // identifier is the one that stays, without a test per satellite.
    std::uint64_t seen[4] = {0, 0, 0, 0};  // identifiers placed or waiting for a slot
    SkySatellite later[256];               // identifiers above 64, by identifier
    for (int r = reportCount_ - 1; r >= 0; --r) {
        const GsvReport& report = reports_[r];
        if (!report.inSky) continue;
        for (int i = report.count - 1; i >= 0; --i) {
            const SkySatellite& sat = report.satellites[i];
            SetBit(seen, sat.id);
            if (sat.id <= GPS_MAX_SATELLITES) {
                const int slot = sat.id - 1;
                table.prn[slot] = sat.id;
                table.elevation[slot] = sat.elevation;
                table.snr[slot] = sat.snr;
                table.azimuth[slot] = sat.azimuth;
            } else {
                later[sat.id] = sat;
            }
        }
    }
    // Identifiers above 64 (bit 65 onwards): reported ones, and used ones that
    // no report has shown, which get their slot with zero values.
    std::uint64_t high[4] = {0, (seen[1] | used_[1]) & ~std::uint64_t{1}, seen[2] | used_[2],
                             seen[3] | used_[3]};
    int freeSlot = 0;
    for (unsigned w = 1; w < 4; ++w) {
        while (high[w] != 0) {
            const unsigned id = w * 64 + LowestSetBit(high[w]);
            high[w] &= high[w] - 1;
            if (id == GPS_NO_PRN) continue;
            while (freeSlot < GPS_MAX_SATELLITES &&
                   (table.prn[freeSlot] != GPS_NO_PRN || TestBit(used_, static_cast<unsigned>(freeSlot + 1))))
                ++freeSlot;
            if (freeSlot == GPS_MAX_SATELLITES) break;  // the table is full: the rest is dropped
            table.prn[freeSlot] = static_cast<std::uint8_t>(id);
            if (TestBit(seen, id)) {
                table.elevation[freeSlot] = later[id].elevation;
                table.snr[freeSlot] = later[id].snr;
                table.azimuth[freeSlot] = later[id].azimuth;
            }
            ++freeSlot;
        }
    }
    MarkUsed(data);
    table.inView = static_cast<std::uint8_t>(inView > 255 ? 255 : inView);
    table.count = static_cast<std::uint8_t>(count > 255 ? 255 : count);
}

// The used-in-fix marks from the used lists: an empty slot carries the mark of
// its own identifier (1 to 64), a filled one that of the identifier it holds.
// The marks of the own identifiers are spread one bit to a byte and taken
// where a slot holds no identifier from 65 to 254 (a loop the compiler turns
// into vector operations); only when a used identifier lies above 64 are the
// other slots looked up one by one.
void CNmeaParser::MarkUsed(_GPS_Data& data) const {
    _GPS_Satellite& table = data.satellites;
    const std::uint64_t own = used_[0] >> 1 | used_[1] << 63;  // bit i: identifier i + 1
    std::uint8_t ownMarks[GPS_MAX_SATELLITES];
    for (std::size_t w = 0; w < std::size_t{GPS_MAX_SATELLITES} / 8; ++w)
        StoreWord(ownMarks + 8 * w, kSpreadTable.bytes[(own >> (8 * w)) & 0xFFU]);
    for (int slot = 0; slot < GPS_MAX_SATELLITES; ++slot) {
        const bool high = static_cast<std::uint8_t>(table.prn[slot] - 65U) < GPS_NO_PRN - 65U;  // 65 to 254
        table.usedInFix[slot] = high ? 0 : ownMarks[slot];
    }
    if ((used_[1] >> 1 | used_[2] | used_[3]) != 0) {
        for (int slot = 0; slot < GPS_MAX_SATELLITES; ++slot) {
            const unsigned id = table.prn[slot];
            if (id > GPS_MAX_SATELLITES && id != GPS_NO_PRN)
                table.usedInFix[slot] = static_cast<std::uint8_t>(TestBit(used_, id));
        }
    }
    data.flags |= GPS_FLAG_SATELLITES;
}
