// The sky of a record as NMEA-0183 sentences: the GSA (satellites used and
// dilutions) and the GSV sequence (every satellite in view) a receiver sends
// each second, in the log format (checksum, CR LF).
#pragma once

#include <string>

#include "records/GpsData.h"

namespace teskgps {

// Nothing when the record has no satellite and no dilution. At most twelve
// satellites fit the GSA (the first twelve used, in slot order); the GSV
// lists every satellite, four per sentence.
void AppendNmeaSky(std::string& out, const _GPS_Data& d);

}  // namespace teskgps
