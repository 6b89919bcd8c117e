// Counting allocations: the global operator new of every test binary
// (AllocationCounter.cpp) counts its calls on each thread.
#pragma once

#include <cstddef>

namespace testsupport {

// Counts calls of the global operator new on the calling thread while an
// AllocationCounter is alive. Used to prove that hot paths allocate nothing.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    std::size_t count() const;

private:
    std::size_t start_;
};

}  // namespace testsupport
