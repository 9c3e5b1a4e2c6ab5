// The engine's kernel and effect lists, and the split of each kernel's channels over the
// working threads. Every change runs on a command thread under the background lock and then
// the kernel lock, so no background pass sees a list half done; the frames never see the lists
// at all, only the plan each change publishes at its end (frame_plan.h).

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "dsp/kernel/kernel_records.h"
#include "vncommon/vnal/vnal_print.h"
#include "vorak/engine_master.h"
#include "vorak/nic_driver_export.h"

namespace vorak {

// One side, input or output, of a kernel's effect lists, as ResolveSide fills it. The lower and
// upper bands hold the effects by priority; the placement holds the same effects by first channel
// and is what the split over the threads is made from.
struct CNativeAudioEngine::EffectSide {
    dsp::KernelEngineState* state = nullptr;
    std::uint32_t placement = 0;
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
};

namespace {

// More nodes than this in one list is a list that loops.
constexpr std::size_t kMaxListNodes = 1 << 20;

// Match callback for the shared lists: nonzero when a node's item is the 32-bit handle that the
// context points to.
int SameItem(std::uint32_t item, void* context, dsp::ListAllocator&, std::uint32_t) {
    return item == *static_cast<const std::uint32_t*>(context);
}

// Match callback for the list of kernels, whose items wrap a state address; the addresses are
// compared, not the item pointers.
int SameKernel(void* item, void* context) {
    return dsp::KernelListState(item) == *static_cast<const std::uint32_t*>(context);
}

// Calls visit(handle, node) for every node of a shared list from the head, including the
// retired ones that walks skip; stops where the list is damaged.
template <class Visit>
void ForEachNode(dsp::ListAllocator& nodes, std::uint32_t list, Visit&& visit) {
    if (list == 0 || list % alignof(dsp::SharedList) != 0) return;
    const auto* header = static_cast<const dsp::SharedList*>(nodes.Map(list, sizeof(dsp::SharedList)));
    if (header == nullptr) return;
    // Each node's prev must name the node the walk came from, and the head's must be 0. A broken
    // link therefore ends the walk instead of leading it into foreign memory; the nodes before it
    // have already been visited.
    std::uint32_t previous = 0;
    std::uint32_t at = header->head;
    // The bound is 1,048,576 nodes, so a list that loops cannot hold the caller, and the locks it
    // has taken, forever.
    for (std::size_t steps = 0; at != 0 && steps < kMaxListNodes; ++steps) {
        if (at % alignof(dsp::SharedListNode) != 0) return;
        auto* node = static_cast<dsp::SharedListNode*>(nodes.Map(at, sizeof(dsp::SharedListNode)));
        if (node == nullptr || node->prev != previous) return;
        // Read before the visit, so the step to the next node does not depend on what the visitor
        // does to this one.
        const std::uint32_t next = node->next;
        visit(at, *node);
        previous = at;
        at = next;
    }
}

}  // namespace

bool CNativeAudioEngine::IsKernelListed(std::uint32_t kernel) {
    return kernels_ != nullptr && dsp::ListFind(kernels_, &SameKernel, &kernel) != nullptr;
}

// Any nonzero side means input and 0 means output. All three lists must be aligned and mappable,
// or the side counts as missing. On false the fields may already be partly filled, so callers must
// go by the result and not by the fields.
bool CNativeAudioEngine::ResolveSide(std::uint32_t kernel, DWORD side, EffectSide& lists) {
    lists.state = addresses_.Resolve<dsp::KernelEngineState>(kernel, 1);
    if (lists.state == nullptr) return false;
    const dsp::KernelEngineState& s = *lists.state;
    lists.placement = side != 0 ? s.inputDistribution : s.outputDistribution;
    lists.lower = side != 0 ? s.inputPreInsert : s.outputPreInsert;
    lists.upper = side != 0 ? s.inputPostInsert : s.outputPostInsert;
    for (const std::uint32_t list : {lists.placement, lists.lower, lists.upper}) {
        if (list % alignof(dsp::SharedList) != 0 ||
            edits_.Map(list, sizeof(dsp::SharedList)) == nullptr) {
            return false;
        }
    }
    return true;
}

// Returns the node's handle, or 0 when the effect is not found in that list.
std::uint32_t CNativeAudioEngine::FindEffectNode(std::uint32_t list, std::uint32_t effect) {
    return dsp::ListFind(list, &SameItem, &effect, edits_);
}

// A key of 0 has two meanings: the period retired the effect, or a command gave it priority 0.
// parkedNodes_ records the second case, so that ClearRetiredEffects does not sweep out an effect
// that is merely parked.
std::uint32_t CNativeAudioEngine::InsertEffectNode(std::uint32_t list, std::uint32_t effect,
                                                   DWORD priority) {
    const std::uint32_t node = dsp::ListInsertSorted(list, effect, priority, edits_);
    if (node != 0 && priority == 0) parkedNodes_.insert(node);
    return node;
}

// The handle must leave parkedNodes_ too: handles are reused, and a later node with the same one
// would be taken for parked and never cleared once it retired.
void CNativeAudioEngine::RemoveEffectNode(std::uint32_t list, std::uint32_t node) {
    dsp::ListRemoveNode(list, node, edits_);
    parkedNodes_.erase(node);
}

// Effects that asked to leave their band were only retired in place by the period (key 0):
// they go now, from their band and from their side's placement, and the split follows.
void CNativeAudioEngine::ClearRetiredEffects(std::uint32_t kernel) {
    bool placementChanged = false;
    // Both sides are swept, whichever one the calling command is about; a side that does not
    // resolve is passed over.
    for (const DWORD side : {DWORD{1}, DWORD{0}}) {
        EffectSide lists;
        if (!ResolveSide(kernel, side, lists)) continue;
        for (const std::uint32_t band : {lists.lower, lists.upper}) {
            // Collected first and removed afterwards, because ForEachNode checks prev links as it
            // goes and a removal in mid-walk could end it early.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> retired;  // node, effect
            ForEachNode(edits_, band, [&](std::uint32_t handle, dsp::SharedListNode& node) {
                // The period may set the key to 0 while this reads it, hence the atomic access.
                // Relaxed order is enough, as nothing but the key's own value is drawn from it.
                const std::uint32_t key =
                    std::atomic_ref<std::uint32_t>(node.key).load(std::memory_order_relaxed);
                if (key == 0 && parkedNodes_.count(handle) == 0) {
                    retired.emplace_back(handle, node.item);
                }
            });
            for (const auto& [handle, effect] : retired) {
                RemoveEffectNode(band, handle);
                // The effect may have another node in either band. Its channels must then stay
                // whole in the split, so the placement is kept.
                if (FindEffectNode(lists.lower, effect) != 0 ||
                    FindEffectNode(lists.upper, effect) != 0) {
                    continue;
                }
                if (const std::uint32_t placed = FindEffectNode(lists.placement, effect)) {
                    dsp::ListRemoveNode(lists.placement, placed, edits_);
                    placementChanged = true;
                }
                prints_.Printf("Effect %x left its list\n", effect);
            }
        }
    }
    // Done once after both sides, since UpdateDistribution works out inputs and outputs together.
    if (placementChanged) UpdateDistribution(kernel);
}

// Works out how a kernel's channels are shared among the cores and keeps the result in splits_.
// The frames see none of it until PublishPlan copies it into a plan, so a caller has to publish
// afterwards under the same locks.
void CNativeAudioEngine::UpdateDistribution(std::uint32_t kernel) {
    const dsp::KernelEngineState* state = addresses_.Resolve<dsp::KernelEngineState>(kernel, 1);
    if (state == nullptr) return;
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    // Without a mixer record both counts stay 0, and the kernel gets slices with no channels.
    if (const auto* mixer = addresses_.Resolve<dsp::ModuleRecord>(state->mixer, 1)) {
        inputs = mixer->specific[0];
        outputs = mixer->specific[2];
    }
    prints_.Printf("UpdateDistribution for Kernel(0x%x) %d * %d\n", kernel,
                   static_cast<int>(inputs), static_cast<int>(outputs));
    // The frames read the split from the state, so it goes there through the next plan.
    std::array<dsp::CoreSlice, dsp::kMaxCores> slices{};
    // The two calls fill different fields of the same slices, so neither undoes the other.
    DistributeSide(slices.data(), inputs, state->inputDistribution, true);
    DistributeSide(slices.data(), outputs, state->outputDistribution, false);
    splits_[kernel] = slices;
    dsp::PrintDistribution(instance_, kernel, slices.data());
}

// Splits one side's channels over the workers so that effects are not cut apart, and writes each
// worker's range into the slice of its core. On too many channels it returns early and that side's
// slices keep the zeros they came with.
void CNativeAudioEngine::DistributeSide(dsp::CoreSlice* slices, std::uint32_t channels,
                                        std::uint32_t placement, bool input) {
    if (channels > kMaxKernelChannels) {
        prints_.Printf("UpdateDistribution: %u %s channels is more than a kernel has\n", channels,
                       input ? "input" : "output");
        return;
    }
    std::vector<EffectChannels> effects;
    // Items that no longer resolve to a module record are left out, so they do not constrain the
    // split.
    ForEachNode(edits_, placement, [&](std::uint32_t, const dsp::SharedListNode& node) {
        if (const auto* effect = addresses_.Resolve<dsp::ModuleRecord>(node.item, 1)) {
            effects.push_back({effect->firstChannel, effect->lastChannel});
        }
    });
    // The host may move an effect's channels after adding it: split by what they are now.
    std::stable_sort(effects.begin(), effects.end(),
                     [](const EffectChannels& a, const EffectChannels& b) { return a.first < b.first; });
    std::array<ChannelRange, kMaxWorkingThreads> ranges{};
    // The work is weighed as one unit per channel and two per effect: 64 channels with 8 effects
    // make 80. A small load may so be given to fewer threads than there are workers.
    const std::size_t threads =
        ThreadsWorthUsing(std::uint64_t{channels} + 2 * effects.size(), workerCount_,
                          options_.splitCostPerThread);
    DistributeChannels(channels, effects, std::span(ranges.data(), threads));
    // Runs over every worker, not just the threads in use: the ranges past `threads` are still
    // zero, which gives the idle workers an empty slice. Slices are indexed by core number and
    // ranges by slot, and the two need not be equal.
    for (std::size_t slot = 0; slot < workerCount_; ++slot) {
        dsp::CoreSlice& slice = slices[workers_[slot]->Core()];
        if (input) {
            slice.firstInput = ranges[slot].first;
            slice.inputCount = ranges[slot].count;
        } else {
            slice.firstOutput = ranges[slot].first;
            slice.outputCount = ranges[slot].count;
        }
    }
}

// Builds a complete new plan from the current lists and splits and swaps it in, together with the
// nodes unlinked since the last one. The result is the generation to hand to AwaitPlanFreed, or 0
// when memory ran out and the old plan stays. Call it with the background and kernel locks held,
// after the last edit.
std::uint64_t CNativeAudioEngine::PublishPlan() {
    // Carries what the callback needs through the list walk's single context pointer. `starts`
    // holds, for each kernel, where each band begins in the plan's filters.
    struct Build {
        CNativeAudioEngine* engine;
        FramePlan* plan;
        std::vector<std::array<std::size_t, dsp::KernelFilterLists::kBands>> starts;
    };
    std::unique_ptr<FramePlan> plan;
    try {
        plan = std::make_unique<FramePlan>();
        Build build{this, plan.get(), {}};
        dsp::ListForEach(
            kernels_,
            [](void* item, void* context) -> std::int32_t {
                Build& b = *static_cast<Build*>(context);
                const std::uint32_t address = dsp::KernelListState(item);
                FramePlan::Kernel kernel;
                kernel.state = address;
                // A kernel with no entry in splits_ keeps its default slices.
                if (auto split = b.engine->splits_.find(address); split != b.engine->splits_.end()) {
                    kernel.slices = split->second;
                }
                std::array<std::size_t, dsp::KernelFilterLists::kBands> starts{};
                const auto* state = b.engine->addresses_.Resolve<dsp::KernelEngineState>(address, 1);
                // The order is input pre, input post, output pre, output post, and it fixes the
                // meaning of the band index in the plan. A state that does not resolve gives
                // zeros, for which ForEachNode visits nothing, so the kernel stays in the plan
                // without filters.
                const std::uint32_t bands[] = {
                    state ? state->inputPreInsert : 0, state ? state->inputPostInsert : 0,
                    state ? state->outputPreInsert : 0, state ? state->outputPostInsert : 0};
                for (std::size_t band = 0; band < dsp::KernelFilterLists::kBands; ++band) {
                    // An index rather than a pointer, because the vector may move as it grows. If
                    // the first kernel's bands hold 2, 0, 1 and 0 running effects, its starts are
                    // 0, 2, 2 and 3, its counts 2, 0, 1 and 0, and the next kernel starts at 3.
                    starts[band] = b.plan->filters.size();
                    ForEachNode(b.engine->edits_, bands[band],
                                [&](std::uint32_t handle, dsp::SharedListNode& node) {
                                    // Retired (or parked) effects do not run.
                                    const std::uint32_t key = std::atomic_ref<std::uint32_t>(node.key)
                                                                  .load(std::memory_order_relaxed);
                                    if (key != 0) b.plan->filters.push_back({node.item, handle});
                                });
                    kernel.filters.counts[band] =
                        static_cast<std::uint32_t>(b.plan->filters.size() - starts[band]);
                }
                b.plan->kernels.push_back(kernel);
                b.plan->states.push_back(address);
                b.starts.push_back(starts);
                return 0;
            },
            &build);
        // Only now does the filters' storage stay where it is.
        for (std::size_t k = 0; k < plan->kernels.size(); ++k) {
            for (std::size_t band = 0; band < dsp::KernelFilterLists::kBands; ++band) {
                plan->kernels[k].filters.entries[band] = plan->filters.data() + build.starts[k][band];
            }
        }
    } catch (const std::bad_alloc&) {
        // The frames go on with the plan they have; the unlinked nodes wait for the next one.
        VorakPrint("Audio Engine: out of memory for the kernels' plan\n");
        return 0;
    }
    // Taken after the try block, so a failed build leaves the unlinked nodes in edits_. The clear
    // is needed because a moved-from vector is not promised to be empty.
    std::vector<std::uint32_t> unlinked = std::move(edits_.unlinked);
    edits_.unlinked.clear();
    // The unlinked nodes travel with the swap because frames still on the replaced plan may use
    // their handles; CollectPlans frees them later.
    const std::uint64_t replaced = plans_.Publish(std::move(plan), std::move(unlinked));
    if (backgroundRunning_.load(std::memory_order_acquire)) WakeBackground();
    return replaced;
}

// Hands the nodes of finished plans back to listNodes_. AwaitPlanFreed holds the background lock
// around this call.
void CNativeAudioEngine::CollectPlans() {
    plans_.Collect([this](std::uint32_t node) { listNodes_.Free(node); });
}

// Waits until the plan of that generation is gone; 0 means there is nothing to wait for. Callers
// let go of both locks first, because the step passed to AwaitFreed may take the background lock
// itself.
void CNativeAudioEngine::AwaitPlanFreed(std::uint64_t generation) {
    if (generation == 0) return;
    plans_.AwaitFreed(generation, [this] {
        // While the background thread runs it is woken to do the collecting; otherwise nobody else
        // would, and the waiting thread collects for itself.
        if (backgroundRunning_.load(std::memory_order_acquire)) {
            WakeBackground();
        } else {
            CVNAL_ScopedLock background(backgroundLock_);
            CollectPlans();
        }
    });
}

HRESULT CNativeAudioEngine::AddKernel(std::uint32_t kernel, DWORD priority) {
    if (kernels_ == nullptr || addresses_.Resolve<dsp::KernelEngineState>(kernel, 1) == nullptr) {
        VorakPrint("Add Kernel:   %x  priority: %u failed because it is no kernel\n", kernel,
                   priority);
        return E_INVALIDARG;
    }
    if (IsKernelListed(kernel)) {
        VorakPrint("Add Kernel:   %x  priority: %u failed because this kernel is already in the "
                   "list\n",
                   kernel, priority);
        return E_FAIL;
    }
    VorakPrint("Add Kernel:   %x  priority: %u\n", kernel, priority);
    HRESULT result = S_OK;
    std::uint64_t replaced = 0;
    bool unlinked = false;
    {
        CVNAL_ScopedLock background(backgroundLock_);
        CVNAL_ScopedLock kernels(kernelLock_);
        // If the insertion fails, neither the splits nor the plan has been touched, so there is
        // nothing to undo.
        if (dsp::ListInsertSorted(kernels_, dsp::KernelListItem(kernel), priority) == nullptr) {
            result = E_OUTOFMEMORY;
        } else {
            UpdateDistribution(kernel);
            // Must be read before PublishPlan, which empties the list. Adding a kernel takes no
            // node out itself; nodes found here were left by an earlier change whose plan could
            // not be built.
            unlinked = !edits_.unlinked.empty();
            replaced = PublishPlan();
        }
    }
    if (unlinked) AwaitPlanFreed(replaced);
    if (result != S_OK) VNAL_PrintAssert(__FILE__, __LINE__);
    // Lines written while the locks were held are printed here, after their release, so slow
    // printing does not hold up the other threads.
    prints_.Drain();
    return result;
}

HRESULT CNativeAudioEngine::DelKernel(std::uint32_t kernel) {
    if (!IsKernelListed(kernel)) {
        VorakPrint("Del Kernel:   %x failed because this kernel isn't in the list\n", kernel);
        return E_INVALIDARG;
    }
    std::uint64_t replaced = 0;
    {
        CVNAL_ScopedLock background(backgroundLock_);
        CVNAL_ScopedLock kernels(kernelLock_);
        dsp::ListRemoveItem(kernels_, dsp::KernelListItem(kernel));
        // A split left behind would be picked up again by PublishPlan if another kernel were later
        // listed at the same address.
        splits_.erase(kernel);
        replaced = PublishPlan();
    }
    // The host may free the state once this returns: no core may read it any more.
    AwaitPlanFreed(replaced);
    VorakPrint("Del Kernel:   %x\n", kernel);
    return S_OK;
}

HRESULT CNativeAudioEngine::ChangeKernelPriority(std::uint32_t kernel, DWORD priority) {
    if (!IsKernelListed(kernel)) {
        VorakPrint("Change Kernel(%x) priority: %u failed because this kernel isn't in the list\n",
                   kernel, priority);
        return E_INVALIDARG;
    }
    bool moved = false;
    {
        CVNAL_ScopedLock background(backgroundLock_);
        CVNAL_ScopedLock kernels(kernelLock_);
        // The new place is taken before the old one is let go, so a failure leaves the kernel
        // where it was rather than out of the list.
        dsp::ListNode* old = dsp::ListFind(kernels_, &SameKernel, &kernel);
        // For a moment the kernel is listed twice. The old node was looked up before the
        // insertion, since a search by kernel could now return either one.
        if (dsp::ListInsertSorted(kernels_, dsp::KernelListItem(kernel), priority) != nullptr) {
            dsp::ListRemoveNode(kernels_, old);
            moved = true;
            // The split is kept as it is: PublishPlan finds it by the state's address, which the
            // move does not change. No wait follows, because the kernel's state and its effect
            // nodes remain in use.
            PublishPlan();
        }
    }
    if (!moved) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_OUTOFMEMORY;
    }
    VorakPrint("Change Kernel(%x) priority: %u\n", kernel, priority);
    return S_OK;
}

