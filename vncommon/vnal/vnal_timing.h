#pragma once
// Performance counter readings and interval statistics in microseconds.

#include <atomic>

#include "platform/core/types.h"

ULONGLONG VNAL_GetPerformanceFrequency();
ULONGLONG VNAL_GetPerformanceCounter();

// Counter ticks to whole microseconds, exact for any frequency and any tick count (0 for a
// frequency of 0).
LONGLONG VNAL_CounterToMicroseconds(LONGLONG ticks, ULONGLONG frequency);

// Statistics of the intervals between ticks. One thread ticks; others may read the figures
// and ask for a restart with NewGeneration at any time.
class CVNAL_PerformanceTimer {
public:
    CVNAL_PerformanceTimer();

    void Start();
    // Microseconds since the previous tick (0 before the first Start). Intervals above the
    // threshold (-1: every interval) go into the statistics.
    LONGLONG Tick(LONGLONG thresholdMicroseconds = -1);
    // The same at `now`, a performance counter value the caller read for more than this.
    LONGLONG TickAt(LONGLONG now, LONGLONG thresholdMicroseconds = -1);
    LONGLONG Update(LONGLONG thresholdMicroseconds = -1) { return Tick(thresholdMicroseconds); }
    void Reset();
    // Makes the next tick restart the statistics.
    void NewGeneration() { m_generation.fetch_add(1, std::memory_order_acq_rel); }

    LONGLONG Minimum() const { return m_minimum.load(std::memory_order_relaxed); }
    LONGLONG Maximum() const { return m_maximum.load(std::memory_order_relaxed); }
    LONGLONG Count() const { return m_count.load(std::memory_order_relaxed); }
    LONGLONG Total() const { return m_total.load(std::memory_order_relaxed); }
    LONGLONG LastInterval() const { return m_lastInterval.load(std::memory_order_relaxed); }

private:
    std::atomic<LONG> m_generation{1};
    LONG m_generationSeen = 0;
    LONGLONG m_lastStamp = 0;
    std::atomic<LONGLONG> m_minimum;
    std::atomic<LONGLONG> m_maximum{0};
    std::atomic<LONGLONG> m_count{0};
    std::atomic<LONGLONG> m_total{0};
    std::atomic<LONGLONG> m_lastInterval{0};
};
