// The satellite numbering table (records/SatelliteNumbering.h): its rows
// agree with each other, every identifier goes to its NMEA numbers and back,
// and the numbers that receivers, the NMEA writer and gpsd use are the ones
// written down here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "records/SatelliteNumbering.h"

namespace {

// Usable at compile time, as the decoder uses it.
static_assert(GPS_SatelliteIdOfNmea(GPS_NUMBERING_GLONASS, 1) == 65, "constexpr look-up");
static_assert(GPS_NmeaNumberOfId(GPS_NUMBERING_MIXED, 101) == 301, "constexpr look-up");

const GPS_NMEA_NUMBERING kNumberings[] = {GPS_NUMBERING_MIXED,  GPS_NUMBERING_GLONASS, GPS_NUMBERING_GALILEO,
                                          GPS_NUMBERING_BEIDOU, GPS_NUMBERING_QZSS,    GPS_NUMBERING_NAVIC};

TEST(SatelliteNumbering, RowsAreOnePerSystemAndTheirIdentifiersDoNotOverlap) {
    std::set<int> systems;
    std::set<int> gnssIds;
    std::vector<int> owner(256, 0);  // row + 1 that holds each identifier
    for (int i = 0; i < GPS_SYSTEM_RANGE_ROWS; ++i) {
        const GPS_SystemRange& r = GPS_SYSTEM_RANGES[i];
        SCOPED_TRACE(r.letter);
        EXPECT_TRUE(systems.insert(r.system).second) << "one row per system";
        EXPECT_TRUE(gnssIds.insert(r.gpsdGnssId).second) << "gpsd's gnssid names one system";
        EXPECT_EQ(GPS_SystemRangeOf(r.system), &r);
        ASSERT_GE(r.firstId, 1);
        ASSERT_LE(r.lastId, 254) << "255 marks an empty slot";
        ASSERT_LE(r.firstId, r.lastId);
        for (int id = r.firstId; id <= r.lastId; ++id) {
            EXPECT_EQ(owner[id], 0) << "identifier " << id << " in two rows";
            owner[id] = i + 1;
        }
        // The first entry of NMEA numbers is of GP and GN when the row has any there.
        bool mixed = false;
        for (const GPS_NmeaNumbers& form : r.nmea) mixed = mixed || form.numbering == GPS_NUMBERING_MIXED;
        if (mixed) {
            EXPECT_EQ(r.nmea[0].numbering, GPS_NUMBERING_MIXED);
        }
    }
    EXPECT_EQ(systems.size(), static_cast<std::size_t>(GPS_SYSTEM_NAVIC));
    EXPECT_EQ(GPS_SystemRangeOfId(0), nullptr);
    EXPECT_EQ(GPS_SystemRangeOfId(255), nullptr);
    // The classic table's identifiers 1 to 64 are GPS and SBAS, whole.
    for (int id = 1; id <= 64; ++id) {
        const GPS_SystemRange* r = GPS_SystemRangeOfId(id);
        ASSERT_NE(r, nullptr) << id;
        EXPECT_TRUE(r->system == GPS_SYSTEM_GPS || r->system == GPS_SYSTEM_SBAS) << id;
    }
}

TEST(SatelliteNumbering, NmeaNumbersOfOneTalkerNameOneSatelliteAtMost) {
    for (GPS_NMEA_NUMBERING numbering : kNumberings) {
        std::vector<int> named(1000, 0);  // how many identifiers each number names
        for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
            for (const GPS_NmeaNumbers& form : r.nmea) {
                if (form.numbering != numbering) continue;
                ASSERT_GE(form.first, 1);
                ASSERT_LT(form.first + r.Size(), 1000);
                for (int n = form.first; n < form.first + r.Size(); ++n) ++named[n];
            }
        }
        for (int n = 0; n < 1000; ++n) EXPECT_LE(named[n], 1) << "numbering " << numbering << " number " << n;
    }
}

// Every identifier of the table, through every NMEA number it has, and back;
// and every NMEA number of every talker that names a satellite comes from its row.
TEST(SatelliteNumbering, IdentifiersGoToTheirNmeaNumbersAndBack) {
    for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
        for (int id = r.firstId; id <= r.lastId; ++id) {
            for (const GPS_NmeaNumbers& form : r.nmea) {
                if (form.numbering == GPS_NUMBERING_NONE) continue;
                const int n = form.first + (id - r.firstId);
                EXPECT_EQ(GPS_SatelliteIdOfNmea(form.numbering, n), id) << r.letter << " number " << n;
            }
            for (GPS_NMEA_NUMBERING numbering : kNumberings) {
                const int n = GPS_NmeaNumberOfId(numbering, id);
                if (n != 0) {
                    EXPECT_EQ(GPS_SatelliteIdOfNmea(numbering, n), id) << "numbering " << numbering;
                }
            }
            GPS_SYSTEM system = GPS_SYSTEM_NONE;
            int number = 0;
            ASSERT_TRUE(GPS_SatelliteOfId(id, system, number));
            EXPECT_EQ(system, r.system);
            EXPECT_EQ(GPS_SatelliteId(system, number), id);
        }
    }
    for (GPS_NMEA_NUMBERING numbering : kNumberings) {
        for (int n = -2; n < 1000; ++n) {
            const int id = GPS_SatelliteIdOfNmea(numbering, n);
            if (id == 0) continue;
            const GPS_SystemRange* r = GPS_SystemRangeOfId(id);
            ASSERT_NE(r, nullptr) << n;
            bool found = false;
            for (const GPS_NmeaNumbers& form : r->nmea)
                found = found || (form.numbering == numbering && form.first + (id - r->firstId) == n);
            EXPECT_TRUE(found) << "numbering " << numbering << " number " << n << " -> " << id;
        }
    }
}

