#include "serial/ComPort.h"

CComPort::CComPort() : impl(CComPortImpl::Create()), isOpen(false) {}

CComPort::CComPort(CComPortImpl* backend) : impl(backend), isOpen(false) {}

CComPort::~CComPort() {
    delete impl;
    impl = nullptr;
}

bool CComPort::Open(unsigned int portNumber, unsigned int baudRate, unsigned int parity,
                    unsigned int byteSize, unsigned int stopBits) {
    if (!isOpen.load(std::memory_order_acquire) && impl != nullptr) {
        isOpen.store(impl->Open(portNumber, baudRate, parity, byteSize, stopBits), std::memory_order_release);
    }
    return isOpen.load(std::memory_order_acquire);
}

bool CComPort::Close() {
    if (!isOpen.load(std::memory_order_acquire)) return true;
    if (!impl->Close()) return false;
    isOpen.store(false, std::memory_order_release);
    return true;
}

bool CComPort::Read(void* buffer, unsigned long size, unsigned long* got) {
    return impl != nullptr && impl->Read(buffer, size, got);
}

bool CComPort::Write(const void* buffer, unsigned long size, unsigned long* written) {
    return impl != nullptr && impl->Write(buffer, size, written);
}
