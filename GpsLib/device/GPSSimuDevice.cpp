/*
 * Steps a simulated drive through a shared object that exists only between SetSimuParam and
 * EndSimu. The calls go in the order SetSimuParam, BeginSimu, repeated GetGPSData, EndSimu; before
 * the first and after the last, the pointer is null and the others return false.
 */
#include "device/GPSSimuDevice.h"

#include "device/SharedImpl.h"
#include "simu/GPSSimuDeviceImpl.h"

namespace GPS {

using SimuImpl = detail::SharedImpl<CGPSSimuDeviceImpl>;

CGPSSimuDevice::CGPSSimuDevice() : impl(nullptr) {}

CGPSSimuDevice::CGPSSimuDevice(const CGPSSimuDevice& other) : CGPSDeviceEx(other), impl(other.impl) {
    SimuImpl::Retain(impl);
}

CGPSSimuDevice& CGPSSimuDevice::operator=(const CGPSSimuDevice& other) {
    if (this == &other) return *this;
    SimuImpl::Assign(impl, other.impl);
    return *this;
}

CGPSSimuDevice::~CGPSSimuDevice() {
    SimuImpl::Release(impl);
}

bool CGPSSimuDevice::GetGPSData(_GPS_Data& data) {
    if (impl == nullptr) return false;
    // The route's end and a failed step both become false here.
    return impl->GetGPSData(data) == CGPSSimuDeviceImpl::SIMU_MOVED;
}

bool CGPSSimuDevice::GetGPSDataWithoutSate(_GPS_Data_Without_Sate&) {
    return false;
}

bool CGPSSimuDevice::GetWholeSate(_GPS_Satellite&) {
    return false;
}

bool CGPSSimuDevice::SetSimuParam(CPath* path, double interval, double speed) {
    if (impl == nullptr) {
        // An object already held is reused, so new parameters also reach the copies that share it.
        impl = SimuImpl::Create();
        if (impl == nullptr) return false;
    }
    return impl->SetSimuParam(path, interval, speed);
}

bool CGPSSimuDevice::BeginSimu() {
    if (impl == nullptr) return false;
    return impl->BeginSimu();
}

bool CGPSSimuDevice::EndSimu() {
    if (impl == nullptr) return false;
    impl->EndSimu();
    // Also sets the pointer to null, so a second EndSimu returns false. Other copies keep their
    // reference to the stopped simulation.
    SimuImpl::Release(impl);
    return true;
}

}  // namespace GPS
