/*
 * Checks the platform's counter, wall clock and sleep against std::chrono. Live readings are
 * bracketed: a standard clock is read before and after the platform call and converted to the same
 * unit, so the comparison holds however long the thread is held up in between. Conversions are
 * checked apart from that with fixed numbers, partly at compile time.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/sync/clock.h"
#include "platform/sync/sleep.h"
#include "sync_test_support.h"

namespace {

using namespace sync_test;
using platform::PerformanceCounter;

TEST(PerformanceCounter, RunsAtTenMegahertzOnTheMonotonicClock) {
    EXPECT_EQ(platform::PerformanceFrequency(), 10'000'000);

    const auto before = Clock::now();
    const LONGLONG counter = PerformanceCounter();
    const auto after = Clock::now();
    EXPECT_GE(counter, platform::CounterFromTimePoint(before));
    EXPECT_LE(counter, platform::CounterFromTimePoint(after));
    EXPECT_LE(platform::TimePointFromCounter(counter), after);

    const LONGLONG start = PerformanceCounter();
    platform::Sleep(20ms);
    // 20 ms at 10'000 counts per millisecond is 200'000 counts. This is a lower bound only,
    // because a sleep may overrun on a busy machine.
    EXPECT_GE(PerformanceCounter() - start, 20 * 10'000);
}

TEST(PerformanceCounter, NeverGoesBackwards) {
    LONGLONG previous = PerformanceCounter();
    for (int i = 0; i < 100000; ++i) {
        const LONGLONG now = PerformanceCounter();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(PerformanceCounter, MicrosecondsStayExactOverACenturyOfUptime) {
    // A century is about 3.15e16 counts. Multiplying that by 1'000'000 before dividing by the
    // frequency would need about 3.15e22, far past the 9.2e18 a signed 64-bit value holds, so this
    // catches a conversion done in that order.
    constexpr LONGLONG kCentury = 100LL * 365 * 86400 * platform::kPerformanceFrequency;
    static_assert(platform::CounterToMicroseconds(kCentury) == kCentury / 10);
    // The odd tenth is cut off, not rounded: 1'234'567.8 microseconds gives 1'234'567.
    static_assert(platform::CounterToMicroseconds(12'345'678) == 1'234'567);
}

TEST(FileTime, WallClockCountsHundredNanosecondsSince1601) {
    // Dividing by 100 truncates but keeps the order of two times, so the bracket below stays valid
    // at tick resolution.
    const auto toTicks = [](std::chrono::system_clock::time_point t) {
        return platform::kFileTimeUnixEpoch +
               static_cast<ULONGLONG>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())
                       .count() / 100);
    };
    const ULONGLONG before = toTicks(std::chrono::system_clock::now());
    const ULONGLONG now = platform::SystemTimeAsFileTimeTicks();
    const ULONGLONG after = toTicks(std::chrono::system_clock::now());
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);

    const FILETIME split = platform::SystemTimeAsFileTime();
    EXPECT_GE(platform::FromFileTime(split), now);
}

TEST(FileTime, SplitsIntoHalvesAndBack) {
    // The values sit on the edges of the split: 0xFFFFFFFF fills the low half alone, and
    // 0x1'0000'0000 is the first with a low half of 0 and a high half of 1.
    const ULONGLONG cases[] = {0, platform::kFileTimeUnixEpoch,
                               125'911'584'000'000'000ULL,  // 2000-01-01 UTC
                               0xFFFFFFFFULL, 0x1'0000'0000ULL, ~0ULL};
    for (const ULONGLONG ticks : cases) {
        const FILETIME ft = platform::ToFileTime(ticks);
        EXPECT_EQ(ft.dwLowDateTime, static_cast<DWORD>(ticks));
        EXPECT_EQ(ft.dwHighDateTime, static_cast<DWORD>(ticks >> 32));
        EXPECT_EQ(platform::FromFileTime(ft), ticks);
    }
    // 1970-01-01 to 2000-01-01 is 946684800 s.
    EXPECT_EQ(platform::kFileTimeUnixEpoch + 946'684'800ULL * 10'000'000ULL,
              125'911'584'000'000'000ULL);
}

TEST(Sleep, LastsAtLeastItsTime) {
    const auto start = Clock::now();
    platform::Sleep(30ms);
    EXPECT_GE(Clock::now() - start, 30ms);
}

}  // namespace
