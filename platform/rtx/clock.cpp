/*
 * Reads and sets a process-wide clock by adding one atomic offset to the performance counter.
 * Setting the clock changes that offset and leaves the counter alone, and converting a clock time
 * to a steady_clock instant subtracts it again. The Rt calls check their arguments, then forward
 * to the plain functions.
 */
#include "platform/rtx/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "platform/core/hresult.h"
#include "platform/sync/clock.h"

namespace platform::rtx {
namespace {

std::atomic<LONGLONG> g_offset{0};

bool CheckClock(CLOCK clock, const void* pointer) {
    if (clock != CLOCK_FASTEST || pointer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

LONGLONG ClockTime() { return PerformanceCounter() + g_offset.load(std::memory_order_relaxed); }

// With the counter at 1000, setting 5000 stores 4000; at counter 1200 the clock then reads 5200.
void SetClockTime(LONGLONG time) { g_offset.store(time - PerformanceCounter()); }

std::chrono::steady_clock::time_point TimePointFromClockTime(LONGLONG time) {
    return TimePointFromCounter(time - g_offset.load(std::memory_order_relaxed));
}

void SleepFor(LONGLONG units) {
    if (units <= 0) {
        sched_yield();
        return;
    }
    // 25,000,000 units become 2 s and 500,000,000 ns.
    timespec left{static_cast<time_t>(units / 10'000'000), static_cast<long>(units % 10'000'000) * 100};
    // clock_nanosleep returns its error instead of setting errno. On a signal it writes the
    // remaining time to left, so the loop sleeps just the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

bool RtGetClockTime(CLOCK clock, LARGE_INTEGER* time) {
    if (!CheckClock(clock, time)) return false;
    time->QuadPart = ClockTime();
    return true;
}

bool RtSetClockTime(CLOCK clock, const LARGE_INTEGER* time) {
    if (!CheckClock(clock, time)) return false;
    SetClockTime(time->QuadPart);
    return true;
}

bool RtGetClockTimerPeriod(CLOCK clock, LARGE_INTEGER* period) {
    if (!CheckClock(clock, period)) return false;
    period->QuadPart = kClockTimerPeriod;
    return true;
}

bool RtSleepFt(const LARGE_INTEGER* duration) {
    if (duration == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    SleepFor(duration->QuadPart);
    return true;
}

ULONGLONG ThreadProcessorTime() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<ULONGLONG>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<ULONGLONG>(now.tv_nsec);
}

}  // namespace platform::rtx