// Links an effect into two lists, a band that sets when it runs and the placement that keeps its
// channels together, then splits and publishes anew. Both insertions succeed or neither stays.
HRESULT CNativeAudioEngine::AddEffect(std::uint32_t kernel, std::uint32_t effect, DWORD side,
                                      DWORD priority) {
    EffectSide lists;
    dsp::ModuleRecord* record = addresses_.Resolve<dsp::ModuleRecord>(effect, 1);
    if (record == nullptr || !ResolveSide(kernel, side, lists)) {
        VorakPrint("AddEffect error: no effect 0x%x or no effect lists in kernel 0x%x\n", effect,
                   kernel);
        return E_INVALIDARG;
    }
    HRESULT result = S_OK;
    std::uint64_t replaced = 0;
    bool unlinked = false;
    {
        CVNAL_ScopedLock background(backgroundLock_);
        CVNAL_ScopedLock kernels(kernelLock_);
        // Comes before the duplicate check so that an effect which has retired can be added again,
        // without its old node or placement getting in the way.
        ClearRetiredEffects(kernel);
        if (FindEffectNode(lists.lower, effect) != 0 || FindEffectNode(lists.upper, effect) != 0) {
            prints_.Print("AddEffect error: effect already exist\n");
            result = E_INVALIDARG;
        } else {
            // Set before the effect is linked, so that it has its context by the time a published
            // plan first runs it.
            record->effectContext = EffectContextAddress();
            // The limit itself belongs to the lower band, and so does priority 0, which parks the
            // effect there.
            const std::uint32_t band = priority <= dsp::kLowerBandMaxPriority ? lists.lower : lists.upper;
            const std::uint32_t node = InsertEffectNode(band, effect, priority);
            if (node == 0) {
                prints_.Printf("Add Effect error OUT OF MEMORY:   %x  priority: %u\n", effect,
                               priority);
                result = E_OUTOFMEMORY;
            } else if (dsp::ListInsertSorted(lists.placement, effect, record->firstChannel,
                                             edits_) == 0) {
                // Without its placement the split could cut the effect in two: take it out.
                RemoveEffectNode(band, node);
                prints_.Printf("Add Effect error OUT OF MEMORY:   %x  priority: %u\n", effect,
                               priority);
                result = E_OUTOFMEMORY;
            } else {
                prints_.Printf("Add Effect:   %x  priority: %u\n", effect, priority);
                UpdateDistribution(kernel);
            }
        }
        // Also reached when the add failed: ClearRetiredEffects or the rollback may have unlinked
        // nodes, and these must go out with a plan before they can be freed.
        unlinked = !edits_.unlinked.empty();
        replaced = PublishPlan();
    }
    if (unlinked) AwaitPlanFreed(replaced);
    prints_.Drain();
    return result;
}

