// DSD input decimation of DXD mode: DSD device sources are decimated once a period into the
// instance's pool, and routines read the pool record in place of the source.

#include <atomic>
#include <cstring>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_internal.h"

namespace dsp {
namespace {

constexpr std::uint32_t kDsdSourcesPerKey = 8;

// Eight consecutive running indices share one pool record: 0 to 7 give key 0, and 17 gives key 2.
// Collecting and reading both use this function, so they agree on the record.
std::uint32_t PoolKey(const LiveEntry& entry) { return entry.runningIndex / kDsdSourcesPerKey; }

// The word at `offset` in the record at `record`, or false when it is not in the address space.
bool ReadRecordWord(const CoreAddressSpace& space, std::uint32_t record, std::uint32_t offset,
                    std::uint32_t& value) {
    // Without this test a null record would turn into the small nonzero address `offset`, which
    // the null check of the conversion would not catch.
    if (record == 0) return false;
    const std::uint32_t* word = space.Resolve<std::uint32_t>(OffsetCoreAddress(record, offset), 1);
    if (word == nullptr) return false;
    value = *word;
    return true;
}

// Carried through one walk over all states. `taken` marks the pool records that already have a
// source, and `firstBlocks` is the period length in blocks of the first state that could be read.
struct Collect {
    KernelEngineInstance* instance;
    bool taken[kDecimationPoolSize];
    std::uint32_t firstBlocks;
    bool sawState;
};

// Appends the DSD device sources named by a table of entry addresses to the instance's list, at
// most one per pool record. A table that cannot be resolved adds nothing, and unusable entries are
// skipped one by one.
void CollectSources(Collect& c, std::uint32_t tableAddress, std::uint64_t count) {
    KernelEngineInstance& instance = *c.instance;
    const CoreAddressSpace& space = *instance.environment.addresses;
    const std::uint32_t* table = space.Resolve<std::uint32_t>(tableAddress, count);
    if (table == nullptr) return;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t address = table[i];
        if (address == 0) continue;
        const LiveEntry* shared = space.Resolve<LiveEntry>(address, 1);
        if (shared == nullptr) continue;
        // The entry is shared, so it is copied once and the tests and the address below work on
        // the same values. IsDsdDeviceSource also pins `offsetIndex` to one of two constants, so
        // it can index `offsets` without a further range check.
        const LiveEntry entry = *shared;
        if (!IsDsdDeviceSource(entry)) continue;
        // Sources beyond the pool have no record to decimate into: they read as missing.
        const std::uint32_t key = PoolKey(entry);
        if (key >= kDecimationPoolSize || c.taken[key]) continue;
        const std::uint32_t source = OffsetCoreAddress(
            entry.buffer, std::int64_t{instance.offsets[entry.offsetIndex]} * 4);
        if (source == 0) continue;
        // The key is claimed after the address has proved usable, so an entry with a bad buffer
        // does not block a later one with the same key. One entry per key also means the list
        // never outgrows the pool.
        c.taken[key] = true;
        instance.DsdSourceList[instance.dsdSourceCount++] = {source, key, entry.stamp};
    }
}

// List callback that picks the source tables a state's input patch will read, judged by its stage
// mask. A state or patch that cannot be read contributes no sources.
std::int32_t CollectStateSources(void* item, void* context) {
    Collect& c = *static_cast<Collect*>(context);
    const CoreAddressSpace& space = *c.instance->environment.addresses;
    const KernelEngineState* state = space.Resolve<KernelEngineState>(KernelListState(item), 1);
    if (state == nullptr) return 0;
    if (!c.sawState) {
        c.sawState = true;
        c.firstBlocks = state->blocksPerPeriod;
    }
    const std::uint32_t mask = state->stageMask;
    const std::uint32_t patch = state->inputPatch;
    std::uint32_t strips = 0;
    if (!ReadRecordWord(space, patch, kInputPatchStripsOffset, strips)) return 0;
    std::uint32_t table = 0;
    if (mask & kStageInputPatchLevels) {
        if (ReadRecordWord(space, patch, kInputPatchSourcesOffset, table)) {
            CollectSources(c, table, strips);
        }
        // The previous table is walked as well, so a source named only there is also decimated;
        // those in both tables are dropped by `taken`.
        if (ReadRecordWord(space, patch, kInputPatchPreviousSourcesOffset, table)) {
            CollectSources(c, table, strips);
        }
    } else if ((mask & kStageInputPatchSum) && !(mask & kStageInputPatchCopy)) {
        if (ReadRecordWord(space, patch, kInputPatchSumSourcesOffset, table)) {
            // Widened before multiplying, so a huge strip count fails the range check instead of
            // wrapping to a small product.
            CollectSources(c, table, std::uint64_t{strips} * kInputPatchSumSourcesPerStrip);
        }
    }
    return 0;
}

}  // namespace

