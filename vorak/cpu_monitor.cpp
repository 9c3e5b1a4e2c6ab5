/*
 * Turns the busy-time stamps of each processor into peak loads per reader. Init computes the ring
 * size and counts the processors; Start needs both, starts the measurement, notes where reading
 * begins and arms the timer if the monitor has its own. Each OnTimer call adds up the stretches
 * since the previous tick, divides them by the time passed and folds the result into the readers'
 * peaks. GetLoad only reads a peak and raises a request count, which the next tick answers.
 * Overloads are counted apart from the ticks.
 */
#include "vorak/cpu_monitor.h"

#include <algorithm>

#include "platform/rtx/affinity.h"
#include "platform/rtx/clock.h"
#include "vorak/hardware.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

constexpr ULONG kTimerStackSize = 16 * 1024;
constexpr ULONG kTimerPriority = 0;
constexpr LONGLONG kUnitsPerMillisecond = 10000;
// Four stamps (two busy stretches) per clock tick.
constexpr LONGLONG kStampsPerTickPerMillisecond = 4 * kUnitsPerMillisecond;

// Each real-time thread outside the engine's loop (a timer's, the network's sending thread)
// counts, at every run of its work, all it used since the run before.
void RecordThreadWork() noexcept {
    // Each thread has its own meter, so what is recorded is measured against the same thread's
    // previous run.
    thread_local CPerfThreadMeter meter;
    meter.Record();
}

}  // namespace

CPUMonitor::CPUMonitor(Ticks ticks, CPerfMeasure& measure) : m_ticks(ticks), m_measure(measure) {}

CPUMonitor::~CPUMonitor() {
    if (m_started) Stop();
}

HRESULT CPUMonitor::Init(LONG intervalMilliseconds) {
    if (intervalMilliseconds < 1) return E_INVALIDARG;
    m_lFlushInterval = intervalMilliseconds;
    LARGE_INTEGER period{};
    if (!platform::rtx::RtGetClockTimerPeriod(platform::rtx::CLOCK_FASTEST, &period) ||
        period.QuadPart <= 0) {
        VorakPrint("Monitor: Error: Could not get timer period.  GetLastError = %d\n",
                   GetLastError());
        return E_FAIL;
    }
    m_clockTimerPeriod = period.QuadPart;
    // Period and constant are both in 100 ns units. An interval of 5000 ms with a period of 1000
    // units gives 5000 * 40000 / 1000 = 200000 stamps.
    const LONGLONG ring = intervalMilliseconds * kStampsPerTickPerMillisecond / m_clockTimerPeriod;
    // A ring must hold at least one start and end pair.
    if (ring < 2 || ring > 0x7FFFFFFE) return E_INVALIDARG;
    m_ringSize = static_cast<DWORD>(ring);

    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!platform::rtx::RtGetProcessAffinityMask(&process, &system)) {
        VorakPrint("Monitor: Error: RtGetProcessAffinityMask().  GetLastError = %d\n",
                   GetLastError());
        return E_FAIL;
    }
    m_processors = CountProcessors(system);
    return S_OK;
}

