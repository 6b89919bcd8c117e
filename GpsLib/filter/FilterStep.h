// The time step between consecutive valid epochs, for the filters.
//
// CFilterStep is told every epoch a filter sees, in order, and gives the step
// in seconds from the previous valid epoch to this one:
//  - both epochs with a time of day (GPS_FLAG_TIME) and either with
//    milliseconds (GPS_TimeMilliseconds non-zero): the difference of the two
//    times;
//  - both with whole seconds: the epochs that share a second share it evenly.
//    With n the number of valid epochs counted in the previous second (or, when
//    the current second already holds more, that count), an epoch in the same
//    second as the one before is 1/n after it, and an epoch d whole seconds
//    later is d - (n - 1)/n after it (at one epoch a second exactly d);
//  - neither with a time: 1 s; only one with a time: the last good step;
//  - a step of zero or less (the time repeats or goes back; across midnight
//    the day's 86,400 s are added first): the last good step;
//  - a step beyond the gap limit (below) is a gap: the filter starts afresh
//    with this epoch, and the result says so.
// The last good step starts at 1 s. An invalid epoch (valid == 0) gives no
// step; the next valid epoch starts the filter afresh in any case.
//
// The gap limit is kGapSeconds (2.5 s) or kGapSteps (2.5) times the last good
// step, whichever is longer: a receiver at 10 Hz that misses a few epochs
// still goes on, one at 1 Hz that misses two does not. A slow receiver (one
// epoch every 5 s) makes a gap at its first step; when the next step is
// within a tenth of that one, the log is just slow and that step becomes the
// good step, so the filter is restarted only once.
//
// The first second a CFilterStep sees is usually seen only in part, so until
// a whole second has been counted the shared-second rule uses the count so far.
#pragma once

#include <cstdint>

#include "records/GpsData.h"
#include "records/GpsExport.h"

class TESK_GPS_API CFilterStep {
public:
    // What an epoch gets.
    struct Result {
        double seconds;  // the step from the previous valid epoch (1.0 for the first)
        bool restart;    // true: the filter starts afresh with this epoch
    };

    static constexpr double kGapSeconds = 2.5;
    static constexpr double kGapSteps = 2.5;

    CFilterStep();

    // The step of `data`, which is the next epoch. An invalid epoch returns
    // {last good step, true} and is not counted.
    Result Next(const _GPS_Data& data);

    // Forgets the previous epoch (the next valid epoch restarts); the counts
    // per second and the last good step are kept.
    void Reset();

    // The last good step, in seconds.
    double LastGoodStep() const { return goodStep; }

private:
    double prevTime;         // seconds of the day of the previous valid epoch
    double goodStep;         // the last good step
    double gapStep;          // the step that made the last gap (0.0: none pending)
    std::int32_t prevWhole;  // whole second of the day of the previous valid epoch
    std::int32_t countNow;   // valid epochs counted in the second prevWhole
    std::int32_t countPrev;  // valid epochs of the second before (0: not yet known)
    bool havePrev;           // a previous valid epoch is known
    bool prevTimed;          // it had a time of day
    bool prevFraction;       // it had milliseconds
};
