#pragma once
// The meters' two filters over a period, channels side by side: the K-weighting cascades run in
// vector lanes across channels, and the four-phase true-peak oversampler computes its phases in
// the lanes of one vector while reading its history as a window that nothing shifts. Each lane
// does the arithmetic of the one-channel routines (BiquadInPlace, PolyphaseFirStep) in the same
// order, so the results are theirs to the bit.

#include <cstdint>

#include "dsp/kernel/sample_blocks.h"
#include "dsp/pellix/pellix.h"
#include "dsp/vector_kernels.h"

namespace dsp::pellix {

// The versions of the K-weighting lanes: four channels at a time on any processor, eight with
// eight-lane vectors or AVX-512. All give the same results to the bit.
using FilterKernels = VectorKernels;
// Chooses the widest version platform::cpu::Active() allows, once at the start (the engine does
// as it starts; a first use does if nothing chose before). Returns the choice.
FilterKernels SelectFilterKernels();
// Chooses `kernels`; false, changing nothing, when the processor cannot run them.
bool SelectFilterKernels(FilterKernels kernels);

// Filters channels 0..channels-1 of `inputs` through their cascades (delays updated) and writes
// the sum of squares of each filtered period, in double, to `energies`. False, touching nothing,
// when a cascade is not usable.
bool KWeightedEnergies(const PellixInputs& inputs, BiquadState* const* filters,
                       std::uint32_t channels, std::uint32_t count, double* energies);

// PolyphaseFirStep for `phases` phases of `taps` taps over `count` inputs into `output`
// (phases x count), with `delay` (taps floats, newest first) carried across calls.
void Oversample(std::uint32_t phases, std::uint32_t taps, const float* coefficients, float* delay,
                std::uint32_t count, const float* input, float* output);

// The largest absolute value of x[0..count) and the first index holding it, as a scan that
// keeps |x[0]| and takes each later value strictly above the peak so far.
void PeakAndPosition(const float* x, std::uint32_t count, float& peak, std::uint32_t& at);

}  // namespace dsp::pellix
