/*
 * Turns interval codes into half-frame periods and runs a periodic timer on them, passing each
 * tick number to the owner's routine. A code goes through Known before it is stored, at
 * construction and in SetInterval, so interval_ always has a period when the optional is
 * dereferenced.
 */
#include "platform/devices/frametimer/frame_timer.h"

namespace platform::brisa {

std::optional<TickPeriod> HalfFrameOfInterval(ULONG code) {
    switch (code) {
        case kInterval23976:
            // A frame at 24000/1001 fps lasts 1001/24000 s, so half of it is exactly 1001/48000 s,
            // with no rounding to drift.
            return TickPeriod{1001, 48000};
        case kInterval24:
            return TickPeriod{1, 48};
        case kInterval25:
            return TickPeriod{1, 50};
        case kInterval2997:
            return TickPeriod{1001, 60000};
        case kInterval30:
            return TickPeriod{1, 60};
        default:
            return std::nullopt;
    }
}

namespace {
// The fallback may be unknown too, and then 25 fps stands in: Known(99, 16) gives 16, Known(99,
// 40) gives 15.
ULONG Known(ULONG code, ULONG fallback) {
    if (HalfFrameOfInterval(code)) return code;
    return HalfFrameOfInterval(fallback) ? fallback : kInterval25;
}
}  // namespace

CTimer::CTimer(void* owner, FrameTimerRoutine routine, ULONG interval, ULONG resolution,
               ULONG fallback, ULONG priority)
    : owner_(owner),
      routine_(routine),
      resolution_(resolution),
      fallback_(fallback),
      interval_(Known(interval, fallback)),
      timer_(
          [this](std::uint64_t tick) {
              if (routine_ != nullptr) routine_(owner_, static_cast<ULONG>(tick));
          },
          priority <= 31 ? static_cast<int>(priority) : 31) {}

CTimer::~CTimer() {
    timer_.Stop();
}

bool CTimer::Start() {
    return timer_.Start(*HalfFrameOfInterval(interval_));
}

void CTimer::Stop() {
    timer_.Stop();
}

void CTimer::SetInterval(ULONG code) {
    interval_ = Known(code, fallback_);
    timer_.SetPeriod(*HalfFrameOfInterval(interval_));
}

}  // namespace platform::brisa
