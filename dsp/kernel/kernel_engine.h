#pragma once
// The DSP kernel engine: plain routines over the plain records of dsp/kernel_records.h. The same
// code runs in the real-time process, where the engine spreads each state's two passes over one
// working thread per core, and in the native host engine, where one thread runs everything.
//
// Period path rules: nothing here allocates, locks or blocks once the instance exists; every
// core address read from a shared record goes through the instance's CoreAddressSpace.

#include <cstdint>
#include <string_view>

#include "dsp/kernel/core_address_space.h"
#include "dsp/dsd_decimator.h"
#include "dsp/kernel/kernel_records.h"
#include "dsp/kernel/ordered_list.h"

namespace dsp {

struct KernelEngineInstance;

// Every kernel routine: (instance, core, core address of its record, further words) -> result.
// Words a call does not use are 0.
using KernelRoutine = std::int32_t (*)(KernelEngineInstance* instance, std::uint32_t core,
                                       std::uint32_t record, std::uint32_t arg0,
                                       std::uint32_t arg1, std::uint32_t arg2);
// A filter's background routine: (instance, filter record, ring position) -> result.
using KernelBackgroundRoutine = std::int32_t (*)(KernelEngineInstance* instance,
                                                 std::uint32_t filter, std::uint32_t position);

// The stage routines the process functions call, each on one record of the state. A null entry
// skips its stage. The words each one receives:
//  - input patches (state's input patch): main ring position, pre-mix ring position
//  - PreMixPatch0: pre-mix ring position and length; PreMixPatch1 and PreMixPatch1Dxd: main
//    ring position; PreMixPatch1Dsd: main ring position and length
//  - MixerProcess, RoutingMix, DsdMix: main ring position and length
//  - InsertPatch: ring position (main for the send, 0 for the return), 0, side (1 send, 0 return)
//  - DsdOutputPatch: the record is the output patch gain, arg0 the post-mix group 1 record
//  - RoutingPass, DxdQuorinProcess, DsdPass: the record is the state itself
//  - Dither: offset into the bus buffers (kind 11 as a filter: ring position, 0)
//  - the others: nothing
struct KernelStageRoutines {
    KernelRoutine DirectRecordPatch = nullptr;
    KernelRoutine InputPatchCopy = nullptr;
    KernelRoutine InputPatchLevels = nullptr;
    KernelRoutine InputPatchLevelsDxd = nullptr;
    KernelRoutine InputPatchLevelsDxdRouting = nullptr;
    KernelRoutine InputPatchSum = nullptr;
    KernelRoutine InputPatchSumDxd = nullptr;
    KernelRoutine InputPatchDsd = nullptr;
    KernelRoutine InputPatchDsdCopy = nullptr;
    KernelRoutine InputPatchBus = nullptr;
    KernelRoutine InsertPatch = nullptr;
    KernelRoutine PreMixPatch0 = nullptr;
    KernelRoutine PreMixPatch1 = nullptr;
    KernelRoutine PreMixPatch1Dxd = nullptr;
    KernelRoutine PreMixPatch1Dsd = nullptr;
    KernelRoutine PostMixPatch0 = nullptr;
    KernelRoutine PostMixPatch1 = nullptr;
    KernelRoutine PostMixPatch1Dxd = nullptr;
    KernelRoutine OutputPatchGain = nullptr;
    KernelRoutine OutputSlots = nullptr;
    KernelRoutine DsdOutputPatch = nullptr;
    KernelRoutine MixerProcess = nullptr;
    KernelRoutine RoutingMix = nullptr;
    KernelRoutine DsdMix = nullptr;
    KernelRoutine RoutingPass = nullptr;
    KernelRoutine DxdQuorinProcess = nullptr;
    KernelRoutine DsdPass = nullptr;
    KernelRoutine Dither = nullptr;
    // Not a stage of its own: OutputPatchGain calls it after the dither, on the state's Pellix
    // record, with the offset into the bus buffers in arg0.
    KernelRoutine PellixProcess = nullptr;
};

// Turns the routine words of filters that are not the engine's own (effects) into routines.
class KernelRoutineResolver {
public:
    virtual KernelRoutine FilterRoutine(std::uint32_t word) const = 0;
    virtual KernelBackgroundRoutine BackgroundRoutine(std::uint32_t word) const = 0;

protected:
    ~KernelRoutineResolver() = default;
};

// Where the engine's lines go. Called from the period path: it must not block.
class KernelPrinter {
public:
    virtual void Print(std::string_view text) = 0;

protected:
    ~KernelPrinter() = default;
};

// What an instance works with; the pointed-to objects must outlive it.
struct KernelEnvironment {
    const CoreAddressSpace* addresses = nullptr;       // required
    const KernelStageRoutines* stages = nullptr;       // null: no stage runs
    const KernelRoutineResolver* routines = nullptr;   // null: only the engine's own kinds
    KernelPrinter* printer = nullptr;                  // null: silent
};

// ---- instance -------------------------------------------------------------------------------

inline constexpr std::uint32_t kDecimationPoolSize = 96;
inline constexpr std::uint32_t kScratchBufferBytes = 1024;

// One decimated DSD source. Its samples belong to the instance, so they are a plain array.
struct DecimationPoolRecord {
    std::uint32_t decimated;  // holds this period's result
    std::uint32_t stamp;      // 1: DXD data
    std::uint32_t readFlag;
    std::uint32_t writtenFlag;
    std::uint32_t counter;
    std::uint32_t offsetIndex;   // kOffsetDecimationPool
    std::uint32_t runningIndex;  // the record's key
    alignas(16) float buffer[kMaxPeriodSamples];
    DsdDecimator decimator;
};

struct DsdSourceEntry {
    std::uint32_t source;  // core address of the source's first sample of the frame
    std::uint32_t key;     // pool record
    std::uint32_t format;  // 2, 3 or 4
};

// The dither's noise generators for one core: a lagged XOR table with its position and a linear
// congruential state. Each core has its own, since the cores dither their buses at the same
// time; zeroed, it is seeded on first use.
struct DitherNoise {
    std::uint32_t seeded;
    std::uint32_t position;  // 0..31
    std::uint32_t lcg;
    std::uint32_t words[32];
};

struct KernelEngineInstance {
    std::uint32_t mode;    // audio mode
    std::uint32_t vuMode;  // 0..2
    std::uint32_t stamp;   // written into the entries routines fill
    std::int32_t offsets[kOffsetTableSize];  // in floats, per offset index, rewritten per frame
    DecimationPoolRecord DecimationPool[kDecimationPoolSize];
    DsdSourceEntry DsdSourceList[kDecimationPoolSize];
    std::uint32_t dsdSourceCount;
    float* m_pfInputTempBuffers[kMaxCores];  // kScratchBufferBytes for each usable core
    std::uint64_t sampleTime;                // of the frame being processed
    DitherNoise ditherNoise[kMaxCores];
    KernelEnvironment environment;
    KernelStageRoutines stages;
};

// Null when the process affinity can't be read (printed) or memory runs out.
KernelEngineInstance* CreateKernelEngineInstance(const KernelEnvironment& environment);
// The same with the usable cores given (bits 0..30 count).
KernelEngineInstance* CreateKernelEngineInstance(const KernelEnvironment& environment,
                                                 std::uint64_t coreMask);
void DestroyKernelEngineInstance(KernelEngineInstance* instance);

// Stamp follows the mode for modes 0..4.
void SetKernelAudioMode(KernelEngineInstance* instance, std::uint32_t mode);
// 0, or -1 (mode unchanged) for a mode outside 0..2: the meters index their filters by it.
int SetKernelVuMode(KernelEngineInstance* instance, std::uint32_t mode);

// ---- routine table --------------------------------------------------------------------------

// The routine word of a module kind (4..13) as the host stores it in module records. False,
// with `word` unchanged, for any other kind.
bool GetKernelEntryPoint(std::uint32_t kind, std::uint32_t* word);
// The routine a word names: the engine's own kinds, else the environment's resolver. Null when
// nothing answers to it.
KernelRoutine ResolveKernelRoutine(const KernelEngineInstance* instance, std::uint32_t word);

// Kind 9: does nothing. Kind 13: does nothing and asks to be taken out of its list.
std::int32_t PreMixPatchRoutine(KernelEngineInstance*, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t PellixMeteringRoutine(KernelEngineInstance*, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t);

// ---- period ---------------------------------------------------------------------------------

// One filter of a state's band as the engine froze it for its frames: the filter's record and
// the shared list node whose key says whether it still runs (0: retired).
struct KernelFilterEntry {
    std::uint32_t filter;
    std::uint32_t node;
};

// A state's four bands of filters, frozen, so that the period never walks the shared lists
// while a command thread edits them.
struct KernelFilterLists {
    enum Band : std::uint32_t { kInputPre, kInputPost, kOutputPre, kOutputPost, kBands };
    const KernelFilterEntry* entries[kBands];
    std::uint32_t counts[kBands];
};

// Runs the stages of `mask` of the state at core address `state` for `core`'s slice. 0, or -1
// when the state, its mixer record, its mixing mode or the core is unusable (nothing runs).
// Leaves the calling thread's flush-to-zero mode on. With `filters` the bands are taken from
// there instead of the state's shared lists.
std::int32_t KernelProcess(KernelEngineInstance* instance, std::uint32_t core,
                           std::uint32_t state, std::uint32_t mask,
                           const KernelFilterLists* filters = nullptr);

// Moves both rings on by one period, back to 0 on reaching their lengths. 0.
std::int32_t AdvanceKernelRings(KernelEngineState& state);

void ClearDistribution(KernelEngineState& state);
void PrintDistribution(const KernelEngineInstance* instance, std::uint32_t state);
// The same for a split not (yet) in the state: `slices` has kMaxCores entries.
void PrintDistribution(const KernelEngineInstance* instance, std::uint32_t state,
                       const CoreSlice* slices);

// Runs every filter's background routine of every state in `kernels` (a list of state core
// addresses, see KernelListItem) and returns how many it ran. Removal requests retire the
// filter (see ListForEachRetiring).
std::uint32_t RunFilterBackgroundTasks(KernelEngineInstance* instance, List* kernels);

// Items of the engine's kernel list: state core addresses.
inline void* KernelListItem(std::uint32_t state) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(state));
}
inline std::uint32_t KernelListState(const void* item) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(item));
}

