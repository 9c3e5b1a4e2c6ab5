#pragma once
// The frame timer: ticks twice per video frame on absolute deadlines of the monotonic clock and
// calls its owner's routine with the tick word. Bit 0 of the word is the half-frame parity (0 on
// the frame, 1 in the middle of it); the word shifted right by one counts frames. Ticks that a
// busy machine misses are passed over in whole frames, and the word still counts them.
//
// The interval is chosen by code: 13 23.976 fps, 14 24, 15 25, 16 29.97, 17 30.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/types.h"
#include "platform/sync/periodic_timer.h"

namespace platform::brisa {

inline constexpr ULONG kInterval23976 = 13;
inline constexpr ULONG kInterval24 = 14;
inline constexpr ULONG kInterval25 = 15;
inline constexpr ULONG kInterval2997 = 16;
inline constexpr ULONG kInterval30 = 17;

// Half a frame of an interval code; nothing outside 13..17.
std::optional<TickPeriod> HalfFrameOfInterval(ULONG code);

using FrameTimerRoutine = void (*)(void* owner, ULONG tickWord);

class CTimer {
public:
    // `interval`: the code the timer starts with; `resolution`: milliseconds of lateness the
    // owner tolerates (kept for the owner, the deadlines are exact); `fallback`: the code that
    // stands for an unknown one; `priority`: the thread's absolute level (1..31, 0 normal).
    CTimer(void* owner, FrameTimerRoutine routine, ULONG interval, ULONG resolution,
           ULONG fallback, ULONG priority);
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // False when no thread could be made.
    bool Start();
    void Stop();
    // An unknown code takes the fallback; a running timer follows at once.
    void SetInterval(ULONG code);
    ULONG Interval() const { return interval_; }
    ULONG Resolution() const { return resolution_; }
    bool IsRunning() const { return timer_.IsRunning(); }

private:
    void* const owner_;
    const FrameTimerRoutine routine_;
    const ULONG resolution_;
    const ULONG fallback_;
    ULONG interval_;
    PeriodicTimer timer_;
};

}  // namespace platform::brisa
