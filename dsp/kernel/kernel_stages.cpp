/*
 * Gathers the engine's stage routines into one table of function pointers, built at compile time
 * and handed out by reference. The table is constant and shared by every caller, so it needs no
 * set-up call and no locking.
 */
#include "dsp/kernel/kernel_stages.h"

#include "dsp/kernel/dither.h"
#include "dsp/kernel/mixer.h"
#include "dsp/kernel/patches.h"

namespace dsp {
namespace {

// Assigns by member name, so the order of the slots in the struct does not matter and a routine
// whose signature does not match its slot fails to compile.
constexpr KernelStageRoutines MakeStages() {
    KernelStageRoutines r;
    r.DirectRecordPatch = DirectRecordPatch;
    r.InputPatchCopy = InputPatchCopy;
    r.InputPatchLevels = InputPatchLevels;
    r.InputPatchLevelsDxd = InputPatchLevelsDxd;
    r.InputPatchLevelsDxdRouting = InputPatchLevelsDxdRouting;
    r.InputPatchSum = InputPatchSum;
    r.InputPatchSumDxd = InputPatchSumDxd;
    r.InputPatchDsd = InputPatchDsd;
    r.InputPatchDsdCopy = InputPatchDsdCopy;
    r.InputPatchBus = InputPatchBus;
    r.InsertPatch = InsertPatch;
    r.PreMixPatch0 = PreMixPatch0;
    r.PreMixPatch1 = PreMixPatch1;
    r.PreMixPatch1Dxd = PreMixPatch1Dxd;
    r.PreMixPatch1Dsd = PreMixPatch1Dsd;
    r.PostMixPatch0 = PostMixPatch0;
    r.PostMixPatch1 = PostMixPatch1;
    r.PostMixPatch1Dxd = PostMixPatch1Dxd;
    r.OutputPatchGain = OutputPatchGain;
    r.OutputSlots = OutputSlots;
    r.DsdOutputPatch = DsdOutputPatch;
    r.MixerProcess = MixerProcess;
    r.RoutingMix = RoutingMix;
    r.DsdMix = DsdMix;
    r.RoutingPass = RoutingPass;
    r.DxdQuorinProcess = DXDQuorin_Process;
    r.DsdPass = DsdPass;
    r.Dither = DitherProcess;
    r.PellixProcess = PellixProcess;
    return r;
}

// Being constexpr, the table is complete before any dynamic initialiser runs, so static objects
// elsewhere may use it.
constexpr KernelStageRoutines kStages = MakeStages();

}  // namespace

const KernelStageRoutines& EngineStageRoutines() {
    return kStages;
}

}  // namespace dsp
