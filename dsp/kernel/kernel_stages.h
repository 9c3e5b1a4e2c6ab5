#pragma once
// The engine's own stage routines, as the process functions and the routine table expect them
// (KernelEnvironment::stages). Whoever creates the engine instance passes this table.

#include <cstdint>

#include "dsp/kernel/kernel_engine.h"

namespace dsp {

// Every stage of the mixer, the patches, the dither and the metering.
const KernelStageRoutines& EngineStageRoutines();

// The metering's stage, defined with the meters in dsp/pellix (pellix.h has its results) and
// declared here so that the table takes it without the kernel reaching up to the metering.
//
// Meters the stems of the Pellix record at core address `record` whose buses lie in `core`'s
// output slice, reading each bus buffer `offset` floats in, then steps their loggers with the
// instance's sample time. Called by the output patch gain after the dither; takes the form of a
// kernel routine (the last two words are unused). kPellixOk, kPellixFailed when any meter failed
// (the others still ran), or kPellixSplitStem (printed, nothing metered) when a stem has only
// some of its buses in the slice.
std::int32_t PellixProcess(KernelEngineInstance* instance, std::uint32_t core,
                           std::uint32_t record, std::uint32_t offset, std::uint32_t = 0,
                           std::uint32_t = 0);

}  // namespace dsp
