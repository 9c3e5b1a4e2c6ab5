/*
 * Copies, fades, mixes and filters buffers of 32-bit float samples. An input copy resolves two
 * channel entries to sample pointers in FindInputs, flags the new one as read, then chooses
 * silence, a plain copy, a fade or a crossfade by which pointers are null. The fades share Ramp,
 * which turns a block count into sample indices and gains. The Vec routines that return a status
 * check their arguments before they write output. Biquad filtering keeps coefficients and delay
 * values in a heap state that BiquadInit must build first and BiquadFree releases.
 */
#include "dsp/kernel/sample_blocks.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/sample_converters.h"

namespace dsp {
namespace {

// With 16 samples a block, the mask caps a count at 2^30 - 16 samples, so the multiplication in
// Samples cannot wrap and the byte size stays below 2^32. A count of exactly 2^26 masks to 0 and
// covers nothing.
constexpr std::uint32_t kBlockMask = (1u << 26) - 1;

std::uint32_t Samples(std::uint32_t blocks) {
    return kBlockSamples * (blocks & kBlockMask);
}

// k/n for k = 0 .. n - 1 as k x (1/n): exact whenever n is a power of two.
template <class Op>
void Ramp(std::uint32_t blocks, Op op) {
    const std::uint32_t n = Samples(blocks);
    if (n == 0) return;
    // One block gives n = 16 and step = 0.0625, so the last gain is 15 x 0.0625 = 0.9375; the full
    // 1.0 belongs to the first sample of the next period.
    const float step = 1.0f / static_cast<float>(n);
    for (std::uint32_t k = 0; k < n; ++k) op(k, static_cast<float>(k) * step);
}

}  // namespace

// ---- channel records ------------------------------------------------------------------------

void MarkRead(LiveEntry& entry) {
    // Relaxed order makes the flag itself free of data races between cores, but it orders no other
    // memory, so sample data needs its own synchronisation.
    std::atomic_ref<std::uint32_t>(entry.readFlag).store(1, std::memory_order_relaxed);
}

bool MarkWritten(LiveEntry& entry, std::uint32_t stamp) {
    std::atomic_ref<std::uint32_t>(entry.stamp).store(stamp, std::memory_order_relaxed);
    // The exchange reads and sets the flag in one step, so of several cores arriving together just
    // one sees 0 and gets false. That one overwrites the buffer, the others add; a separate load
    // and store could let two cores both overwrite.
    return std::atomic_ref<std::uint32_t>(entry.writtenFlag)
               .exchange(1, std::memory_order_relaxed) != 0;
}

// ---- blocks and fades -----------------------------------------------------------------------

void CopyBlocks(float* dst, const float* src, std::uint32_t blocks) {
    if (dst == src) return;
    // memmove rather than memcpy, because the two ranges may overlap.
    std::memmove(dst, src, std::size_t{Samples(blocks)} * sizeof(float));
}

void FillBlocks(float* dst, std::uint32_t word, std::uint32_t blocks) {
    const std::uint32_t n = Samples(blocks);
    if (word == 0) {
        std::memset(dst, 0, std::size_t{n} * sizeof(float));
        return;
    }
    // Copying the bytes keeps the bit pattern; assigning the word to a float would convert its
    // numeric value instead.
    for (std::uint32_t k = 0; k < n; ++k) std::memcpy(dst + k, &word, sizeof word);
}

void CopyQuads(float* dst, const float* src, std::uint32_t bytes) {
    if (dst == src) return;
    // The division drops an incomplete group: 40 bytes give 2 groups, so 32 bytes are copied.
    std::memmove(dst, src, std::size_t{bytes / 16} * 16);
}

void FadeIn(const float* src, float* dst, std::uint32_t blocks) {
    // Each sample is read before the same index is written, so dst may equal src here and in the
    // other fades; a shifted overlap would read samples already changed.
    Ramp(blocks, [&](std::uint32_t k, float g) { dst[k] = src[k] * g; });
}

void FadeInAdd(const float* src, float* dst, std::uint32_t blocks) {
    Ramp(blocks, [&](std::uint32_t k, float g) { dst[k] += src[k] * g; });
}

void FadeOut(const float* src, float* dst, std::uint32_t blocks) {
    Ramp(blocks, [&](std::uint32_t k, float g) { dst[k] = src[k] * (1.0f - g); });
}

void FadeOutAdd(const float* src, float* dst, std::uint32_t blocks) {
    Ramp(blocks, [&](std::uint32_t k, float g) { dst[k] += src[k] * (1.0f - g); });
}

void Crossfade(const float* from, const float* to, float* dst, std::uint32_t blocks) {
    Ramp(blocks, [&](std::uint32_t k, float g) { dst[k] = from[k] * (1.0f - g) + to[k] * g; });
}

void CrossfadeAdd(const float* from, const float* to, float* dst, std::uint32_t blocks) {
    Ramp(blocks, [&](std::uint32_t k, float g) { dst[k] += from[k] * (1.0f - g) + to[k] * g; });
}

// The null checks come first, so `same` counts only when both pointers are set. An unchanged
// source is copied rather than crossfaded with itself, which keeps its bits exact where the two
// weighted halves could round.
int InputCopySamples(const float* previous, const float* source, bool same, float* dst, float* dst2,
                     std::uint32_t blocks) {
    int code = kInputCopySilence;
    if (source != nullptr) {
        if (previous == nullptr) {
            FadeIn(source, dst, blocks);
            code = kInputCopyFadeIn;
        } else if (same) {
            CopyBlocks(dst, source, blocks);
            code = kInputCopyPlain;
        } else {
            Crossfade(previous, source, dst, blocks);
            code = kInputCopyCrossfade;
        }
    } else if (previous != nullptr) {
        FadeOut(previous, dst, blocks);
        code = kInputCopyFadeOut;
    } else {
        FillBlocks(dst, 0, blocks);
    }
    // Copied from the finished output, so both destinations match whichever branch ran, silence
    // included.
    if (dst2 != nullptr) CopyBlocks(dst2, dst, blocks);
    return code;
}

int InputCopyAddSamples(const float* previous, const float* source, bool same, float* dst,
                        std::uint32_t blocks) {
    if (source != nullptr) {
        if (previous == nullptr) {
            FadeInAdd(source, dst, blocks);
            return kInputCopyFadeIn;
        }
        if (same) {
            AddSamples(source, dst, Samples(blocks));
            return kInputCopyPlain;
        }
        CrossfadeAdd(previous, source, dst, blocks);
        return kInputCopyCrossfade;
    }
    if (previous != nullptr) {
        FadeOutAdd(previous, dst, blocks);
        return kInputCopyFadeOut;
    }
    return kInputCopySilence;
}

namespace {

struct InputPair {
    const float* previous = nullptr;
    const float* source = nullptr;
    bool same = false;
};

// Resolves both entries for one period. Just the new source is marked as read, and that happens
// even when its samples turn out to be absent; the previous entry is only faded from.
InputPair FindInputs(const KernelEngineInstance* instance, const LiveEntry* previous,
                     LiveEntry* source, std::uint32_t blocks) {
    InputPair pair;
    const std::uint32_t n = Samples(blocks);
    if (previous != nullptr) pair.previous = LiveEntrySamples(instance, *previous, n);
    if (source != nullptr) {
        pair.source = LiveEntrySamples(instance, *source, n);
        MarkRead(*source);
    }
    // Compares entries, not sample addresses. Two null entries also compare equal, which does no
    // harm because both sample pointers are then null and the copy takes the silence path.
    pair.same = previous == source;
    return pair;
}

}  // namespace

int InputCopy(const KernelEngineInstance* instance, const LiveEntry* previous, LiveEntry* source,
              float* dst, float* dst2, std::uint32_t blocks) {
    const InputPair in = FindInputs(instance, previous, source, blocks);
    return InputCopySamples(in.previous, in.source, in.same, dst, dst2, blocks);
}

int InputCopyAdd(const KernelEngineInstance* instance, const LiveEntry* previous, LiveEntry* source,
                 float* dst, std::uint32_t blocks) {
    const InputPair in = FindInputs(instance, previous, source, blocks);
    return InputCopyAddSamples(in.previous, in.source, in.same, dst, blocks);
}

// ---- ramped gains ---------------------------------------------------------------------------

void RampGainSet(float step, float* gain, const float* src, float* dst, std::uint32_t count) {
    // Leaves before the gain state is touched, so a ramp without a destination does not advance.
    if (dst == nullptr) return;
    const float g = *gain;
    // Each gain is computed from the start value, so rounding does not pile up over the block.
    // With g = 0.5, step = 0.125 and count = 4 the gains are 0.5, 0.625, 0.75 and 0.875, and the
    // state becomes 1.0, where the next call picks up.
    for (std::uint32_t k = 0; k < count; ++k) dst[k] = src[k] * (g + static_cast<float>(k) * step);
    *gain = g + static_cast<float>(count) * step;
}

void RampGainAdd(float step, float* gain, const float* src, float* dst, std::uint32_t count) {
    if (dst == nullptr) return;
    const float g = *gain;
    for (std::uint32_t k = 0; k < count; ++k) dst[k] += src[k] * (g + static_cast<float>(k) * step);
    *gain = g + static_cast<float>(count) * step;
}

void AddSamples(const float* src, float* dst, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) dst[k] += src[k];
}

