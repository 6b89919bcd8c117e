/*
 * Turns the times of successive epochs into the step a filter advances by, and tells it when to
 * start afresh. Next counts the epochs of each second, derives a raw step, replaces an unusable
 * one, checks it against the gap limit and finally stores the epoch as the previous one. The last
 * good step is both the fallback and the scale of that limit, so epochs must be passed in order
 * and once each.
 */
#include "filter/FilterStep.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kSecondsPerDay = 86400;
constexpr std::int32_t kHalfDay = 43200;
// A step back by more than half a day is taken as the day's turn at midnight.
constexpr double kSlowLogTolerance = 0.1;  // a second long step within 10% of the first: a slow log

}  // namespace

CFilterStep::CFilterStep()
    : prevTime(0.0),
      goodStep(1.0),
      gapStep(0.0),
      prevWhole(0),
      countNow(0),
      countPrev(0),
      havePrev(false),
      prevTimed(false),
      prevFraction(false) {}

void CFilterStep::Reset() {
    havePrev = false;
    // Keeps a long step from before the break from pairing with one after it as a slow log.
    gapStep = 0.0;
}

CFilterStep::Result CFilterStep::Next(const _GPS_Data& data) {
    if (data.valid == 0) {
        Reset();
        return Result{goodStep, true};
    }
    const bool timed = (data.flags & GPS_FLAG_TIME) != 0;
    const std::int32_t whole = static_cast<std::int32_t>(data.time.hour) * 3600 +
                               static_cast<std::int32_t>(data.time.minute) * 60 +
                               static_cast<std::int32_t>(data.time.second);
    const std::uint16_t ms = GPS_TimeMilliseconds(data.time);
    const bool fraction = ms != 0;
    const double now = static_cast<double>(whole) + static_cast<double>(ms) / 1000.0;

    // Count the valid epochs of each second as they come.
    bool sameSecond = false;
    if (timed) {
        if (havePrev && prevTimed && whole == prevWhole) {
            ++countNow;
            sameSecond = true;
        } else {
            if (countNow > 0) countPrev = countNow;
            countNow = 1;
        }
    }

    Result result{goodStep, false};
    if (!havePrev) {
        result.restart = true;
    } else {
        // Stands when only one of the two epochs has a time.
        double raw = goodStep;
        if (!timed && !prevTimed) {
            raw = 1.0;
        } else if (timed && prevTimed) {
            if (fraction || prevFraction) {
                raw = now - prevTime;
                // From 86399.5 to 0.5 the difference is -86399, which becomes 1 s.
                if (raw < -static_cast<double>(kHalfDay)) raw += static_cast<double>(kSecondsPerDay);
            } else {
                std::int32_t d = whole - prevWhole;
                if (d < -kHalfDay) d += kSecondsPerDay;
                // At least 1, since this epoch has just been counted, so the division is defined.
                // With n = 5 the share is 0.2: an epoch in the same second gets 0.2, and the first
                // of the next second gets 1 - 4 * 0.2 = 0.2.
                const std::int32_t n = std::max(countPrev, countNow);
                const double share = 1.0 / static_cast<double>(n);
                if (sameSecond)
                    raw = share;
                else if (d > 0)
                    raw = static_cast<double>(d) - static_cast<double>(n - 1) * share;
                else
                    raw = static_cast<double>(d);
            }
        }
        // The negated comparison also catches NaN.
        if (!(raw > 0.0) || !std::isfinite(raw)) raw = goodStep;
        const double limit = std::max(kGapSeconds, kGapSteps * goodStep);
        if (raw > limit) {
            // At one epoch every 5 s, the first step exceeds 2.5 and restarts the filter; the
            // second matches it within 0.5, so the good step becomes 5 and the limit 12.5.
            if (gapStep > 0.0 && std::fabs(raw - gapStep) <= kSlowLogTolerance * gapStep) {
                goodStep = raw;  // a slow log: the second long step in a row is its rate
                gapStep = 0.0;
            } else {
                // The good step stays as it was, so a single gap does not widen the limit.
                gapStep = raw;
                result.restart = true;
            }
        } else {
            goodStep = raw;
            gapStep = 0.0;
        }
        result.seconds = raw;
    }

    prevTime = now;
    prevWhole = whole;
    prevTimed = timed;
    prevFraction = fraction;
    havePrev = true;
    return result;
}
