/*
 * Moves one period of audio between live entries, strip ring lines and bus buffers, and keeps the
 * level meters that go with those moves. Each patch opens a ModuleCall on its record address,
 * fetches the record's tables, takes a channel range and works through it channel by channel,
 * returning 0 whether or not there was anything to do. Input patches write sources into the main
 * and pre-mix rings, pre-mix patches read ring lines out to targets, and post-mix and output
 * patches send bus periods to targets and slots. A table that can't be had is null and mostly
 * switches off just the step that needs it. Previous sources, running gains and peak levels live
 * in tables of the records, so the next period carries on from them.
 */
#include "dsp/kernel/patches.h"

#include <algorithm>

#include "dsp/kernel/level_meters.h"
#include "dsp/kernel/sample_blocks.h"

namespace dsp {
namespace {

// A missing table and a zero address both come back as null, so callers test one pointer for
// "nothing patched here". The index isn't checked: i must be below the size the table was
// requested with.
LiveEntry* EntryOf(const ModuleCall& call, const std::uint32_t* table, std::uint32_t i) {
    if (table == nullptr) return nullptr;
    const std::uint32_t address = table[i];
    return address == 0 ? nullptr : call.Entry(address);
}

// Copies channel i's source into `to`, or silences `to` when the channel has none.
void CopySourceOrSilence(const ModuleCall& call, const std::uint32_t* sources, std::uint32_t i,
                         float* to) {
    // An entry without samples is treated like no entry at all: `to` is silenced and the entry
    // isn't marked as read.
    LiveEntry* source = EntryOf(call, sources, i);
    const float* samples = source != nullptr ? call.SourceOf(*source) : nullptr;
    if (samples != nullptr) {
        MarkRead(*source);
        CopyBlocks(to, samples, call.Blocks());
    } else {
        FillBlocks(to, 0, call.Blocks());
    }
}

// Holds the highest value since the last reset. The negative result that DxdLevel and DsdLevel
// give for missing tables is dropped here, as long as the held level is 0 or more: with 0.5 held,
// -1 and 0.3 change nothing and 0.8 replaces it.
void RaiseLevel(float* levels, std::uint32_t i, float value) {
    if (levels != nullptr && value > levels[i]) levels[i] = value;
}

// The DXD meter of a channel's period, or a negative value when the channel has no meter.
float DxdLevel(const ModuleCall& call, std::uint32_t statesAddress, std::uint32_t resultsAddress,
               std::uint32_t count, std::uint32_t i, const float* period) {
    // Both tables are requested for the full count, not for one element, so that index i falls
    // inside what was checked. With a count of 8, the last valid i is 7.
    DxdMeterState* states = call.Table<DxdMeterState>(statesAddress, count);
    MeterResult* results = call.Table<MeterResult>(resultsAddress, count);
    if (states == nullptr || results == nullptr) return -1.0f;
    return DxdMeter(period, call.Samples(), &results[i], &states[i], call.Instance()->vuMode);
}

// The DSD meter of the mode (DSD64 with the VU mode, DSD128/256 with filter 0), or negative.
float DsdLevel(const ModuleCall& call, std::uint32_t statesAddress, std::uint32_t resultsAddress,
               std::uint32_t count, std::uint32_t i, const std::uint32_t* words) {
    DsdMeterState* states = call.Table<DsdMeterState>(statesAddress, count);
    MeterResult* results = call.Table<MeterResult>(resultsAddress, count);
    if (states == nullptr || results == nullptr || words == nullptr) return -1.0f;
    const KernelEngineInstance& instance = *call.Instance();
    // The mode isn't verified here: whatever isn't DSD64 goes to the 128/256 meter, so this relies
    // on being reached from the DSD patches.
    if (instance.mode == kAudioModeDsd64) {
        return DsdMeter64(words, call.Samples(), &results[i], &states[i], instance.vuMode);
    }
    return DsdMeter128_256(words, call.Samples(), &results[i], &states[i], instance.mode);
}

// ---- input patch ----------------------------------------------------------------------------

struct InputTables {
    // Read from the record once. Every table below is requested for this many strips, so an index
    // under it lies inside each table that isn't null.
    std::uint32_t count = 0;
    std::uint32_t* sources = nullptr;
    std::uint32_t* lines = nullptr;
    // The source address each strip used in its last period, written by RememberSource. Comparing
    // it with `sources` is how the copy learns of a repatched strip.
    std::uint32_t* previous = nullptr;
    PreMixLine* preMix = nullptr;
    float* levels = nullptr;
    // Ring lengths are loaded once per call, so all strips of one call work with the same length.
    std::uint32_t mainLength = 0;
    std::uint32_t preMixLength = 0;
};

// Opening doesn't fail on a missing table: the pointer stays null and the code using it tests for
// that.
InputTables OpenInput(const ModuleCall& call, const InputPatchRecord& record) {
    InputTables t;
    t.count = record.header.count;
    t.sources = call.Table<std::uint32_t>(record.header.table1, t.count);
    t.lines = call.Table<std::uint32_t>(record.header.table2, t.count);
    t.previous = call.Table<std::uint32_t>(record.previousSources, t.count);
    t.preMix = call.Table<PreMixLine>(record.preMixLines, t.count);
    t.levels = call.Table<float>(record.levels, t.count);
    t.mainLength = LoadShared(call.State().mainRingLength);
    t.preMixLength = LoadShared(call.State().preMixRingLength);
    return t;
}

// Null when the lines table is missing or the strip's line gives no period. The strip loops then
// skip the strip, so its source isn't read and no new level is raised.
float* MainPeriod(const ModuleCall& call, const InputTables& t, std::uint32_t s,
                  std::uint32_t position) {
    return t.lines == nullptr ? nullptr : call.RingPeriod(t.lines[s], position, t.mainLength);
}

// A non-null result implies that t.preMix is non-null as well. Callers rely on this when they
// write t.preMix[s].stamp after testing the period alone.
float* PreMixPeriod(const ModuleCall& call, const InputTables& t, std::uint32_t s,
                    std::uint32_t position) {
    return t.preMix == nullptr ? nullptr
                               : call.RingPeriod(t.preMix[s].line, position, t.preMixLength);
}

// Has to run after the strip's copy. If it ran first, previous and current source would be equal
// in every period and a change of source would go unnoticed. Without a sources table it stores 0,
// which reads back as "no source".
void RememberSource(const InputTables& t, std::uint32_t s) {
    if (t.previous != nullptr) t.previous[s] = t.sources != nullptr ? t.sources[s] : 0;
}

// Uses the stamp slot of the calling core and covers the given range, so each core follows resets
// for its own strips. Callers run it before the strip loop; run afterwards, a reset would wipe the
// peaks just raised.
void ResetInputLevels(const ModuleCall& call, InputPatchRecord& record, const InputTables& t,
                      ChannelRange range) {
    ResetLevels(LoadShared(record.resetStamp), record.coreStamps[call.Core()], t.levels, range);
}

// Pcm stores stamp 0 on the pre-mix line and takes the sample peak of every strip. DxdRouting
// passes the source's own stamp on and runs the DXD meter, for strips that have a source.
enum class InputVariant { Pcm, DxdRouting };

std::int32_t InputWithLevels(KernelEngineInstance* instance, std::uint32_t core,
                             std::uint32_t address, std::uint32_t mainPosition,
                             std::uint32_t preMixPosition, InputVariant variant) {
    ModuleCall call;
    InputPatchRecord* record = nullptr;
    // A call that can't be opened ends with 0, the same result as a completed one, so the caller
    // can't tell the two apart.
    if (!call.Open(instance, core, address, record)) return 0;
    const InputTables t = OpenInput(call, *record);
    const ChannelRange range = call.Inputs(t.count);
    ResetInputLevels(call, *record, t, range);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        float* main = MainPeriod(call, t, s, mainPosition);
        if (main == nullptr) continue;
        float* preMix = PreMixPeriod(call, t, s, preMixPosition);
        LiveEntry* source = EntryOf(call, t.sources, s);
        const LiveEntry* previous = EntryOf(call, t.previous, s);
        // Gets both the previous and the current entry, and must therefore come before
        // RememberSource. It writes the main line, and the pre-mix line if there is one; the level
        // below is then taken from the main line, so it shows what the ring now holds.
        InputCopy(instance, previous, source, main, preMix, call.Blocks());
        RememberSource(t, s);
        if (variant == InputVariant::Pcm) {
            // Tested on the table and not on the period: the stamp is stored even for a strip
            // whose pre-mix line gave no period.
            if (t.preMix != nullptr) t.preMix[s].stamp = 0;
            RaiseLevel(t.levels, s, PeakOf(main, call.Samples()));
        } else {
            // PreMixSendStrip takes the stamp for its target from a line like this when its caller
            // gives none, so it has to describe the data in the line. Without a source the line
            // counts as DXD.
            if (t.preMix != nullptr)
                t.preMix[s].stamp = source != nullptr ? source->stamp : kAudioModeDxd;
            if (source != nullptr) {
                RaiseLevel(
                    t.levels, s,
                    DxdLevel(call, record->dxdMeterStates, record->meterResults, t.count, s, main));
            }
        }
    }
    return 0;
}

// Builds each strip's main period from several sources instead of one. It uses neither the single
// source table nor the previous sources, and writes no pre-mix line.
std::int32_t InputSum(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
                      std::uint32_t mainPosition, bool dxd) {
    ModuleCall call;
    InputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const InputTables t = OpenInput(call, *record);
    const ChannelRange range = call.Inputs(t.count);
    ResetInputLevels(call, *record, t, range);
    // Widened to 64 bits before the multiplication, so that a huge count can't wrap round to a
    // small table size. With four sources a strip, a count of 0x40000000 would give 0 in 32 bits.
    const std::uint32_t* sums = call.Table<std::uint32_t>(
        record->sumSources, std::uint64_t{t.count} * kInputPatchSumSourcesPerStrip);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        float* main = MainPeriod(call, t, s, mainPosition);
        if (main == nullptr) continue;
        // True until a source has been taken. The first one is copied over the old ring content
        // and later ones are added, so the line needs no clearing beforehand.
        bool first = true;
        for (std::uint32_t k = 0; sums != nullptr && k < kInputPatchSumSourcesPerStrip; ++k) {
            // Each strip owns a run of consecutive entries. Were there 4 a strip, source 2 of
            // strip 3 would be entry 3 * 4 + 2 = 14. Empty places in the run are skipped, and an
            // entry listed twice is summed twice.
            LiveEntry* source = EntryOf(call, sums, s * kInputPatchSumSourcesPerStrip + k);
            if (source == nullptr) continue;
            const float* samples = nullptr;
            // A DSD device source can join a DXD sum, but through SourceOf rather than its raw
            // samples. In the PCM sum this branch is closed and the stamp alone decides.
            if (dxd && IsDsdDeviceSource(*source)) {
                samples = call.SourceOf(*source);  // decimated, or absent
            } else if (!IsDsdMode(source->stamp)) {
                samples = call.Samples(*source);
            }
            // DSD data can't be summed as samples: such a source takes no part.
            if (samples == nullptr) continue;
            // Reached just for sources that take part; one skipped above stays unmarked.
            MarkRead(*source);
            if (first) {
                CopyBlocks(main, samples, call.Blocks());
                first = false;
            } else {
                AddSamples(samples, main, call.Samples());
            }
        }
        // No source was usable. Without this fill the ring would play what it held one lap
        // earlier.
        if (first) FillBlocks(main, 0, call.Blocks());
        // The meter reads the finished sum, not the single sources. It also runs for a strip that
        // was just silenced, unlike the DXD variant of InputWithLevels, which leaves strips
        // without a source alone.
        const float level =
            dxd ? DxdLevel(call, record->dxdMeterStates, record->meterResults, t.count, s, main)
                : PeakOf(main, call.Samples());
        RaiseLevel(t.levels, s, level);
    }
    return 0;
}

