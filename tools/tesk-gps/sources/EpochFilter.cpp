/*
 * Maps the filter words to an EpochFilter value, names that value for a legend, and smooths a log
 * held whole in memory. The epoch-by-epoch filters run inside the device instead. SmoothEpochs
 * hands back the refusal count that RefusedFixesNote can turn into a message.
 */
#include "sources/EpochFilter.h"

#include <fmt/format.h>

#include "filter/TrackSmoother.h"

namespace teskgps {

const std::vector<std::string>& FilterNames() {
    static const std::vector<std::string> names = {"track", "kinematic"};
    return names;
}

// Smoothing wins over a filter name. Any non-empty word but "kinematic" gives the track filter;
// the word is not checked against FilterNames here.
EpochFilter ChosenFilter(const std::string& filterName, bool smooth) {
    if (smooth) return EpochFilter::kSmooth;
    if (filterName.empty()) return EpochFilter::kNone;
    return filterName == "kinematic" ? EpochFilter::kKinematic : EpochFilter::kTrack;
}

const char* FilterLegend(EpochFilter filter) {
    switch (filter) {
        case EpochFilter::kKinematic:
            return "kinematic filter";
        case EpochFilter::kSmooth:
            return "smoothed";
        default:
            return "track filter";
    }
}

bool SmoothEpochs(std::vector<_GPS_Data>& epochs, std::uint32_t& refused) {
    CTrackSmoother smoother;
    const bool ok = smoother.Smooth(epochs.data(), epochs.size());
    refused = smoother.RefusedFixes();
    return ok;
}

std::string RefusedFixesNote(const std::string& subcommand, std::uint32_t refused) {
    if (refused == 0) return std::string();
    return fmt::format("tesk-gps {}: {} {} too far from the track refused by the kinematic filter\n",
                       subcommand, refused, refused == 1 ? "fix" : "fixes");
}

}  // namespace teskgps
