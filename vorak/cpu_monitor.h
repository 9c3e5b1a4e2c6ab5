#pragma once
// The load of every measured processor for the host's core-load display (command 180).
//
// Every interval a timer at real-time priority 0 adds up the busy stretches that the busy-time
// measurement recorded for each processor since the previous tick; the load is the busy
// fraction of the interval (1.0 fully busy). The host reads the highest load of any interval
// since its previous read: each read asks the timer to start the peak afresh at its next tick.
// The read and the timer hand that request over through a pair of counters, without a lock.

#include <atomic>
#include <memory>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/rtx/timer.h"
#include "vorak/perf_measure.h"

namespace vorak {

class CPUMonitor {
public:
    static constexpr DWORD kMaxProcessors = CPerfMeasure::kMaxProcessors;
    static constexpr LONG kDefaultInterval = 5000;

    // Timer: ticks come from the monitor's own timer. Manual: whoever owns the monitor calls
    // OnTimer, once per interval.
    enum class Ticks { Timer, Manual };

    explicit CPUMonitor(Ticks ticks = Ticks::Timer, CPerfMeasure& measure = PerfMeasure());
    // Stops a started monitor.
    ~CPUMonitor();
    CPUMonitor(const CPUMonitor&) = delete;
    CPUMonitor& operator=(const CPUMonitor&) = delete;

    // The interval in milliseconds; sizes the rings for four stamps per clock tick of it and
    // counts the machine's processors. E_INVALIDARG for an interval below 1; E_FAIL, with a
    // message, when the clock or the processors cannot be read.
    HRESULT Init(LONG intervalMilliseconds);
    // Starts the measurement and the ticks. E_FAIL, with a message and nothing left running,
    // when one of them cannot start, or before a successful Init.
    HRESULT Start();
    // The peak load of `processor` since the previous read, and 0 as the second output; asks
    // for a fresh peak from the next tick. E_INVALIDARG, touching nothing, for a processor
    // that is not measured.
    HRESULT GetLoad(DWORD processor, float* load, DWORD* second);
    // Ends the ticks and the measurement.
    void Stop();

    // One tick: the load of every processor over the stretches recorded since the last one.
    void OnTimer();

    DWORD ProcessorCount() const { return m_processors; }
    DWORD RingSize() const { return m_ringSize; }
    LONG FlushInterval() const { return m_lFlushInterval; }
    bool IsStarted() const { return m_started; }

private:
    static void TimerRoutine(void* context);

    const Ticks m_ticks;
    CPerfMeasure& m_measure;

    LONGLONG m_clockTimerPeriod = 0;  // 100 ns units
    LONG m_lFlushInterval = kDefaultInterval;
    ULONGLONG m_cyclesPerSecond = 0;
    DWORD m_platformConfig = 0;
    DWORD m_firstProcessor = 0;
    DWORD m_processors = 0;
    PerfMeasureInfo m_info;
    DWORD m_ringSize = 0;
    std::atomic<bool> m_started{false};

    // The timer's own.
    DWORD m_readPosition[kMaxProcessors] = {};
    ULONGLONG m_lastTick = 0;  // the measurement's clock at the previous tick (or the start)
    std::unique_ptr<platform::rtx::Timer> m_timer;
    // Shared by the reader and the timer.
    std::atomic<DWORD> m_resetRequests[kMaxProcessors] = {};
    std::atomic<DWORD> m_resetServed[kMaxProcessors] = {};
    std::atomic<float> m_peak[kMaxProcessors] = {};
};

}  // namespace vorak
