#pragma once
// Small routines over blocks of 32-bit float samples that the kernel routines share: copies and
// fills, linear fades and crossfades, the input copy that crossfades when a strip's source
// changes, ramped-gain copies, integer helpers, and the vector and filter routines (with status
// codes) that the meters build on.
//
// The engine works in blocks of 16 samples: a routine taking `blocks` covers n = 16 x blocks
// samples. Nothing here allocates except VecAlloc and BiquadInit.

#include <cmath>
#include <cstdint>

#include "dsp/kernel/kernel_records.h"

namespace dsp {

struct KernelEngineInstance;

// ---- channel records ------------------------------------------------------------------------

// The flags of a LiveEntry in shared memory: several cores may touch one entry in a period.
void MarkRead(LiveEntry& entry);
// Sets the written flag and the stamp; true when the entry already held this period's data (the
// caller then adds to it instead of overwriting).
bool MarkWritten(LiveEntry& entry, std::uint32_t stamp);

// ---- blocks and fades -----------------------------------------------------------------------

// Copies 16 x blocks words bit for bit (DSD words pass unchanged).
void CopyBlocks(float* dst, const float* src, std::uint32_t blocks);
// Writes the 32-bit `word` into 16 x blocks words (blocks taken modulo 2^26): 0 for silence,
// kDsdSilenceWord for DSD silence.
void FillBlocks(float* dst, std::uint32_t word, std::uint32_t blocks);
// Copies bytes / 16 groups of four words.
void CopyQuads(float* dst, const float* src, std::uint32_t bytes);

inline constexpr std::uint32_t kDsdSilenceWord = vncommon::kDsdSilenceWord;

// With k = 0 .. n - 1: the gain steps by 1/n a sample, so a fade-in ends at (n - 1)/n and a
// fade-out at 1/n.
void FadeIn(const float* src, float* dst, std::uint32_t blocks);      // dst = src x k/n
void FadeInAdd(const float* src, float* dst, std::uint32_t blocks);   // dst += src x k/n
void FadeOut(const float* src, float* dst, std::uint32_t blocks);     // dst = src x (1 - k/n)
void FadeOutAdd(const float* src, float* dst, std::uint32_t blocks);  // dst += src x (1 - k/n)
void Crossfade(const float* from, const float* to, float* dst, std::uint32_t blocks);
void CrossfadeAdd(const float* from, const float* to, float* dst, std::uint32_t blocks);

// What an input copy did.
enum InputCopyCode : int {
    kInputCopySilence = 0,    // neither source: zeros (nothing added)
    kInputCopyPlain = 1,      // the same source as before
    kInputCopyFadeIn = 2,     // a source where there was none
    kInputCopyCrossfade = 3,  // another source than before
    kInputCopyFadeOut = 4,    // the source went away
};

// One period of a strip's input into `dst`, crossfading over the period when the source changed.
// Sources are read at their buffer plus the instance's offset for their offset index; one whose
// samples are not in the address space counts as absent. The source's read flag is set. With
// `dst2`, the period written to `dst` is copied there too.
int InputCopy(const KernelEngineInstance* instance, const LiveEntry* previous, LiveEntry* source,
              float* dst, float* dst2, std::uint32_t blocks);
// The same, adding into `dst`.
int InputCopyAdd(const KernelEngineInstance* instance, const LiveEntry* previous, LiveEntry* source,
                 float* dst, std::uint32_t blocks);
// The same on samples already found (null: absent); `same` says that both come from one entry.
int InputCopySamples(const float* previous, const float* source, bool same, float* dst, float* dst2,
                     std::uint32_t blocks);
int InputCopyAddSamples(const float* previous, const float* source, bool same, float* dst,
                        std::uint32_t blocks);

// ---- ramped gains ---------------------------------------------------------------------------

// dst[k] = (or +=) src[k] x (g + k x step), g the gain state; the state becomes
// g + count x step. A null dst returns at once. src may be dst.
void RampGainSet(float step, float* gain, const float* src, float* dst, std::uint32_t count);
void RampGainAdd(float step, float* gain, const float* src, float* dst, std::uint32_t count);
// dst[k] += src[k].
void AddSamples(const float* src, float* dst, std::uint32_t count);

// The step that moves `current` to `target` within one period at `reciprocalPeriod`, limited to
// +-limit a sample (a negative limit counts as 0; a target that is not a number moves by the
// limit, so the gain itself never becomes one; a step that would be infinite is 0).
inline float RampStep(float current, float target, float reciprocalPeriod, float limit) {
    if (!(limit > 0.0f)) limit = 0.0f;
    float step = (target - current) * reciprocalPeriod;
    if (!(step <= limit)) step = limit;
    if (!(step >= -limit)) step = -limit;
    return std::isfinite(step) ? step : 0.0f;
}
// The gain kept after a ramped period: the target when the gain did not move or came within
// 1e-05 of it, else the gain reached. A target that is not a finite number is never taken, and
// a gain that is not one gives way to the target, so one bad value never sticks.
inline float SettleGain(float before, float after, float target) {
    if (!std::isfinite(target)) return std::isfinite(after) ? after : 0.0f;
    if (!std::isfinite(after) || after == before || std::fabs(target - after) < 1e-05f) {
        return target;
    }
    return after;
}

// ---- integer helpers ------------------------------------------------------------------------

// A linear congruential generator as the dither record lays it out.
struct LcgGenerator {
    std::uint32_t multiplier;
    std::uint32_t increment;
    std::uint32_t unused;
    std::uint32_t state;
};
static_assert(sizeof(LcgGenerator) == 16);

// state x multiplier + increment (32-bit wrap), stored back when `store` is set.
std::uint32_t LcgNext(LcgGenerator* generator, bool store);
// a + b limited to [-2^31, 2^31 - 1].
std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b);
// x limited to [-1, 1 - 2^-24], times 2^31, truncated towards zero; NaN gives 0.
std::int32_t FloatToInt32(float x);

