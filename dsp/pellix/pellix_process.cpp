// The per-period Pellix entry of the output patch gain, and the rule that keeps each metered
// stem on one core.

#include <algorithm>
#include <array>

#include "dsp/kernel/kernel_internal.h"
#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_internal.h"

namespace dsp {
namespace {

using pellix::Snapshot;

// Bus `bus`'s current period, or null when the bus or its buffer is not there.
const float* BusSamples(const CoreAddressSpace& space, const PellixRecord& record,
                        std::uint32_t bus, std::uint32_t offset, std::uint32_t count) {
    // The bus count is read once, so the bounds check and the length passed to Resolve for the
    // table use the same value.
    const std::uint32_t busCount = Snapshot(record.header.specific[0]);
    if (bus >= busCount) return nullptr;
    const std::uint32_t* table =
        space.Resolve<std::uint32_t>(Snapshot(record.header.specific[1]), busCount);
    if (table == nullptr) return nullptr;
    // `offset` counts samples and is scaled to bytes here: offset 256 becomes 1024. Widening it to
    // 64 bits first keeps the product from wrapping at 32 bits.
    const std::uint32_t buffer =
        OffsetCoreAddress(Snapshot(table[bus]), std::int64_t{offset} * sizeof(float));
    return space.Resolve<const float>(buffer, count);
}

// Runs every meter of one stem and then its logger. A failing meter does not stop the ones after
// it, and a later success cannot clear an earlier failure; the different failure codes collapse
// into kPellixFailed.
std::int32_t MeterStem(const CoreAddressSpace& space, PellixMeterBlock& block,
                       PellixLogger& logger, const PellixInputs& inputs, std::uint32_t count,
                       bool stereo, std::uint64_t sampleTime) {
    std::int32_t result = kPellixOk;
    auto run = [&result](std::int32_t r) {
        if (r != kPellixOk) result = kPellixFailed;
    };
    run(TruePeakMeter(space, block, inputs, count));
    run(RmsMeter(space, block, inputs, count));
    run(QuasiPeakMeter(space, block, inputs, count));
    run(LoudnessMeter(space, block, inputs, count));
    // `stereo` must match the block's kind, because the two meters keep their results and working
    // words in the same unions.
    run(stereo ? StereoPeakMeter(space, block, inputs, count)
               : SurroundPeakMeter(space, block, inputs, count));
    run(CorrelationMeter(space, block, inputs, count));
    // The logger goes last, once the meters have run on the block for this period.
    run(PellixLoggerStep(space, &logger, &block, count, sampleTime));
    return result;
}

// Both ends are inclusive, unlike the output slices below, whose end is exclusive.
struct Span {
    std::uint32_t lo;
    std::uint32_t hi;
};

}  // namespace

// Meters the stems whose first bus lies in this core's output slice. A core that holds neither
// first bus returns kPellixOk without metering, so each stem is left to one core as long as the
// slices don't overlap.
std::int32_t PellixProcess(KernelEngineInstance* instance, std::uint32_t core,
                           std::uint32_t recordAddress, std::uint32_t offset, std::uint32_t,
                           std::uint32_t) {
    if (instance == nullptr || core >= kMaxCores) return kPellixFailed;
    const CoreAddressSpace& space = *instance->environment.addresses;
    PellixRecord* record = space.Resolve<PellixRecord>(recordAddress, 1);
    if (record == nullptr) return kPellixFailed;
    const std::uint32_t blocks = Snapshot(record->header.blocksPerPeriod);
    if (blocks < 1 || blocks > kMaxBlocksPerPeriod) return kPellixFailed;
    const std::uint32_t count = kBlockSamples * blocks;
    const KernelEngineState* state =
        space.Resolve<KernelEngineState>(Snapshot(record->header.state), 1);
    if (state == nullptr) return kPellixFailed;
    const CoreSlice slice = state->coreSlices[core];
    // The bounds are 64-bit so that first plus count cannot wrap. A slice starting at 8 with 4
    // outputs holds buses 8 to 11, and an empty slice holds none.
    const std::uint64_t first = slice.firstOutput;
    const std::uint64_t end = first + slice.outputCount;
    auto inSlice = [first, end](std::uint32_t bus) { return bus >= first && bus < end; };

    PellixInputs stereo{};
    PellixInputs surround{};
    bool stereoHere = false;
    bool surroundHere = false;
    // Read once, because the stereo and the surround branch must agree on where the stereo input
    // comes from.
    const bool foldDown = Snapshot(record->foldDownEnable) != 0;

    const std::uint32_t left = Snapshot(record->stereoBuses[0]);
    const std::uint32_t right = Snapshot(record->stereoBuses[1]);
    // The left bus alone decides which core answers for the pair. A core holding only the right
    // bus stays silent, and the one holding the left reports the split.
    if (inSlice(left)) {
        if (!inSlice(right)) {
            Printf(instance, "SMP error: Pellix relies that all stereo channels of one same "
                             "stem/bus are processed in the same core.\n");
            return kPellixSplitStem;
        }
        // With the fold-down on, the stereo block is fed by the core that holds the surround stem,
        // so this core must leave it alone.
        if (!foldDown) {
            stereoHere = true;
            stereo[0] = BusSamples(space, *record, left, offset, count);
            stereo[1] = BusSamples(space, *record, right, offset, count);
        }
    }
    // Copied first, so the bus numbers checked against the slice are the ones whose samples are
    // read.
    std::uint32_t buses[kPellixSurroundChannels];
    for (std::uint32_t ch = 0; ch < kPellixSurroundChannels; ++ch) {
        buses[ch] = Snapshot(record->surroundBuses[ch]);
    }
    if (inSlice(buses[0])) {
        for (const std::uint32_t bus : buses) {
            if (!inSlice(bus)) {
                Printf(instance, "SMP error: Pellix relies that all surround channels of one same "
                                 "stem/bus are processed in the same core.\n");
                return kPellixSplitStem;
            }
        }
        surroundHere = true;
        for (std::uint32_t ch = 0; ch < kPellixSurroundChannels; ++ch) {
            surround[ch] = BusSamples(space, *record, buses[ch], offset, count);
        }
        if (foldDown) {
            // Set before the fold-down runs: if that fails, both stereo pointers stay null and the
            // period is reported as failed below.
            stereoHere = true;
            if (FoldDownSixToTwo(space, record, surround, count) >= 0) {
                stereo[0] = space.Resolve<const float>(Snapshot(record->foldDownLeft), count);
                stereo[1] = space.Resolve<const float>(Snapshot(record->foldDownRight), count);
            }
        }
    }

    // A stem that is here but whose samples are not is a failure, not a silent skip.
    std::int32_t result = kPellixOk;
    const std::uint64_t time = instance->sampleTime;
    if (stereoHere) {
        if (stereo[0] != nullptr && stereo[1] != nullptr) {
            if (MeterStem(space, record->stereo, record->stereoLogger, stereo, count, true, time) != kPellixOk) {
                result = kPellixFailed;
            }
        } else {
            result = kPellixFailed;
        }
    }
    if (surroundHere) {
        // One missing channel skips the whole stem. The stereo result above does not affect
        // whether surround is metered.
        if (std::all_of(surround.begin(), surround.end(), [](const float* p) { return p != nullptr; })) {
            if (MeterStem(space, record->surround, record->surroundLogger, surround, count, false, time) != kPellixOk) {
                result = kPellixFailed;
            }
        } else {
            result = kPellixFailed;
        }
    }
    return result;
}

// Moves the boundaries between adjoining output slices out of the stems' bus ranges, editing the
// slices in place. No metering record counts as success and changes nothing; false means the state
// or the record could not be resolved.
bool KeepPellixStemsTogether(const CoreAddressSpace& space, std::uint32_t stateAddress) {
    KernelEngineState* state = space.Resolve<KernelEngineState>(stateAddress, 1);
    if (state == nullptr) return false;
    const std::uint32_t recordAddress = state->pellixMetering;
    if (recordAddress == 0) return true;
    const PellixRecord* record = space.Resolve<PellixRecord>(recordAddress, 1);
    if (record == nullptr) return false;
    const std::uint32_t busCount = Snapshot(record->header.specific[0]);

    // The bus range of each stem, merged where they overlap.
    std::array<Span, 2> spans{};
    std::size_t spanCount = 0;
    auto addStem = [&](const std::uint32_t* buses, std::uint32_t count) {
        Span span{UINT32_MAX, 0};
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t bus = Snapshot(buses[i]);
            if (bus >= busCount) continue;
            span.lo = std::min(span.lo, bus);
            span.hi = std::max(span.hi, bus);
        }
        // A stem with no valid bus still has lo at UINT32_MAX and hi at 0, and a single bus cannot
        // be cut, so neither is recorded.
        if (span.lo < span.hi) spans[spanCount++] = span;
    };
    addStem(record->stereoBuses, kPellixStereoChannels);
    addStem(record->surroundBuses, kPellixSurroundChannels);
    if (spanCount == 2) {
        if (spans[1].lo < spans[0].lo) std::swap(spans[0], spans[1]);
        // Ranges 0..3 and 2..7 become 0..7; otherwise a cut moved out of one could land inside the
        // other. Ranges that merely touch, such as 0..1 and 2..7, stay separate, since a cut at 2
        // splits neither.
        if (spans[1].lo <= spans[0].hi) {
            spans[0].hi = std::max(spans[0].hi, spans[1].hi);
            spanCount = 1;
        }
    }

