#pragma once
// The records that the DSP kernel engine shares with the host. They sit in shared memory, so
// their layouts are fixed to the byte, and every address in them is a 32-bit core address
// (dsp/core_address_space.h), never a pointer.

#include <cstddef>
#include <cstdint>

#include "vncommon/time/audio_format.h"

namespace dsp {

// ---- channel buffer record ------------------------------------------------------------------

// One mono channel buffer of 32-bit float samples. Its current frame starts at buffer plus the
// instance's offset for offsetIndex, in floats.
struct LiveEntry {
    std::uint32_t buffer;        // core address of the samples
    std::uint32_t stamp;         // audio mode of the data; 2, 3 and 4 mark DSD
    std::uint32_t readFlag;      // set by every routine that reads the entry this period
    std::uint32_t writtenFlag;   // set by every routine that writes it; later writers add
    std::uint32_t counter;       // the owner's
    std::uint32_t offsetIndex;   // into the instance's offset table
    std::uint32_t runningIndex;  // channel number; DSD sources share a decimation per index / 8
};
static_assert(sizeof(LiveEntry) == 28);
static_assert(offsetof(LiveEntry, buffer) == 0);
static_assert(offsetof(LiveEntry, stamp) == 4);
static_assert(offsetof(LiveEntry, readFlag) == 8);
static_assert(offsetof(LiveEntry, writtenFlag) == 12);
static_assert(offsetof(LiveEntry, counter) == 16);
static_assert(offsetof(LiveEntry, offsetIndex) == 20);
static_assert(offsetof(LiveEntry, runningIndex) == 24);

// Offset indexes with a fixed meaning.
inline constexpr std::uint32_t kOffsetDeviceDsdA = 2;  // device channels that can carry DSD
inline constexpr std::uint32_t kOffsetDeviceDsdB = 16;
inline constexpr std::uint32_t kOffsetPlayback = 4;
inline constexpr std::uint32_t kOffsetRecord = 5;
inline constexpr std::uint32_t kOffsetInternalBus = 12;
inline constexpr std::uint32_t kOffsetHostInsert = 15;
inline constexpr std::uint32_t kOffsetVirtualAsio = 24;
inline constexpr std::uint32_t kOffsetDecimationPool = 25;
inline constexpr std::uint32_t kOffsetTableSize = 27;

// ---- audio modes ----------------------------------------------------------------------------

// The numbers of vncommon::AudioMode, as the records hold them.
inline constexpr std::uint32_t kAudioModePcm = static_cast<std::uint32_t>(vncommon::AudioMode::Pcm);
inline constexpr std::uint32_t kAudioModeDxd = static_cast<std::uint32_t>(vncommon::AudioMode::Dxd);
inline constexpr std::uint32_t kAudioModeDsd64 =
    static_cast<std::uint32_t>(vncommon::AudioMode::Dsd64);
inline constexpr std::uint32_t kAudioModeDsd128 =
    static_cast<std::uint32_t>(vncommon::AudioMode::Dsd128);
inline constexpr std::uint32_t kAudioModeDsd256 =
    static_cast<std::uint32_t>(vncommon::AudioMode::Dsd256);

using vncommon::IsDsdMode;

// ---- engine limits --------------------------------------------------------------------------

inline constexpr std::uint32_t kBlockSamples = 16;
inline constexpr std::uint32_t kMaxBlocksPerPeriod = 128;
inline constexpr std::uint32_t kMaxPeriodSamples = kBlockSamples * kMaxBlocksPerPeriod;  // 2048
inline constexpr std::uint32_t kMaxCores = 31;

// Ring lengths the host gives a state, in samples: whole periods of `period` samples, long
// enough for the longest crosspoint delay (main ring) or for 640 samples per rate factor
// (pre-mix ring). 0 when the period is 0 or the length does not fit 32 bits.
constexpr std::uint32_t MainRingLength(std::uint32_t period, std::uint32_t maxDelay) {
    if (period == 0) return 0;
    const std::uint64_t p = period;
    const std::uint64_t length = p * ((p + maxDelay - 1) / p + 1);
    return length > UINT32_MAX ? 0 : static_cast<std::uint32_t>(length);
}
constexpr std::uint32_t PreMixRingLength(std::uint32_t period, std::uint32_t rateFactor) {
    return MainRingLength(period, 640 * rateFactor);
}

// ---- per-core channel split -----------------------------------------------------------------

// Input channels are strips, output channels are buses. A count of 0 means no work on that side.
struct CoreSlice {
    std::uint32_t firstInput;
    std::uint32_t inputCount;
    std::uint32_t firstOutput;
    std::uint32_t outputCount;
};
static_assert(sizeof(CoreSlice) == 16);

// ---- stage mask -----------------------------------------------------------------------------

inline constexpr std::uint32_t kStageInputPatchLevels = 0x1;
inline constexpr std::uint32_t kStageInputPatchCopy = 0x2;
inline constexpr std::uint32_t kStagePreMix = 0x4;
inline constexpr std::uint32_t kStageInputPatchBus = 0x8;
inline constexpr std::uint32_t kStageMixer = 0x20;
inline constexpr std::uint32_t kStagePostMix = 0x40;
inline constexpr std::uint32_t kStagePostMixGroup1 = 0x80;
inline constexpr std::uint32_t kStageOutputGain = 0x100;
inline constexpr std::uint32_t kStageDirectRecord = 0x200;
inline constexpr std::uint32_t kStageInputPatchSum = 0x1000;
inline constexpr std::uint32_t kStageOutputSlots = 0x4000;
inline constexpr std::uint32_t kStageInsertSend = 0x10000;
inline constexpr std::uint32_t kStageInsertReturn = 0x20000;

// The two passes that run a state over several cores, and the one word that runs it all at once
// through the fused routing and DSD passes.
inline constexpr std::uint32_t kInputPassMask = 0x31207;
inline constexpr std::uint32_t kOutputPassMask = 0xA41E8;
inline constexpr std::uint32_t kFusedPassMask = 0x301ED;

// Effects of a priority up to this one run before the insert point, the others after it.
inline constexpr std::uint32_t kLowerBandMaxPriority = 0x3FFF;

// ---- per-studio kernel state ----------------------------------------------------------------

// Built by the host in the shared allocator memory. The host writes the layout and parameters;
// the engine writes the ring positions and, in the records it reaches, their working values.
struct KernelEngineState {
    std::uint32_t stageMask;
    // Shared ordered lists (dsp/ordered_list.h) of filter ModuleRecord addresses.
    std::uint32_t registeredFilters;
    std::uint32_t inputDistribution;  // input-side filters by first channel
    std::uint32_t inputPreInsert;     // input side, priority <= 0x3FFF
    std::uint32_t inputPostInsert;    // input side, priority > 0x3FFF
    std::uint32_t outputDistribution;
    std::uint32_t outputPreInsert;
    std::uint32_t outputPostInsert;
    // ModuleRecord addresses, 0 for none.
    std::uint32_t mixer;
    std::uint32_t inputPatch;
    std::uint32_t preMixPatch0;
    std::uint32_t preMixPatch1;
    std::uint32_t inputPatchBus;
    std::uint32_t postMixPatch0;
    std::uint32_t postMixPatch1;
    std::uint32_t outputPatchGain;
    std::uint32_t dither;
    std::uint32_t pellixMetering;
    std::uint32_t directRecordPatch;
    std::uint32_t insertSend;
    std::uint32_t insertReturn;
    // Rings, in samples.
    std::uint32_t mainRingPosition;
    std::uint32_t mainRingLength;
    std::uint32_t blocksPerPeriod;
    std::uint32_t preMixRingPosition;
    std::uint32_t preMixRingLength;
    // The host's words, which the engine does not read.
    std::uint32_t subBlockCount;
    std::uint32_t subBlockFactor;
    std::uint32_t updateCounter;      // moved on by every parameter change
    std::uint8_t reserved116[76];
    std::uint32_t levelTable;         // address of the level (scratch) word array
    std::uint32_t levelWordCount;
    std::uint32_t stripDelayLines;    // table of one main delay line per strip
    std::uint32_t stripPreMixLines;   // table of {pre-mix line, stamp} per strip
    std::uint32_t busBuffers;         // table of one period per bus
    std::uint8_t reserved212[4];
    CoreSlice coreSlices[kMaxCores];
    std::uint32_t hostLock[6];       // the host's
    std::uint32_t hostHooks[4];      // the host's: {routine, context} twice
};
static_assert(sizeof(KernelEngineState) == 752);
static_assert(offsetof(KernelEngineState, stageMask) == 0);
static_assert(offsetof(KernelEngineState, registeredFilters) == 4);
static_assert(offsetof(KernelEngineState, inputDistribution) == 8);
static_assert(offsetof(KernelEngineState, inputPreInsert) == 12);
static_assert(offsetof(KernelEngineState, inputPostInsert) == 16);
static_assert(offsetof(KernelEngineState, outputDistribution) == 20);
static_assert(offsetof(KernelEngineState, outputPreInsert) == 24);
static_assert(offsetof(KernelEngineState, outputPostInsert) == 28);
static_assert(offsetof(KernelEngineState, mixer) == 32);
static_assert(offsetof(KernelEngineState, inputPatch) == 36);
static_assert(offsetof(KernelEngineState, preMixPatch0) == 40);
static_assert(offsetof(KernelEngineState, preMixPatch1) == 44);
static_assert(offsetof(KernelEngineState, inputPatchBus) == 48);
static_assert(offsetof(KernelEngineState, postMixPatch0) == 52);
static_assert(offsetof(KernelEngineState, postMixPatch1) == 56);
static_assert(offsetof(KernelEngineState, outputPatchGain) == 60);
static_assert(offsetof(KernelEngineState, dither) == 64);
static_assert(offsetof(KernelEngineState, pellixMetering) == 68);
static_assert(offsetof(KernelEngineState, directRecordPatch) == 72);
static_assert(offsetof(KernelEngineState, insertSend) == 76);
static_assert(offsetof(KernelEngineState, insertReturn) == 80);
static_assert(offsetof(KernelEngineState, mainRingPosition) == 84);
static_assert(offsetof(KernelEngineState, mainRingLength) == 88);
static_assert(offsetof(KernelEngineState, blocksPerPeriod) == 92);
static_assert(offsetof(KernelEngineState, preMixRingPosition) == 96);
static_assert(offsetof(KernelEngineState, preMixRingLength) == 100);
static_assert(offsetof(KernelEngineState, subBlockCount) == 104);
static_assert(offsetof(KernelEngineState, subBlockFactor) == 108);
static_assert(offsetof(KernelEngineState, updateCounter) == 112);
static_assert(offsetof(KernelEngineState, levelTable) == 192);
static_assert(offsetof(KernelEngineState, levelWordCount) == 196);
static_assert(offsetof(KernelEngineState, stripDelayLines) == 200);
static_assert(offsetof(KernelEngineState, stripPreMixLines) == 204);
static_assert(offsetof(KernelEngineState, busBuffers) == 208);
static_assert(offsetof(KernelEngineState, coreSlices) == 216);
static_assert(offsetof(KernelEngineState, hostLock) == 712);
static_assert(offsetof(KernelEngineState, hostHooks) == 736);

// ---- module records -------------------------------------------------------------------------

// The header that every record a state points to, and every filter in its lists, begins with.
// The record-specific words and what follows the header belong to each module kind.
struct ModuleRecord {
    std::uint32_t size;
    std::uint32_t kind;
    std::uint32_t routine;          // routine word (GetKernelEntryPoint, or an effect's)
    std::uint32_t specific[4];      // typically channel count, source table, count, target table
    std::uint8_t reserved28[8];
    std::uint32_t owner;            // the host's
    std::uint32_t state;            // its KernelEngineState
    std::uint32_t backgroundRoutine;  // filters; 0 for none
    std::uint32_t blocksPerPeriod;
    float reciprocalPeriod;         // 1 / (16 x blocks)
    std::uint32_t audioModeValue;
    std::uint8_t reserved60[4];
    std::uint32_t effectContext;    // effects only
    std::uint32_t firstChannel;     // the channels a filter processes
    std::uint32_t lastChannel;
};
static_assert(sizeof(ModuleRecord) == 76);
static_assert(offsetof(ModuleRecord, size) == 0);
static_assert(offsetof(ModuleRecord, kind) == 4);
static_assert(offsetof(ModuleRecord, routine) == 8);
static_assert(offsetof(ModuleRecord, specific) == 12);
static_assert(offsetof(ModuleRecord, owner) == 36);
static_assert(offsetof(ModuleRecord, state) == 40);
static_assert(offsetof(ModuleRecord, backgroundRoutine) == 44);
static_assert(offsetof(ModuleRecord, blocksPerPeriod) == 48);
static_assert(offsetof(ModuleRecord, reciprocalPeriod) == 52);
static_assert(offsetof(ModuleRecord, audioModeValue) == 56);
static_assert(offsetof(ModuleRecord, effectContext) == 64);
static_assert(offsetof(ModuleRecord, firstChannel) == 68);
static_assert(offsetof(ModuleRecord, lastChannel) == 72);

// Filter kinds whose routines take extra words.
inline constexpr std::uint32_t kFilterKindDither = 11;      // (ring position, 0)
inline constexpr std::uint32_t kFilterKindSampleTime = 17;  // (ring position, time low, high)

// Mixer record: where the mixing mode sits.
inline constexpr std::uint32_t kMixerModeOffset = 160;
inline constexpr std::uint32_t kMixingModeMatrix = 0;
inline constexpr std::uint32_t kMixingModeRouting = 1;
inline constexpr std::uint32_t kMixingModeDsd = 2;

// Input patch record: the source tables that DSD decimation scans (LiveEntry addresses).
inline constexpr std::uint32_t kInputPatchStripsOffset = 12;
inline constexpr std::uint32_t kInputPatchSourcesOffset = 16;
inline constexpr std::uint32_t kInputPatchPreviousSourcesOffset = 60;
inline constexpr std::uint32_t kInputPatchSumSourcesOffset = 128;  // 64 per strip
inline constexpr std::uint32_t kInputPatchSumSourcesPerStrip = 64;

}  // namespace dsp
