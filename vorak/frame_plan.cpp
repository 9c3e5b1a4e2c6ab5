#include "vorak/frame_plan.h"

#include <utility>

namespace vorak {

CFramePlans::CFramePlans() {
    // An empty plan from the start: the master never finds none.
    auto empty = std::make_unique<FramePlan>();
    current_.store(empty.get(), std::memory_order_release);
    owned_ = std::move(empty);
}

CFramePlans::~CFramePlans() { current_.store(nullptr, std::memory_order_relaxed); }

const FramePlan* CFramePlans::Acquire() {
    const FramePlan* plan = current_.load(std::memory_order_seq_cst);
    for (;;) {
        slots_[0].store(plan, std::memory_order_seq_cst);
        // Announced before the look that confirms it: a reclaimer that missed the slot has
        // already queued the plan, so this look finds its successor.
        const FramePlan* now = current_.load(std::memory_order_seq_cst);
        if (now == plan) return plan;
        plan = now;
    }
}

std::uint64_t CFramePlans::Publish(std::unique_ptr<FramePlan> next,
                                   std::vector<std::uint32_t> unlinkedNodes) {
    std::lock_guard lock(lock_);
    next->generation = ++generation_;
    const FramePlan* previous = current_.exchange(next.get(), std::memory_order_seq_cst);
    std::unique_ptr<FramePlan> replaced = std::move(owned_);
    owned_ = std::move(next);
    replaced->unlinkedNodes = std::move(unlinkedNodes);
    const std::uint64_t generation = previous->generation;
    retired_.push_back(std::move(replaced));
    return generation;
}

bool CFramePlans::IsAnnounced(const FramePlan* plan) const {
    for (const Slot& slot : slots_) {
        if (slot.load(std::memory_order_seq_cst) == plan) return true;
    }
    return false;
}

}  // namespace vorak
