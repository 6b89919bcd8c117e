// What a receiver sends, taken from a recorded log, and what the decoder
// makes of it line by line, for comparison with the live receiver's output.
#pragma once

#include <string>
#include <vector>

#include "records/GpsData.h"
#include "support/PtyPair.h"

namespace testsupport {

// The sentences of a log as a receiver sends them: comment ('#') and blank
// lines left out, every line ending in CR LF.
std::vector<std::string> ReceiverLines(const std::string& logText);

// The lines up to and including the `epochs`-th GGA sentence.
std::vector<std::string> FirstEpochs(const std::vector<std::string>& lines, std::size_t epochs);

// Sends `lines` to the master side in bursts of whole lines (at most
// `maxBurst` bytes each) with `gapMs` of silence between bursts, the way a
// receiver sends one second's sentences and then pauses. The silence is longer
// than the port's 100 ms idle time-out, so every burst normally reaches the
// library as one chunk; a reader running late may merge two bursts, and two
// still fit in one 512-byte read, so no sentence is cut at a chunk end.
bool SendPaced(PtyPair& pty, const std::vector<std::string>& lines, std::size_t maxBurst = 250,
               int gapMs = 170);

// Sends `bytes` the way a serial line of `baud` bits per second delivers them
// (ten bits per byte): `piece` bytes at a time, each piece at the moment the
// line would have finished it. A receiver's steady stream at its line rate.
bool SendAtLineRate(PtyPair& pty, const std::string& bytes, unsigned baud, std::size_t piece = 8);

// The record of every GGA epoch, computed with the decoder alone: one working
// record, cleared after each epoch and after each refused line.
std::vector<_GPS_Data> DecoderEpochs(const std::vector<std::string>& lines);

}  // namespace testsupport