HRESULT CPUMonitor::Start() {
    if (m_started || m_ringSize == 0) return E_FAIL;
    // Requests and served counts are cleared together, so a restarted monitor has no request
    // pending and its peaks grow from 0.
    for (DWORD r = 0; r < kLoadReaders; ++r) {
        for (DWORD i = 0; i < kMaxProcessors; ++i) {
            m_resetRequests[r][i].store(0, std::memory_order_relaxed);
            m_resetServed[r][i].store(0, std::memory_order_relaxed);
            m_peak[r][i].store(0.0f, std::memory_order_relaxed);
        }
    }
    if (!m_measure.Start(m_ringSize, &m_info)) {
        VorakPrint("Monitor: Error: RtStartPerfMeasure() failed.  GetLastError = %d\n",
                   GetLastError());
        return E_FAIL;
    }
    // The measurement's own figures replace those of Init from here on. OnTimer finds each
    // processor's samples by this ring size, so it must be the one the measurement writes with.
    m_ringSize = m_info.ringSize;
    m_processors = std::min(m_processors, m_info.processors);
    m_cyclesPerSecond = m_info.cyclesPerSecond;
    m_platformConfig = m_info.platformConfig;
    m_firstProcessor = m_info.firstProcessor;
    VorakPrint(
        "Monitor: PerfCyclesPerSecond = %I64d, PlatformConfig = %d, RtssProcessorNumberP0 = %d\n",
        m_cyclesPerSecond, m_platformConfig, m_firstProcessor);
    // Reading begins at the current write position, so older stamps do not count in the first
    // tick. Clearing bit 0 steps back to the start of a pair: write index 7 becomes 6, and the
    // unfinished stretch waits for a later tick.
    for (DWORD i = 0; i < m_processors; ++i) {
        m_readPosition[i] = m_info.writeIndexes[i].load(std::memory_order_acquire) & ~DWORD{1};
    }
    m_lastTick = m_measure.Clocks().now();

    if (m_ticks == Ticks::Timer) {
        m_timer = platform::rtx::RtCreateTimer(kTimerStackSize, &TimerRoutine, this, kTimerPriority,
                                               platform::rtx::CLOCK_FASTEST);
        if (!m_timer) {
            VorakPrint("Monitor: Error: Could not create the print timer.  GetLastError = %d\n",
                       GetLastError());
            // The measurement already runs but m_started is still false, so Stop would not end it;
            // each failure from here on has to do so itself.
            m_measure.Stop();
            return E_FAIL;
        }
    }
    VorakPrint("Monitor: m_lFlushInterval = %d\n", m_lFlushInterval);
    if (m_timer) {
        LARGE_INTEGER interval{};
        // One value serves as both the first delay and the period: 5000 ms becomes 50,000,000
        // units.
        interval.QuadPart = m_lFlushInterval * kUnitsPerMillisecond;
        if (!platform::rtx::RtSetTimerRelative(m_timer.get(), &interval, &interval)) {
            VorakPrint(
                "Monitor: ERROR: Could not set and start the print timer.  GetLastError = %d\n",
                GetLastError());
            platform::rtx::RtDeleteTimer(m_timer);
            m_measure.Stop();
            return E_FAIL;
        }
    }
    // The real-time timers' and working threads (the period's own timer among them) are the
    // engine's load too.
    if (&m_measure == &PerfMeasure()) platform::rtx::SetWorkObserver(&RecordThreadWork);
    // OnTimer returns at once until this is set. A tick before it moves no read position, so its
    // stretches go to the next one.
    m_started = true;
    VorakPrint("CPUMonitor started\n");
    return S_OK;
}

void CPUMonitor::Stop() {
    // The timer goes first: once deleted its routine has returned and never runs again.
    if (m_timer) platform::rtx::RtDeleteTimer(m_timer);
    // Start sets the observer only for the PerfMeasure() instance, so a monitor on another
    // measurement must leave it alone.
    if (m_started && &m_measure == &PerfMeasure()) platform::rtx::SetWorkObserver(nullptr);
    if (m_started) m_measure.Stop();
    m_started = false;
    VorakPrint("CPUMonitor stopped\n");
}

HRESULT CPUMonitor::GetLoad(DWORD processor, float* load, DWORD* second, DWORD reader) {
    // Until the processors are counted, the arrays bound the index.
    const DWORD count = m_processors != 0 ? m_processors : kMaxProcessors;
    if (processor >= count || reader >= kLoadReaders || load == nullptr || second == nullptr)
        return E_INVALIDARG;
    *load = m_peak[reader][processor].load(std::memory_order_acquire);
    *second = 0;
    // The peak itself stays as it is: a second read before the next tick returns the same value,
    // and that one tick answers both requests.
    m_resetRequests[reader][processor].fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
}

