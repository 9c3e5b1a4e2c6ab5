#pragma once
// When the software timecode generator ticks: every half video frame, tick k due at
// start + k exact half frames on the monotonic clock. Each deadline is computed from the start,
// never from the tick before, so rounding to the clock's nanoseconds never adds up.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/core/types.h"

namespace tarn::studio {

// A half frame as an exact fraction of a second.
struct HalfFramePeriod {
    std::int64_t numerator;
    std::int64_t denominator;
    friend bool operator==(const HalfFramePeriod&, const HalfFramePeriod&) = default;
};

// The half frame of a tagTarnFrameRate the generator runs at: 1/48 s for film, 1/50 s for PAL,
// 1001/60000 s for the NTSC rates, 1/60 s for the SMPTE rates. Nothing for the 23.98 rates and
// for any other value: the generator does not run at them.
std::optional<HalfFramePeriod> HalfFramePeriodOf(LONG frameRate);

class CHalfFrameSchedule {
public:
    using Clock = std::chrono::steady_clock;

    CHalfFrameSchedule(Clock::time_point start, HalfFramePeriod period)
        : start_(start), period_(period) {}

    Clock::time_point Start() const { return start_; }
    HalfFramePeriod Period() const { return period_; }

    // k half frames from the start, rounded down to the nanosecond.
    std::chrono::nanoseconds Offset(std::uint64_t k) const;
    Clock::time_point Deadline(std::uint64_t k) const { return start_ + Offset(k); }

    // The tick to wait for once tick `done` has run and the clock reads `now`: the next one,
    // unless a whole frame more has passed meanwhile. Then the ticks in between are passed over
    // in pairs (so frame and mid-frame ticks keep alternating), the frames among them counted in
    // `framesSkipped`, and the latest due tick of the same phase is the answer, rather than
    // running every missed tick back to back.
    std::uint64_t Next(std::uint64_t done, Clock::time_point now,
                       std::uint64_t& framesSkipped) const;

private:
    Clock::time_point start_;
    HalfFramePeriod period_;
};

}  // namespace tarn::studio
