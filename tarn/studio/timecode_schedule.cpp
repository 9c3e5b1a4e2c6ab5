#include "tarn/studio/timecode_schedule.h"

#include "tarn/com/typelib/tarnlib_types.h"

namespace tarn::studio {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
}  // namespace

std::optional<HalfFramePeriod> HalfFramePeriodOf(LONG frameRate) {
    switch (frameRate) {
        case TarnFR_FILM:
            return HalfFramePeriod{1, 48};
        case TarnFR_PAL:
            return HalfFramePeriod{1, 50};
        case TarnFR_NTSCNODROP:
        case TarnFR_NTSCDROP:
            return HalfFramePeriod{1001, 60000};
        case TarnFR_SMPTENODROP:
        case TarnFR_SMPTEDROP:
            return HalfFramePeriod{1, 60};
        default:
            return std::nullopt;
    }
}

std::chrono::nanoseconds CHalfFrameSchedule::Offset(std::uint64_t k) const {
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

std::uint64_t CHalfFrameSchedule::Next(std::uint64_t done, Clock::time_point now,
                                       std::uint64_t& framesSkipped) const {
    framesSkipped = 0;
    const std::uint64_t next = done + 1;
    if (now < Deadline(next + 2)) return next;
    // The latest tick of next's phase that is due; the pairs of ticks before it are passed over.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
    const auto ns = static_cast<unsigned __int128>(elapsed.count());
    const auto due = static_cast<std::uint64_t>(
        ns * static_cast<std::uint64_t>(period_.denominator) /
        (static_cast<std::uint64_t>(period_.numerator) * kNanosecondsPerSecond));
    // Offset rounds down, so the deadline of `due` is never after now.
    const std::uint64_t last = due - ((due - next) % 2);
    framesSkipped = (last - next) / 2;
    return last;
}

}  // namespace tarn::studio