bool CPUMonitor::TakeOverload(DWORD reader, bool flagged) {
    if (reader >= kLoadReaders) return false;
    // If reader 0 finds the flag, the count goes from 0 to 1 and it gets true. Reader 1, asking
    // without the flag, still has 0 as its last count, so it gets true once and then false.
    if (flagged) m_overloads.fetch_add(1, std::memory_order_acq_rel);
    const DWORD now = m_overloads.load(std::memory_order_acquire);
    return m_overloadsSeen[reader].exchange(now, std::memory_order_acq_rel) != now;
}

void CPUMonitor::TimerRoutine(void* context) {
    static_cast<CPUMonitor*>(context)->OnTimer();
}

void CPUMonitor::OnTimer() {
    if (!m_started) return;
    const DWORD ring = m_ringSize;
    // Every processor's end of range is taken first, so that all cover the same moment.
    DWORD ends[kMaxProcessors];
    for (DWORD i = 0; i < m_processors; ++i) {
        ends[i] = m_info.writeIndexes[i].load(std::memory_order_acquire) & ~DWORD{1};
    }
    const double cyclesPerMicrosecond = static_cast<double>(m_cyclesPerSecond) / 1'000'000.0;
    // A tick that came late (a busy machine keeps even this thread waiting) shares out what was
    // used over the time that really passed; a load over the nominal interval alone would be more
    // than the threads used.
    const ULONGLONG now = m_measure.Clocks().now();
    const double elapsedMicroseconds =
        now > m_lastTick && cyclesPerMicrosecond > 0.0
            ? static_cast<double>(now - m_lastTick) / cyclesPerMicrosecond
            : 0.0;
    m_lastTick = now;
    // A tick that comes early still divides by the nominal interval; one that comes after 6 s of a
    // 5 s interval divides by 6 s.
    const double intervalMicroseconds =
        std::max(static_cast<double>(m_lFlushInterval) * 1000.0, elapsedMicroseconds);
    for (DWORD i = 0; i < m_processors; ++i) {
        // The rings lie one after another: with a ring of 1000 stamps, processor 2 begins at
        // sample 2000.
        const std::atomic<ULONGLONG>* stamps = m_info.samples + static_cast<std::size_t>(i) * ring;
        ULONGLONG busy = 0;
        // Positions are even and wrap at the ring's end. In a ring of 8, going from 6 to an end of
        // 2 reads the pairs (6, 7) and (0, 1).
        DWORD position = m_readPosition[i];
        // At most one lap, whatever the indexes say.
        for (DWORD pairs = 0; position != ends[i] && pairs < ring / 2 + 1; ++pairs) {
            const ULONGLONG start = stamps[position].load(std::memory_order_relaxed);
            const ULONGLONG end = stamps[(position + 1) % ring].load(std::memory_order_relaxed);
            // Pairs with an empty stamp or an end before the start are dropped; the unsigned
            // difference of a reversed pair would wrap to a huge busy time.
            if (start != 0 && end != 0 && end >= start) busy += end - start;
            position = (position + 2) % ring;
        }
        m_readPosition[i] = ends[i];

        // At 3000 cycles per microsecond, 7,500,000,000 busy cycles are 2,500,000 microseconds,
        // which over a 5 s interval is a load of 0.5.
        const float load = cyclesPerMicrosecond > 0.0
                               ? static_cast<float>(static_cast<double>(busy) /
                                                    cyclesPerMicrosecond / intervalMicroseconds)
                               : 0.0f;
        for (DWORD r = 0; r < kLoadReaders; ++r) {
            const DWORD requests = m_resetRequests[r][i].load(std::memory_order_acquire);
            // A pending request replaces the peak even with a lower load: 0.9 followed by 0.3
            // becomes 0.3, but stays 0.9 without a request. The count stored as served is the one
            // loaded above, so a read arriving meanwhile stays pending for the next tick.
            if (requests != m_resetServed[r][i].load(std::memory_order_relaxed)) {
                m_peak[r][i].store(load, std::memory_order_release);
                m_resetServed[r][i].store(requests, std::memory_order_release);
            } else if (load > m_peak[r][i].load(std::memory_order_relaxed)) {
                m_peak[r][i].store(load, std::memory_order_release);
            }
        }
    }
}

}  // namespace vorak
