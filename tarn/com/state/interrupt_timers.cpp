/*
 * Times the gaps between timecode interrupts, between mid-frame interrupts, and from a timecode
 * interrupt to the next mid-frame one. The interrupt methods tick the timers and raise their tick
 * counters; Read turns what was gathered since the previous Read into a range and starts a new
 * generation.
 */
#include "tarn/com/state/interrupt_timers.h"

#include <algorithm>

namespace tarn::com {

void CInterruptTimers::Tick(Timer& timer) {
    timer.timer.Tick();
    timer.ticks.fetch_add(1, std::memory_order_release);
}

void CInterruptTimers::OnTimeCodeInterrupt() {
    Tick(m_timeCode);
    m_midFramePhase.timer.Start();
    m_phaseStarted.store(true, std::memory_order_release);
}

void CInterruptTimers::OnMidFrameInterrupt() {
    Tick(m_midFrame);
    // Only the first mid-frame interrupt after a timecode one ends a phase.
    if (m_phaseStarted.exchange(false, std::memory_order_acq_rel)) Tick(m_midFramePhase);
}

std::optional<monitoring::IntervalRange> CInterruptTimers::Read(monitoring::IntervalTimer which) {
    Timer& timer = which == monitoring::IntervalTimer::TimeCode   ? m_timeCode
                   : which == monitoring::IntervalTimer::MidFrame ? m_midFrame
                                                                  : m_midFramePhase;
    const ULONG ticks = timer.ticks.load(std::memory_order_acquire);
    // Without a new tick since the last Read there is no range, even if the timer still has a
    // count. Testing for inequality lets the tick counter wrap.
    const bool measured = ticks != timer.ticksRead && timer.timer.Count() > 0;
    timer.ticksRead = ticks;
    std::optional<monitoring::IntervalRange> range;
    if (measured) {
        constexpr LONGLONG kMax = 0xFFFFFFFFLL;
        range = monitoring::IntervalRange{
            static_cast<ULONG>(std::clamp<LONGLONG>(timer.timer.Minimum(), 0, kMax)),
            static_cast<ULONG>(std::clamp<LONGLONG>(timer.timer.Maximum(), 0, kMax))};
    }
    timer.timer.NewGeneration();
    return range;
}

}  // namespace tarn::com
