#pragma once
// How one provided part of playback audio lands in a packet: the host's sample type converted to
// 32-bit float, its gain segments, copy or mix, and the short scan fades. Plain routines over
// plain buffers, so that the receive thread and the benchmarks share them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/types.h"
#include "tarn/typelib/tarnlib_types.h"

namespace tarn::studio {

// Bytes of one sample of a provided type; 0 for a type the studio does not convert.
std::size_t ProvidedSampleBytes(LONG type);

// dB to linear gain: -144.5 dB and below is silence.
float DbToLinear(float db);

// A part's gain segments prepared against the part (start S, n samples): the product of the
// constant segments and the ramps clipped to the part, offsets relative to S, linear gains.
struct GainRamp {
    std::int64_t begin;
    std::int64_t end;
    float startGain;
    float endGain;
    bool exponential;
};
struct GainPlan {
    float constant = 1.0f;
    std::vector<GainRamp> ramps;
    bool HasRamps() const { return !ramps.empty(); }
    bool IsUnity() const { return constant == 1.0f && ramps.empty(); }
};
void PrepareGain(const tagTarnGainSegment* segments, ULONG count, LONGLONG partStart,
                 ULONG partLength, GainPlan& plan);

// Converts `count` samples of a part, starting `first` samples into it, into `out`: copy
// (overwrite) or mix (add), with the plan's gains (null: none). The gain of a sample is computed
// from its index in the part, so long ramps do not drift. False for an unknown type.
bool ConvertPart(const void* data, LONG type, std::size_t first, std::size_t count, float* out,
                 bool mix, const GainPlan* plan);

// 50-sample fades at both ends (scan snippets); nothing under 50 samples.
inline constexpr std::size_t kScanFadeLength = 50;
void ApplyScanFades(float* samples, std::size_t count);

// Silence of the audio mode: zero, or the DSD idle pattern 0x55 in every byte.
void FillSilence(float* samples, std::size_t count, bool dsd);

}  // namespace tarn::studio
