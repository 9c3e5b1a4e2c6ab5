#pragma once
// The first board's timecode interrupt intervals: the period of the timecode interrupts, the
// period of the mid-frame ones, and the phase from a timecode interrupt to the next mid-frame
// one. The interrupt threads tick them; the engine monitoring window reads each range and
// starts a new one.

#include <atomic>
#include <optional>

#include "tarn/monitoring/engine_monitoring_source.h"
#include "vncommon/vnal/vnal_timing.h"

namespace tarn::com {

class CInterruptTimers {
public:
    // On the interrupt threads.
    void OnTimeCodeInterrupt();
    void OnMidFrameInterrupt();

    // The range since the previous reading, which starts the next; none when the timer has
    // measured no interval since. On the reader; one reader at a time.
    std::optional<monitoring::IntervalRange> Read(monitoring::IntervalTimer timer);

private:
    struct Timer {
        CVNAL_PerformanceTimer timer;
        std::atomic<ULONG> ticks{0};
        ULONG ticksRead = 0;
    };
    void Tick(Timer& timer);

    Timer m_timeCode;
    Timer m_midFrame;
    Timer m_midFramePhase;
    std::atomic<bool> m_phaseStarted{false};
};

}  // namespace tarn::com
