#pragma once
// The performance counter and the wall clock in the units the system computes with.
//
// The counter is CLOCK_MONOTONIC (the clock std::chrono::steady_clock reads here) in 100 ns
// ticks since boot, so values compare across processes. Its frequency is 10 MHz: code that
// computes counter * 1'000'000 / frequency stays in range for 2^63 / 10^6 ticks, about
// 10.7 days of uptime; past that, use CounterToMicroseconds.

#include <chrono>

#include "platform/core/types.h"

namespace platform {

inline constexpr LONGLONG kPerformanceFrequency = 10'000'000;

LONGLONG PerformanceCounter();
constexpr LONGLONG PerformanceFrequency() { return kPerformanceFrequency; }

// Exact for any counter value.
constexpr LONGLONG CounterToMicroseconds(LONGLONG counter) {
    return counter / (kPerformanceFrequency / 1'000'000);
}

// steady_clock time points in counter ticks and back, for timers armed from counter values.
LONGLONG CounterFromTimePoint(std::chrono::steady_clock::time_point time);
std::chrono::steady_clock::time_point TimePointFromCounter(LONGLONG counter);

// 100 ns intervals from 1601-01-01 UTC to 1970-01-01 UTC.
inline constexpr ULONGLONG kFileTimeUnixEpoch = 116'444'736'000'000'000ULL;

// The wall clock (CLOCK_REALTIME) in 100 ns intervals since 1601-01-01 UTC.
ULONGLONG SystemTimeAsFileTimeTicks();
FILETIME SystemTimeAsFileTime();

constexpr FILETIME ToFileTime(ULONGLONG ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
constexpr ULONGLONG FromFileTime(FILETIME time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace platform