bool IsDsdDeviceSource(const LiveEntry& entry) {
    return (entry.offsetIndex == kOffsetDeviceDsdA || entry.offsetIndex == kOffsetDeviceDsdB) &&
           IsDsdMode(entry.stamp);
}

// The largest frame that DecimateDsdSources accepts for a format. An unknown format gives 0, which
// refuses every frame.
std::uint32_t MaxDsdDecimationSamples(std::uint32_t format) {
    // DSD64 packs one byte a sample into the scratch buffer; DSD128 two bytes; DSD256 passes
    // its words straight through but its first stage fills four pool samples a sample.
    switch (format) {
        case kAudioModeDsd64: return kScratchBufferBytes;
        case kAudioModeDsd128: return kScratchBufferBytes / 2;
        case kAudioModeDsd256: return kMaxPeriodSamples / 4;
        default: return 0;
    }
}

// Null when the index is outside the offset table or any of the samples lies outside the
// registered blocks, which includes a request for 0 samples.
float* LiveEntrySamples(const KernelEngineInstance* instance, const LiveEntry& entry,
                        std::uint32_t samples) {
    if (instance == nullptr) return nullptr;
    // The entry is shared: the index checked is the index used.
    const std::uint32_t index =
        std::atomic_ref<const std::uint32_t>(entry.offsetIndex).load(std::memory_order_relaxed);
    if (index >= kOffsetTableSize) return nullptr;
    const std::uint32_t buffer =
        std::atomic_ref<const std::uint32_t>(entry.buffer).load(std::memory_order_relaxed);
    const std::uint32_t start =
        OffsetCoreAddress(buffer, std::int64_t{instance->offsets[index]} * 4);
    return instance->environment.addresses->Resolve<float>(start, samples);
}

// Where routines get their input. In DXD mode a DSD device source is answered from the pool, and
// null means it was not decimated this period; everything else is read in place.
const float* SourceSamples(const KernelEngineInstance* instance, const LiveEntry& entry,
                           std::uint32_t samples) {
    if (instance == nullptr) return nullptr;
    if (instance->mode != kAudioModeDxd || !IsDsdDeviceSource(entry)) {
        return LiveEntrySamples(instance, entry, samples);
    }
    const std::uint32_t key = PoolKey(entry);
    if (key >= kDecimationPoolSize || samples == 0 || samples > kMaxPeriodSamples) return nullptr;
    const DecimationPoolRecord& record = instance->DecimationPool[key];
    return record.decimated ? record.buffer : nullptr;
}

namespace {

// Rebuilds the source list for a period; `walk` supplies the states. Without `decimateNow` the
// list is just prepared, and its sources read as missing until DecimateDsdSources has run over
// them.
template <class Walk>
void PrepareSources(KernelEngineInstance* instance, bool decimateNow, Walk&& walk) {
    if (instance == nullptr || instance->mode != kAudioModeDxd) return;
    // Cleared before anything else, so a source that has gone or fails this time reads as missing
    // and not as last period's samples.
    for (DecimationPoolRecord& record : instance->DecimationPool) record.decimated = 0;
    instance->dsdSourceCount = 0;

    Collect collect{};
    collect.instance = instance;
    walk(collect);

    // An empty list must be kept out, since count - 1 would wrap. Bounding the block count also
    // keeps the product below from overflowing.
    if (decimateNow && instance->dsdSourceCount != 0 &&
        collect.firstBlocks <= kMaxBlocksPerPeriod) {
        DecimateDsdSources(instance, 0, kBlockSamples * collect.firstBlocks, 0,
                           instance->dsdSourceCount - 1);
    }
}

}  // namespace

