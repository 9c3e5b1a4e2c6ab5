#pragma once
// When a periodic timer ticks: tick k due at start + k exact periods on the monotonic clock.
// Each deadline is computed from the start, never from the tick before, so rounding to the
// clock's nanoseconds never adds up.

#include <chrono>
#include <cstdint>

namespace platform {

// A period as an exact fraction of a second.
struct TickPeriod {
    std::int64_t numerator;
    std::int64_t denominator;
    friend bool operator==(const TickPeriod&, const TickPeriod&) = default;
};

class CTickSchedule {
public:
    using Clock = std::chrono::steady_clock;

    CTickSchedule(Clock::time_point start, TickPeriod period) : start_(start), period_(period) {}

    Clock::time_point Start() const { return start_; }
    TickPeriod Period() const { return period_; }

    // k periods from the start, rounded down to the nanosecond.
    std::chrono::nanoseconds Offset(std::uint64_t k) const;
    Clock::time_point Deadline(std::uint64_t k) const { return start_ + Offset(k); }

    // The tick to wait for once tick `done` has run and the clock reads `now`: the next one,
    // unless two periods more have passed meanwhile. Then the ticks in between are passed over
    // in pairs (so even and odd ticks keep alternating), the pairs counted in `pairsSkipped`,
    // and the latest due tick of the same parity is the answer, rather than running every
    // missed tick back to back.
    std::uint64_t Next(std::uint64_t done, Clock::time_point now,
                       std::uint64_t& pairsSkipped) const;

private:
    Clock::time_point start_;
    TickPeriod period_;
};

}  // namespace platform
