#pragma once
// What the engine monitoring window reads of the manager: the loads of the real-time cores,
// the host-insert workers and the DSP cards, and the timecode interrupts' intervals.

#include <optional>
#include <vector>

#include "tarn/monitoring/load_sources.h"

namespace tarn::monitoring {

// Shortest and longest interval, in microseconds, since the previous reading.
struct IntervalRange {
    ULONG minimum = 0;
    ULONG maximum = 0;
};

enum class IntervalTimer { TimeCode, MidFrame, MidFramePhase };

// What the engine monitoring window reads of the manager. The set-up calls (counts and board
// numbers) come once when the window opens; the readings on its reader.
class IEngineMonitoringSource : public IWindowSource {
public:
    // The real-time cores; none without the Tessel engine.
    virtual std::optional<ULONG> TesselCoreCount() = 0;
    virtual std::optional<CoreLoadReading> TesselCoreLoad(ULONG core) = 0;
    // The host-insert workers; none without a pool.
    virtual std::optional<ULONG> HostInsertWorkerCount() = 0;
    // The worker's peak load fraction since the previous reading, which restarts it; none for a
    // worker that has gone.
    virtual std::optional<float> HostInsertPeakLoad(ULONG worker) = 0;
    // One board number per DSP card (0 for a card without a handler or back-end).
    virtual std::vector<LONG> DspCardNumbers() = 0;
    virtual std::optional<CoreLoadReading> DspCardLoad(ULONG card) = 0;
    virtual std::optional<float> DspCardDMALoad(ULONG card) = 0;
    // The timer's range since the previous reading, which starts a new one; none when no
    // interval ended since.
    virtual std::optional<IntervalRange> ReadInterval(IntervalTimer timer) = 0;
};

}  // namespace tarn::monitoring
