/*
 * Counts calls of operator new by replacing the global forms below with malloc and free plus a
 * tally for each thread. An AllocationCounter remembers the tally at its construction and count()
 * gives the growth since, so both must run on the same thread.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t g_allocations = 0;
}

// Global allocation hooks: every test binary links this file, so these replace
// the library's operator new for the whole binary.
void* operator new(std::size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which the next line would take for memory running out.
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    ++g_allocations;
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace testsupport {

AllocationCounter::AllocationCounter() : start_(g_allocations) {}
AllocationCounter::~AllocationCounter() = default;
std::size_t AllocationCounter::count() const {
    // Nothing resets the tally, so counters can nest: started at 5, with 8 now, gives 3.
    return g_allocations - start_;
}

}  // namespace testsupport
