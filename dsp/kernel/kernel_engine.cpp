/*
 * Runs one core's share of an audio period and keeps the instance that the routines work with.
 * KernelProcess reads the shared state into a Pass, picks one of three stage sequences by the
 * mixing mode found in the mixer record, and each sequence calls the instance's stage routines in
 * a fixed order, gated by the bits of the mask. Between stages it runs filters, either from frozen
 * bands or from the shared lists, and a filter's result can retire it or end the walk. Passes only
 * read the ring positions and AdvanceKernelRings moves them, so cores working on the same block
 * must have read them before it is called. A separate walk over the same filters runs their
 * background routines.
 */
#include "dsp/kernel/kernel_engine.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dsp/kernel/kernel_internal.h"
#include "platform/sync/affinity.h"

namespace dsp {
namespace {

// A word is the base plus the kind, so kind 4 is 0x4B520004 and kind 13 is 0x4B52000D.
// ResolveKernelRoutine subtracts the base again to get the kind.
constexpr std::uint32_t kRoutineWordBase = 0x4B520000;  // + kind
// Both ends are inclusive. GetKernelEntryPoint hands out words for this range and the switch in
// ResolveKernelRoutine has one case per kind in it, so widening the range needs a new case there
// too.
constexpr std::uint32_t kFirstKernelKind = 4;
constexpr std::uint32_t kLastKernelKind = 13;

// The control register belongs to the calling thread, so each thread that runs a pass has to set
// it for itself; KernelProcess does so on entry. Tiny results then become 0 instead of denormals,
// which are slow to compute with.
void EnableFlushToZero() {
#if defined(__SSE__)
    // The bit is added to the current value, so the thread's rounding mode and exception masks
    // stay as they were.
    _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON);
#endif
}

// What one process call works with, read once from the shared state.
struct Pass {
    KernelEngineInstance* instance;
    std::uint32_t core;
    // Kept beside the resolved pointer because the routines that process a whole state take its
    // core address as their record.
    std::uint32_t stateAddress;
    // Record and list addresses are still read through this pointer as each stage comes up, unlike
    // the slice and the ring values below, which are copies and stay the same for the whole pass.
    const KernelEngineState* state;
    std::uint32_t mask;
    bool dxd;
    CoreSlice slice;
    std::uint32_t mainPosition;
    std::uint32_t mainLength;
    std::uint32_t preMixPosition;
    std::uint32_t preMixLength;
    // Null means that the state's shared lists are walked instead.
    const KernelFilterLists* filters;

    const KernelStageRoutines& Stages() const { return instance->stages; }

