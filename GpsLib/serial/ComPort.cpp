/*
 * Turns a port number into a device name, picks the backend for that name and hands it the work.
 * The open flag is set only from a backend's successful Open, so a set flag implies a non-null
 * impl.
 */
#include "serial/ComPort.h"

#include <string>

#include "platform/ComPortMap.h"
#include "serial/PortBackends.h"

CComPort::CComPort() : impl(nullptr), backend(nullptr), choosesBackend(true), isOpen(false) {}

CComPort::CComPort(CComPortImpl* given)
    : impl(given), backend(nullptr), choosesBackend(false), isOpen(false) {}

CComPort::~CComPort() {
    delete impl;
    impl = nullptr;
}

bool CComPort::Open(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                    unsigned int byteSize, unsigned int stopBits) {
    if (isOpen.load(std::memory_order_acquire)) return true;
    const std::string device = ComPortPath(portNumber);
    if (device.empty()) return false;
    if (choosesBackend) {
        const PortBackend* row = PortBackendFor(device.c_str());
        // The backend is kept while the same row serves the device; a null impl, as after a failed
        // creation, is tried again.
        if (row != backend || impl == nullptr) {
            delete impl;
            impl = row != nullptr ? row->create() : nullptr;
            backend = row;
        }
    }
    if (impl == nullptr) return false;
    isOpen.store(impl->Open(device.c_str(), baudRate, parity, byteSize, stopBits), std::memory_order_release);
    return isOpen.load(std::memory_order_acquire);
}

bool CComPort::Close() {
    if (!isOpen.load(std::memory_order_acquire)) return true;
    // isOpen stays set on failure, so a later Close tries the backend again.
    if (!impl->Close()) return false;
    isOpen.store(false, std::memory_order_release);
    return true;
}

bool CComPort::Read(void* buffer, unsigned long size, unsigned long* got) {
    // impl is null until an Open has created a backend.
    return impl != nullptr && impl->Read(buffer, size, got);
}

bool CComPort::Write(const void* buffer, unsigned long size, unsigned long* written) {
    return impl != nullptr && impl->Write(buffer, size, written);
}
