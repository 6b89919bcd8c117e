// Member-by-member comparison of two fix records, for every test that checks a
// record. Records have padding, so memcmp would compare garbage; each member
// is compared on its own and named in the failure message.
#pragma once

#include "records/GpsData.h"

namespace testsupport {

// Adds a non-fatal failure naming each member (and satellite slot) in which
// `actual` differs from `expected`. Doubles compare exactly: a decoder's
// results are defined to the last bit.
void ExpectSameRecord(const _GPS_Data& expected, const _GPS_Data& actual);

}  // namespace testsupport