// ---- integer helpers ------------------------------------------------------------------------

std::uint32_t LcgNext(LcgGenerator* generator, bool store) {
    const std::uint32_t next = generator->state * generator->multiplier + generator->increment;
    // Without `store` the call only peeks: repeating it returns the same number.
    if (store) generator->state = next;
    return next;
}

std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
    // Widened to 64 bits so the sum cannot overflow before it is compared: 2147483647 + 1 is held
    // as 2147483648, then limited to 2147483647.
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

// The upper limit is the largest float below 1. Scaled by 2^31 it gives 2147483520, which fits,
// whereas 1.0 would give 2^31, one past the largest int32.
std::int32_t FloatToInt32(float x) { return QuantiseToInt(x, 1.0f - 0x1.0p-24f, 0x1.0p31f); }

void PolyphaseFirStep(std::uint32_t phases, std::uint32_t taps, const float* coef, float* delay,
                      std::uint32_t inputCount, const float* input, float* output,
                      std::uint32_t* outCount) {
    for (std::uint32_t i = 0; i < inputCount; ++i) {
        // The guard also keeps `taps - 1` from wrapping when taps is 0; in that case the delay
        // line stays untouched and the outputs are 0.
        if (taps > 1) std::memmove(delay + 1, delay, std::size_t{taps - 1} * sizeof(float));
        if (taps > 0) delay[0] = input[i];
        for (std::uint32_t p = 0; p < phases; ++p) {
            float sum = 0.0f;
            // Coefficients are interleaved by phase: with 2 phases and 3 taps, phase 1 uses
            // coef[1], coef[3] and coef[5]. With more than one phase, output must not share memory
            // with input, since writing runs ahead of reading.
            for (std::uint32_t k = 0; k < taps; ++k) sum += delay[k] * coef[p + k * phases];
            output[i * phases + p] = sum;
        }
    }
    if (outCount != nullptr) *outCount = inputCount * phases;
}