// The data path is the same with and without meters. `meters` adds the level reset, the metering
// of each strip and the copy of the levels to pre-mix group 1 at the end.
std::int32_t InputDsd(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
                      std::uint32_t mainPosition, std::uint32_t preMixPosition, bool meters) {
    ModuleCall call;
    InputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const InputTables t = OpenInput(call, *record);
    const ChannelRange range = call.Inputs(t.count);
    if (meters) ResetInputLevels(call, *record, t, range);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        float* main = MainPeriod(call, t, s, mainPosition);
        if (main == nullptr) continue;
        LiveEntry* source = EntryOf(call, t.sources, s);
        const float* samples = source != nullptr ? call.Samples(*source) : nullptr;
        if (samples != nullptr) {
            MarkRead(*source);
            if (meters) {
                RaiseLevel(t.levels, s,
                           DsdLevel(call, record->dsdMeterStates, record->meterResults, t.count, s,
                                    call.Words(*source)));
            }
            CopyBlocks(main, samples, call.Blocks());
        } else {
            // Silence in DSD is a bit pattern, not zero: a run of zero bits stands for a
            // full-scale negative signal.
            FillBlocks(main, kDsdSilenceWord, call.Blocks());
            // A strip without data drops to 0 at once here, where the PCM and DXD patches keep the
            // held peak until the next reset.
            if (meters && t.levels != nullptr) t.levels[s] = 0.0f;
        }
        // Copied from the main line and not from the source, so a strip without a source passes on
        // DSD silence too. The stamp is that of the call, as the line holds DSD in either case.
        if (float* preMix = PreMixPeriod(call, t, s, preMixPosition)) {
            CopyBlocks(preMix, main, call.Blocks());
            t.preMix[s].stamp = call.Stamp();
        }
    }
    if (!meters || t.levels == nullptr) return 0;
    // Pre-mix group 1 shows the input levels in DSD mode.
    const OutputPatchRecord* group1 =
        call.Space().Resolve<OutputPatchRecord>(call.State().preMixPatch1, 1);
    if (group1 == nullptr) return 0;
    // Read once: the table is checked for this many.
    const std::uint32_t count = LoadShared(group1->header.count);
    float* levels = call.Table<float>(group1->levels, count);
    if (levels == nullptr) return 0;
    // Group 1 may have fewer channels than the input patch. With strips 8 to 15 and a count of 12,
    // levels 8 to 11 are copied; with a count of 4 the end lies below the start and nothing is.
    const std::uint32_t end = std::min(range.end, count);
    // Overwrites instead of raising, so group 1 mirrors the input levels, resets included.
    // PreMixPatch1Dsd keeps no levels of its own that this could disturb.
    for (std::uint32_t s = range.first; s < end; ++s) levels[s] = t.levels[s];
    return 0;
}

