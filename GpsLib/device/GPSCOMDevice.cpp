/*
 * Forwards each call on a serial receiver to a reference-counted engine that copies of the device
 * share. The engine comes from an allocation that returns null instead of throwing, so a device
 * can exist without one. For that reason the forwarding methods test the pointer first and then
 * answer false, zero or an unknown state, or do nothing. No state is kept here besides that
 * pointer, so whatever one copy sets or opens holds for the others too.
 */
#include "device/GPSCOMDevice.h"

#include "device/SharedImpl.h"
#include "serial/GPSCOMDeviceImpl.h"

namespace GPS {

namespace {
using ComImpl = detail::SharedImpl<CGPSCOMDeviceImpl>;
}

CGPSCOMDevice::CGPSCOMDevice() : impl(ComImpl::Create()) {}

CGPSCOMDevice::CGPSCOMDevice(const CGPSCOMDevice& other) : CGPSDeviceEx(other), impl(other.impl) {
    // The pointer is already copied, so the count must follow: without this, two destructors would
    // drop a single reference and the first would delete the engine the other still uses. A null
    // engine is ignored.
    ComImpl::Retain(impl);
}

CGPSCOMDevice& CGPSCOMDevice::operator=(const CGPSCOMDevice& other) {
    if (this == &other) return *this;
    CGPSDeviceEx::operator=(other);
    // Takes the new reference before dropping the old one. Two devices that already share an
    // engine with a count of 2 go to 3 and back to 2, so it is never deleted in between.
    ComImpl::Assign(impl, other.impl);
    return *this;
}

// The engine's destructor closes a receiver still open.
CGPSCOMDevice::~CGPSCOMDevice() {
    ComImpl::Release(impl);
}

bool CGPSCOMDevice::GetGPSData(_GPS_Data& data) {
    return impl != nullptr && impl->GetGPSData(data);
}

bool CGPSCOMDevice::GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data) {
    return impl != nullptr && impl->GetGPSDataWithoutSate(data);
}

bool CGPSCOMDevice::GetWholeSate(_GPS_Satellite& satellites) {
    return impl != nullptr && impl->GetWholeSate(satellites);
}

bool CGPSCOMDevice::IsGPSValid() {
    return impl != nullptr && impl->IsGPSValid();
}

bool CGPSCOMDevice::GetLastValidData(_GPS_Data& data) {
    return impl != nullptr && impl->GetLastValidData(data);
}

bool CGPSCOMDevice::GetUnfilteredGPSData(_GPS_Data& data) const {
    return impl != nullptr && impl->GetUnfilteredGPSData(data);
}

bool CGPSCOMDevice::OpenGPS() {
    return impl != nullptr && impl->OpenGPS();
}

void CGPSCOMDevice::CloseGPS() {
    if (impl != nullptr) impl->CloseGPS();
}

void CGPSCOMDevice::SetGPSCOMParam(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                                   unsigned int byteSize, unsigned int stopBits) {
    if (impl != nullptr) impl->SetGPSCOMParam(portNumber, baudRate, parity, byteSize, stopBits);
}

void CGPSCOMDevice::SetNmeaOptions(const GPS_NmeaOptions& options) {
    if (impl != nullptr) impl->SetNmeaOptions(options);
}

bool CGPSCOMDevice::GetNmeaCounts(GPS_NmeaCounts& counts) const {
    if (impl == nullptr) return false;
    // Written only once an engine is known to exist, so on false the caller's counts keep their
    // old values.
    counts = impl->NmeaCounts();
    return true;
}

bool CGPSCOMDevice::GetEpochExtras(GPS_EpochExtras& extras) const {
    return impl != nullptr && impl->EpochExtras(extras);
}

void CGPSCOMDevice::OpenFilter() {
    if (impl != nullptr) impl->OpenFilter();
}

void CGPSCOMDevice::OpenFilter(GPS_FilterKind kind) {
    if (impl != nullptr) impl->OpenFilter(kind);
}

std::uint32_t CGPSCOMDevice::GetRefusedFixes() const {
    // Zero can also mean that there is no engine; GetNmeaCounts tells the two apart, as it returns
    // false in that case.
    return impl != nullptr ? impl->RefusedFixes() : 0;
}

void CGPSCOMDevice::CloseFilter() {
    if (impl != nullptr) impl->CloseFilter();
}

bool CGPSCOMDevice::StartWriteLog(char* path, LOGTYPE type) {
    return impl != nullptr && impl->StartWriteLog(path, type);
}

bool CGPSCOMDevice::StopWriteLog() {
    return impl != nullptr && impl->StopWriteLog();
}

MOVESTATETYPE CGPSCOMDevice::GetVehicleCurrMoveState() {
    return impl != nullptr ? impl->GetVehicleCurrMoveState() : MOVESTATE_UNKNOWN;
}

HEADINGSTATETYPE CGPSCOMDevice::GetVehicleCurrHeadingState() {
    return impl != nullptr ? impl->GetVehicleCurrHeadingState() : HEADINGSTATE_UNKNOWN;
}

}  // namespace GPS