    // The output slices in channel order; a cut is where one starts at the end of another.
    struct Slice {
        std::uint32_t core;
        std::uint64_t first;
        std::uint64_t end;
    };
    std::array<Slice, kMaxCores> slices{};
    std::size_t sliceCount = 0;
    for (std::uint32_t core = 0; core < kMaxCores; ++core) {
        const CoreSlice& s = state->coreSlices[core];
        // Empty slices are left out, as they would come between neighbours in the sorted order and
        // hide a real cut.
        if (s.outputCount != 0) {
            slices[sliceCount++] = {core, s.firstOutput, std::uint64_t{s.firstOutput} + s.outputCount};
        }
    }
    std::sort(slices.begin(), slices.begin() + sliceCount,
              [](const Slice& a, const Slice& b) { return a.first < b.first; });
    // New bounds are collected apart from `slices`, so the adjacency test below still compares the
    // original ones.
    std::array<std::uint64_t, kMaxCores> starts{};
    std::array<std::uint64_t, kMaxCores> ends{};
    for (std::size_t i = 0; i < sliceCount; ++i) {
        starts[i] = slices[i].first;
        ends[i] = slices[i].end;
    }
    for (std::size_t i = 1; i < sliceCount; ++i) {
        if (slices[i].first != slices[i - 1].end) continue;
        std::uint64_t cut = slices[i].first;
        for (std::size_t k = 0; k < spanCount; ++k) {
            const Span& s = spans[k];
            // The cut is the first bus of the later slice, so for a stem on 2..7 a cut at 2 or 8
            // splits nothing, while 3 to 7 do.
            if (cut <= s.lo || cut > s.hi) continue;
            // Whichever edge of the stem moves fewer buses.
            const std::uint64_t down = cut - s.lo;
            const std::uint64_t up = std::uint64_t{s.hi} + 1 - cut;
            // For a stem on 2..7, a cut at 4 moves down to 2 and a cut at 6 moves up to 8. A tie,
            // at 5, goes down.
            cut = down <= up ? s.lo : std::uint64_t{s.hi} + 1;
        }
        // Both neighbours get the same value, so no bus is dropped or given to both.
        starts[i] = cut;
        ends[i - 1] = cut;
    }
    for (std::size_t i = 0; i < sliceCount; ++i) {
        CoreSlice& s = state->coreSlices[slices[i].core];
        // A moved cut can pass a slice's other bound. With a stem on 0..5, a slice holding only
        // bus 1 has its end moved from 2 to 0; taking the minimum makes it empty instead of
        // letting the count wrap.
        const std::uint64_t start = std::min(starts[i], ends[i]);
        s.firstOutput = static_cast<std::uint32_t>(start);
        s.outputCount = static_cast<std::uint32_t>(ends[i] - start);
    }
    return true;
}

}  // namespace dsp