// ---- output patches -------------------------------------------------------------------------

struct OutputTables {
    std::uint32_t count = 0;
    // What the addresses name depends on the patch: the pre-mix patches that use them read them as
    // ring lines, the post-mix patches as plain period buffers.
    std::uint32_t* sources = nullptr;
    std::uint32_t* targets = nullptr;
    float* levels = nullptr;
};

OutputTables OpenOutput(const ModuleCall& call, const OutputPatchRecord& record) {
    OutputTables t;
    t.count = record.header.count;
    t.sources = call.Table<std::uint32_t>(record.header.table1, t.count);
    t.targets = call.Table<std::uint32_t>(record.header.table2, t.count);
    t.levels = call.Table<float>(record.levels, t.count);
    return t;
}

// Serves the PCM and DXD forms of pre-mix group 1. The level is taken for every strip with a
// readable line, whether or not a target is patched to it.
std::int32_t PreMixGroup1(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
                          std::uint32_t position, bool dxd) {
    ModuleCall call;
    OutputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const OutputTables t = OpenOutput(call, *record);
    const ChannelRange range = call.Inputs(t.count);
    ResetLevels(LoadShared(record->resetStamp), record->coreStamps[core], t.levels, range);
    // The length comes from the engine state; the two patches that end up here ignore the length
    // argument they are given.
    const std::uint32_t length = LoadShared(call.State().mainRingLength);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        const float* period =
            t.sources == nullptr ? nullptr : call.RingPeriod(t.sources[s], position, length);
        if (period == nullptr) continue;
        if (LiveEntry* target = EntryOf(call, t.targets, s)) {
            // In DXD the target gets the fixed DXD stamp, otherwise the stamp of the call.
            CopyToTarget(call, *target, period, dxd ? kAudioModeDxd : call.Stamp());
        }
        const float level =
            dxd ? DxdLevel(call, record->dxdMeterStates, record->meterResults, t.count, s, period)
                : PeakOf(period, call.Samples());
        RaiseLevel(t.levels, s, level);
    }
    return 0;
}

