// Millisecond tick count for timers that only measure intervals.
//
// The count is monotonic (it never goes back when the wall clock is set) and
// 32 bits wide, so it wraps after about 49.7 days; interval arithmetic on it
// must be done in 32-bit unsigned arithmetic, where a wrap cancels out.
//
// The source of the count can be replaced, so a test can make a minute pass in
// one step instead of waiting for it.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed start, from the current tick source.
// Safe to call from any thread, also while SetTickSource runs on another.
std::uint32_t GetTickCount();

// A replacement tick source: must be callable from every thread that reads
// the tick count.
using TickSource = std::uint32_t (*)();

// Makes GetTickCount return source(); nullptr restores the monotonic clock.
void SetTickSource(TickSource source);

}  // namespace platform
