// What a receiver says about an epoch beyond its fix record: the geoid
// separation (GGA, GNS), its own error estimates (GST) and its text messages
// (TXT). The fix record's layout is fixed (records/GpsData.h), so these travel
// beside it: the decoder gathers them for its working record
// (CNmeaParser::EpochExtras) and the devices keep them with the epoch they
// belong to (GetEpochExtras of the serial and the log device). The decoder
// fills them only with the modern settings (`allSystems`,
// records/NmeaSettings.h); with the classic settings they stay empty.
#pragma once

#include <cstdint>
#include <limits>

#pragma pack(push)  // natural alignment whatever the includer has set
#pragma pack()

// Which parts of GPS_EpochExtras the epoch carries.
enum : std::uint32_t {
    GPS_EXTRA_SEPARATION = 0x01,  // `separation`, from GGA or GNS
    GPS_EXTRA_ERRORS = 0x02,      // the GST members (each NaN when the receiver left it empty)
};

// Texts of one epoch that are kept, and their room (the NUL included).
constexpr int GPS_EPOCH_TEXTS = 4;
constexpr int GPS_EPOCH_TEXT_CHARS = 64;

struct GPS_EpochExtras {
    std::uint32_t flags;  // GPS_EXTRA_* bits
    // TXT messages decoded in the epoch; the first GPS_EPOCH_TEXTS are in `texts`.
    std::uint32_t textCount;
    // Metres from the WGS-84 ellipsoid up to mean sea level (the geoid):
    // the height above the ellipsoid is the record's altitude + separation.
    double separation;
    // GST, metres (orientation in degrees clockwise from true north), one
    // standard deviation: the RMS of the range residuals, the error
    // ellipse's semi-major and semi-minor axes and the orientation of its
    // semi-major axis, and the errors of latitude, longitude and altitude.
    double rangeRms;
    double semiMajor;
    double semiMinor;
    double orientation;
    double latitudeSigma;
    double longitudeSigma;
    double altitudeSigma;
    // The text of each kept TXT message, NUL-terminated, every byte
    // printable ASCII (0x20..0x7E; any other byte became '?'), cut to
    // GPS_EPOCH_TEXT_CHARS - 1 characters.
    char texts[GPS_EPOCH_TEXTS][GPS_EPOCH_TEXT_CHARS];

    // Nothing: no flags, no texts, NaN in every number.
    GPS_EpochExtras() noexcept { Clear(); }
    void Clear() noexcept {
        constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
        flags = 0;
        textCount = 0;
        separation = rangeRms = semiMajor = semiMinor = orientation = kNone;
        latitudeSigma = longitudeSigma = altitudeSigma = kNone;
        for (auto& text : texts) text[0] = '\0';
    }
};

#pragma pack(pop)

static_assert(sizeof(GPS_EpochExtras) == 8 + 8 * 8 + GPS_EPOCH_TEXTS * GPS_EPOCH_TEXT_CHARS,
              "GPS_EpochExtras layout");
