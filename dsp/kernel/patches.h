#pragma once
// Patch routines: they move audio between the channel entries of the outside world (devices,
// internal buses, host insert, VirtualASIO) and a studio's own lines (strip delay lines, pre-mix
// lines, bus buffers), apply the output gains, and keep peak levels for the host's meters.
//
// Each routine works on the channels of the calling core's slice, so several cores run one
// routine on one state at once. Levels are peak-holds since the host's last read: the host bumps
// a reset stamp after reading, and each core zeroes its own channels when it sees the change.
// Missing sources give silence (zeros, or 0x55 bytes where DSD is copied); missing targets are
// skipped; no routine reports an error.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_modules.h"

namespace dsp {

// ---- records --------------------------------------------------------------------------------
// Tables are core addresses: of LiveEntry (sources, targets), of float lines, of per-channel
// words and states. The header's count is the number of channels of the tables.

// A strip's pre-mix line and the stamp of what it holds.
struct PreMixLine {
    std::uint32_t line;
    std::uint32_t stamp;
};
static_assert(sizeof(PreMixLine) == 8);

// State offset 36. table1: sources; table2: strip main delay lines.
struct InputPatchRecord {
    ModuleHeader header;
    std::uint32_t previousSources;  // the source of each strip last period
    std::uint8_t reserved64[64];
    std::uint32_t sumSources;  // 64 a strip, with stage 0x1000
    std::uint32_t levels;      // float a strip
    std::uint32_t resetStamp;
    std::uint8_t reserved140[52];
    std::uint32_t preMixLines;  // PreMixLine a strip
    std::uint32_t coreStamps[kMaxCores];
    std::uint32_t dxdMeterStates;  // DxdMeterState a strip (DXD)
    std::uint32_t meterResults;    // MeterResult a strip
    std::uint32_t dsdMeterStates;  // DsdMeterState a strip (DSD modes)
};
static_assert(sizeof(InputPatchRecord) == 332);
static_assert(offsetof(InputPatchRecord, previousSources) == kInputPatchPreviousSourcesOffset);
static_assert(offsetof(InputPatchRecord, sumSources) == kInputPatchSumSourcesOffset);
static_assert(offsetof(InputPatchRecord, levels) == 132);
static_assert(offsetof(InputPatchRecord, resetStamp) == 136);
static_assert(offsetof(InputPatchRecord, preMixLines) == 192);
static_assert(offsetof(InputPatchRecord, coreStamps) == 196);
static_assert(offsetof(InputPatchRecord, dxdMeterStates) == 320);
static_assert(offsetof(InputPatchRecord, meterResults) == 324);
static_assert(offsetof(InputPatchRecord, dsdMeterStates) == 328);

// Pre-mix groups 0 and 1 (state 40, 44) and post-mix groups 0 and 1 (state 52, 56).
// table1: sources (pre-mix group 0: PreMixLine of each strip; group 1: strip main delay lines;
// post-mix: bus buffers); table2: targets.
struct OutputPatchRecord {
    ModuleHeader header;
    std::uint8_t reserved60[68];
    std::uint32_t levels;      // float a channel (group 1)
    std::uint32_t resetStamp;  // (group 1)
    // Post-mix: the channel count. Pre-mix group 0 and the DSD group 1: table of the per-strip
    // delays in samples.
    std::uint32_t word136;
    std::uint8_t reserved140[52];
    std::uint32_t coreStamps[kMaxCores];
    std::uint32_t dxdMeterStates;  // DxdMeterState a channel
    std::uint32_t meterResults;    // MeterResult a channel
};
static_assert(sizeof(OutputPatchRecord) == 324);
static_assert(offsetof(OutputPatchRecord, levels) == 128);
static_assert(offsetof(OutputPatchRecord, resetStamp) == 132);
static_assert(offsetof(OutputPatchRecord, word136) == 136);
static_assert(offsetof(OutputPatchRecord, coreStamps) == 192);
static_assert(offsetof(OutputPatchRecord, dxdMeterStates) == 316);
static_assert(offsetof(OutputPatchRecord, meterResults) == 320);

inline constexpr std::uint32_t kOutputSlotsPerBus = 4;

// State offset 60. table1 (and table2): bus buffers.
struct OutputPatchGainRecord {
    ModuleHeader header;
    std::uint8_t reserved60[68];
    std::uint32_t outputSlots;    // kOutputSlotsPerBus LiveEntry addresses a bus
    std::uint32_t masterTargets;  // float a bus
    std::uint32_t masterLimits;   // float a bus: largest change a sample
    std::uint32_t slotTargets;    // slot 0's gain, float a bus
    std::uint32_t slotLimits;
    std::uint32_t passThrough;    // buses at or above the gain bus count go to slot 0 as they are
    std::uint32_t gainBuses;      // the gain bus count
    std::uint32_t routerEntries;  // the host's
    std::uint8_t reserved160[32];
    std::uint32_t masterGains;      // current, float a bus
    std::uint32_t slotGains;        // current, float a bus
    std::uint32_t dsdMeterResults;  // MeterResult a bus
    std::uint32_t dsdMeterStates;   // DsdMeterState a bus
};
static_assert(sizeof(OutputPatchGainRecord) == 208);
static_assert(offsetof(OutputPatchGainRecord, outputSlots) == 128);
static_assert(offsetof(OutputPatchGainRecord, masterTargets) == 132);
static_assert(offsetof(OutputPatchGainRecord, masterLimits) == 136);
static_assert(offsetof(OutputPatchGainRecord, slotTargets) == 140);
static_assert(offsetof(OutputPatchGainRecord, slotLimits) == 144);
static_assert(offsetof(OutputPatchGainRecord, passThrough) == 148);
static_assert(offsetof(OutputPatchGainRecord, gainBuses) == 152);
static_assert(offsetof(OutputPatchGainRecord, masterGains) == 192);
static_assert(offsetof(OutputPatchGainRecord, slotGains) == 196);
static_assert(offsetof(OutputPatchGainRecord, dsdMeterResults) == 200);
static_assert(offsetof(OutputPatchGainRecord, dsdMeterStates) == 204);

// Input patch bus (state 48; table1 sources, table2 bus buffers) and direct-record patch
// (state 72; table1 sources, table2 targets).
struct PlainPatchRecord {
    ModuleHeader header;
    std::uint8_t reserved60[68];
};
static_assert(sizeof(PlainPatchRecord) == 128);

// Insert patch (state 76 send side, 80 return side). table1: send lines; table2: return lines.
struct InsertPatchRecord {
    ModuleHeader header;
    std::uint8_t reserved60[68];
    std::uint32_t sendTargets;    // LiveEntry a channel
    std::uint32_t returnSources;  // LiveEntry a channel
    std::uint32_t mode;           // 0: inactive
    std::uint8_t reserved140[56];
};
static_assert(sizeof(InsertPatchRecord) == 196);
static_assert(offsetof(InsertPatchRecord, sendTargets) == 128);
static_assert(offsetof(InsertPatchRecord, returnSources) == 132);
static_assert(offsetof(InsertPatchRecord, mode) == 136);

inline constexpr std::uint32_t kInsertSideReturn = 0;
inline constexpr std::uint32_t kInsertSideSend = 1;

// ---- routines -------------------------------------------------------------------------------
// All of the form (instance, core, record, a0, a1, a2) -> 0; the words each takes are named.

// Input patch; a0 main ring position, a1 pre-mix ring position.
std::int32_t InputPatchCopy(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                            std::uint32_t mainPosition, std::uint32_t preMixPosition,
                            std::uint32_t);
std::int32_t InputPatchLevels(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                              std::uint32_t mainPosition, std::uint32_t preMixPosition,
                              std::uint32_t);
std::int32_t InputPatchLevelsDxd(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                                 std::uint32_t mainPosition, std::uint32_t preMixPosition,
                                 std::uint32_t);
std::int32_t InputPatchLevelsDxdRouting(KernelEngineInstance*, std::uint32_t core,
                                        std::uint32_t record, std::uint32_t mainPosition,
                                        std::uint32_t preMixPosition, std::uint32_t);
std::int32_t InputPatchSum(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                           std::uint32_t mainPosition, std::uint32_t preMixPosition, std::uint32_t);
std::int32_t InputPatchSumDxd(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                              std::uint32_t mainPosition, std::uint32_t preMixPosition,
                              std::uint32_t);
std::int32_t InputPatchDsd(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                           std::uint32_t mainPosition, std::uint32_t preMixPosition, std::uint32_t);
std::int32_t InputPatchDsdCopy(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                               std::uint32_t mainPosition, std::uint32_t preMixPosition,
                               std::uint32_t);

// Input patch bus (kind 8) and direct-record patch (kind 4).
std::int32_t InputPatchBus(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                           std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t DirectRecordPatch(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                               std::uint32_t, std::uint32_t, std::uint32_t);

// Insert patch (kind 12): ring position (main for the send, 0 for the return), ignored, side.
std::int32_t InsertPatch(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                         std::uint32_t position, std::uint32_t, std::uint32_t side);

// Pre-mix group 0: pre-mix ring position and length.
std::int32_t PreMixPatch0(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                          std::uint32_t position, std::uint32_t length, std::uint32_t);
// Pre-mix group 1: main ring position (and, for the DSD variant, length).
std::int32_t PreMixPatch1(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                          std::uint32_t position, std::uint32_t, std::uint32_t);
std::int32_t PreMixPatch1Dxd(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                             std::uint32_t position, std::uint32_t, std::uint32_t);
std::int32_t PreMixPatch1Dsd(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                             std::uint32_t position, std::uint32_t length, std::uint32_t);

// Post-mix groups 0 and 1 (group 1 is kind 10).
std::int32_t PostMixPatch0(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                           std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t PostMixPatch1(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                           std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t PostMixPatch1Dxd(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                              std::uint32_t, std::uint32_t, std::uint32_t);

// Output patch gain (kind 6): master gains, then the state's dither (when it has a dither
// record) and Pellix metering (when it has a Pellix record), then the output slots.
std::int32_t OutputPatchGain(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                             std::uint32_t, std::uint32_t, std::uint32_t);
// The output slots without output gain.
std::int32_t OutputSlots(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                         std::uint32_t, std::uint32_t, std::uint32_t);
// DSD mode: the record is the output patch gain, a0 the post-mix group 1 record (its levels).
std::int32_t DsdOutputPatch(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                            std::uint32_t postMixGroup1, std::uint32_t, std::uint32_t);

// ---- pieces the fused mixer passes share ----------------------------------------------------

// Reads one period of a strip's pre-mix line at `position` - its delay and copies it into the
// target entry, bit for bit, with `stamp` (the line's own stamp when `stamp` is negative).
void PreMixSendStrip(const ModuleCall& call, const OutputPatchRecord& record, std::uint32_t strip,
                     std::uint32_t position, std::uint32_t length, std::int64_t stamp);

// The first of a bus's four output slots that holds a reachable entry, or null.
LiveEntry* FirstOutputSlot(const ModuleCall& call, const OutputPatchGainRecord& record,
                           std::uint32_t bus);

// Applies a ramped gain to a period from `src` into `dst` (set, or add when `add`), moving the
// current gain towards the target by the mixer's step rule and storing where it settles.
void RampPeriod(const ModuleCall& call, const float* src, float* dst, bool add, float& current,
                float target, float limit);

}  // namespace dsp
