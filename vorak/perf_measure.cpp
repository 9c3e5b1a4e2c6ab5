/*
 * Keeps a ring of start and end stamps for each measured processor, which threads fill while the
 * measurement may be stopped under them. Start builds the whole State and publishes it with one
 * pointer store; Stop takes the pointer away, waits for inside_ to fall to zero and frees the
 * State. RecordBusy and CurrentProcessor therefore raise inside_ before they load the pointer and
 * lower it after their last use of it.
 */
#include "vorak/perf_measure.h"

#include <bit>
#include <chrono>
#include <new>
#include <thread>

#include "platform/core/hresult.h"
#include "platform/rtx/affinity.h"
#include "platform/rtx/clock.h"
#include "platform/sync/affinity.h"
#include "vorak/hardware.h"

namespace vorak {

struct CPerfMeasure::State {
    DWORD ringSize = 0;
    DWORD processors = 0;
    std::unique_ptr<std::atomic<ULONGLONG>[]> samples;
    std::unique_ptr<std::atomic<DWORD>[]> writeIndexes;
    // Taken by the one recorder of a processor at a time.
    std::unique_ptr<std::atomic<bool>[]> recording;
    // The machine's processor number -> measured index, -1 for none.
    signed char index[64];
};

bool CPerfMeasure::Start(DWORD ringSize, PerfMeasureInfo* info) {
    // The upper limit leaves room for the rounding below (0x7FFFFFFD becomes 0x7FFFFFFE) and keeps
    // index + 2 in RecordBusy from overflowing a DWORD.
    if (ringSize == 0 || ringSize > 0x7FFFFFFE || info == nullptr || IsRunning()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Pairs never straddle the end of the ring.
    ringSize += ringSize % 2;
    const DWORD_PTR mask = platform::rtx::SystemAffinityMask() & 0x7FFFFFFFu;
    const DWORD processors = CountProcessors(mask);
    if (processors == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }

    auto state = std::unique_ptr<State>(new (std::nothrow) State);
    if (state) {
        state->ringSize = ringSize;
        state->processors = processors;
        const std::size_t stamps = static_cast<std::size_t>(ringSize) * processors;
        state->samples.reset(new (std::nothrow) std::atomic<ULONGLONG>[stamps]());
        state->writeIndexes.reset(new (std::nothrow) std::atomic<DWORD>[processors]());
        state->recording.reset(new (std::nothrow) std::atomic<bool>[processors]());
    }
    if (!state || !state->samples || !state->writeIndexes || !state->recording) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    DWORD next = 0;
    for (unsigned cpu = 0; cpu < 64; ++cpu) {
        // Measured indexes have no gaps: with a mask of binary 1101, processors 0, 2 and 3 get the
        // indexes 0, 1 and 2, and processor 1 gets -1.
        state->index[cpu] = (mask >> cpu & 1) != 0 ? static_cast<signed char>(next++) : -1;
    }

    // The reader borrows these arrays: Stop frees them with the State and does not wait for
    // readers, so reading must end before it.
    info->samples = state->samples.get();
    info->writeIndexes = state->writeIndexes.get();
    info->ringSize = ringSize;
    info->processors = processors;
    info->cyclesPerSecond = kCyclesPerSecond;
    info->platformConfig = 0;
    info->firstProcessor = static_cast<DWORD>(std::countr_zero(static_cast<std::uint64_t>(mask)));
    state_.store(state.release(), std::memory_order_seq_cst);
    return true;
}

void CPerfMeasure::Stop() {
    State* state = state_.exchange(nullptr, std::memory_order_seq_cst);
    if (state == nullptr) return;
    // A recorder that saw the state before it went finishes within a few stores.
    while (inside_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    delete state;
}

void CPerfMeasure::RecordBusy(DWORD processor, ULONGLONG start, ULONGLONG end) noexcept {
    // Counted before the pointer is loaded: in the single order of the seq_cst operations, either
    // Stop sees this count and waits, or the load below sees null.
    inside_.fetch_add(1, std::memory_order_seq_cst);
    State* state = state_.load(std::memory_order_seq_cst);
    if (state != nullptr && processor < state->processors &&
        !state->recording[processor].exchange(true, std::memory_order_acquire)) {
        std::atomic<DWORD>& writeIndex = state->writeIndexes[processor];
        // Relaxed is enough, because holding the recording flag makes this thread the ring's one
        // writer.
        const DWORD index = writeIndex.load(std::memory_order_relaxed);
        std::atomic<ULONGLONG>* ring =
            state->samples.get() + static_cast<std::size_t>(processor) * state->ringSize;
        ring[index].store(start, std::memory_order_relaxed);
        ring[index + 1].store(end, std::memory_order_relaxed);
        // In a ring of 4 the index runs 0, 2, 0. It stays even and the size is even, so index + 1
        // is inside the ring too.
        const DWORD next = index + 2 >= state->ringSize ? 0 : index + 2;
        // Release, so a reader that acquires the new index also sees both stamps before it.
        writeIndex.store(next, std::memory_order_release);
        state->recording[processor].store(false, std::memory_order_release);
    }
    inside_.fetch_sub(1, std::memory_order_release);
}

int CPerfMeasure::CurrentProcessor() const noexcept {
    const DWORD cpu = platform::GetCurrentProcessorNumber();
    // The index table has 64 entries; a higher processor number has none and counts as not
    // measured.
    if (cpu >= 64) return -1;
    inside_.fetch_add(1, std::memory_order_seq_cst);
    const State* state = state_.load(std::memory_order_seq_cst);
    const int index = state != nullptr ? state->index[cpu] : -1;
    inside_.fetch_sub(1, std::memory_order_release);
    return index;
}

ULONGLONG CPerfMeasure::Now() noexcept {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since);
    return static_cast<ULONGLONG>(ns.count());
}

ULONGLONG CPerfMeasure::ThreadTime() noexcept { return platform::rtx::ThreadProcessorTime(); }

PerfClocks CPerfMeasure::SetClocks(PerfClocks clocks) noexcept {
    const PerfClocks previous = Clocks();
    // A null member puts the built-in clock back, and the returned pair can be passed in again to
    // restore what was set before.
    now_.store(clocks.now != nullptr ? clocks.now : &CPerfMeasure::Now, std::memory_order_release);
    threadTime_.store(clocks.threadTime != nullptr ? clocks.threadTime : &CPerfMeasure::ThreadTime,
                      std::memory_order_release);
    return previous;
}

CPerfMeasure& PerfMeasure() {
    static CPerfMeasure measure;
    return measure;
}

}  // namespace vorak