    // A record address of 0 skips the stage just as a null routine does. The routine's result is
    // dropped, so a stage can't make the pass fail or stop the stages after it.
    void Run(KernelRoutine routine, std::uint32_t record, std::uint32_t a0 = 0,
             std::uint32_t a1 = 0, std::uint32_t a2 = 0) const {
        if (routine != nullptr && record != 0) routine(instance, core, record, a0, a1, a2);
    }
    // True when at least one of the bits is set, not only when all of them are.
    bool Has(std::uint32_t bits) const { return (mask & bits) != 0; }
};

// Context for RunFilter, passed through the list walk as a void pointer. It lives on the stack of
// RunFilters, so it is valid only during that walk.
struct FilterWalk {
    const Pass* pass;
    bool inputSide;
    std::uint32_t position;
};

// One filter of a state's lists: runs it when its channels meet the core's slice of its side.
std::int32_t RunFilter(std::uint32_t filterAddress, void* context) {
    const auto& walk = *static_cast<const FilterWalk*>(context);
    const Pass& pass = *walk.pass;
    const ModuleRecord* filter =
        pass.instance->environment.addresses->Resolve<ModuleRecord>(filterAddress, 1);
    // A result of 0 carries neither the remove nor the stop bit: the filter stays in its list and
    // the walk goes on.
    if (filter == nullptr) return 0;
    const std::uint32_t first = filter->firstChannel;
    const std::uint32_t last = filter->lastChannel;
    const std::uint32_t kind = filter->kind;
    const std::uint32_t word = filter->routine;

    const std::uint32_t sliceFirst = walk.inputSide ? pass.slice.firstInput : pass.slice.firstOutput;
    const std::uint32_t sliceCount = walk.inputSide ? pass.slice.inputCount : pass.slice.outputCount;
    // Inclusive last channel, in 64 bits so that the sum can't wrap. A slice of 8 channels from 8
    // ends at 15: a filter on 14 to 20 meets it, one on 16 to 20 does not. A filter that spans the
    // slices of two cores is run by both, each passing its own core number.
    const std::int64_t sliceLast = std::int64_t{sliceFirst} + sliceCount - 1;
    if (sliceCount == 0 || sliceLast < first || last < sliceFirst) return 0;

    const KernelRoutine routine = ResolveKernelRoutine(pass.instance, word);
    if (routine == nullptr) return 0;
    const std::uint64_t time = pass.instance->sampleTime;
    // The 64-bit time is split over the two spare words, low half first: 0x100000005 arrives as 5
    // and 1.
    if (kind == kFilterKindSampleTime) {
        return routine(pass.instance, pass.core, filterAddress, walk.position,
                       static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(time >> 32));
    }
    // Kind 11 takes (position, 0); the others take (position): the spare words are 0.
    return routine(pass.instance, pass.core, filterAddress, walk.position, 0, 0);
}

// Runs one band of filters. When the pass has frozen bands, `list` is not looked at, not even when
// the frozen band is empty. The band also decides which side of the core's slice the filters are
// matched against.
void RunFilters(const Pass& pass, std::uint32_t list, KernelFilterLists::Band band,
                std::uint32_t position) {
    const bool inputSide = band == KernelFilterLists::kInputPre || band == KernelFilterLists::kInputPost;
    FilterWalk walk{&pass, inputSide, position};
    const CoreAddressSpace& space = *pass.instance->environment.addresses;
    if (pass.filters != nullptr) {
        // The frozen band: a node's key still says whether its filter runs, as in the list.
        const KernelFilterEntry* entries = pass.filters->entries[band];
        // A null entry array counts as empty whatever its count says.
        const std::uint32_t count = entries == nullptr ? 0 : pass.filters->counts[band];
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* node = space.Resolve<SharedListNode>(entries[i].node, 1);
            if (node == nullptr) continue;
            // Other cores may read or clear the same key during their own walks, so the access has
            // to be atomic.
            std::atomic_ref<std::uint32_t> key(node->key);
            if (key.load(std::memory_order_relaxed) == 0) continue;
            const std::int32_t result = RunFilter(entries[i].filter, &walk);
            // Clearing the key retires the filter for every core that has not reached it yet, and
            // for later passes over the same node. Removal is handled before the stop, so a result
            // with both bits set, such as -1, does both.
            if (result & kListRemove) key.store(0, std::memory_order_relaxed);
            if (result & kListStop) break;
        }
        return;
    }
    if (list == 0) return;
    AddressSpaceLists lists(space);
    // Every core of the pass walks these lists at once: removal can only retire.
    ListForEachRetiring(list, RunFilter, &walk, lists);
}

