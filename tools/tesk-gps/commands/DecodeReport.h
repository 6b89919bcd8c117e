// What the decoder made of a log or a receiver's stream, told to the user:
// the counts of `parse --stats`, and the one line that replay, plot, sky and
// live print on standard error when nothing came out or most of the input was
// refused.
#pragma once

#include <string>

#include "records/NmeaSettings.h"

namespace teskgps {

// One line per reason that occurred, "not decoded, <reason>: N", in the order
// of the reason codes; empty when every sentence was decoded.
std::string ReasonLines(const GPS_NmeaCounts& counts);

// Why nothing came out, when `counts` hold no epoch or more than half of the
// sentences were refused: the main reason and, when `modern` is off and it
// would help, the --modern option ("no epoch: 233 of 253 sentences refused,
// most (233) as other talker; --modern accepts ..."). Empty otherwise.
std::string RefusalReason(const GPS_NmeaCounts& counts, bool modern);

// The same as a line for standard error, headed by the subcommand
// ("tesk-gps replay: no epoch: ...\n"); empty when there is nothing to say.
std::string RefusalNote(const std::string& subcommand, const GPS_NmeaCounts& counts, bool modern);

// RefusalNote, when the reason it gives is one that --modern takes and
// `modern` is off; empty otherwise. `live` says it early, before the end.
std::string ModernHintNote(const std::string& subcommand, const GPS_NmeaCounts& counts, bool modern);

}  // namespace teskgps
