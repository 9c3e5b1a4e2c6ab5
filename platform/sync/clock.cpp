/*
 * Turns the monotonic and real-time clocks into 100 ns ticks and converts steady_clock time points
 * to and from the same counter scale. The arithmetic is all on integers, so parts of a tick are
 * dropped.
 */
#include "platform/sync/clock.h"

#include <time.h>

namespace platform {
namespace {

constexpr LONGLONG kNanosecondsPerTick = 1'000'000'000 / kPerformanceFrequency;

}  // namespace

LONGLONG PerformanceCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 3 s and 250 ns give 30,000,000 + 2 = 30,000,002 ticks.
    return static_cast<LONGLONG>(now.tv_sec) * kPerformanceFrequency +
           now.tv_nsec / kNanosecondsPerTick;
}

LONGLONG CounterFromTimePoint(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() /
           kNanosecondsPerTick;
}

std::chrono::steady_clock::time_point TimePointFromCounter(LONGLONG counter) {
    // A time point sent to ticks and back can return up to 99 ns earlier than it went in.
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(counter * kNanosecondsPerTick)));
}

ULONGLONG SystemTimeAsFileTimeTicks() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Signed, so that a clock set before 1970 still lands after 1601.
    return static_cast<ULONGLONG>(static_cast<LONGLONG>(kFileTimeUnixEpoch) +
                                  static_cast<LONGLONG>(now.tv_sec) * 10'000'000LL +
                                  now.tv_nsec / 100);
}

FILETIME SystemTimeAsFileTime() { return ToFileTime(SystemTimeAsFileTimeTicks()); }

}  // namespace platform
