// Routes: an ordered list of guides, each a polyline of shape points.
//
// The application builds a CPath from guides of shape points and hands it to
// the simulation device, which walks it guide by guide through StartGuid,
// NextGuid and GetNextGuid. A CPath belongs to the application: it must
// outlive every simulation that drives it, and it must not be cleared or
// destroyed while one runs, because the PathGuid records handed out point into
// its storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Geodex.h"
#include "records/GpsExport.h"

// One guide of a route as the route hands it out.
struct PathGuid {
    std::uint16_t shapeCount;      // number of shape points, at least 2 on a guide of a route
    const tagLonLat* shapePoints;  // the guide's shape points, start to end; owned by the route
    double guideLength;            // metres: sum over the segments of the local flat-Earth length
    double lastGuideMark;          // -1.0 on the route's last guide, 0.0 on every other
    tagLonLat endPoint;            // last shape point of the route's last guide
    std::uint32_t index;           // position of the guide in its route, from 0
};

class TESK_GPS_API CPath {
public:
    // Most shape points one guide can hold (PathGuid::shapeCount is 16-bit).
    static constexpr std::size_t kMaxShapePoints = 65535;

    CPath();
    ~CPath();
    CPath(const CPath& other);
    CPath& operator=(const CPath& other);

    // Appends a guide made of `count` shape points copied from `points`
    // (longitude, latitude in degrees). Returns false, and adds nothing, when
    // `points` is null or `count` is below 2 or above kMaxShapePoints. The
    // points are not range-checked: the simulation refuses a point outside
    // longitude (-180, 180) / latitude (-90, 90) when it reaches it.
    bool AddGuide(const tagLonLat* points, std::size_t count);
    // Removes every guide. Not allowed while a simulation drives the route.
    void Clear();
    std::size_t GuideCount() const;

    // Starts a walk of the route from its first guide. Non-zero on success,
    // 0 when the route has no guide.
    int StartGuid() const;
    // Fills `guide` with the guide at the walk's position and moves the walk
    // on by one. 0, with `guide` untouched, when the walk is past the end.
    int NextGuid(PathGuid& guide) const;
    // Fills `next` with the guide that follows `current` (by its index).
    // `current` and `next` may be the same object. 0, with `next` untouched,
    // when no guide of this route follows the index of `current`.
    int GetNextGuid(const PathGuid& current, PathGuid& next) const;

    // Length in metres of a polyline by the rule guideLength uses: per
    // segment sqrt(ex*ex + ey*ey), ex = |dlon| * kx, ey = |dlat| * ky, with kx
    // and ky the metres per degree at the segment's start.
    static double PolylineLength(const tagLonLat* points, std::size_t count);

private:
    struct Guide {
        std::vector<tagLonLat> points;
        double length;
    };
    void Fill(std::size_t index, PathGuid& guide) const;

    std::vector<Guide> guides_;
    mutable std::size_t walk_;  // the guide NextGuid hands out next
};
