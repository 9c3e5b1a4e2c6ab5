#pragma once
// The load of every measured processor for the host's core-load display (command 180).
//
// Every interval a timer at real-time priority 0 adds up the busy stretches that the busy-time
// measurement recorded for each processor since the previous tick; the load is the busy
// fraction of the interval (1.0 fully busy). Each of the host's readers reads the highest load
// of any interval since its own previous read: its read asks the timer to start its peak afresh
// at the next tick, leaving the other readers' peaks alone. The read and the timer hand that
// request over through a pair of counters per reader, without a lock.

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
    // The host's readers of the load, each with its own peaks and overload view.
    static constexpr DWORD kLoadReaders = 4;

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
    // The peak load of `processor` since `reader`'s previous read, and 0 as the second output;
    // asks for a fresh peak of that reader from the next tick. E_INVALIDARG, touching nothing,
    // for a processor that is not measured or a reader beyond kLoadReaders.
    HRESULT GetLoad(DWORD processor, float* load, DWORD* second, DWORD reader = 0);
    // Whether an overload came since `reader` last asked. `flagged` is the overload flag as the
    // reader found it: a flag found by one reader counts for every reader, so each sees it once
    // at its next ask (an ask while the flag is still up counts it again). False for a reader
    // beyond kLoadReaders.
    bool TakeOverload(DWORD reader, bool flagged);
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
    // Shared by the readers and the timer, a row per reader.
    std::atomic<DWORD> m_resetRequests[kLoadReaders][kMaxProcessors] = {};
    std::atomic<DWORD> m_resetServed[kLoadReaders][kMaxProcessors] = {};
    std::atomic<float> m_peak[kLoadReaders][kMaxProcessors] = {};
    // Overloads found, and the count each reader last saw.
    std::atomic<DWORD> m_overloads{0};
    std::atomic<DWORD> m_overloadsSeen[kLoadReaders] = {};
};

}  // namespace vorak
