// Fix records shared by every device of the library.
//
// These structures cross the library's exported interface by reference, so the
// order, width and signedness of every member are fixed. Do not add, drop or
// move a member: the static_asserts below pin the layout for the natural
// alignment ABI used by x86-64 and 32-bit ARM EABI (double aligned to 8).
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/GpsExport.h"

// Which fields a record carries (the `flags` word).
enum : std::uint32_t {
    GPS_FLAG_ALTITUDE = 0x001,
    GPS_FLAG_SPEED = 0x002,
    GPS_FLAG_TIME = 0x004,
    GPS_FLAG_DATE = 0x008,
    GPS_FLAG_POSITION = 0x010,
    GPS_FLAG_SATELLITES = 0x020,
    GPS_FLAG_STATUS = 0x040,
    GPS_FLAG_DIFFERENTIAL = 0x080,
    GPS_FLAG_COURSE = 0x100,
    GPS_FLAG_SATS_USED = 0x200,
    GPS_FLAG_RTK = 0x400,  // GGA quality 4: an RTK fix with its integers fixed
    // With the modern settings only (GPS_NmeaOptions::allSystems): GGA
    // quality 5, an RTK fix whose integers still float (decimetres), and
    // quality 6, a position the receiver estimated (dead reckoning). Both are
    // fixes (`valid` 1).
    GPS_FLAG_RTK_FLOAT = 0x800,
    GPS_FLAG_ESTIMATED = 0x1000,
};

// Markers: a position of (180.0, 90.0) means "no position", identifier 255 an
// empty satellite slot.
constexpr double GPS_NO_LONGITUDE = 180.0;
constexpr double GPS_NO_LATITUDE = 90.0;
constexpr std::uint8_t GPS_NO_PRN = 255;
constexpr int GPS_MAX_SATELLITES = 64;

#pragma pack(push)  // keep natural alignment whatever the includer has set
#pragma pack()

struct _GPS_Date {
    std::uint16_t year;  // two-digit year from RMC; from ZDA the year minus 2000 after 2000, else the year
    std::uint8_t month;
    std::uint8_t day;
};

// A UTC time of day. The fraction of the second, when known, is kept in
// milliseconds (0-999) in reserved[0] (low byte) and reserved[1] (high byte);
// reserved[2] stays 0. Zero there means a whole second, which is what every
// record holds whose source gave no fraction, and what the decoder writes with
// the classic settings (it writes the milliseconds only with
// GPS_NmeaOptions::subSecondTimes). Read and write them with
// GPS_TimeMilliseconds and GPS_SetTimeMilliseconds.
struct _GPS_Time {
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;  // whole seconds
    std::uint8_t reserved[3];
};

// The milliseconds of `t` (0-999; 0 for a whole second).
inline std::uint16_t GPS_TimeMilliseconds(const _GPS_Time& t) {
    return static_cast<std::uint16_t>(t.reserved[0] | (t.reserved[1] << 8));
}
// Stores `milliseconds` (0-999) in `t`; reserved[2] is left as it is.
inline void GPS_SetTimeMilliseconds(_GPS_Time& t, std::uint16_t milliseconds) {
    t.reserved[0] = static_cast<std::uint8_t>(milliseconds & 0xFF);
    t.reserved[1] = static_cast<std::uint8_t>(milliseconds >> 8);
}

struct _GPS_Satellite {
    std::uint8_t prn[GPS_MAX_SATELLITES];  // slot i holds i + 1, or 255 when empty
    std::uint8_t elevation[GPS_MAX_SATELLITES];
    std::uint8_t snr[GPS_MAX_SATELLITES];
    std::uint16_t azimuth[GPS_MAX_SATELLITES];
    std::uint8_t usedInFix[GPS_MAX_SATELLITES];
    std::uint8_t inView;
    std::uint8_t count;
};

struct _GPS_Data {
    std::uint32_t flags;
    _GPS_Date date;
    _GPS_Time time;
    std::int32_t satsUsed;
    _GPS_Satellite satellites;
    double longitude;  // degrees, east positive; 180.0 means no position
    double latitude;   // degrees, north positive; 90.0 means no position
    double speed;      // km/h
    double altitude;   // metres above mean sea level
    double course;     // degrees clockwise from true north
    double pdop;
    double hdop;
    double vdop;
    std::uint8_t valid;
    std::uint8_t reserved1;
    std::uint8_t reserved2;

    // The default record: every member zero, all identifiers 255, no position.
    TESK_GPS_API _GPS_Data() noexcept;
};