// The stages up to the mix, which the matrix and the routing kernel share; they differ only in
// the DXD levels routine.
void RunInputStages(const Pass& p, KernelRoutine dxdLevels) {
    const KernelStageRoutines& r = p.Stages();
    const KernelEngineState& s = *p.state;
    if (p.Has(kStageDirectRecord)) p.Run(r.DirectRecordPatch, s.directRecordPatch);
    // At most one input patch runs, and the order of the tests is the priority: a mask with both
    // the levels and the copy bit runs only the levels patch.
    if (p.Has(kStageInputPatchLevels)) {
        p.Run(p.dxd ? dxdLevels : r.InputPatchLevels, s.inputPatch, p.mainPosition,
              p.preMixPosition);
    } else if (p.Has(kStageInputPatchCopy)) {
        p.Run(r.InputPatchCopy, s.inputPatch, p.mainPosition, p.preMixPosition);
    } else if (p.Has(kStageInputPatchSum)) {
        p.Run(p.dxd ? r.InputPatchSumDxd : r.InputPatchSum, s.inputPatch, p.mainPosition,
              p.preMixPosition);
    }
    // This bit also gates the input filters and the insert send, so the insert bit alone does
    // nothing. The order matters: filters before the insert shape what is sent, and those after it
    // run once the send is done.
    if (p.Has(kStagePreMix)) {
        p.Run(r.PreMixPatch0, s.preMixPatch0, p.preMixPosition, p.preMixLength);
        RunFilters(p, s.inputPreInsert, KernelFilterLists::kInputPre, p.mainPosition);
        if (p.Has(kStageInsertSend)) {
            // The combination is only reported; the send below still runs.
            if (p.Has(kStageOutputSlots)) Printf(p.instance, "HostInsert error 0x%x\n", p.mask);
            p.Run(r.InsertPatch, s.insertSend, p.mainPosition, 0, 1);
        }
        RunFilters(p, s.inputPostInsert, KernelFilterLists::kInputPost, p.mainPosition);
        p.Run(p.dxd ? r.PreMixPatch1Dxd : r.PreMixPatch1, s.preMixPatch1, p.mainPosition);
    }
    if (p.Has(kStageInputPatchBus)) p.Run(r.InputPatchBus, s.inputPatchBus);
}

// The stages after the mix up to the output patch, the output filters around the insert return
// when `filters`.
void RunPostMixStages(const Pass& p, bool filters) {
    const KernelStageRoutines& r = p.Stages();
    const KernelEngineState& s = *p.state;
    // The output filters and the insert return depend on this bit as well. They work with position
    // 0 rather than a ring position. The group 1 patch has its own bit and comes after them.
    if (p.Has(kStagePostMix)) {
        p.Run(r.PostMixPatch0, s.postMixPatch0);
        if (filters) RunFilters(p, s.outputPreInsert, KernelFilterLists::kOutputPre, 0);
        if (p.Has(kStageInsertReturn)) p.Run(r.InsertPatch, s.insertReturn, 0, 0, 0);
        if (filters) RunFilters(p, s.outputPostInsert, KernelFilterLists::kOutputPost, 0);
    }
    if (p.Has(kStagePostMixGroup1)) {
        p.Run(p.dxd ? r.PostMixPatch1Dxd : r.PostMixPatch1, s.postMixPatch1);
    }
}

// The input stages, the mix and the post-mix stages, with the output filters in every pass that
// has the post-mix bit.
void ProcessMatrixKernel(const Pass& p) {
    const KernelStageRoutines& r = p.Stages();
    const KernelEngineState& s = *p.state;
    RunInputStages(p, r.InputPatchLevelsDxd);
    if (p.Has(kStageMixer)) p.Run(r.MixerProcess, s.mixer, p.mainPosition, p.mainLength);
    RunPostMixStages(p, true);
    // Both routines work on the same record, so only one may run; the gain patch wins when both
    // bits are set.
    if (p.Has(kStageOutputGain)) {
        p.Run(r.OutputPatchGain, s.outputPatchGain);
    } else if (p.Has(kStageOutputSlots)) {
        p.Run(r.OutputSlots, s.outputPatchGain);
    }
}

void ProcessRoutingKernel(const Pass& p) {
    const KernelStageRoutines& r = p.Stages();
    const KernelEngineState& s = *p.state;
    // Only the exact mask takes this path; one bit more or less goes through the separate stages
    // below. Here a single routine gets the state's own address and does the work of the stages,
    // and this function runs no filters.
    if (p.mask == kFusedPassMask) {
        p.Run(r.DirectRecordPatch, s.directRecordPatch);
        p.Run(p.dxd ? r.DxdQuorinProcess : r.RoutingPass, p.stateAddress);
        return;
    }
    RunInputStages(p, r.InputPatchLevelsDxdRouting);
    if (p.Has(kStageMixer)) p.Run(r.RoutingMix, s.mixer, p.mainPosition, p.mainLength);
    // The output filters run only in a pass without the mixer bit. A pass with both the mixer and
    // the post-mix bit still runs the post-mix patches and the insert return, but no output
    // filters.
    RunPostMixStages(p, !p.Has(kStageMixer));
    if (p.Has(kStageOutputGain)) p.Run(r.OutputPatchGain, s.outputPatchGain);
}

