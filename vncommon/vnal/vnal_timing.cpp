#include "vncommon/vnal/vnal_timing.h"

#include <limits>

#include "platform/sync/clock.h"

namespace {
// Read once for every timer of the process.
const ULONGLONG g_frequency = static_cast<ULONGLONG>(platform::PerformanceFrequency());
}  // namespace

ULONGLONG VNAL_GetPerformanceFrequency() { return g_frequency; }

ULONGLONG VNAL_GetPerformanceCounter() {
    return static_cast<ULONGLONG>(platform::PerformanceCounter());
}

LONGLONG VNAL_CounterToMicroseconds(LONGLONG ticks, ULONGLONG frequency) {
    if (frequency == 0) return 0;
    // The platform's own counter, on every packet's arrival: the same quotient without the
    // 128-bit division.
    if (frequency == static_cast<ULONGLONG>(platform::kPerformanceFrequency))
        return ticks / (platform::kPerformanceFrequency / 1'000'000);
    // Multiply first, in 128 bits: dividing the frequency by a million first loses whatever
    // is not a whole number of megahertz (and everything below 1 MHz).
    const __int128 us = static_cast<__int128>(ticks) * 1'000'000 / static_cast<__int128>(frequency);
    if (us > std::numeric_limits<LONGLONG>::max()) return std::numeric_limits<LONGLONG>::max();
    if (us < std::numeric_limits<LONGLONG>::min()) return std::numeric_limits<LONGLONG>::min();
    return static_cast<LONGLONG>(us);
}

CVNAL_PerformanceTimer::CVNAL_PerformanceTimer() { Reset(); }

void CVNAL_PerformanceTimer::Start() {
    m_lastStamp = static_cast<LONGLONG>(VNAL_GetPerformanceCounter());
}

LONGLONG CVNAL_PerformanceTimer::Tick(LONGLONG thresholdMicroseconds) {
    return TickAt(static_cast<LONGLONG>(VNAL_GetPerformanceCounter()), thresholdMicroseconds);
}

LONGLONG CVNAL_PerformanceTimer::TickAt(LONGLONG now, LONGLONG thresholdMicroseconds) {
    LONGLONG elapsed = 0;
    const ULONGLONG frequency = VNAL_GetPerformanceFrequency();
    if (m_lastStamp != 0 && frequency != 0) {
        const LONG generation = m_generation.load(std::memory_order_acquire);
        if (generation != m_generationSeen) {
            m_generationSeen = generation;
            Reset();
        }
        elapsed = VNAL_CounterToMicroseconds(now - m_lastStamp, frequency);
        if (thresholdMicroseconds == -1 || elapsed > thresholdMicroseconds) {
            if (elapsed < m_minimum.load(std::memory_order_relaxed)) {
                m_minimum.store(elapsed, std::memory_order_relaxed);
            }
            if (elapsed > m_maximum.load(std::memory_order_relaxed)) {
                m_maximum.store(elapsed, std::memory_order_relaxed);
            }
            // The ticking thread is the only writer: no locked read-modify-write a packet.
            m_count.store(m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            m_total.store(m_total.load(std::memory_order_relaxed) + elapsed,
                          std::memory_order_relaxed);
            m_lastInterval.store(elapsed, std::memory_order_relaxed);
        }
    }
    m_lastStamp = now;
    return elapsed;
}

void CVNAL_PerformanceTimer::Reset() {
    m_minimum.store(std::numeric_limits<LONGLONG>::max(), std::memory_order_relaxed);
    m_maximum.store(0, std::memory_order_relaxed);
    m_count.store(0, std::memory_order_relaxed);
    m_total.store(0, std::memory_order_relaxed);
    m_lastInterval.store(0, std::memory_order_relaxed);
}
