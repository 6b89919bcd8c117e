// The filters the tool runs over epochs: the devices' track filter or
// kinematic filter as each epoch comes, or the smoother over a whole log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/FilterKind.h"
#include "records/GpsData.h"

namespace teskgps {

enum class EpochFilter {
    kNone,
    kTrack,      // CTrackFilter, epoch by epoch
    kKinematic,  // CKinematicFilter, epoch by epoch
    kSmooth,     // CTrackSmoother over the whole log
};

// The words --filter takes, the first the one it means alone.
const std::vector<std::string>& FilterNames();

// The filter a --filter value names ("" for none, "track", "kinematic"), or
// the smoother when `smooth` is set.
EpochFilter ChosenFilter(const std::string& filterName, bool smooth);

// How a picture's legend names the track the filter gives.
const char* FilterLegend(EpochFilter filter);

// Switches the filter on a device (GPS::CGPSLogDevice, GPS::CGPSCOMDevice)
// that runs it epoch by epoch: OpenFilter() for the track filter, nothing for
// none or the smoother.
template <class Device>
void OpenDeviceFilter(Device& device, EpochFilter filter) {
    if (filter == EpochFilter::kTrack) device.OpenFilter();
    if (filter == EpochFilter::kKinematic) device.OpenFilter(GPS_FILTER_KINEMATIC);
}

// Smooths `epochs` in place (CTrackSmoother). False when the memory for a
// stretch could not be had (that stretch and the later ones stay raw);
// `refused` receives the fixes the forward pass refused.
bool SmoothEpochs(std::vector<_GPS_Data>& epochs, std::uint32_t& refused);

// One line for standard error on the fixes the kinematic filter refused, or
// "" when it refused none.
std::string RefusedFixesNote(const std::string& subcommand, std::uint32_t refused);

}  // namespace teskgps