// The DSD sequence calls no filters and no insert patch, and it ignores the input sum bit. As in
// the routing kernel, the exact fused mask hands the whole state to one routine.
void ProcessDsdKernel(const Pass& p) {
    const KernelStageRoutines& r = p.Stages();
    const KernelEngineState& s = *p.state;
    if (p.mask == kFusedPassMask) {
        p.Run(r.DirectRecordPatch, s.directRecordPatch);
        p.Run(r.DsdPass, p.stateAddress);
        return;
    }
    if (p.Has(kStageDirectRecord)) p.Run(r.DirectRecordPatch, s.directRecordPatch);
    if (p.Has(kStageInputPatchLevels)) {
        p.Run(r.InputPatchDsd, s.inputPatch, p.mainPosition, p.preMixPosition);
    } else if (p.Has(kStageInputPatchCopy)) {
        p.Run(r.InputPatchDsdCopy, s.inputPatch, p.mainPosition, p.preMixPosition);
    }
    if (p.Has(kStagePreMix)) {
        p.Run(r.PreMixPatch0, s.preMixPatch0, p.preMixPosition, p.preMixLength);
        // The second pre-mix patch runs only when the mix is not part of the same pass.
        if (!p.Has(kStageMixer)) {
            p.Run(r.PreMixPatch1Dsd, s.preMixPatch1, p.mainPosition, p.mainLength);
        }
    }
    if (p.Has(kStageInputPatchBus)) p.Run(r.InputPatchBus, s.inputPatchBus);
    if (p.Has(kStageMixer)) p.Run(r.DsdMix, s.mixer, p.mainPosition, p.mainLength);
    // Run checks only the output patch record for 0, so the group 1 record in the second word may
    // be 0 and the routine has to allow for that.
    if (p.Has(kStageOutputGain)) p.Run(r.DsdOutputPatch, s.outputPatchGain, s.postMixPatch1);
}

struct BackgroundWalk {
    KernelEngineInstance* instance;
    std::uint32_t position;
    // Points at the counter in BackgroundPass, so the walks of all lists and states add to one
    // total.
    std::uint32_t* routines;
};

// List callback for one filter. Unlike RunFilter it doesn't look at channels or slices, since this
// work is not split over cores. It asks the resolver directly, and without one nothing runs.
std::int32_t RunBackgroundRoutine(std::uint32_t filterAddress, void* context) {
    const auto& walk = *static_cast<const BackgroundWalk*>(context);
    const KernelEnvironment& env = walk.instance->environment;
    const ModuleRecord* filter = env.addresses->Resolve<ModuleRecord>(filterAddress, 1);
    if (filter == nullptr || env.routines == nullptr) return 0;
    const std::uint32_t word = filter->backgroundRoutine;
    if (word == 0) return 0;
    const KernelBackgroundRoutine routine = env.routines->BackgroundRoutine(word);
    if (routine == nullptr) return 0;
    // Counted only here, after the routine was found, so filters without a background routine
    // don't show in the total.
    ++*walk.routines;
    return routine(walk.instance, filterAddress, walk.position);
}

struct BackgroundPass {
    KernelEngineInstance* instance;
    std::uint32_t routines = 0;
};

