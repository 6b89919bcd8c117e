/*
 * Passes the calls of a device that replays and writes logs on to one reference-counted object.
 * Copies point to the same object, so an epoch read through one copy is also consumed for the
 * others. Each device with an object holds exactly one reference: creation starts the count at 1,
 * copying adds one, and destruction drops one.
 */
#include "device/GPSLogDevice.h"

#include "device/SharedImpl.h"
#include "log/GPSLogDeviceImpl.h"

namespace GPS {

using LogImpl = detail::SharedImpl<CGPSLogDeviceImpl>;

CGPSLogDevice::CGPSLogDevice() : impl(nullptr) {
    // Yields null rather than an exception when memory runs out, so construction succeeds either
    // way and the methods below must test the pointer.
    impl = LogImpl::Create();
}

CGPSLogDevice::CGPSLogDevice(const CGPSLogDevice& other) : CGPSDeviceEx(other), impl(other.impl) {
    LogImpl::Retain(impl);
}

CGPSLogDevice& CGPSLogDevice::operator=(const CGPSLogDevice& other) {
    if (this == &other) return *this;
    // The base class has no data, so only the pointer changes hands. If this device held the last
    // reference to its old object, that object is deleted here.
    LogImpl::Assign(impl, other.impl);
    return *this;
}

CGPSLogDevice::~CGPSLogDevice() {
    LogImpl::Release(impl);
}

// Without an implementation object (its allocation failed) every query and
// every open reports false and the switches do nothing.
bool CGPSLogDevice::GetGPSData(_GPS_Data& data) {
    return impl != nullptr && impl->GetGPSData(data);
}

bool CGPSLogDevice::GetGPSDataWithoutSate(_GPS_Data_Without_Sate& data) {
    return impl != nullptr && impl->GetGPSDataWithoutSate(data);
}

bool CGPSLogDevice::GetWholeSate(_GPS_Satellite& satellites) {
    return impl != nullptr && impl->GetWholeSate(satellites);
}

bool CGPSLogDevice::OpenLogFileForRead(char* path) {
    return impl != nullptr && impl->OpenLogFileForRead(path);
}

long CGPSLogDevice::GetReadPosition() const {
    // Uses -1 because 0 is a real position, that of a log from which nothing has been read yet.
    return impl != nullptr ? impl->ReadPosition() : -1L;
}

bool CGPSLogDevice::OpenLogFileForWrite(const char* path) {
    return impl != nullptr && impl->OpenLogFileForWrite(path);
}

bool CGPSLogDevice::WriteLog(const char* line) {
    return impl != nullptr && impl->WriteLog(line);
}

void CGPSLogDevice::SetNmeaOptions(const GPS_NmeaOptions& options) {
    if (impl != nullptr) impl->SetNmeaOptions(options);
}

bool CGPSLogDevice::GetEpochExtras(GPS_EpochExtras& extras) const {
    return impl != nullptr && impl->EpochExtras(extras);
}

bool CGPSLogDevice::GetNmeaCounts(GPS_NmeaCounts& counts) const {
    if (impl == nullptr) return false;
    counts = impl->NmeaCounts();
    return true;
}

void CGPSLogDevice::OpenFilter() {
    if (impl != nullptr) impl->OpenFilter();
}

void CGPSLogDevice::OpenFilter(GPS_FilterKind kind) {
    if (impl != nullptr) impl->OpenFilter(kind);
}

std::uint32_t CGPSLogDevice::GetRefusedFixes() const {
    // Without an object there is no filter that could refuse a fix, hence 0.
    return impl != nullptr ? impl->RefusedFixes() : 0;
}

void CGPSLogDevice::CloseFilter() {
    if (impl != nullptr) impl->CloseFilter();
}

}  // namespace GPS