float DotProduct(std::uint32_t count, const float* a, const float* b) {
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k) sum += a[k] * b[k];
    return sum;
}

// ---- vector routines ------------------------------------------------------------------------

float* VecAlloc(int count) {
    // The memory comes back uninitialised, and the caller owns it until VecFree.
    if (count <= 0) return nullptr;
    return static_cast<float*>(std::malloc(static_cast<std::size_t>(count) * sizeof(float)));
}

void VecFree(float* p) {
    std::free(p);
}

int VecCopy(const float* src, float* dst, int count) {
    if (src == nullptr || dst == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    std::memmove(dst, src, static_cast<std::size_t>(count) * sizeof(float));
    return kVecOk;
}

int VecZero(float* dst, int count) {
    if (dst == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    std::memset(dst, 0, static_cast<std::size_t>(count) * sizeof(float));
    return kVecOk;
}

int VecSampleUp(const float* src, int count, float* dst, int* outLength, int factor,
                const int* phase) {
    if (src == nullptr || dst == nullptr || outLength == nullptr || phase == nullptr) {
        return kVecNullPointer;
    }
    if (count < 1) return kVecBadSize;
    if (factor < 1) return kVecBadFactor;
    if (*phase < 0 || *phase >= factor) return kVecBadPhase;
    const std::size_t out = static_cast<std::size_t>(count) * static_cast<std::size_t>(factor);
    // The product is formed in size_t and must fit the int behind outLength: 50000 x 50000 is
    // refused before anything is written.
    if (out > static_cast<std::size_t>(std::numeric_limits<int>::max())) return kVecBadSize;
    // Clears the whole output before src is read, so the two buffers must not overlap. With count
    // 3, factor 4 and phase 1, the inputs then land at 1, 5 and 9 of 12 outputs.
    std::memset(dst, 0, out * sizeof(float));
    for (int i = 0; i < count; ++i) dst[static_cast<std::size_t>(i) * factor + *phase] = src[i];
    *outLength = static_cast<int>(out);
    return kVecOk;
}

int VecAddInPlace(const float* src, float* srcdst, int count) {
    if (src == nullptr || srcdst == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    AddSamples(src, srcdst, static_cast<std::uint32_t>(count));
    return kVecOk;
}

int VecAbsInPlace(float* p, int count) {
    if (p == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    for (int i = 0; i < count; ++i) {
        if (p[i] < 0.0f) p[i] = -p[i];
    }
    return kVecOk;
}

int VecMax(const float* src, int count, float* out) {
    if (src == nullptr || out == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    float m = src[0];
    for (int i = 1; i < count; ++i) {
        // A NaN never compares greater, so later ones are skipped, but one in src[0] stays as the
        // result.
        if (src[i] > m) m = src[i];
    }
    *out = m;
    return kVecOk;
}

int VecMulInPlace(const float* src, float* srcdst, int count) {
    if (src == nullptr || srcdst == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    for (int i = 0; i < count; ++i) srcdst[i] *= src[i];
    return kVecOk;
}

int VecMulConstInPlace(float value, float* p, int count) {
    if (p == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    for (int i = 0; i < count; ++i) p[i] *= value;
    return kVecOk;
}

int VecSum(const float* src, int count, float* out) {
    if (src == nullptr || out == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += src[i];
    *out = static_cast<float>(sum);
    return kVecOk;
}

int VecAbs(const float* src, float* dst, int count) {
    const int copied = VecCopy(src, dst, count);
    return copied != kVecOk ? copied : VecAbsInPlace(dst, count);
}

int VecMul(const float* src1, const float* src2, float* dst, int count) {
    if (src1 == nullptr || src2 == nullptr || dst == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    // Copying src1 into dst would destroy src2 when they are the same buffer: src1 = 2 and src2 =
    // 3 would give 4 instead of 6. A dst overlapping src2 must therefore start at the same
    // address.
    if (dst == src2) return VecMulInPlace(src1, dst, count);
    VecCopy(src1, dst, count);
    return VecMulInPlace(src2, dst, count);
}

int VecMul(const float* src, float* dst, int count) {
    if (src == nullptr || dst == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    for (int i = 0; i < count; ++i) dst[i] = src[i] * src[i];
    return kVecOk;
}

int VecMulConst(const float* src, float value, float* dst, int count) {
    const int copied = VecCopy(src, dst, count);
    return copied != kVecOk ? copied : VecMulConstInPlace(value, dst, count);
}

// ---- biquad cascade -------------------------------------------------------------------------

namespace {

// Largest count for which 28 x sections + 12 still fits a signed 32-bit integer: 76695844 sections
// give 2147483644.
constexpr int kMaxSections = (std::numeric_limits<std::int32_t>::max() - 12) / 28;

std::uint32_t SizeCheck(int sections) {
    return 28u * static_cast<std::uint32_t>(sections) + 12u;
}

// Guards the calls that take an existing state. The section count is range-checked before
// SizeCheck uses it, and a count changed without its matching sizeCheck is rejected. The fields
// are read through the pointer, so it must refer to live memory.
bool Valid(const BiquadState* state) {
    return state != nullptr && state->identifier == kBiquadIdentifier && state->sections > 0 &&
           state->sections <= kMaxSections && state->sizeCheck == SizeCheck(state->sections) &&
           state->delay != nullptr && state->taps != nullptr;
}

// Looks at every a0 before LoadTaps writes anything, so a zero in a late section cannot leave
// earlier ones half replaced. Negative zero is refused too.
bool TapsUsable(const float* taps, int sections) {
    for (int s = 0; s < sections; ++s) {
        if (taps[6 * s + 3] == 0.0f) return false;
    }
    return true;
}

// Packs six values into five by dividing a0 out, which saves a division per sample later: 2, 4, 2,
// 2, 1, 0.5 becomes 1, 2, 1, 0.5, 0.25.
void LoadTaps(const float* taps, int sections, float* out) {
    for (int s = 0; s < sections; ++s) {
        const float* t = taps + 6 * s;
        const float a0 = t[3];
        float* o = out + 5 * s;
        o[0] = t[0] / a0;
        o[1] = t[1] / a0;
        o[2] = t[2] / a0;
        o[3] = t[4] / a0;
        o[4] = t[5] / a0;
    }
}

void LoadDelay(const float* delay, int sections, float* out) {
    const std::size_t n = 2 * static_cast<std::size_t>(sections);
    if (delay != nullptr) {
        std::memcpy(out, delay, n * sizeof(float));
    } else {
        std::memset(out, 0, n * sizeof(float));
    }
}

}  // namespace

// `*state` is written only on success, and any state it already pointed to is not freed, so the
// caller must release that one first.
int BiquadInit(BiquadState** state, const float* taps, int sections, const float* delay) {
    if (state == nullptr || taps == nullptr) return kVecNullPointer;
    if (sections <= 0 || sections > kMaxSections) return kVecBadSections;
    if (!TapsUsable(taps, sections)) return kVecDivisionByZero;
    auto* s = static_cast<BiquadState*>(std::calloc(1, sizeof(BiquadState)));
    float* d = VecAlloc(2 * sections);
    float* t = VecAlloc(5 * sections);
    // Freeing null does nothing, so this one path cleans up whichever of the three allocations
    // succeeded.
    if (s == nullptr || d == nullptr || t == nullptr) {
        std::free(s);
        VecFree(d);
        VecFree(t);
        return kVecNoMemory;
    }
    s->identifier = kBiquadIdentifier;
    s->sizeCheck = SizeCheck(sections);
    s->delay = d;
    s->taps = t;
    s->sections = sections;
    LoadTaps(taps, sections, t);
    LoadDelay(delay, sections, d);
    *state = s;
    return kVecOk;
}

// A null state is reported as kVecBadState here, unlike in the other calls, which return
// kVecNullPointer.
int BiquadFree(BiquadState* state) {
    if (!Valid(state)) return kVecBadState;
    state->identifier = 0;
    VecFree(state->delay);
    VecFree(state->taps);
    std::free(state);
    return kVecOk;
}

// The delay values are kept, so the filter carries on from its current history with the new
// coefficients.
int BiquadSetTaps(const float* taps, BiquadState* state) {
    if (taps == nullptr || state == nullptr) return kVecNullPointer;
    if (!Valid(state)) return kVecBadState;
    if (!TapsUsable(taps, state->sections)) return kVecDivisionByZero;
    LoadTaps(taps, state->sections, state->taps);
    return kVecOk;
}

// A null `delay` clears the filter's history.
int BiquadSetDelay(BiquadState* state, const float* delay) {
    if (state == nullptr) return kVecNullPointer;
    if (!Valid(state)) return kVecBadState;
    LoadDelay(delay, state->sections, state->delay);
    return kVecOk;
}

int BiquadInPlace(float* p, int count, BiquadState* state) {
    if (p == nullptr || state == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    if (!Valid(state)) return kVecBadState;
    // Each section overwrites p, so its output is the next section's input.
    for (int s = 0; s < state->sections; ++s) {
        const float* t = state->taps + 5 * s;
        const float b0 = t[0], b1 = t[1], b2 = t[2], a1 = t[3], a2 = t[4];
        float d1 = state->delay[2 * s];
        float d2 = state->delay[2 * s + 1];
        for (int i = 0; i < count; ++i) {
            const float x = p[i];
            const float y = b0 * x + d1;
            // d1 needs the old d2, so it is updated first. With taps 1, 2, 1, 0.5, 0.25 and zero
            // delay, x = 1 gives y = 1, d1 = 1.5, d2 = 0.75; a following x = 0 gives y = 1.5.
            d1 = b1 * x + d2 - a1 * y;
            d2 = b2 * x - a2 * y;
            p[i] = y;
        }
        // Saved for the next call, so a signal cut into several blocks filters as if it were one.
        state->delay[2 * s] = d1;
        state->delay[2 * s + 1] = d2;
    }
    return kVecOk;
}

int Biquad(const float* src, float* dst, int count, BiquadState* state) {
    if (src == nullptr || dst == nullptr || state == nullptr) return kVecNullPointer;
    if (count < 1) return kVecBadSize;
    // Checked before the copy, so a bad state leaves dst unchanged.
    if (!Valid(state)) return kVecBadState;
    VecCopy(src, dst, count);
    return BiquadInPlace(dst, count, state);
}

}  // namespace dsp