// Callback for one item of the kernel list. The item is a state's core address carried in a
// pointer, not something to dereference. It returns 0 in every case, so a state that can't be
// resolved doesn't hold up the others.
std::int32_t RunStateBackgroundTasks(void* item, void* context) {
    auto& pass = *static_cast<BackgroundPass*>(context);
    KernelEngineInstance* const instance = pass.instance;
    const CoreAddressSpace& space = *instance->environment.addresses;
    const KernelEngineState* state = space.Resolve<KernelEngineState>(KernelListState(item), 1);
    if (state == nullptr) return 0;
    AddressSpaceLists lists(space);
    // The period advances the ring position on another thread.
    const std::uint32_t position = std::atomic_ref<const std::uint32_t>(state->mainRingPosition)
                                       .load(std::memory_order_relaxed);
    const std::uint32_t inputLists[] = {state->inputPreInsert, state->inputPostInsert};
    const std::uint32_t outputLists[] = {state->outputPreInsert, state->outputPostInsert};
    // The position was read once, so all input filters of this state get the same value even if
    // the ring moves on during the walk.
    BackgroundWalk input{instance, position, &pass.routines};
    for (const std::uint32_t list : inputLists) {
        ListForEachRetiring(list, RunBackgroundRoutine, &input, lists);
    }
    // Output filters get position 0, as they do in the period.
    BackgroundWalk output{instance, 0, &pass.routines};
    for (const std::uint32_t list : outputLists) {
        ListForEachRetiring(list, RunBackgroundRoutine, &output, lists);
    }
    return 0;
}

}  // namespace

// Formats into a stack buffer, so it adds no allocation of its own to the period path. Text beyond
// 255 characters is cut off.
void Printf(const KernelEngineInstance* instance, const char* format, ...) {
    if (instance == nullptr || instance->environment.printer == nullptr) return;
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Covers both a formatting error, which is negative, and an empty line.
    if (n <= 0) return;
    // vsnprintf returns the length the full text would have had, which can exceed the buffer: for
    // 300 characters it returns 300, and 255 are passed on.
    const std::size_t length = static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1;
    instance->environment.printer->Print(std::string_view(line, length));
}

// ---- instance -------------------------------------------------------------------------------

KernelEngineInstance* CreateKernelEngineInstance(const KernelEnvironment& environment) {
    const auto mask = platform::GetProcessAffinityMask();
    if (!mask) {
        // There is no instance yet for Printf to take the printer from, so the line goes to it
        // directly.
        if (environment.printer) {
            environment.printer->Print("CreateKernelEngineInstance: RtGetProcessAffinityMask error\n");
        }
        return nullptr;
    }
    return CreateKernelEngineInstance(environment, *mask);
}

KernelEngineInstance* CreateKernelEngineInstance(const KernelEnvironment& environment,
                                                 std::uint64_t coreMask) {
    // Checked once here; the period and background code uses the address space without testing it
    // again.
    if (environment.addresses == nullptr) return nullptr;
    // Value initialisation zeroes the plain fields. The null buffer pointers let
    // DestroyKernelEngineInstance work on a half-built instance, and the zeroed dither noise
    // counts as not yet seeded.
    auto* instance = new (std::nothrow) KernelEngineInstance{};
    if (instance == nullptr) return nullptr;
    instance->environment = environment;
    // The stage table is copied, so later changes to the caller's table don't reach this instance.
    if (environment.stages != nullptr) instance->stages = *environment.stages;
    for (std::uint32_t k = 0; k < kDecimationPoolSize; ++k) {
        DecimationPoolRecord& record = instance->DecimationPool[k];
        record.stamp = kAudioModeDxd;
        record.offsetIndex = kOffsetDecimationPool;
        record.runningIndex = k;
        DsdDecimatorClear(&record.decimator);
    }
    for (std::uint32_t core = 0; core < kMaxCores; ++core) {
        // The shift binds tighter than the mask: a core mask of 5 gives buffers to cores 0 and 2.
        // The other cores keep a null pointer.
        if ((coreMask >> core & 1) == 0) continue;
        // 1024 bytes make 256 floats, and the trailing parentheses zero them.
        float* buffer = new (std::nothrow) float[kScratchBufferBytes / sizeof(float)]();
        if (buffer == nullptr) {
            DestroyKernelEngineInstance(instance);
            return nullptr;
        }
        instance->m_pfInputTempBuffers[core] = buffer;
        Printf(instance, "allocate m_pfInputTempBuffers for core %u\n", core);
    }
    return instance;
}