// What receivers send, what the record holds, and how the NMEA writer, the
// pictures and gpsd name it.
TEST(SatelliteNumbering, KnownSatellitesOfEveryTalker) {
    struct Case {
        const char* talker;
        int number;   // as the talker's sentences write it
        int id;       // in the record; 0: not kept
        int written;  // the number a GP or GN writer gives it; 0: none
        const char* label;
        int gnssid, svid, prn;  // gpsd
    } cases[] = {
        {"GP", 5, 5, 5, "G05", 0, 5, 5},
        {"GP", 32, 32, 32, "G32", 0, 32, 32},
        {"GP", 33, 33, 33, "S120", 1, 120, 120},
        {"GN", 120, 33, 33, "S120", 1, 120, 120},
        {"GP", 151, 64, 64, "S151", 1, 151, 151},
        {"GP", 152, 0, 0, "", 0, 0, 0},  // SBAS past the identifiers
        {"GN", 65, 65, 65, "R01", 6, 1, 65},
        {"GL", 1, 65, 65, "R01", 6, 1, 65},
        {"GL", 96, 96, 96, "R32", 6, 32, 96},
        {"GL", 33, 0, 0, "", 0, 0, 0},
        {"GA", 36, 136, 336, "E36", 2, 36, 336},
        {"GA", 301, 101, 301, "E01", 2, 1, 301},
        {"GN", 301, 101, 301, "E01", 2, 1, 301},
        {"GN", 36, 36, 36, "S123", 1, 123, 123},  // GN 36 is SBAS, not Galileo
        {"GB", 63, 203, 463, "C63", 3, 63, 463},
        {"BD", 201, 141, 401, "C01", 3, 1, 401},
        {"GB", 401, 141, 401, "C01", 3, 1, 401},
        {"GN", 463, 203, 463, "C63", 3, 63, 463},
        {"GB", 64, 0, 0, "", 0, 0, 0},
        {"GQ", 1, 211, 193, "J01", 5, 1, 193},
        {"GQ", 202, 220, 202, "J10", 5, 10, 202},
        {"GP", 193, 211, 193, "J01", 5, 1, 193},
        {"GI", 14, 244, 0, "I14", 7, 14, 244},
        {"GI", 15, 0, 0, "", 0, 0, 0},
        {"GN", 231, 0, 0, "", 0, 0, 0},  // NavIC has no GP or GN numbers
        {"GP", 0, 0, 0, "", 0, 0, 0},
        {"GP", 97, 0, 0, "", 0, 0, 0},
        {"HE", 5, 0, 0, "", 0, 0, 0},  // not a navigation system's talker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.talker) + " " + std::to_string(c.number));
        const GPS_NMEA_NUMBERING numbering = GPS_NumberingOfTalker(c.talker[0], c.talker[1]);
        const int id = GPS_SatelliteIdOfNmea(numbering, c.number);
        ASSERT_EQ(id, c.id);
        if (id == 0) continue;
        EXPECT_EQ(GPS_NmeaNumberOfId(GPS_NUMBERING_MIXED, id), c.written);
        const GPS_SystemRange* r = GPS_SystemRangeOfId(id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(1, r->letter) + (r->firstNumber + id - r->firstId < 10 ? "0" : "") +
                      std::to_string(r->firstNumber + id - r->firstId),
                  c.label);
        EXPECT_EQ(r->gpsdGnssId, c.gnssid);
        EXPECT_EQ(r->firstNumber + id - r->firstId, c.svid);
        EXPECT_EQ(r->gpsdPrn + id - r->firstId, c.prn);
    }
}

TEST(SatelliteNumbering, TalkersAndSystemIdsChooseTheirNumbering) {
    struct Case {
        const char* talker;
        GPS_NMEA_NUMBERING numbering;
    } cases[] = {
        {"GP", GPS_NUMBERING_MIXED},   {"GN", GPS_NUMBERING_MIXED},  {"GL", GPS_NUMBERING_GLONASS},
        {"GA", GPS_NUMBERING_GALILEO}, {"GB", GPS_NUMBERING_BEIDOU}, {"BD", GPS_NUMBERING_BEIDOU},
        {"GQ", GPS_NUMBERING_QZSS},    {"GI", GPS_NUMBERING_NAVIC},  {"GX", GPS_NUMBERING_NONE},
        {"BX", GPS_NUMBERING_NONE},    {"HE", GPS_NUMBERING_NONE},   {"PG", GPS_NUMBERING_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GPS_NumberingOfTalker(c.talker[0], c.talker[1]), c.numbering) << c.talker;

    // A GSA of an NMEA 4.10 system id speaks for these systems: the GPS id for
    // GPS with its SBAS and QZSS satellites, every other id for its own system.
    const std::set<GPS_SYSTEM> expected[] = {
        {},
        {GPS_SYSTEM_GPS, GPS_SYSTEM_SBAS, GPS_SYSTEM_QZSS},
        {GPS_SYSTEM_GLONASS},
        {GPS_SYSTEM_GALILEO},
        {GPS_SYSTEM_BEIDOU},
        {GPS_SYSTEM_QZSS},
        {GPS_SYSTEM_NAVIC},
    };
    for (int systemId = 1; systemId < GPS_NUMBERINGS; ++systemId) {
        std::set<GPS_SYSTEM> spoken;
        for (const GPS_SystemRange& r : GPS_SYSTEM_RANGES) {
            if ((r.nmeaSystemIds >> systemId) & 1U) spoken.insert(r.system);
        }
        EXPECT_EQ(spoken, expected[systemId]) << "system id " << systemId;
    }
    EXPECT_EQ(GPS_NumberingOfTalker('G', 'P') + 0, 1) << "the numberings are the NMEA system ids";
}

}  // namespace
