#pragma once
// When the software timecode generator ticks: every half video frame, tick k due at
// start + k exact half frames on the monotonic clock. Each deadline is computed from the start,
// never from the tick before, so rounding to the clock's nanoseconds never adds up.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/core/types.h"
#include "platform/sync/tick_schedule.h"

namespace tarn::studio {

// A half frame as an exact fraction of a second.
using HalfFramePeriod = platform::TickPeriod;

// The half frame of a tagTarnFrameRate the generator runs at: 1/48 s for film, 1/50 s for PAL,
// 1001/60000 s for the NTSC rates, 1/60 s for the SMPTE rates. Nothing for the 23.98 rates and
// for any other value: the generator does not run at them.
std::optional<HalfFramePeriod> HalfFramePeriodOf(LONG frameRate);

// Tick k due at start + k exact half frames; a late tick passes over whole frames (pairs of
// ticks) and keeps the frame and mid-frame ticks alternating.
using CHalfFrameSchedule = platform::CTickSchedule;

}  // namespace tarn::studio
