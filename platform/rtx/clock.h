#pragma once
// The real-time clock in 100 ns units, and sleeping in those units.
//
// The clock is the monotonic one (the performance counter's) plus an offset that RtSetClockTime
// moves for this process. Timers armed with an absolute time take the offset in force when they
// are armed.

#include <chrono>

#include "platform/core/types.h"

namespace platform::rtx {

using CLOCK = ULONG;
// The only clock there is here; the system asks for the fastest.
inline constexpr CLOCK CLOCK_FASTEST = 0xFFFF;
// The tick the system's periodic work is planned with, in 100 ns units. Timers here run on
// high-resolution timers and are not rounded to it.
inline constexpr LONGLONG kClockTimerPeriod = 1000;

LONGLONG ClockTime();
void SetClockTime(LONGLONG time);
// The steady_clock instant at which ClockTime() reads `time`, with the offset now in force.
std::chrono::steady_clock::time_point TimePointFromClockTime(LONGLONG time);

// The processor time the calling thread has used, in nanoseconds: what it ran, not what it
// waited or slept. 0 when it cannot be read.
ULONGLONG ThreadProcessorTime();

// Sleeps at least `units` of 100 ns; zero or less yields.
void SleepFor(LONGLONG units);

// The system's calls. False with ERROR_INVALID_PARAMETER for another clock or a null pointer.
bool RtGetClockTime(CLOCK clock, LARGE_INTEGER* time);
bool RtSetClockTime(CLOCK clock, const LARGE_INTEGER* time);
bool RtGetClockTimerPeriod(CLOCK clock, LARGE_INTEGER* period);
bool RtSleepFt(const LARGE_INTEGER* duration);

}  // namespace platform::rtx
