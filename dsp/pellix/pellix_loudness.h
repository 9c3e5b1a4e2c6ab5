#pragma once
// Loudness after ITU-R BS.1770 as the Pellix loudness meter keeps it: the meter (LoudnessMeter,
// dsp/pellix.h) accumulates energies (sums of squares of K-weighted samples, the surround
// channels weighted by 1.41) and two 2048-bin histograms of block loudness from -70 to +9 LUFS;
// these routines turn them into loudness values for the host.

#include <cstdint>

namespace dsp {

inline constexpr float kLoudnessFloor = -70.0f;
inline constexpr float kLoudnessCeiling = 9.0f;

// 10^((L + 0.691) / 10), L limited to [-70, 9].
float LoudnessToPower(float loudness);
// 10 log10(z) - 0.691 limited to [-70, 9]; -70 for z <= 0 or NaN.
float PowerToLoudness(float power);
// (L + 70) / 79 x 2048 in single precision, limited to [0, 2047]: a fractional bin position,
// which the meter truncates to the bin it counts a block in.
float LoudnessToBin(float loudness);
float BinToLoudness(float bin);

// The integrated loudness of the blocks counted in `bins` (the momentary histogram) above the
// relative gate `relativeGateDb` (-10 after BS.1770) below the mean power of the gated periods
// (`gatedEnergy` over `gatedCount` periods of `period` samples), and the seconds they cover.
// -70 and 0 seconds when no block is above the gate.
struct IntegratedLoudness {
    float loudness;
    float seconds;
};
IntegratedLoudness IntegratedLoudnessFromHistogram(const std::uint32_t* bins, float gatedEnergy,
                                                   std::uint32_t gatedCount,
                                                   std::uint32_t period, float relativeGateDb);

// The loudness range of the short-term histogram: the spread between the 10th and the 95th
// percentile of the blocks no more than 20 LU below the mean power of the gated periods.
// All -70 (range 0) when no block is above that gate.
struct LoudnessRange {
    float range;
    float high;
    float low;
};
LoudnessRange LoudnessRangeFromHistogram(const std::uint32_t* bins, float gatedEnergy,
                                         std::uint32_t gatedCount, std::uint32_t period);

}  // namespace dsp
