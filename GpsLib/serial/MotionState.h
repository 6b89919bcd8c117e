// Motion and heading classification of the last three epochs, newest first:
// `current` and the reduced copies `previous` and `beforePrevious`.
//
// Both classes need a usable history: `current` valid, and every one of the
// three positions strictly inside longitude (-180, 180) and latitude (-90, 90)
// (the no-position marker 180/90 is outside). Otherwise the answer is UNKNOWN.
#pragma once

#include "records/GpsData.h"
#include "records/MotionTypes.h"

// Speeds (km/h) truncated toward zero: STILL when all three are below 10,
// else STEADY when either change (current - previous, previous - before) is at
// most 5 km/h, else CHANGING.
MOVESTATETYPE ClassifyMoveState(const _GPS_Data& current, const _GPS_Data_Without_Sate& previous,
                                const _GPS_Data_Without_Sate& beforePrevious);

// Course changes (degrees) current - previous and previous - before, each
// brought into -180 ... 180 by one correction of 360: STEADY when both are
// below 5 degrees in size, else TURNING (a change of exactly 5 turns).
HEADINGSTATETYPE ClassifyHeadingState(const _GPS_Data& current, const _GPS_Data_Without_Sate& previous,
                                      const _GPS_Data_Without_Sate& beforePrevious);