void PrepareDsdSources(KernelEngineInstance* instance, List* kernels, bool decimateNow) {
    PrepareSources(instance, decimateNow, [&](Collect& collect) {
        if (kernels != nullptr) ListForEach(kernels, CollectStateSources, &collect);
    });
}

void PrepareDsdSources(KernelEngineInstance* instance, const std::uint32_t* states,
                       std::uint32_t count, bool decimateNow) {
    PrepareSources(instance, decimateNow, [&](Collect& collect) {
        // Each state address is wrapped as a list item so that the same callback serves both
        // overloads. A null array still clears the flags and the list.
        for (std::uint32_t i = 0; states != nullptr && i < count; ++i) {
            CollectStateSources(KernelListItem(states[i]), &collect);
        }
    });
}

// Decimates list entries `first` to `last`, both included. Scratch memory belongs to the core and
// keys are unique in the list, so disjoint ranges on different cores write to different buffers
// and records. Returns -1 for unusable arguments; a single source that fails is skipped and the
// result is still 0.
std::int32_t DecimateDsdSources(KernelEngineInstance* instance, std::uint32_t core,
                                std::uint32_t samples, std::uint32_t first, std::uint32_t last) {
    if (instance == nullptr) return -1;
    if (instance->mode != kAudioModeDxd) return 0;
    if (core >= kMaxCores || instance->m_pfInputTempBuffers[core] == nullptr) {
        Printf(instance, "pKernelEngineInstance->m_pfInputTempBuffers[%u] is NULL\n", core);
        return -1;
    }
    // DSD64 packs four samples into one 32-bit word, so other lengths would leave a partial word.
    if (samples == 0 || samples % 4 != 0) return -1;
    if (first > last || last >= instance->dsdSourceCount) return -1;

    auto* scratch = reinterpret_cast<unsigned char*>(instance->m_pfInputTempBuffers[core]);
    const CoreAddressSpace& space = *instance->environment.addresses;
    // Counts down with the decrement inside the test, so the unsigned index ends correctly even
    // when `first` is 0.
    for (std::uint32_t i = last + 1; i-- > first;) {
        const DsdSourceEntry entry = instance->DsdSourceList[i];
        if (entry.key >= kDecimationPoolSize) continue;
        // A frame longer than the buffers allow for this format is refused here rather than
        // written past them; the source then reads as missing.
        if (samples > MaxDsdDecimationSamples(entry.format)) continue;
        const std::uint32_t* source = space.Resolve<std::uint32_t>(entry.source, samples);
        if (source == nullptr) continue;

        DecimationPoolRecord& record = instance->DecimationPool[entry.key];
        const int order = static_cast<int>(entry.format - kAudioModeDsd64);
        // Initialised on first use or when the rate changes; otherwise the decimator carries its
        // state over from the period before.
        if (record.decimator.initialised != 1 || record.decimator.mode != order) {
            DsdDecimatorInit(&record.decimator, order, 1.0f);
        }

        const void* input = source;
        // DSD256 keeps this setting: the source words go in unpacked, one per sample.
        std::uint32_t words = samples;
        if (entry.format == kAudioModeDsd128) {
            for (std::uint32_t j = 0; j < samples; ++j) {
                // The low 16 bits of each sample word are packed side by side: 64 samples become
                // 128 bytes, or 32 words.
                const auto pair = static_cast<std::uint16_t>(source[j]);
                std::memcpy(scratch + 2 * j, &pair, sizeof pair);
            }
            input = scratch;
            words = samples / 2;
        } else if (entry.format == kAudioModeDsd64) {
            for (std::uint32_t j = 0; j < samples; ++j) {
                // The low byte of each sample word is kept: 64 samples become 64 bytes, or 16
                // words.
                scratch[j] = static_cast<unsigned char>(source[j]);
            }
            input = scratch;
            words = samples / 4;
        }
        std::uint32_t produced = 0;
        // The flag is set last and on success alone, since SourceSamples hands out the buffer on
        // the strength of it.
        if (DsdDecimatorProcess(&record.decimator, words, input, &produced, record.buffer) == 0) {
            record.decimated = 1;
        }
    }
    return 0;
}

}  // namespace dsp
