#include "platform/Tick.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

std::atomic<TickSource> g_source{nullptr};

std::uint32_t MonotonicTick() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
    // Keep the low 32 bits: the count wraps like a 32-bit millisecond counter.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

}  // namespace

std::uint32_t GetTickCount() {
    const TickSource source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : MonotonicTick();
}

void SetTickSource(TickSource source) {
    g_source.store(source, std::memory_order_release);
}

}  // namespace platform
