/*
 * Keeps a route as guides that each own a copy of their points and a length computed once on
 * adding. StartGuid rewinds a cursor that NextGuid advances, whereas GetNextGuid works from the
 * record's index alone and leaves the cursor be. Records already handed out keep their old end
 * point and last mark when another guide is added.
 */
#include "platform/Routeway.h"

#include <cmath>
#include <new>

CPath::CPath() : walk_(0) {}
CPath::~CPath() = default;
CPath::CPath(const CPath& other) = default;
CPath& CPath::operator=(const CPath& other) = default;

double CPath::PolylineLength(const tagLonLat* points, std::size_t count) {
    double length = 0.0;
    if (points == nullptr) return length;
    // Comparing i + 1 avoids count - 1, which would wrap for an empty polyline; counts 0 and 1
    // give 0.0.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        double kx = 0.0;
        double ky = 0.0;
        GetUnitLength(points[i], kx, ky);
        const double ex = std::fabs(points[i + 1].longitude - points[i].longitude) * kx;
        const double ey = std::fabs(points[i + 1].latitude - points[i].latitude) * ky;
        length += std::sqrt(ex * ex + ey * ey);
    }
    return length;
}

bool CPath::AddGuide(const tagLonLat* points, std::size_t count) {
    if (points == nullptr || count < 2 || count > kMaxShapePoints) return false;
    // The library never throws: a route that cannot grow reports false.
    try {
        Guide guide{std::vector<tagLonLat>(points, points + count), PolylineLength(points, count)};
        guides_.push_back(std::move(guide));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CPath::Clear() {
    guides_.clear();
    walk_ = 0;
}

std::size_t CPath::GuideCount() const {
    return guides_.size();
}

// Needs index below guides_.size(); both callers check it first. With three guides, index 2 gets
// -1.0, while 0 and 1 get 0.0.
void CPath::Fill(std::size_t index, PathGuid& guide) const {
    const Guide& g = guides_[index];
    const Guide& last = guides_.back();
    guide.shapeCount = static_cast<std::uint16_t>(g.points.size());
    guide.shapePoints = g.points.data();
    guide.guideLength = g.length;
    guide.lastGuideMark = index + 1 == guides_.size() ? -1.0 : 0.0;
    guide.endPoint = last.points.back();
    guide.index = static_cast<std::uint32_t>(index);
}

int CPath::StartGuid() const {
    walk_ = 0;
    return guides_.empty() ? 0 : 1;
}

int CPath::NextGuid(PathGuid& guide) const {
    if (walk_ >= guides_.size()) return 0;
    Fill(walk_, guide);
    ++walk_;
    return 1;
}

int CPath::GetNextGuid(const PathGuid& current, PathGuid& next) const {
    // Read before Fill writes next, which may be the same object as current.
    const std::size_t index = static_cast<std::size_t>(current.index) + 1;
    if (index >= guides_.size()) return 0;
    Fill(index, next);
    return 1;
}