// For each input: shift the delay line (t floats) by one, newest at index 0, then for each phase
// i write sum over k < t of delay[k] x coef[i + k x m]. Writes m outputs an input; `outCount`
// (when given) receives inputs x m.
void PolyphaseFirStep(std::uint32_t phases, std::uint32_t taps, const float* coef, float* delay,
                      std::uint32_t inputCount, const float* input, float* output,
                      std::uint32_t* outCount);
// Sum of a[k] x b[k], in single precision.
float DotProduct(std::uint32_t count, const float* a, const float* b);

// ---- vector routines with status codes ------------------------------------------------------

inline constexpr int kVecOk = 0;
inline constexpr int kVecBadSize = -6;
inline constexpr int kVecNullPointer = -8;
inline constexpr int kVecNoMemory = -9;
inline constexpr int kVecDivisionByZero = -10;
inline constexpr int kVecBadState = -17;
inline constexpr int kVecBadSections = -25;
inline constexpr int kVecBadPhase = -30;
inline constexpr int kVecBadFactor = -31;

float* VecAlloc(int count);  // null when count <= 0 or memory runs out
void VecFree(float* p);
int VecCopy(const float* src, float* dst, int count);
int VecZero(float* dst, int count);
// For each input, `factor` outputs, all 0 except the input at `*phase`; *outLength = count x
// factor. The phase is read, not advanced.
int VecSampleUp(const float* src, int count, float* dst, int* outLength, int factor,
                const int* phase);
int VecAddInPlace(const float* src, float* srcdst, int count);
int VecAbsInPlace(float* p, int count);  // negative values lose their sign; -0.0 stays
int VecMax(const float* src, int count, float* out);
int VecMulInPlace(const float* src, float* srcdst, int count);
int VecMulConstInPlace(float value, float* p, int count);
int VecSum(const float* src, int count, float* out);  // accumulated in double precision
int VecAbs(const float* src, float* dst, int count);
int VecMul(const float* src1, const float* src2, float* dst, int count);
int VecMul(const float* src, float* dst, int count);  // dst = src x src
int VecMulConst(const float* src, float value, float* dst, int count);

// ---- biquad cascade -------------------------------------------------------------------------

inline constexpr std::uint32_t kBiquadIdentifier = 1;

struct BiquadState {
    std::uint32_t identifier;  // kBiquadIdentifier while valid
    std::uint32_t sizeCheck;   // 28 x sections + 12
    float* delay;              // 2 a section
    float* taps;               // 5 a section: b0, b1, b2, a1, a2, divided by a0
    std::int32_t sections;
};

// `taps` holds six per section: b0, b1, b2, a0, a1, a2. `delay` (2 a section) or zeros.
// kVecBadSections, kVecDivisionByZero (no state is left), kVecNoMemory, kVecNullPointer.
int BiquadInit(BiquadState** state, const float* taps, int sections, const float* delay);
int BiquadFree(BiquadState* state);
// Loads six taps a section again. On kVecDivisionByZero the state keeps its old taps: a period
// may be running it.
int BiquadSetTaps(const float* taps, BiquadState* state);
int BiquadSetDelay(BiquadState* state, const float* delay);
// Transposed direct form II, section after section over the whole block, in place.
int BiquadInPlace(float* p, int count, BiquadState* state);
int Biquad(const float* src, float* dst, int count, BiquadState* state);

}  // namespace dsp
