#include "platform/sync/tick_schedule.h"

namespace platform {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
}  // namespace

std::chrono::nanoseconds CTickSchedule::Offset(std::uint64_t k) const {
    // Whole periods of `denominator` ticks are whole seconds times the numerator; only the
    // remainder needs the division, so nothing overflows for any run the clock can hold.
    const auto den = static_cast<std::uint64_t>(period_.denominator);
    const auto num = static_cast<std::uint64_t>(period_.numerator);
    const std::uint64_t whole = k / den;
    const std::uint64_t rest = k % den;
    const std::uint64_t ns =
        whole * num * kNanosecondsPerSecond + rest * num * kNanosecondsPerSecond / den;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::uint64_t CTickSchedule::Next(std::uint64_t done, Clock::time_point now,
                                  std::uint64_t& pairsSkipped) const {
    pairsSkipped = 0;
    const std::uint64_t next = done + 1;
    if (now < Deadline(next + 2)) return next;
    // The latest tick of next's parity that is due; the pairs of ticks before it are passed over.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
    const auto ns = static_cast<unsigned __int128>(elapsed.count());
    const auto due = static_cast<std::uint64_t>(
        ns * static_cast<std::uint64_t>(period_.denominator) /
        (static_cast<std::uint64_t>(period_.numerator) * kNanosecondsPerSecond));
    // Offset rounds down, so the deadline of `due` is never after now.
    const std::uint64_t last = due - ((due - next) % 2);
    pairsSkipped = (last - next) / 2;
    return last;
}

}  // namespace platform