HRESULT CNativeAudioEngine::DelEffect(std::uint32_t kernel, std::uint32_t effect, DWORD side) {
    EffectSide lists;
    HRESULT result = S_OK;
    std::uint64_t replaced = 0;
    {
        CVNAL_ScopedLock background(backgroundLock_);
        CVNAL_ScopedLock kernels(kernelLock_);
        std::uint32_t band = 0;
        std::uint32_t node = 0;
        // A kernel or side that does not resolve leaves node at 0 and ends in the same error as an
        // effect that is not listed.
        if (ResolveSide(kernel, side, lists)) {
            band = lists.lower;
            node = FindEffectNode(band, effect);
            // The band is remembered along with the node, because removal needs the list that the
            // node is in.
            if (node == 0) {
                band = lists.upper;
                node = FindEffectNode(band, effect);
            }
        }
        if (node == 0) {
            prints_.Printf("Del Effect error: effect doesn't exist 0x%x\n", effect);
            result = E_INVALIDARG;
        } else {
            RemoveEffectNode(band, node);
            // The split changes only if the effect had a placement; without one it was not part of
            // the split.
            if (const std::uint32_t placed = FindEffectNode(lists.placement, effect)) {
                dsp::ListRemoveNode(lists.placement, placed, edits_);
                UpdateDistribution(kernel);
            }
            prints_.Printf("Del Effect:   %x\n", effect);
        }
        // Sweeps out this kernel's other retired effects in the same publish, even if the deletion
        // itself failed.
        ClearRetiredEffects(kernel);
        replaced = PublishPlan();
    }
    // Waits whether or not nodes were unlinked here: frames still on the replaced plan may be
    // running the effect that the host wants back.
    AwaitPlanFreed(replaced);
    prints_.Drain();
    return result;
}