struct _GPS_Data_Without_Sate {
    std::uint32_t flags;
    _GPS_Date date;
    _GPS_Time time;
    std::int32_t satsUsed;
    double longitude;
    double latitude;
    double speed;
    double altitude;
    double course;
    double pdop;
    double hdop;
    double vdop;
    std::uint8_t valid;
    std::uint8_t reserved1;
    std::uint8_t reserved2;

    // The default reduced record: every member zero, no position.
    TESK_GPS_API _GPS_Data_Without_Sate() noexcept;
};

#pragma pack(pop)

// Copies everything but the satellite table, member by member.
TESK_GPS_API void CopyWithoutSate(const _GPS_Data& from, _GPS_Data_Without_Sate& to);

// Resets a record to all zero bytes. This is *not* the default record (its
// position reads 0.0/0.0 and its slots identifier 0); the devices use such
// cleared records as their working and history records.
TESK_GPS_API void ClearToZero(_GPS_Data& data) noexcept;
TESK_GPS_API void ClearToZero(_GPS_Data_Without_Sate& data) noexcept;

// ---- layout pins -------------------------------------------------------------
static_assert(sizeof(_GPS_Date) == 4 && alignof(_GPS_Date) == 2, "_GPS_Date layout");
static_assert(offsetof(_GPS_Date, month) == 2 && offsetof(_GPS_Date, day) == 3, "_GPS_Date layout");
static_assert(sizeof(_GPS_Time) == 6 && alignof(_GPS_Time) == 1, "_GPS_Time layout");
static_assert(offsetof(_GPS_Satellite, elevation) == 64 && offsetof(_GPS_Satellite, snr) == 128 &&
                  offsetof(_GPS_Satellite, azimuth) == 192 && offsetof(_GPS_Satellite, usedInFix) == 320 &&
                  offsetof(_GPS_Satellite, inView) == 384 && offsetof(_GPS_Satellite, count) == 385,
              "_GPS_Satellite layout");
static_assert(sizeof(_GPS_Satellite) == 386, "_GPS_Satellite layout");
static_assert(sizeof(double) == 8, "IEEE 754 double expected");
#if !defined(__i386__)  // i386 System V aligns double to 4 inside structs
static_assert(alignof(double) == 8, "natural alignment ABI expected");
static_assert(offsetof(_GPS_Data, date) == 4 && offsetof(_GPS_Data, time) == 8 &&
                  offsetof(_GPS_Data, satsUsed) == 16 && offsetof(_GPS_Data, satellites) == 20 &&
                  offsetof(_GPS_Data, longitude) == 408 && offsetof(_GPS_Data, latitude) == 416 &&
                  offsetof(_GPS_Data, speed) == 424 && offsetof(_GPS_Data, altitude) == 432 &&
                  offsetof(_GPS_Data, course) == 440 && offsetof(_GPS_Data, pdop) == 448 &&
                  offsetof(_GPS_Data, hdop) == 456 && offsetof(_GPS_Data, vdop) == 464 &&
                  offsetof(_GPS_Data, valid) == 472 && offsetof(_GPS_Data, reserved1) == 473 &&
                  offsetof(_GPS_Data, reserved2) == 474,
              "_GPS_Data layout");
static_assert(sizeof(_GPS_Data) == 480, "_GPS_Data layout");
static_assert(
    offsetof(_GPS_Data_Without_Sate, date) == 4 && offsetof(_GPS_Data_Without_Sate, time) == 8 &&
        offsetof(_GPS_Data_Without_Sate, satsUsed) == 16 &&
        offsetof(_GPS_Data_Without_Sate, longitude) == 24 &&
        offsetof(_GPS_Data_Without_Sate, latitude) == 32 && offsetof(_GPS_Data_Without_Sate, speed) == 40 &&
        offsetof(_GPS_Data_Without_Sate, altitude) == 48 && offsetof(_GPS_Data_Without_Sate, course) == 56 &&
        offsetof(_GPS_Data_Without_Sate, pdop) == 64 && offsetof(_GPS_Data_Without_Sate, hdop) == 72 &&
        offsetof(_GPS_Data_Without_Sate, vdop) == 80 && offsetof(_GPS_Data_Without_Sate, valid) == 88 &&
        offsetof(_GPS_Data_Without_Sate, reserved1) == 89 &&
        offsetof(_GPS_Data_Without_Sate, reserved2) == 90,
    "_GPS_Data_Without_Sate layout");
static_assert(sizeof(_GPS_Data_Without_Sate) == 96, "_GPS_Data_Without_Sate layout");
#endif