// Bus counterpart of PreMixGroup1: periods come straight from buffers, without ring position or
// length, and targets get the call's stamp in both forms.
std::int32_t PostMixGroup1(KernelEngineInstance* instance, std::uint32_t core,
                           std::uint32_t address, bool dxd) {
    ModuleCall call;
    OutputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const OutputTables t = OpenOutput(call, *record);
    // Here word136 is a second limit on the channel count: a count of 16 with word136 at 8 handles
    // 8 channels. The pre-mix patches use the same word as the address of a delay table, so its
    // meaning depends on which patch owns the record. The tables are still requested for the full
    // count.
    const std::uint32_t channels = std::min(t.count, record->word136);
    const ChannelRange range = call.Outputs(channels);
    ResetLevels(LoadShared(record->resetStamp), record->coreStamps[core], t.levels, range);
    for (std::uint32_t b = range.first; b < range.end; ++b) {
        const float* period = t.sources == nullptr ? nullptr : call.Period(t.sources[b]);
        if (period == nullptr) continue;
        if (LiveEntry* target = EntryOf(call, t.targets, b))
            CopyToTarget(call, *target, period, call.Stamp());
        const float level =
            dxd ? DxdLevel(call, record->dxdMeterStates, record->meterResults, t.count, b, period)
                : PeakOf(period, call.Samples());
        RaiseLevel(t.levels, b, level);
    }
    return 0;
}

// ---- output patch gain ----------------------------------------------------------------------

struct GainTables {
    std::uint32_t count = 0;
    std::uint32_t* buses = nullptr;
    // kOutputSlotsPerBus consecutive entry addresses for each bus; see Slot for the index.
    std::uint32_t* slots = nullptr;
    // Target and limit are inputs to the ramp. The gain is the running value, which RampPeriod
    // writes back so that the next period starts where this one ended.
    float* masterTargets = nullptr;
    float* masterLimits = nullptr;
    float* masterGains = nullptr;
    // One set per bus, not per slot: OutputPatchGain applies it to slot 0, and the other slots get
    // the bus as it is.
    float* slotTargets = nullptr;
    float* slotLimits = nullptr;
    float* slotGains = nullptr;

    // A ramp reads all three tables, so one missing table turns the whole gain stage off.
    bool HasMaster() const { return masterTargets && masterLimits && masterGains; }
    bool HasSlotGain() const { return slotTargets && slotLimits && slotGains; }
};

GainTables OpenGain(const ModuleCall& call, const OutputPatchGainRecord& record) {
    GainTables t;
    t.count = record.header.count;
    t.buses = call.Table<std::uint32_t>(record.header.table1, t.count);
    t.slots =
        call.Table<std::uint32_t>(record.outputSlots, std::uint64_t{t.count} * kOutputSlotsPerBus);
    t.masterTargets = call.Table<float>(record.masterTargets, t.count);
    t.masterLimits = call.Table<float>(record.masterLimits, t.count);
    t.masterGains = call.Table<float>(record.masterGains, t.count);
    t.slotTargets = call.Table<float>(record.slotTargets, t.count);
    t.slotLimits = call.Table<float>(record.slotLimits, t.count);
    t.slotGains = call.Table<float>(record.slotGains, t.count);
    return t;
}

// With four slots a bus, slot 1 of bus 2 would be entry 2 * 4 + 1 = 9. `slot` must be below
// kOutputSlotsPerBus, or the entry would belong to the next bus.
LiveEntry* Slot(const ModuleCall& call, const GainTables& t, std::uint32_t bus,
                std::uint32_t slot) {
    return EntryOf(call, t.slots, bus * kOutputSlotsPerBus + slot);
}

// Changes the bus in place and moves its running gain on, so it may run once per bus and period; a
// second run would apply the gain twice.
void ApplyMaster(const ModuleCall& call, const GainTables& t, std::uint32_t bus, float* period) {
    if (!t.HasMaster()) return;
    RampPeriod(call, period, period, false, t.masterGains[bus], t.masterTargets[bus],
               t.masterLimits[bus]);
}

}  // namespace

// ---- pieces ---------------------------------------------------------------------------------

void RampPeriod(const ModuleCall& call, const float* src, float* dst, bool add, float& current,
                float target, float limit) {
    // The starting gain is kept because SettleGain needs it next to the value the ramp reached.
    const float before = current;
    float gain = before;
    // The factor spreads the gain change over one period: with 256 samples it is 1/256. `limit` is
    // handed to RampStep along with it.
    const float step = RampStep(before, target, 1.0f / static_cast<float>(call.Samples()), limit);
    // With `add`, the ramped signal is mixed onto what dst holds; otherwise dst is overwritten.
    // Either routine advances `gain` as it goes.
    if (add) {
        RampGainAdd(step, &gain, src, dst, call.Samples());
    } else {
        RampGainSet(step, &gain, src, dst, call.Samples());
    }
    // The stored gain is written once, after the period is done, from the start, the value reached
    // and the target. It is a reference into the record's gain table, which is how the ramp
    // continues across calls.
    current = SettleGain(before, gain, target);
}

