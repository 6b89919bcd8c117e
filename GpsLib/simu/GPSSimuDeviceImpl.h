// The engine behind GPS::CGPSSimuDevice: drives a fix along a route at a set
// speed, one step per GetGPSData call. There is no clock: one call stands for
// `interval` seconds of driving, however often the application calls.
//
// A step moves the position `stepLength` metres along the current segment of
// the current guide, straight in degrees toward the segment's end. A step that
// reaches a segment's end stops there (what is left of the distance is not
// carried on); a guide no longer than one step is crossed in a single call.
// After the last guide the device keeps reporting the route's end point.
//
// Used from one thread at a time; takes no locks and allocates nothing.
#pragma once

#include <cstdint>

#include "platform/Geodex.h"
#include "platform/Routeway.h"
#include "records/GpsData.h"

class CGPSSimuDeviceImpl {
public:
    // Outcomes of one step (GetGPSData).
    enum StepResult : int {
        SIMU_MOVED = 0,     // data holds the new position
        SIMU_FINISHED = 1,  // data holds the route's end point
        SIMU_FAILED = 2,    // data untouched
    };
    // Outcomes of AdvanceOnSegment.
    enum AdvanceResult : int {
        ADVANCE_FAILED = 0,
        ADVANCE_MOVED = 1,    // p lies between the position and the segment's end
        ADVANCE_ARRIVED = 2,  // p is the segment's end
    };

    // Highest simulated speed, km/h; faster settings are capped to it.
    static constexpr double kMaxSpeed = 300.0;

    CGPSSimuDeviceImpl();

    // Stores the speed (km/h, capped at kMaxSpeed), the step length
    // speed / 3.6 * interval (metres; interval in seconds) and the route (not
    // owned). Validates nothing (BeginSimu does); while running, the new step
    // applies from the next call. A new route given while running takes
    // effect at the next guide change: the current guide is finished on the
    // old route's data, and the guide after it (by its index) is asked of the
    // new route. Always true.
    bool SetSimuParam(CPath* path, double interval, double speed);
    // Starts (or restarts) the walk at the route's first shape point. False
    // when speed or step length is 0 or less (nothing changes then), or when
    // the route is missing, refuses the walk, or its first guide has fewer than
    // two shape points (the device is then not running).
    bool BeginSimu();
    // Stops the walk. Always true.
    bool EndSimu();
    // Clears the guide (lastGuideMark -1.0), forgets the position and rewinds
    // to the guide's first segment. Speed, step, route and the finished flag
    // stay.
    void ResetSimu();

    // One step; returns a StepResult. A failed step leaves `data` untouched.
    // A step that fails on the route's data (a guide that cannot be fetched,
    // an end point outside the valid ranges) also ends the run: every later
    // call fails until the next BeginSimu.
    int GetGPSData(_GPS_Data& data);
    // The simulation has no reduced record and no satellites: always false,
    // argument untouched.
    bool GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data);
    bool GetWholeSate(_GPS_Satellite& satellites);

    // Moves from `c` toward the segment end `b` by `d` metres; `a` is the
    // segment's start and stands in for `c` when `c` is outside the valid
    // ranges. The distance to `b` is approximated by the larger of the east
    // and north distances plus a third of the smaller. Writes `p` unless the
    // result is ADVANCE_FAILED (a or b outside the open ranges, or d <= 0).
    static int AdvanceOnSegment(const tagLonLat& a, const tagLonLat& b, double d, const tagLonLat& c,
                                tagLonLat& p);
    // Compass course of a move, degrees clockwise from north in [0, 360).
    // No movement gives 90.0.
    static double CourseBetween(const tagLonLat& from, const tagLonLat& to);
    // Longitude strictly inside (-180, 180) and latitude inside (-90, 90).
    static bool InRange(const tagLonLat& p);

    // State, for the facade and for tests.
    double Speed() const { return speed; }
    double StepLength() const { return stepLength; }
    bool IsRunning() const { return running; }
    bool IsFinished() const { return finished; }
    const tagLonLat& Position() const { return position; }
    std::uint32_t PointIndex() const { return pointIndex; }

private:
    bool FetchNextGuide();
    void Publish(const tagLonLat& p, _GPS_Data& data);

    double speed;              // km/h, at most kMaxSpeed
    double stepLength;         // metres per call
    bool finished;             // the end of the route has been reached
    CPath* path;               // the route; not owned
    PathGuid guide;            // the guide being driven
    tagLonLat position;        // the position published last; (180, 90) when none
    std::uint32_t pointIndex;  // shape point where the current segment starts
    bool running;              // a BeginSimu succeeded and no EndSimu or run-ending failure followed
};
