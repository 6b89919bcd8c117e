// An offline smoother for whole logs: each fix from the fixes before and after it.
//
// CTrackSmoother runs the kinematic filter (filter/KinematicFilter.h) forward
// over the records and a Rauch-Tung-Striebel backward pass over each stretch
// between gaps (an invalid record, a gap in the times, or a restart of the
// filter), so every fix of a stretch is estimated from the whole stretch.
//
// Time is linear in the number of records. Memory: the smoother keeps the
// forward filter's steps of one stretch at a time, about 400 bytes per fix of
// the longest stretch (an hour at 10 Hz without a gap: about 15 MB), in a
// buffer that is kept for the next call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/KinematicFilter.h"
#include "records/GpsData.h"
#include "records/GpsExport.h"

class TESK_GPS_API CTrackSmoother {
public:
    CTrackSmoother();
    ~CTrackSmoother();
    CTrackSmoother(const CTrackSmoother&) = delete;
    CTrackSmoother& operator=(const CTrackSmoother&) = delete;

    // Smooths records[0..count) in place, in their order (a whole log, or a
    // part of one that starts at a gap): the longitude, latitude, speed and
    // course of every valid record become the smoothed ones (speed 0 and the
    // last moving course while standing); invalid records stay as they are.
    // Every call starts afresh. False when the memory for a stretch could not
    // be had: the stretches before it are smoothed, the rest left as they were.
    bool Smooth(_GPS_Data* records, std::size_t count);

    // Fixes the forward filter refused (its gate) in the last call.
    std::uint32_t RefusedFixes() const { return refusedFixes; }

private:
    struct Entry;
    void Flush(_GPS_Data* records);

    Entry* entries;        // the steps of the current stretch
    std::size_t used;      // how many of them are filled
    std::size_t capacity;  // how many there is room for
    std::uint32_t refusedFixes;
};