// Also used for a partly built instance, since deleting a null buffer does nothing. No thread may
// still be in a pass or a background walk on the instance.
void DestroyKernelEngineInstance(KernelEngineInstance* instance) {
    if (instance == nullptr) return;
    for (float*& buffer : instance->m_pfInputTempBuffers) {
        delete[] buffer;
        buffer = nullptr;
    }
    delete instance;
}

void SetKernelAudioMode(KernelEngineInstance* instance, std::uint32_t mode) {
    if (instance == nullptr) return;
    // Stored even when it is not a known mode: a mode of 7 is kept here while the stamp holds its
    // former value.
    instance->mode = mode;
    if (vncommon::AudioModeOf(mode)) instance->stamp = mode;
}

int SetKernelVuMode(KernelEngineInstance* instance, std::uint32_t mode) {
    if (instance == nullptr || mode > 2) return -1;
    instance->vuMode = mode;
    return 0;
}

// ---- routine table --------------------------------------------------------------------------

bool GetKernelEntryPoint(std::uint32_t kind, std::uint32_t* word) {
    if (word == nullptr || kind < kFirstKernelKind || kind > kLastKernelKind) return false;
    *word = kRoutineWordBase + kind;
    return true;
}

KernelRoutine ResolveKernelRoutine(const KernelEngineInstance* instance, std::uint32_t word) {
    if (instance == nullptr) return nullptr;
    // The engine's own words are tested first, so the resolver is never asked for them. A null
    // stage entry gives null here and doesn't fall back to the resolver.
    if (word >= kRoutineWordBase + kFirstKernelKind && word <= kRoutineWordBase + kLastKernelKind) {
        const KernelStageRoutines& r = instance->stages;
        switch (word - kRoutineWordBase) {
            case 4: return r.DirectRecordPatch;
            case 5: return r.MixerProcess;
            case 6: return r.OutputPatchGain;
            case 7: return r.InputPatchCopy;
            case 8: return r.InputPatchBus;
            case 9: return PreMixPatchRoutine;
            case 10: return r.PostMixPatch1;
            case 11: return r.Dither;
            case 12: return r.InsertPatch;
            case 13: return PellixMeteringRoutine;
        }
    }
    const KernelRoutineResolver* resolver = instance->environment.routines;
    return resolver ? resolver->FilterRoutine(word) : nullptr;
}

// A result of 0 has no remove bit, so such a filter stays in its list.
std::int32_t PreMixPatchRoutine(KernelEngineInstance*, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}

// The engine meters from inside the output patch gain; as a filter this one only leaves.
std::int32_t PellixMeteringRoutine(KernelEngineInstance*, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t) {
    // -1 has every bit set, the remove bit among them.
    return -1;
}

// ---- period ---------------------------------------------------------------------------------

std::int32_t KernelProcess(KernelEngineInstance* instance, std::uint32_t core,
                           std::uint32_t stateAddress, std::uint32_t mask,
                           const KernelFilterLists* filters) {
    if (instance == nullptr) return -1;
    EnableFlushToZero();
    // Has to come before the core number is used to index the slices below.
    if (core >= kMaxCores) return -1;
    const CoreAddressSpace& space = *instance->environment.addresses;
    const KernelEngineState* state = space.Resolve<KernelEngineState>(stateAddress, 1);
    if (state == nullptr) return -1;
    // A state without a mixer record has no mixing mode to dispatch on: nothing of it runs.
    const std::uint32_t mixer = state->mixer;
    // The mixer address is tested for 0 first, because 0 plus the offset would no longer look like
    // a missing record.
    const std::uint32_t* mixingMode =
        mixer == 0 ? nullptr
                   : space.Resolve<std::uint32_t>(OffsetCoreAddress(mixer, kMixerModeOffset), 1);
    if (mixingMode == nullptr) return -1;

    Pass pass{};
    pass.instance = instance;
    pass.core = core;
    pass.stateAddress = stateAddress;
    pass.state = state;
    pass.mask = mask;
    // The DXD choice comes from the instance, so it holds for every state it processes, while the
    // mixing mode is chosen per state.
    pass.dxd = instance->mode == kAudioModeDxd;
    pass.slice = state->coreSlices[core];
    pass.mainPosition = state->mainRingPosition;
    pass.mainLength = state->mainRingLength;
    pass.preMixPosition = state->preMixRingPosition;
    pass.preMixLength = state->preMixRingLength;
    pass.filters = filters;

    // 0 only says that a sequence was chosen; stages without a routine or record are passed over
    // silently.
    switch (*mixingMode) {
        case kMixingModeMatrix: ProcessMatrixKernel(pass); return 0;
        case kMixingModeRouting: ProcessRoutingKernel(pass); return 0;
        case kMixingModeDsd: ProcessDsdKernel(pass); return 0;
        default: return -1;
    }
}