// A negative stamp means "use the line's own". The parameter is 64 bits wide so that every 32-bit
// stamp, 0 included, can still be given explicitly.
void PreMixSendStrip(const ModuleCall& call, const OutputPatchRecord& record, std::uint32_t strip,
                     std::uint32_t position, std::uint32_t length, std::int64_t stamp) {
    const std::uint32_t count = record.header.count;
    // The count is read here again, so a strip that the caller took from an earlier read is still
    // checked against the one the tables are requested with.
    if (strip >= count) return;
    const std::uint32_t* targets = call.Table<std::uint32_t>(record.header.table2, count);
    LiveEntry* target = EntryOf(call, targets, strip);
    const PreMixLine* lines = call.Table<PreMixLine>(record.header.table1, count);
    if (target == nullptr || lines == nullptr) return;
    // In this record word136 is the address of a table of delays, one per strip. Without the table
    // each strip is read with delay 0.
    const std::uint32_t* delays = call.Table<std::uint32_t>(record.word136, count);
    const PreMixLine line = lines[strip];
    RingRead read;
    // When the read can't be set up, the target is left as it was and isn't marked as written.
    if (!ReadRing(call.Ring(line.line, length), length, position, delays ? delays[strip] : 0,
                  call.Samples(), read)) {
        return;
    }
    float* out = call.Samples(*target);
    if (out == nullptr) return;
    CopyRingRead(read, out);
    MarkWritten(*target, stamp < 0 ? line.stamp : static_cast<std::uint32_t>(stamp));
}

// Slots are tried from 0 upwards, and one counts when it has both an entry and sample memory. If
// slot 0 is empty and slot 1 has no memory, slot 2 is the next candidate. A bus out of range or
// without such a slot gives null.
LiveEntry* FirstOutputSlot(const ModuleCall& call, const OutputPatchGainRecord& record,
                           std::uint32_t bus) {
    const std::uint32_t count = record.header.count;
    if (bus >= count) return nullptr;
    const std::uint32_t* slots =
        call.Table<std::uint32_t>(record.outputSlots, std::uint64_t{count} * kOutputSlotsPerBus);
    for (std::uint32_t k = 0; k < kOutputSlotsPerBus; ++k) {
        LiveEntry* entry = EntryOf(call, slots, bus * kOutputSlotsPerBus + k);
        if (entry != nullptr && call.Samples(*entry) != nullptr) return entry;
    }
    return nullptr;
}

// ---- input patch ----------------------------------------------------------------------------

std::int32_t InputPatchCopy(KernelEngineInstance* instance, std::uint32_t core,
                            std::uint32_t address, std::uint32_t mainPosition, std::uint32_t,
                            std::uint32_t) {
    // The plainest input patch: no levels, no pre-mix line and no record of the previous source. A
    // change of source therefore switches from one period to the next without the two being
    // blended.
    ModuleCall call;
    InputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const InputTables t = OpenInput(call, *record);
    const ChannelRange range = call.Inputs(t.count);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        float* main = MainPeriod(call, t, s, mainPosition);
        if (main != nullptr) CopySourceOrSilence(call, t.sources, s, main);
    }
    return 0;
}

std::int32_t InputPatchLevels(KernelEngineInstance* instance, std::uint32_t core,
                              std::uint32_t record, std::uint32_t mainPosition,
                              std::uint32_t preMixPosition, std::uint32_t) {
    return InputWithLevels(instance, core, record, mainPosition, preMixPosition, InputVariant::Pcm);
}

std::int32_t InputPatchLevelsDxdRouting(KernelEngineInstance* instance, std::uint32_t core,
                                        std::uint32_t record, std::uint32_t mainPosition,
                                        std::uint32_t preMixPosition, std::uint32_t) {
    return InputWithLevels(instance, core, record, mainPosition, preMixPosition,
                           InputVariant::DxdRouting);
}

// Main and pre-mix lines may need different data from one source, so they are filled separately:
// the pre-mix line from the raw samples, the main line from what SourceOf gives.
std::int32_t InputPatchLevelsDxd(KernelEngineInstance* instance, std::uint32_t core,
                                 std::uint32_t address, std::uint32_t mainPosition,
                                 std::uint32_t preMixPosition, std::uint32_t) {
    ModuleCall call;
    InputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const InputTables t = OpenInput(call, *record);
    const ChannelRange range = call.Inputs(t.count);
    ResetInputLevels(call, *record, t, range);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        float* main = MainPeriod(call, t, s, mainPosition);
        if (main == nullptr) continue;
        LiveEntry* source = EntryOf(call, t.sources, s);
        LiveEntry* previous = EntryOf(call, t.previous, s);
        // Direct outputs get the source as it is, so DSD stays DSD there; without a source they
        // get silence rather than whatever the ring held a lap ago.
        if (float* preMix = PreMixPeriod(call, t, s, preMixPosition)) {
            const float* raw = source != nullptr ? call.Samples(*source) : nullptr;
            if (raw != nullptr) {
                CopyBlocks(preMix, raw, call.Blocks());
                t.preMix[s].stamp = source->stamp;
            } else {
                FillBlocks(preMix, 0, call.Blocks());
                t.preMix[s].stamp = call.Stamp();
            }
        }
        // This may be null although the raw samples above were there, so both sides go to the copy
        // with their own null test.
        const float* now = source != nullptr ? call.SourceOf(*source) : nullptr;
        const float* before = previous != nullptr ? call.SourceOf(*previous) : nullptr;
        // Marked as read whenever an entry is patched, even if neither lookup gave samples.
        if (source != nullptr) MarkRead(*source);
        // The equality tells the copy whether the strip kept its source; two missing entries count
        // as equal. The pre-mix argument is null because that line has already been filled above.
        InputCopySamples(before, now, previous == source, main, nullptr, call.Blocks());
        RememberSource(t, s);
        if (source != nullptr) {
            RaiseLevel(
                t.levels, s,
                DxdLevel(call, record->dxdMeterStates, record->meterResults, t.count, s, main));
        }
    }
    return 0;
}

