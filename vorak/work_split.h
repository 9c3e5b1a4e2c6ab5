#pragma once
// How the engine spreads its work: which processors get a working thread, how a kernel's
// channels are split over those threads, and how the DSD sources of DXD mode are.

#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/kernel/kernel_records.h"
#include "platform/core/types.h"

namespace vorak {

inline constexpr std::size_t kMaxWorkingThreads = dsp::kMaxCores;

struct WorkingThreadPlan {
    unsigned processor;
    // Runs its jobs on the master thread (it shares the master's processor).
    bool synchronous;
};

// One working thread per processor 0..30 of `mask` into `plan`; returns how many. With
// `reserveCore` and more than one processor, the first one gets none and is named in
// `reserved` (else -1). The thread of the master's processor, when it has one, comes first and
// runs synchronously; the others follow in increasing order.
std::size_t PlanWorkingThreads(DWORD_PTR mask, unsigned masterProcessor, bool reserveCore,
                               std::span<WorkingThreadPlan, kMaxWorkingThreads> plan,
                               int* reserved);

// An effect as the split sees it: the channels it processes.
struct EffectChannels {
    std::uint32_t first;
    std::uint32_t last;
};

struct ChannelRange {
    std::uint32_t first;
    std::uint32_t count;
};

// Splits `channels` channels over `ranges.size()` threads (by slot) so that each gets about the
// same cost, a channel costing 1 and an effect 2, and effects whose channels overlap stay on
// one thread. `effects` is ordered by first channel. Threads left without work get count 0.
void DistributeChannels(std::uint32_t channels, std::span<const EffectChannels> effects,
                        std::span<ChannelRange> ranges);

// How many of `threads` working threads one side of a kernel is worth, at `cost` (a channel 1,
// an effect 2): one for every `costPerThread`, at least one, at most `threads`. Handing a pass
// to another thread costs a wake and a wait on both sides; on a shared machine each wake also
// costs whatever runs there. Work too small to repay that stays on the first slot (the
// master's own, when it has one). A `costPerThread` of 0 or 1 splits over every thread.
std::size_t ThreadsWorthUsing(std::uint64_t cost, std::size_t threads, std::uint32_t costPerThread);

// The DSD sources of DXD mode: ⌈sources / threads⌉ to a thread, from the last slot down, until
// all are given; threads past that get none (count 0). `ranges` has one entry per slot.
void SplitDecimation(std::uint32_t sources, std::span<ChannelRange> ranges);

}  // namespace vorak
