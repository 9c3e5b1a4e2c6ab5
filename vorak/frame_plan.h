#pragma once
// What the engine's frames run: the kernels in their order, each with its split over the cores
// and its effect bands frozen into arrays. A command thread builds a new plan off the period
// and publishes it with one exchange; the master picks the current one up at the start of every
// frame. A plan it replaces is freed (with the list nodes unlinked while it was current) by the
// background thread, oldest first, once neither the master nor a working thread can still read
// it: each of them announces the plan it reads in a slot of its own before reading it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_records.h"
#include "dsp/kernel/ordered_list.h"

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

class CFramePlans {
public:
    // The master's slot and one per working thread.
    static constexpr std::size_t kSlots = 1 + dsp::kMaxCores;
    using Slot = std::atomic<const FramePlan*>;

    CFramePlans();
    ~CFramePlans();
    CFramePlans(const CFramePlans&) = delete;
    CFramePlans& operator=(const CFramePlans&) = delete;

    // ---- the master -------------------------------------------------------------------------
    // The current plan, announced in the master's slot: it stays readable until Release().
    const FramePlan* Acquire();
    void Release() { slots_[0].store(nullptr, std::memory_order_seq_cst); }
    // The slot a working thread announces its job's plan in (0 <= index < kSlots - 1).
    Slot& WorkerSlot(std::size_t index) { return slots_[1 + index]; }

    // ---- command threads (one at a time) ----------------------------------------------------
    // Makes `next` current and queues the one it replaces with `unlinkedNodes`. Returns the
    // generation of the replaced plan, for AwaitFreed.
    std::uint64_t Publish(std::unique_ptr<FramePlan> next, std::vector<std::uint32_t> unlinkedNodes);
    std::uint64_t NextGeneration() const { return generation_ + 1; }
    // Returns once the plan of `generation` and every older one are freed. `kick` is called
    // while waiting, to have Collect run.
    template <class Kick>
    void AwaitFreed(std::uint64_t generation, Kick&& kick) {
        std::unique_lock lock(lock_);
        while (freedThrough_ < generation) {
            lock.unlock();
            kick();
            lock.lock();
            if (freedThrough_ >= generation) break;
            freed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    // ---- the reclaimer ----------------------------------------------------------------------
    // Frees the queued plans, oldest first, up to the first one a slot still names; their
    // unlinked nodes go to `freeNode`. Returns how many plans it freed.
    template <class FreeNode>
    std::size_t Collect(FreeNode&& freeNode) {
        std::size_t count = 0;
        std::unique_lock lock(lock_);
        while (!retired_.empty()) {
            const FramePlan* oldest = retired_.front().get();
            if (IsAnnounced(oldest)) break;
            for (const std::uint32_t node : oldest->unlinkedNodes) freeNode(node);
            freedThrough_ = oldest->generation;
            retired_.pop_front();
            ++count;
        }
        lock.unlock();
        freed_.notify_all();
        return count;
    }
    std::size_t RetiredCount() {
        std::lock_guard lock(lock_);
        return retired_.size();
    }

private:
    bool IsAnnounced(const FramePlan* plan) const;

    std::atomic<const FramePlan*> current_{nullptr};
    std::array<Slot, kSlots> slots_{};
    std::uint64_t generation_ = 0;  // of the current plan; command threads

    std::mutex lock_;  // never taken by the master or a working thread
    std::condition_variable freed_;
    std::deque<std::unique_ptr<FramePlan>> retired_;
    std::uint64_t freedThrough_ = 0;
    std::unique_ptr<FramePlan> owned_;  // the current one
};

}  // namespace vorak