std::int32_t AdvanceKernelRings(KernelEngineState& state) {
    // Product and sum are 64 bits wide so that they can't wrap and pass for a small position.
    const std::uint64_t period = std::uint64_t{kBlockSamples} * state.blocksPerPeriod;
    // Past the end counts as reaching it, so a damaged position can't run away.
    auto advance = [period](std::uint32_t& position, std::uint32_t length) {
        // The position is read plainly and written back afterwards, so only one thread may advance
        // a state. With a period of 64 and a length of 256 it goes 0, 64, 128, 192, 0. It returns
        // to 0 and not to the remainder, and a length of 0 keeps it at 0.
        const std::uint64_t next = position + period;
        std::atomic_ref<std::uint32_t>(position).store(
            next >= length ? 0 : static_cast<std::uint32_t>(next), std::memory_order_relaxed);
    };
    // Each ring wraps at its own length, so the two positions can differ.
    advance(state.mainRingPosition, state.mainRingLength);
    advance(state.preMixRingPosition, state.preMixRingLength);
    return 0;
}

void ClearDistribution(KernelEngineState& state) {
    // These are plain writes, so no pass may be reading the slices at the same time.
    for (CoreSlice& slice : state.coreSlices) slice = CoreSlice{};
}

void PrintDistribution(const KernelEngineInstance* instance, std::uint32_t stateAddress) {
    if (instance == nullptr) return;
    const KernelEngineState* state =
        instance->environment.addresses->Resolve<KernelEngineState>(stateAddress, 1);
    if (state == nullptr) return;
    PrintDistribution(instance, stateAddress, state->coreSlices);
}

// The state address is only printed, never resolved, which is why a split that is not in any state
// can be shown.
void PrintDistribution(const KernelEngineInstance* instance, std::uint32_t stateAddress,
                       const CoreSlice* slices) {
    if (instance == nullptr || slices == nullptr) return;
    Printf(instance, "Distribution for pKernel: 0x%x\n", stateAddress);
    for (std::uint32_t core = 0; core < kMaxCores; ++core) {
        const CoreSlice slice = slices[core];
        // Cores without channels on either side are left out.
        if (slice.inputCount == 0 && slice.outputCount == 0) continue;
        Printf(instance, "Core[%d]\n", static_cast<int>(core));
        // The range shown is inclusive: 8 channels from 8 print as 8 -> 15. If only this side is
        // empty and starts at 0, the last channel prints as -1.
        Printf(instance, "\tInput  channels [%3d -> %3d] = %d\n", static_cast<int>(slice.firstInput),
               static_cast<int>(slice.firstInput + slice.inputCount - 1),
               static_cast<int>(slice.inputCount));
        Printf(instance, "\tOutput channels [%3d -> %3d] = %d\n",
               static_cast<int>(slice.firstOutput),
               static_cast<int>(slice.firstOutput + slice.outputCount - 1),
               static_cast<int>(slice.outputCount));
    }
}

std::uint32_t RunFilterBackgroundTasks(KernelEngineInstance* instance, List* kernels) {
    if (instance == nullptr || kernels == nullptr) return 0;
    // One pass object serves the whole kernel list, so its counter sums over all states.
    BackgroundPass pass{instance};
    ListForEach(kernels, RunStateBackgroundTasks, &pass);
    return pass.routines;
}

}  // namespace dsp
