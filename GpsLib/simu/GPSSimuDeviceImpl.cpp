/*
 * Walks a simulated vehicle along a route's guides and fills one fix record per call. SetSimuParam
 * has to supply route, speed and step before BeginSimu, which fetches the first guide and puts the
 * position on its first shape point. While the walk is under way, GetGPSData picks the next point,
 * on the current segment or at the guide's end, has FetchNextGuide replace a completed guide, and
 * hands the point to Publish. The fields guide, pointIndex and position together hold the walk's
 * place.
 */
#include "simu/GPSSimuDeviceImpl.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kKmhToMs = 0.2777777777777778;  // 1 / 3.6
constexpr double kThird = 0.3333333333333333;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kTwoPi = 6.283185307179586;

// What every simulated fix claims to carry: speed, time, date, position, fix
// status, course and satellites used. Time and date stay zero: the
// simulation has no clock.
constexpr std::uint32_t kSimuFlags = GPS_FLAG_SPEED | GPS_FLAG_TIME | GPS_FLAG_DATE | GPS_FLAG_POSITION |
                                     GPS_FLAG_STATUS | GPS_FLAG_COURSE | GPS_FLAG_SATS_USED;
static_assert(kSimuFlags == 0x35E, "flag word of a simulated fix");
constexpr std::int32_t kSimuSatsUsed = 4;

// BeginSimu starts from shapePoints[0] and a segment needs a second point, so shorter guides are
// refused before they are indexed.
bool Usable(const PathGuid& g) {
    return g.shapePoints != nullptr && g.shapeCount >= 2;
}

}  // namespace

CGPSSimuDeviceImpl::CGPSSimuDeviceImpl()
    : speed(0.0),
      stepLength(0.0),
      finished(false),
      path(nullptr),
      guide(),
      position(),
      pointIndex(0),
      running(false) {
    ResetSimu();
}

// The strict bounds also reject the (180, 90) that ResetSimu stores, which makes AdvanceOnSegment
// start from the segment's own start.
bool CGPSSimuDeviceImpl::InRange(const tagLonLat& p) {
    // Written so that NaN coordinates are out of range too.
    return p.longitude > -180.0 && p.longitude < 180.0 && p.latitude > -90.0 && p.latitude < 90.0;
}

bool CGPSSimuDeviceImpl::SetSimuParam(CPath* newPath, double interval, double newSpeed) {
    speed = newSpeed >= kMaxSpeed ? kMaxSpeed : newSpeed;
    // 36 km/h at an interval of 1 s gives 10 m; 400 km/h is capped to 300 first and gives about
    // 83.3 m.
    stepLength = speed * kKmhToMs * interval;
    path = newPath;
    return true;
}

void CGPSSimuDeviceImpl::ResetSimu() {
    std::memset(static_cast<void*>(&guide), 0, sizeof(guide));
    guide.lastGuideMark = -1.0;
    position.longitude = GPS_NO_LONGITUDE;
    position.latitude = GPS_NO_LATITUDE;
    pointIndex = 0;
}

bool CGPSSimuDeviceImpl::BeginSimu() {
    // The negated comparisons also refuse NaN, which passes the cap in SetSimuParam unchanged.
    if (!(speed > 0.0) || !(stepLength > 0.0)) return false;
    ResetSimu();
    running = false;
    if (path == nullptr || path->StartGuid() == 0 || path->NextGuid(guide) == 0 || !Usable(guide))
        return false;
    position = guide.shapePoints[0];
    pointIndex = 0;
    finished = false;
    running = true;
    return true;
}

bool CGPSSimuDeviceImpl::EndSimu() {
    finished = false;
    ResetSimu();
    running = false;
    return true;
}

bool CGPSSimuDeviceImpl::GetGPSDataWithoutSate(_GPS_Data_Without_Sate&) {
    return false;
}
bool CGPSSimuDeviceImpl::GetWholeSate(_GPS_Satellite&) {
    return false;
}