std::int32_t InputPatchSum(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                           std::uint32_t mainPosition, std::uint32_t, std::uint32_t) {
    return InputSum(instance, core, record, mainPosition, false);
}

// With `true`, DSD device sources join the sum and the level comes from the DXD meter instead of
// the sample peak.
std::int32_t InputPatchSumDxd(KernelEngineInstance* instance, std::uint32_t core,
                              std::uint32_t record, std::uint32_t mainPosition, std::uint32_t,
                              std::uint32_t) {
    return InputSum(instance, core, record, mainPosition, true);
}

std::int32_t InputPatchDsd(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                           std::uint32_t mainPosition, std::uint32_t preMixPosition,
                           std::uint32_t) {
    return InputDsd(instance, core, record, mainPosition, preMixPosition, true);
}

// Fills the same lines with the same stamps as InputPatchDsd, but leaves all levels alone, those
// of pre-mix group 1 included.
std::int32_t InputPatchDsdCopy(KernelEngineInstance* instance, std::uint32_t core,
                               std::uint32_t record, std::uint32_t mainPosition,
                               std::uint32_t preMixPosition, std::uint32_t) {
    return InputDsd(instance, core, record, mainPosition, preMixPosition, false);
}

// ---- input bus, direct record, insert -------------------------------------------------------

std::int32_t InputPatchBus(KernelEngineInstance* instance, std::uint32_t core,
                           std::uint32_t address, std::uint32_t, std::uint32_t, std::uint32_t) {
    ModuleCall call;
    PlainPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const std::uint32_t count = record->header.count;
    const std::uint32_t* sources = call.Table<std::uint32_t>(record->header.table1, count);
    const std::uint32_t* lines = call.Table<std::uint32_t>(record->header.table2, count);
    if (lines == nullptr) return 0;
    const ChannelRange range = call.Outputs(count);
    // Runs from the last bus down to the first. The test comes before the decrement, so a range
    // starting at 0 ends without the unsigned index wrapping into the body: for 0 to 3 the body
    // sees 2, 1 and 0.
    for (std::uint32_t b = range.end; b-- > range.first;) {
        float* line = call.Period(lines[b]);
        if (line != nullptr) CopySourceOrSilence(call, sources, b, line);
    }
    return 0;
}

std::int32_t DirectRecordPatch(KernelEngineInstance* instance, std::uint32_t core,
                               std::uint32_t address, std::uint32_t, std::uint32_t, std::uint32_t) {
    ModuleCall call;
    PlainPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const std::uint32_t count = record->header.count;
    const std::uint32_t* sources = call.Table<std::uint32_t>(record->header.table1, count);
    const std::uint32_t* targets = call.Table<std::uint32_t>(record->header.table2, count);
    const ChannelRange range = call.Inputs(count);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        LiveEntry* target = EntryOf(call, targets, s);
        if (target == nullptr) continue;
        LiveEntry* source = EntryOf(call, sources, s);
        const float* samples = source != nullptr ? call.Samples(*source) : nullptr;
        if (samples != nullptr) {
            MarkRead(*source);
            // The recording target takes over the source's own stamp, so the data keeps its format
            // mark. The silence written below has no source and gets the stamp of the call.
            CopyToTarget(call, *target, samples, source->stamp);
        } else if (float* out = call.Samples(*target)) {
            // A target without a usable source is still written and marked, so that it doesn't
            // keep the samples of an earlier period.
            FillBlocks(out, 0, call.Blocks());
            MarkWritten(*target, call.Stamp());
        }
    }
    return 0;
}

// Each call serves one side, chosen by `side`, but does both directions for every channel: line to
// target, then source to line. The side decides the length and the kind of channel range.
std::int32_t InsertPatch(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
                         std::uint32_t position, std::uint32_t, std::uint32_t side) {
    ModuleCall call;
    InsertPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    // Mode 0 switches the insert off: neither lines nor entries are touched.
    if (LoadShared(record->mode) == 0) return 0;
    const std::uint32_t count = record->header.count;
    const std::uint32_t* sendLines = call.Table<std::uint32_t>(record->header.table1, count);
    const std::uint32_t* returnLines = call.Table<std::uint32_t>(record->header.table2, count);
    const std::uint32_t* sendTargets = call.Table<std::uint32_t>(record->sendTargets, count);
    const std::uint32_t* returnSources = call.Table<std::uint32_t>(record->returnSources, count);
    if (sendLines == nullptr || returnLines == nullptr) return 0;
    const bool send = side == kInsertSideSend;
    // The send side runs over strip delay lines, the return side over bus buffers.
    const std::uint32_t length = send ? LoadShared(call.State().mainRingLength) : call.Samples();
    const ChannelRange range = send ? call.Inputs(count) : call.Outputs(count);
    for (std::uint32_t c = range.first; c < range.end; ++c) {
        LiveEntry* target = EntryOf(call, sendTargets, c);
        LiveEntry* source = EntryOf(call, returnSources, c);
        // An insert needs both ends. With just one patched, the channel passes through unchanged
        // instead of losing its signal.
        if (target == nullptr || source == nullptr) continue;
        // The outgoing period is copied before the return is written. Where both tables name the
        // same line, the opposite order would send out the returned signal.
        if (const float* out = call.RingPeriod(sendLines[c], position, length)) {
            CopyToTarget(call, *target, out, call.Stamp());
        }
        float* back = call.RingPeriod(returnLines[c], position, length);
        const float* samples = call.Samples(*source);
        if (back != nullptr && samples != nullptr) {
            CopyBlocks(back, samples, call.Blocks());
            MarkRead(*source);
            // Stored after the samples have been copied. The relaxed atomic store keeps the stamp
            // whole for other threads reading it, but puts no order on the surrounding memory
            // accesses.
            std::atomic_ref<std::uint32_t>(source->stamp)
                .store(call.Stamp(), std::memory_order_relaxed);
        }
    }
    return 0;
}

