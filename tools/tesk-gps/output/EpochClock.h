// The date and time of each epoch of a stream of records.
#pragma once

#include "output/Formats.h"
#include "records/GpsData.h"

namespace teskgps {

// Gives each epoch a date and time: the record's own, or, for a record with
// a time of day but no date (its RMC was lost), the date last seen, moved on
// by a day when the time of day went back past midnight.
class EpochClock {
public:
    UtcStamp Stamp(const _GPS_Data& record);

private:
    UtcStamp last_;
};

}  // namespace teskgps