int CGPSSimuDeviceImpl::AdvanceOnSegment(const tagLonLat& a, const tagLonLat& b, double d, const tagLonLat& c,
                                         tagLonLat& p) {
    if (!InRange(a) || !InRange(b)) return ADVANCE_FAILED;
    if (!(d > 0.0)) return ADVANCE_FAILED;
    const tagLonLat from = InRange(c) ? c : a;
    double kx = 0.0;
    double ky = 0.0;
    GetUnitLength(from, kx, ky);
    const double dx = b.longitude - from.longitude;
    const double dy = b.latitude - from.latitude;
    const double ex = std::fabs(dx) * kx;
    const double ey = std::fabs(dy) * ky;
    // Larger plus a third of the smaller: a cheap bound close to the true
    // distance, good enough to pace a simulated drive.
    const double distance = ex > ey ? ey * kThird + ex : ex * kThird + ey;
    // A zero distance ends here too, as d is above 0, so the division below cannot be by zero.
    if (distance <= d) {
        p = b;
        return ADVANCE_ARRIVED;
    }
    // With d 10, ex 30 and ey 9 the distance is 33 and f about 0.303, a true move of about 9.5 m.
    const double f = d / distance;
    p.longitude = f * dx + from.longitude;
    p.latitude = f * dy + from.latitude;
    return ADVANCE_MOVED;
}

double CGPSSimuDeviceImpl::CourseBetween(const tagLonLat& from, const tagLonLat& to) {
    double kx = 0.0;
    double ky = 0.0;
    GetUnitLength(from, kx, ky);
    const double x = (to.longitude - from.longitude) * kx;
    const double y = (to.latitude - from.latitude) * ky;
    const double a = std::atan2(y, x);  // radians counter-clockwise from east
    const double theta = a > 0.0 ? a * kRadToDeg : (a + kTwoPi) * kRadToDeg;  // (0, 360]
    // Turns the angle clockwise from north: north has theta 90 and gives 0, west 180 gives 270,
    // east 360 gives 90.
    return theta >= 0.0 && theta <= 90.0 ? 90.0 - theta : 450.0 - theta;
}

bool CGPSSimuDeviceImpl::FetchNextGuide() {
    // The call below reads the old guide while it writes the new one into guide, hence the copy.
    const PathGuid current = guide;
    pointIndex = 0;
    if (path == nullptr || path->GetNextGuid(current, guide) == 0 || !Usable(guide)) return false;
    pointIndex = 0;
    return true;
}

void CGPSSimuDeviceImpl::Publish(const tagLonLat& p, _GPS_Data& data) {
    ClearToZero(data);
    // Must precede the update of position, since the course runs from the point published last to
    // p.
    data.course = CourseBetween(position, p);
    position = p;
    data.flags = kSimuFlags;
    data.valid = 1;
    data.satsUsed = kSimuSatsUsed;
    data.longitude = p.longitude;
    data.latitude = p.latitude;
    data.speed = speed;
}

int CGPSSimuDeviceImpl::GetGPSData(_GPS_Data& data) {
    if (!running) return SIMU_FAILED;
    if (finished) {
        Publish(guide.endPoint, data);
        return SIMU_FINISHED;
    }

    tagLonLat p{};
    if (stepLength >= guide.guideLength) {
        // The whole guide fits in one step.
        p = guide.shapePoints[guide.shapeCount - 1];
        // A negative mark means the last guide. p is already copied, because FetchNextGuide
        // overwrites guide.
        if (guide.lastGuideMark < 0.0) {
            finished = true;
        } else if (!FetchNextGuide()) {
            running = false;
            return SIMU_FAILED;
        }
    } else {
        if (pointIndex + 1 >= guide.shapeCount) return SIMU_FAILED;  // no segment left on this guide
        const int r = AdvanceOnSegment(guide.shapePoints[pointIndex], guide.shapePoints[pointIndex + 1],
                                       stepLength, position, p);
        if (r == ADVANCE_FAILED) return SIMU_FAILED;
        if (r == ADVANCE_ARRIVED) {
            ++pointIndex;
            // With three shape points, arrivals set pointIndex to 1, then 2; no segment starts at
            // 2, so the guide is done.
            if (pointIndex == static_cast<std::uint32_t>(guide.shapeCount) - 1) {
                if (guide.lastGuideMark < 0.0) {
                    finished = true;
                } else if (!FetchNextGuide()) {
                    running = false;
                    return SIMU_FAILED;
                }
            }
        }
    }

    if (!InRange(p)) {
        // Publishing nothing here and then the end point on the next call
        // would report an out-of-range position as a valid fix.
        running = false;
        return SIMU_FAILED;
    }
    // Uses the same point that later calls repeat, so the reported position stays put after the
    // finish.
    if (finished) p = guide.endPoint;
    Publish(p, data);
    return finished ? SIMU_FINISHED : SIMU_MOVED;
}
