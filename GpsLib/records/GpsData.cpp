/*
 * Sets the starting contents of fix records and reduces a full record to one without satellites.
 * The constructors write the no-position markers over zeroed memory, whereas ClearToZero stops at
 * the zeros. Both rely on the records being trivially copyable.
 */
#include "records/GpsData.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable<_GPS_Data>::value, "records are block-copied");
static_assert(std::is_trivially_copyable<_GPS_Data_Without_Sate>::value, "records are block-copied");
static_assert(std::is_standard_layout<_GPS_Data>::value, "records cross the interface");

_GPS_Data::_GPS_Data() noexcept {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    // Must follow the zeroing, which would wipe the marker; memset fits because each identifier is
    // one byte.
    std::memset(satellites.prn, GPS_NO_PRN, sizeof(satellites.prn));
    longitude = GPS_NO_LONGITUDE;
    latitude = GPS_NO_LATITUDE;
}

_GPS_Data_Without_Sate::_GPS_Data_Without_Sate() noexcept {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    longitude = GPS_NO_LONGITUDE;
    latitude = GPS_NO_LATITUDE;
}

// The layouts diverge after satsUsed, so one block copy cannot serve. The flags pass unchanged,
// GPS_FLAG_SATELLITES included.
void CopyWithoutSate(const _GPS_Data& from, _GPS_Data_Without_Sate& to) {
    to.flags = from.flags;
    to.date = from.date;
    to.time = from.time;
    to.satsUsed = from.satsUsed;
    to.longitude = from.longitude;
    to.latitude = from.latitude;
    to.speed = from.speed;
    to.altitude = from.altitude;
    to.course = from.course;
    to.pdop = from.pdop;
    to.hdop = from.hdop;
    to.vdop = from.vdop;
    to.valid = from.valid;
    to.reserved1 = from.reserved1;
    to.reserved2 = from.reserved2;
}

void ClearToZero(_GPS_Data& data) noexcept {
    std::memset(static_cast<void*>(&data), 0, sizeof(data));
}

void ClearToZero(_GPS_Data_Without_Sate& data) noexcept {
    std::memset(static_cast<void*>(&data), 0, sizeof(data));
}
