/*
 * Tests the platform's millisecond tick and the hook that replaces its source. A test moves time
 * by storing to g_fakeNow instead of waiting, and the fixture restores the default source
 * afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Tick.h"

namespace {

std::atomic<std::uint32_t> g_fakeNow{0};
std::uint32_t FakeTick() {
    return g_fakeNow.load();
}

class TickTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetTickSource(nullptr); }
};

TEST_F(TickTest, MonotonicClockNeverGoesBack) {
    std::uint32_t last = platform::GetTickCount();
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t now = platform::GetTickCount();
        // Unsigned subtraction turns a step back of 1 into 4294967295, so this one bound catches
        // both backward steps and large jumps.
        EXPECT_LT(static_cast<std::uint32_t>(now - last), 1000u);  // small forward step, or none
        last = now;
    }
}

TEST_F(TickTest, ReplacedSourceLetsAMinutePassAtOnceAndNullRestores) {
    g_fakeNow = 5000;
    platform::SetTickSource(&FakeTick);
    EXPECT_EQ(platform::GetTickCount(), 5000u);
    g_fakeNow += 61000;
    EXPECT_EQ(platform::GetTickCount() / 1000 - 5000 / 1000, 61u);

    g_fakeNow = 0xFFFFFFFFu - 999u;  // one second before the wrap
    const std::uint32_t before = platform::GetTickCount();
    g_fakeNow += 62000;  // wraps
    // The tick goes from 4294966296 to 61000, and unsigned subtraction modulo 2^32 still yields
    // 62000.
    EXPECT_EQ(platform::GetTickCount() - before, 62000u);

    platform::SetTickSource(nullptr);
    g_fakeNow = 123;
    const std::uint32_t a = platform::GetTickCount();
    const std::uint32_t b = platform::GetTickCount();
    EXPECT_LT(static_cast<std::uint32_t>(b - a), 1000u);
}

TEST_F(TickTest, ReadingWhileTheSourceIsSwappedIsSafe) {
    g_fakeNow = 42;
    std::atomic<bool> done{false};
    std::thread reader([&]() {
        while (!done.load()) (void)platform::GetTickCount();
    });
    for (int i = 0; i < 2000; ++i) platform::SetTickSource(i % 2 == 0 ? &FakeTick : nullptr);
    done = true;
    // The reader uses done by reference, so it must end before done goes out of scope.
    reader.join();
}

}  // namespace
