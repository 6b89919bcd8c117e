// Motion and heading classification of three epochs, newest first: `current`
// and the reduced copies `previous` and `beforePrevious`, which the engine
// takes one and two seconds back (CMotionHistory below); with a 1 Hz receiver
// they are the last three epochs.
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

// The epochs before the current one, for the classes above at any rate: the
// classes compare speeds and courses one second apart, so they are given the
// newest epoch at least one second older than the current one (the
// reference) and the newest at least one second older than that. A 1 Hz
// receiver's reference is the epoch before, so it gets the classes of the
// last three epochs; a 10 Hz receiver's is ten epochs back.
//
// Seconds are the receiver's own times of the epochs (`time`, with the
// milliseconds of `time.reserved[0]` (low byte) and `reserved[1]` when they
// are 1 to 999), counted on the clock of a day, so midnight and a time that
// goes back count as long enough. The receiver's times are the ones the
// positions and speeds were measured at; the moment an epoch was received
// moves with the transport (a reader that falls behind, a network source
// that delivers a backlog at once) and would make a 1 Hz receiver's epochs
// sometimes 999 ms apart. When no epoch kept is a second older (a receiver
// whose epochs all carry one time), the epochs before are taken one by one,
// as a 1 Hz receiver's.
//
// Fixed size, no allocation: the last kEpochs epochs, enough for a receiver
// of up to 60 epochs a second.
class CMotionHistory {
public:
    static constexpr unsigned kEpochs = 128;

    // One epoch of zero bytes, the history of a fresh engine.
    CMotionHistory();

    // `older` (the epoch that was current until now) joins the history, and
    // the references of `current` are chosen.
    void Push(const _GPS_Data& older, const _GPS_Data& current);

    // The newest epoch at least a second older than the current one, and the
    // newest at least a second older than that. Each a zero-byte record
    // before anything was pushed.
    const _GPS_Data_Without_Sate& Reference() const { return ring_[Slot(reference_)]; }
    const _GPS_Data_Without_Sate& BeforeReference() const { return ring_[Slot(beforeReference_)]; }

    // Milliseconds from `older` to `newer` on the clock of a day, 0 to one
    // day less a millisecond.
    static long ElapsedMs(const _GPS_Time& newer, const _GPS_Time& older);

private:
    unsigned Slot(unsigned age) const { return (newest_ + kEpochs - age) % kEpochs; }
    // The age (0 the newest kept) of the first epoch from `from` on that is a
    // second older than `time`; `from` itself when none is.
    unsigned SecondBefore(const _GPS_Time& time, unsigned from) const;

    _GPS_Data_Without_Sate ring_[kEpochs];
    unsigned newest_ = 0;     // slot of the newest epoch kept
    unsigned count_ = 1;      // epochs kept
    unsigned reference_ = 0;  // ages
    unsigned beforeReference_ = 0;
};