// Moves an effect by inserting a second node and removing the first, possibly in the other band.
// Its channels stay the same, so the placement is left alone and no new split is made for the
// move. With priority 0 the effect is parked: it keeps its node and its placement, but PublishPlan
// leaves it out of the filters.
HRESULT CNativeAudioEngine::ChangeEffectPriority(std::uint32_t kernel, std::uint32_t effect,
                                                 DWORD side, DWORD priority) {
    EffectSide lists;
    HRESULT result = S_OK;
    std::uint64_t replaced = 0;
    bool unlinked = false;
    {
        CVNAL_ScopedLock background(backgroundLock_);
        CVNAL_ScopedLock kernels(kernelLock_);
        std::uint32_t band = 0;
        std::uint32_t node = 0;
        if (ResolveSide(kernel, side, lists)) {
            // An effect that has left its list has no priority to change.
            ClearRetiredEffects(kernel);
            band = lists.lower;
            node = FindEffectNode(band, effect);
            if (node == 0) {
                band = lists.upper;
                node = FindEffectNode(band, effect);
            }
        }
        if (node == 0) {
            prints_.Printf("Change effect(%x) priority: %u failed because this effect isn't in the "
                           "list\n",
                           effect, priority);
            result = E_INVALIDARG;
        } else {
            // The new place first: a failure leaves the effect where it was.
            const std::uint32_t target =
                priority <= dsp::kLowerBandMaxPriority ? lists.lower : lists.upper;
            // Both nodes name the effect until the old one goes. The removal uses the handle found
            // earlier, so it cannot hit the new node.
            if (InsertEffectNode(target, effect, priority) == 0) {
                prints_.Printf("Change effect error OUT OF MEMORY: (%x) priority: %u\n", effect,
                               priority);
                result = E_OUTOFMEMORY;
            } else {
                RemoveEffectNode(band, node);
                prints_.Printf("Change effect(%x) priority: %u\n", effect, priority);
            }
        }
        // True after a successful move, since the old node was unlinked, and the command then
        // waits until no plan uses that node. After a failure it depends on what was swept out or
        // left over.
        unlinked = !edits_.unlinked.empty();
        replaced = PublishPlan();
    }
    if (unlinked) AwaitPlanFreed(replaced);
    prints_.Drain();
    return result;
}

}  // namespace vorak
