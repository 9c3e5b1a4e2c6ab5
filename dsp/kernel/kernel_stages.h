#pragma once
// The engine's own stage routines, as the process functions and the routine table expect them
// (KernelEnvironment::stages). Whoever creates the engine instance passes this table.

#include "dsp/kernel/kernel_engine.h"

namespace dsp {

// Every stage of the mixer, the patches and the dither. PellixProcess is the metering's to add.
const KernelStageRoutines& EngineStageRoutines();

}  // namespace dsp
