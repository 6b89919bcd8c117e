// A listener that keeps every chunk the reader hands it, and the order in
// which listeners were called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "serial/CommListener.h"

namespace serialtest {

class Collector : public CommListener {
public:
    explicit Collector(std::vector<const Collector*>* order = nullptr) : order_(order) {}
    void OnDataReceived(char* data, unsigned long* length) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (order_ != nullptr) order_->push_back(this);
        lastData = data;
        bytes.append(data, *length);
        sizes.push_back(*length);
        ++calls;
        if (onCall) onCall();
        arrived_.notify_all();
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> guard(lock_);
        return bytes;
    }
    // Waits until `n` bytes have come; false after five seconds.
    bool WaitForBytes(std::size_t n) {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, std::chrono::seconds(5), [&] { return bytes.size() >= n; });
    }

    std::vector<const Collector*>* order_;
    std::mutex lock_;
    std::string bytes;
    std::vector<unsigned long> sizes;  // bytes of each call, in order
    const char* lastData = nullptr;
    std::atomic<int> calls{0};
    std::function<void()> onCall;
    std::condition_variable arrived_;
};

}  // namespace serialtest