// ---- pre-mix and post-mix patches -----------------------------------------------------------

std::int32_t PreMixPatch0(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
                          std::uint32_t position, std::uint32_t length, std::uint32_t) {
    ModuleCall call;
    OutputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const ChannelRange range = call.Inputs(record->header.count);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        // The -1 makes each target take the stamp stored with its line, so strips with different
        // stamps can share one call.
        PreMixSendStrip(call, *record, s, position, length, -1);
    }
    return 0;
}

std::int32_t PreMixPatch1(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                          std::uint32_t position, std::uint32_t, std::uint32_t) {
    return PreMixGroup1(instance, core, record, position, false);
}

std::int32_t PreMixPatch1Dxd(KernelEngineInstance* instance, std::uint32_t core,
                             std::uint32_t record, std::uint32_t position, std::uint32_t,
                             std::uint32_t) {
    return PreMixGroup1(instance, core, record, position, true);
}

// Reads ring lines with a delay per strip, as PreMixSendStrip does, but takes plain line addresses
// and marks every target with the call's stamp. It raises no levels.
std::int32_t PreMixPatch1Dsd(KernelEngineInstance* instance, std::uint32_t core,
                             std::uint32_t address, std::uint32_t position, std::uint32_t length,
                             std::uint32_t) {
    ModuleCall call;
    OutputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const OutputTables t = OpenOutput(call, *record);
    // The delay table may be missing, and the reads below then use delay 0.
    const std::uint32_t* delays = call.Table<std::uint32_t>(record->word136, t.count);
    if (t.sources == nullptr) return 0;
    const ChannelRange range = call.Inputs(t.count);
    for (std::uint32_t s = range.first; s < range.end; ++s) {
        LiveEntry* target = EntryOf(call, t.targets, s);
        if (target == nullptr) continue;
        RingRead read;
        if (!ReadRing(call.Ring(t.sources[s], length), length, position, delays ? delays[s] : 0,
                      call.Samples(), read)) {
            continue;
        }
        if (float* out = call.Samples(*target)) {
            CopyRingRead(read, out);
            MarkWritten(*target, call.Stamp());
        }
    }
    return 0;
}

// Unlike group 1 it keeps no levels and doesn't look at word136, so the record's count alone
// bounds the channels.
std::int32_t PostMixPatch0(KernelEngineInstance* instance, std::uint32_t core,
                           std::uint32_t address, std::uint32_t, std::uint32_t, std::uint32_t) {
    ModuleCall call;
    OutputPatchRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const OutputTables t = OpenOutput(call, *record);
    if (t.sources == nullptr) return 0;
    const ChannelRange range = call.Outputs(t.count);
    for (std::uint32_t b = range.first; b < range.end; ++b) {
        LiveEntry* target = EntryOf(call, t.targets, b);
        const float* period = target != nullptr ? call.Period(t.sources[b]) : nullptr;
        if (period != nullptr) CopyToTarget(call, *target, period, call.Stamp());
    }
    return 0;
}

std::int32_t PostMixPatch1(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                           std::uint32_t, std::uint32_t, std::uint32_t) {
    return PostMixGroup1(instance, core, record, false);
}

std::int32_t PostMixPatch1Dxd(KernelEngineInstance* instance, std::uint32_t core,
                              std::uint32_t record, std::uint32_t, std::uint32_t, std::uint32_t) {
    return PostMixGroup1(instance, core, record, true);
}

// ---- output gain and slots ------------------------------------------------------------------

