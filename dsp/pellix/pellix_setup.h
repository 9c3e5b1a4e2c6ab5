#pragma once
// The host's side of a Pellix meter block: laying out the engine memory every meter of the
// block works in (filters, rings, arrays, scratch buffers, lengths and gates) for a sampling
// rate, period length and channel count, and giving it back. The engine only reads what this
// lays out; the host writes the parameters afterwards and enables the meters.

#include <cstdint>

#include "dsp/kernel/ordered_list.h"
#include "dsp/pellix/pellix_records.h"

namespace dsp {

// The rates the loudness meter has K-weighting filters for.
bool PellixRateSupported(std::uint32_t rate);

// The two K-weighting sections for `rate`, six taps each (b0, b1, b2, a0, a1, a2); false for a
// rate without them.
bool KWeightingTaps(std::uint32_t rate, float taps[12]);

// The four-phase true-peak interpolation filter, interleaved: the tap t of phase p at p + 4 x t.
inline constexpr std::uint32_t kTruePeakPhases = 4;
inline constexpr std::uint32_t kTruePeakTapsPerPhase = 24;
extern const float kTruePeakTaps[kTruePeakPhases * kTruePeakTapsPerPhase];

// The longest period a meter block is laid out for: the engine's own periods and the longer
// blocks of a host that meters its buffers directly.
inline constexpr std::uint32_t kPellixMaxBlockSamples = 8192;

// Lays out the meter block at core address `block` (zeroed first) for `channels` channels (2 or
// 6) at `rate` Hz in periods of `period` samples, allocating from `memory`. False, with nothing
// left allocated, for an unsupported rate, a period outside 16..kPellixMaxBlockSamples, another
// channel count or when memory runs out.
bool SetUpPellixMeter(ListAllocator& memory, std::uint32_t block, std::uint32_t rate,
                      std::uint32_t period, std::uint32_t channels);

// Frees what SetUpPellixMeter allocated for the block and zeroes the block.
void ReleasePellixMeter(ListAllocator& memory, std::uint32_t block);

}  // namespace dsp
