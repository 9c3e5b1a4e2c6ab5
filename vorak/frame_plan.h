#pragma once
// What the engine's frames run: the kernels in their order, each with its split over the cores
// and its effect bands frozen into arrays. A command thread builds a new plan off the period
// and publishes it with one exchange; the master picks the current one up at the start of every
// frame. A plan it replaces is freed (with the list nodes unlinked while it was current) by the
// background thread, oldest first, once neither the master nor a working thread can still read
// it: each of them announces the plan it reads in a slot of its own before reading it.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_records.h"
#include "dsp/kernel/ordered_list.h"
#include "vncommon/threads/snapshots.h"

namespace vorak {

struct FramePlan {
    struct Kernel {
        std::uint32_t state = 0;
        dsp::KernelFilterLists filters{};
        std::array<dsp::CoreSlice, dsp::kMaxCores> slices{};
    };
    // Numbers every published plan, from 1; the master applies a plan's splits once.
    std::uint64_t generation = 0;
    std::vector<Kernel> kernels;
    std::vector<std::uint32_t> states;  // the kernels' states, in the same order
    std::vector<dsp::KernelFilterEntry> filters;
    // List nodes unlinked while this plan was current: it may still name them.
    std::vector<std::uint32_t> unlinkedNodes;
};

// The plans, published as snapshots (vncommon/threads/snapshots.h): slot 0 is the master's,
// one more per working thread.
class CFramePlans : public vncommon::CSnapshots<FramePlan, 1 + dsp::kMaxCores> {
    using Base = vncommon::CSnapshots<FramePlan, 1 + dsp::kMaxCores>;

public:
    // ---- the master -------------------------------------------------------------------------
    // The current plan, announced in the master's slot: it stays readable until Release().
    const FramePlan* Acquire() { return Base::Acquire(0); }
    void Release() { Base::Release(0); }
    // The slot a working thread announces its job's plan in (0 <= index < kSlots - 1).
    Slot& WorkerSlot(std::size_t index) { return SlotAt(1 + index); }

    // ---- command threads (one at a time) ----------------------------------------------------
    // Makes `next` current and queues the one it replaces with `unlinkedNodes`. Returns the
    // generation of the replaced plan, for AwaitFreed.
    std::uint64_t Publish(std::unique_ptr<FramePlan> next,
                          std::vector<std::uint32_t> unlinkedNodes) {
        return Base::Publish(std::move(next), [&](FramePlan& replaced) {
            replaced.unlinkedNodes = std::move(unlinkedNodes);
        });
    }

    // ---- the reclaimer ----------------------------------------------------------------------
    // Frees the queued plans, oldest first, up to the first one a slot still names; their
    // unlinked nodes go to `freeNode`. Returns how many plans it freed.
    template <class FreeNode>
    std::size_t Collect(FreeNode&& freeNode) {
        return Base::Collect([&](FramePlan& plan) {
            for (const std::uint32_t node : plan.unlinkedNodes) freeNode(node);
        });
    }
};

}  // namespace vorak