std::int32_t OutputPatchGain(KernelEngineInstance* instance, std::uint32_t core,
                             std::uint32_t address, std::uint32_t, std::uint32_t, std::uint32_t) {
    // Works in an order that matters: master gain on the buses, then the dither and Pellix stages,
    // then the copies to the slots. The slots are filled from the buses last, so they get whatever
    // the earlier steps left there.
    ModuleCall call;
    OutputPatchGainRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const GainTables t = OpenGain(call, *record);
    if (t.buses == nullptr) return 0;
    const std::uint32_t gainBuses = std::min(LoadShared(record->gainBuses), t.count);
    const ChannelRange range = call.Outputs(t.count);
    // Splits the range into buses with gain and the rest. For buses 8 to 15 and 12 gain buses, 8
    // to 11 get gain and 12 to 15 are left to the pass-through below. A range wholly above the
    // limit makes the gain loops run zero times.
    const std::uint32_t gainEnd = std::min(range.end, gainBuses);

    for (std::uint32_t b = range.first; b < gainEnd; ++b) {
        float* bus = call.Period(t.buses[b]);
        if (bus == nullptr || !t.HasMaster()) continue;
        // At unity, with the ramp finished, the bus would be multiplied by 1, so the work is
        // skipped. Both values are compared, because a gain still on its way to a target of 1.0
        // has to go on ramping.
        if (t.masterTargets[b] != 1.0f || t.masterGains[b] != 1.0f) ApplyMaster(call, t, b, bus);
    }

    // A state may have no dither record (or no Pellix record): that stage is then skipped.
    const KernelEngineState& state = call.State();
    const KernelStageRoutines& stages = instance->stages;
    if (state.dither != 0 && stages.Dither != nullptr)
        stages.Dither(instance, core, state.dither, 0, 0, 0);
    if (state.pellixMetering != 0 && stages.PellixProcess != nullptr) {
        stages.PellixProcess(instance, core, state.pellixMetering, 0, 0, 0);
    }

    const std::uint32_t stamp = call.Stamp();
    for (std::uint32_t b = range.first; b < gainEnd; ++b) {
        const float* bus = call.Period(t.buses[b]);
        if (bus == nullptr) continue;
        // Slot 0 is the one with a gain of its own, and it is written when all three slot gain
        // tables are there.
        if (LiveEntry* slot = Slot(call, t, b, 0); slot != nullptr && t.HasSlotGain()) {
            if (float* out = call.Samples(*slot)) {
                // Has to come before the samples are written: its result tells whether the slot
                // already holds a signal to mix into, and so whether the ramp adds or overwrites.
                const bool add = MarkWritten(*slot, stamp);
                RampPeriod(call, bus, out, add, t.slotGains[b], t.slotTargets[b], t.slotLimits[b]);
            }
        }
        // The remaining slots get the bus after master gain but without the slot gain.
        for (std::uint32_t k = 1; k < kOutputSlotsPerBus; ++k) {
            if (LiveEntry* slot = Slot(call, t, b, k)) WriteTarget(call, *slot, bus, stamp);
        }
    }
    // Buses beyond the gain limit go to slot 0 unchanged when pass-through is on. Starting at the
    // larger of the two bounds keeps buses already handled above from being written twice.
    if (LoadShared(record->passThrough) != 0) {
        for (std::uint32_t b = std::max(range.first, gainBuses); b < range.end; ++b) {
            const float* bus = call.Period(t.buses[b]);
            LiveEntry* slot = Slot(call, t, b, 0);
            if (bus != nullptr && slot != nullptr) WriteTarget(call, *slot, bus, stamp);
        }
    }
    return 0;
}

// Slot 0 gets the bus before master gain and the other slots get it after. In OutputPatchGain,
// slot 0 also comes after the master.
std::int32_t OutputSlots(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
                         std::uint32_t, std::uint32_t, std::uint32_t) {
    ModuleCall call;
    OutputPatchGainRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const GainTables t = OpenGain(call, *record);
    if (t.buses == nullptr) return 0;
    const std::uint32_t stamp = call.Stamp();
    const ChannelRange range = call.Outputs(t.count);
    for (std::uint32_t b = range.first; b < range.end; ++b) {
        float* bus = call.Period(t.buses[b]);
        if (bus == nullptr) continue;
        // Must stay ahead of ApplyMaster, which changes the bus in place.
        if (LiveEntry* slot = Slot(call, t, b, 0)) WriteTarget(call, *slot, bus, stamp);
        LiveEntry* others[kOutputSlotsPerBus - 1];
        bool any = false;
        for (std::uint32_t k = 1; k < kOutputSlotsPerBus; ++k) {
            others[k - 1] = Slot(call, t, b, k);
            any |= others[k - 1] != nullptr;
        }
        // With no other slot patched, the master isn't applied: the bus keeps its level, and the
        // running master gain doesn't move in this period.
        if (!any) continue;
        ApplyMaster(call, t, b, bus);
        for (LiveEntry* slot : others) {
            if (slot != nullptr) WriteTarget(call, *slot, bus, stamp);
        }
    }
    return 0;
}

std::int32_t DsdOutputPatch(KernelEngineInstance* instance, std::uint32_t core,
                            std::uint32_t address, std::uint32_t postMixGroup1, std::uint32_t,
                            std::uint32_t) {
    ModuleCall call;
    OutputPatchGainRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const GainTables t = OpenGain(call, *record);
    if (t.buses == nullptr) return 0;
    const ChannelRange range = call.Outputs(t.count);

    // The first free argument is the address of the post-mix group 1 record, which owns the levels
    // shown for these buses. If it doesn't resolve, levelCount stays 0 and metering is skipped,
    // while the slots are still served.
    OutputPatchRecord* group1 = call.Space().Resolve<OutputPatchRecord>(postMixGroup1, 1);
    float* levels = nullptr;
    std::uint32_t levelCount = 0;
    if (group1 != nullptr) {
        // Read once, so that the levels table and the index tests below use the same bound.
        levelCount = group1->header.count;
        levels = call.Table<float>(group1->levels, levelCount);
        ResetLevels(LoadShared(group1->resetStamp), group1->coreStamps[core], levels,
                    {range.first, std::min(range.end, levelCount)});
    }
    for (std::uint32_t b = range.first; b < range.end; ++b) {
        const float* bus = call.Period(t.buses[b]);
        if (bus == nullptr) continue;
        // The levels belong to group 1 and the meter tables to this record, and their counts may
        // differ. This test covers the levels, the loop range the meter tables.
        if (b < levelCount) {
            // The meter needs the bus memory as 32-bit words, so the same address is looked up
            // again with that type, one word for each of call.Samples().
            RaiseLevel(levels, b,
                       DsdLevel(call, record->dsdMeterStates, record->dsdMeterResults, t.count, b,
                                call.Table<std::uint32_t>(t.buses[b], call.Samples())));
        }
        // All slots get the same unchanged data: one-bit samples can't be scaled by multiplying
        // them, so no gain is applied on this path.
        for (std::uint32_t k = 0; k < kOutputSlotsPerBus; ++k) {
            if (LiveEntry* slot = Slot(call, t, b, k)) CopyToTarget(call, *slot, bus, call.Stamp());
        }
    }
    return 0;
}

}  // namespace dsp