// ---- DSD input decimation (DXD mode only) ---------------------------------------------------

// The longest frame, in samples, that a source of DSD format 2, 3 or 4 can be decimated for:
// the scratch buffer and the pool buffer bound it. 0 for any other format.
std::uint32_t MaxDsdDecimationSamples(std::uint32_t format);

// Once a period before the kernels: collects the DSD device sources of every state in
// `kernels` into the source list, one per pool record. With `decimateNow` decimates them all
// here, as core 0.
void PrepareDsdSources(KernelEngineInstance* instance, List* kernels, bool decimateNow);
// The same over `count` state core addresses.
void PrepareDsdSources(KernelEngineInstance* instance, const std::uint32_t* states,
                       std::uint32_t count, bool decimateNow);

// Decimates source list entries `last` down to `first` into their pool records. 0, or -1 when
// nothing was done: no scratch buffer for the core (printed), a frame length that is not a
// positive multiple of 4, or entries outside the list. A source whose frame is too long for its
// format, or whose samples can't be resolved, is left undecimated, so it reads as missing.
std::int32_t DecimateDsdSources(KernelEngineInstance* instance, std::uint32_t core,
                                std::uint32_t samples, std::uint32_t first, std::uint32_t last);

// `samples` samples of the entry's current frame, or null when they are not all in the address
// space (or the offset index is unknown).
float* LiveEntrySamples(const KernelEngineInstance* instance, const LiveEntry& entry,
                        std::uint32_t samples);

// True for a device channel that carries DSD (offset index 2 or 16, stamp 2..4).
bool IsDsdDeviceSource(const LiveEntry& entry);

// Where a routine reads a source from: in DXD mode a DSD device source is replaced by its
// decimated pool record, and is missing (null) when that record holds nothing this period; in
// other modes, and for other sources, the entry's own samples.
const float* SourceSamples(const KernelEngineInstance* instance, const LiveEntry& entry,
                           std::uint32_t samples);

}  // namespace dsp
