#pragma once
// The busy-time measurement that the processor monitor reads: for every measured processor a
// ring of 64-bit time stamps in which each pair (start, end) encloses one busy stretch of that
// processor; a stamp of 0 marks an empty slot.
//
// The real-time subsystem filled these rings itself. Here Vorak's own real-time threads record
// their work: a thread wraps each piece of work (one period of the engine's master, working or
// playback thread) in a CPerfBusyStretch, which records on the processor the thread runs on.
// A stretch is as long as the processor time the thread used in it: a wait inside the work
// (for a working thread, for a page, for a processor taken by other work) is not the engine's
// load. Recording never locks, blocks or allocates. When two threads of one processor record
// at the same moment, the later one's stretch is dropped rather than waited for.

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/core/types.h"

namespace vorak {

// What a started measurement gives its reader.
// Where a stretch's time comes from: the clock its start is stamped with, and the calling
// thread's processor time, whose growth over the stretch is its length. Both nanoseconds.
struct PerfClocks {
    ULONGLONG (*now)() noexcept;
    ULONGLONG (*threadTime)() noexcept;
};

struct PerfMeasureInfo {
    // Processor i's ring is the ringSize stamps from samples + i * ringSize.
    const std::atomic<ULONGLONG>* samples = nullptr;
    // Per processor, the index in its ring where the next stamp goes. A stretch's two stamps
    // are written before the index moves past them.
    const std::atomic<DWORD>* writeIndexes = nullptr;
    DWORD ringSize = 0;
    DWORD processors = 0;
    ULONGLONG cyclesPerSecond = 0;
    DWORD platformConfig = 0;
    // The machine's number of measured processor 0.
    DWORD firstProcessor = 0;
};

class CPerfMeasure {
public:
    // The measured processors are the machine's, from bits 0..30 of its affinity mask.
    static constexpr DWORD kMaxProcessors = 31;
    // Stamps count nanoseconds of the monotonic clock.
    static constexpr ULONGLONG kCyclesPerSecond = 1'000'000'000;

    CPerfMeasure() = default;
    ~CPerfMeasure() { Stop(); }
    CPerfMeasure(const CPerfMeasure&) = delete;
    CPerfMeasure& operator=(const CPerfMeasure&) = delete;

    // Starts with rings of `ringSize` stamps (rounded up to an even number), all empty. False
    // with ERROR_INVALID_PARAMETER for a size of 0 or a measurement already running,
    // ERROR_NOT_ENOUGH_MEMORY when the rings cannot be had.
    bool Start(DWORD ringSize, PerfMeasureInfo* info);
    // Ends the measurement and frees the rings once no recorder is inside them.
    void Stop();
    bool IsRunning() const { return state_.load(std::memory_order_acquire) != nullptr; }

    // Records one busy stretch of measured processor `processor`. Nothing while stopped, for a
    // processor not measured, or while another thread records on that processor.
    void RecordBusy(DWORD processor, ULONGLONG start, ULONGLONG end) noexcept;
    // The measured index of the processor the calling thread runs on; -1 for none.
    int CurrentProcessor() const noexcept;

    static ULONGLONG Now() noexcept;
    // The calling thread's processor time, nanoseconds.
    static ULONGLONG ThreadTime() noexcept;

    // The clocks stretches are measured with; tests inject theirs. Returns the previous ones.
    PerfClocks SetClocks(PerfClocks clocks) noexcept;
    PerfClocks Clocks() const noexcept {
        return {now_.load(std::memory_order_acquire), threadTime_.load(std::memory_order_acquire)};
    }

private:
    struct State;
    std::atomic<ULONGLONG (*)() noexcept> now_{&CPerfMeasure::Now};
    std::atomic<ULONGLONG (*)() noexcept> threadTime_{&CPerfMeasure::ThreadTime};
    std::atomic<State*> state_{nullptr};
    // Recorders inside the rings; Stop frees them only when none is.
    mutable std::atomic<int> inside_{0};
};

// The process's measurement.
CPerfMeasure& PerfMeasure();

// Records, as a busy stretch of the processor the scope began on, the processor time the
// thread used in the scope, from the moment it began. Reads no clock while nothing measures.
class CPerfBusyStretch {
public:
    CPerfBusyStretch() noexcept : processor_(PerfMeasure().CurrentProcessor()) {
        if (processor_ < 0) return;
        clocks_ = PerfMeasure().Clocks();
        start_ = clocks_.now();
        used_ = clocks_.threadTime();
    }
    ~CPerfBusyStretch() {
        if (processor_ < 0) return;
        const ULONGLONG used = clocks_.threadTime();
        PerfMeasure().RecordBusy(static_cast<DWORD>(processor_), start_,
                                 start_ + (used > used_ ? used - used_ : 0));
    }
    CPerfBusyStretch(const CPerfBusyStretch&) = delete;
    CPerfBusyStretch& operator=(const CPerfBusyStretch&) = delete;

private:
    const int processor_;
    PerfClocks clocks_{};
    ULONGLONG start_ = 0;
    ULONGLONG used_ = 0;
};

// For a thread that does the engine's work in a loop (its wait, then its work): each Record
// records, on the processor the thread runs on, all the processor time the thread used since
// its previous Record. A scope round the work alone leaves out what the wait and the wake
// cost, which a period pays as surely as its work. Reads no clock while nothing measures; the
// first Record once a measurement runs only starts the count.
class CPerfThreadMeter {
public:
    void Record() noexcept {
        const int processor = PerfMeasure().CurrentProcessor();
        if (processor < 0) {
            used_ = kUnknown;
            return;
        }
        const PerfClocks clocks = PerfMeasure().Clocks();
        const ULONGLONG used = clocks.threadTime();
        if (used_ != kUnknown && used > used_) {
            const ULONGLONG now = clocks.now();
            PerfMeasure().RecordBusy(static_cast<DWORD>(processor), now, now + (used - used_));
        }
        used_ = used;
    }

private:
    static constexpr ULONGLONG kUnknown = ~ULONGLONG{0};
    ULONGLONG used_ = kUnknown;
};

}  // namespace vorak
