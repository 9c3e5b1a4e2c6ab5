/*
 * Keeps biquad cascades and polyphase interpolators in engine memory and hands the arithmetic on
 * them to dsp. A filter is a header block plus two float blocks, all named by 32-bit handles;
 * creation hands out the header's handle only once the parts are filled in. Later cascade calls go
 * through View, which checks the header before it maps the floats, and freeing wipes the header
 * first so that the old handle no longer passes. This code takes no lock itself, and running a
 * filter changes its stored history, so calls on one filter must not overlap. The vector routines
 * at the end mostly forward to dsp.
 */
#include "kivo/tmcontrol/pellix_primitives.h"

#include <algorithm>
#include <cstring>

#include "dsp/pellix/pellix_records.h"

namespace kivo::pellix {
namespace {

using dsp::PellixCascade;
using dsp::PellixInterpolator;

// Seven floats a section, five taps and two of delay, make 28 bytes, and a fixed 12 is added; two
// sections give 68. Kept in the header as a check on `sections`. At the limit of 0x4000000
// sections the result is 1879048204, which still fits 32 bits.
std::uint32_t CascadeSize(int sections) {
    return 28u * static_cast<std::uint32_t>(sections) + 12u;
}

// The cascade at `handle` as dsp's filter sees it, over the engine memory; false when its header
// is not a live cascade's.
bool View(dsp::ListAllocator& memory, std::uint32_t handle, dsp::BiquadState& view) {
    auto* c = static_cast<PellixCascade*>(memory.Map(handle, sizeof(PellixCascade)));
    // The tag and the section range are tested before the size is computed, so the multiplication
    // in CascadeSize cannot wrap. A header passes only if its section count and its stored size
    // agree.
    if (c == nullptr || c->tag != dsp::kPellixFilterTag || c->sections < 1 ||
        c->sections > 0x4000000 || c->sizeCheck != CascadeSize(c->sections)) {
        return false;
    }
    const auto s = static_cast<std::size_t>(c->sections);
    view.identifier = dsp::kBiquadIdentifier;
    view.sizeCheck = c->sizeCheck;
    view.sections = c->sections;
    // These pointers lead straight into engine memory, so what dsp writes through them is the
    // cascade's own state and nothing has to be copied back when the view goes out of scope.
    view.delay = static_cast<float*>(memory.Map(c->state, 2 * s * sizeof(float)));
    view.taps = static_cast<float*>(memory.Map(c->taps, 5 * s * sizeof(float)));
    return view.delay != nullptr && view.taps != nullptr;
}

}  // namespace

std::uint32_t AllocateBytes(dsp::ListAllocator* memory, int bytes) {
    if (memory == nullptr || bytes < 1) return 0;
    return memory->Allocate(static_cast<std::uint32_t>(bytes));
}
std::uint32_t AllocateFloats(dsp::ListAllocator* memory, int count) {
    // INT32_MAX / 4 is 536870911, and four times that is 2147483644, the largest multiple of four
    // an int holds; one more float would overflow the product below.
    if (count < 1 || count > INT32_MAX / 4) return 0;
    return AllocateBytes(memory, count * 4);
}
std::uint32_t AllocateWords(dsp::ListAllocator* memory, int count) {
    return AllocateFloats(memory, count);
}
void FreeBlock(dsp::ListAllocator* memory, std::uint32_t handle) {
    // Ignoring handle 0 lets the creation paths release all their blocks after a failure without
    // asking which allocations succeeded.
    if (memory != nullptr && handle != 0) memory->Free(handle);
}

// ---- cascade --------------------------------------------------------------------------------

int CreateCascade(std::uint32_t* cascade, const float* coefficients, int sections,
                  const float* state, dsp::ListAllocator* memory) {
    if (cascade == nullptr || coefficients == nullptr || memory == nullptr) return kNullPointer;
    *cascade = 0;
    // The upper limit also keeps the tap count in range: 5 x 0x4000000 is 335544320, below the
    // 536870911 floats AllocateFloats accepts.
    if (sections < 1 || sections > 0x4000000) return kBadSections;
    for (int s = 0; s < sections; ++s) {
        // a0 is the fourth of a section's six coefficients, so the test reads index 3 for the
        // first section and 9 for the second.
        if (coefficients[6 * s + 3] == 0.0f) return kZeroA0;  // before anything is allocated
    }
    const std::uint32_t header = AllocateBytes(memory, sizeof(PellixCascade));
    const std::uint32_t taps = AllocateFloats(memory, 5 * sections);
    const std::uint32_t delay = AllocateFloats(memory, 2 * sections);
    auto* c = header != 0 ? static_cast<PellixCascade*>(memory->Map(header, sizeof(PellixCascade)))
                          : nullptr;
    if (c == nullptr || taps == 0 || delay == 0) {
        FreeBlock(memory, header);
        FreeBlock(memory, taps);
        FreeBlock(memory, delay);
        return kNoMemory;
    }
    *c = PellixCascade{dsp::kPellixFilterTag, CascadeSize(sections), delay, taps, sections};
    // The header has to be written by now, because both loaders reach the blocks through View,
    // which refuses anything without a valid tag and size.
    int status = LoadCascadeCoefficients(*memory, header, coefficients);
    if (status == kOk) status = LoadCascadeState(*memory, header, state);
    if (status != kOk) {
        FreeCascade(header, memory);
        return status;
    }
    *cascade = header;
    return kOk;
}

// The number of sections comes from the header, not from the caller, so `coefficients` must hold
// six floats for each section the cascade was created with.
int LoadCascadeCoefficients(dsp::ListAllocator& memory, std::uint32_t cascade,
                            const float* coefficients) {
    if (coefficients == nullptr || cascade == 0) return kNullPointer;
    dsp::BiquadState view{};
    if (!View(memory, cascade, view)) return kBadHeader;
    return dsp::BiquadSetTaps(coefficients, &view);
}

// A null `state` is not refused, unlike null coefficients: it stands for zeros, so the same call
// can clear the history of a cascade in use.
int LoadCascadeState(dsp::ListAllocator& memory, std::uint32_t cascade, const float* state) {
    if (cascade == 0) return kNullPointer;
    dsp::BiquadState view{};
    if (!View(memory, cascade, view)) return kBadHeader;
    return dsp::BiquadSetDelay(&view, state);
}

// Overwrites `buffer` with the filtered samples. The history stays in engine memory between calls,
// so consecutive blocks filter as one continuous signal.
int RunCascade(float* buffer, int count, std::uint32_t cascade, dsp::ListAllocator& memory) {
    if (buffer == nullptr || cascade == 0) return kNullPointer;
    if (count < 1) return kBadCount;
    dsp::BiquadState view{};
    if (!View(memory, cascade, view)) return kBadHeader;
    return dsp::BiquadInPlace(buffer, count, &view);
}

int CopyAndFilter(const float* source, float* destination, int count, std::uint32_t cascade,
                  dsp::ListAllocator& memory) {
    // If the copy fails the cascade is not run, so its history does not move on for a block that
    // never arrived.
    const int status = CopyVector(source, destination, count);
    return status != kOk ? status : RunCascade(destination, count, cascade, memory);
}

int FreeCascade(std::uint32_t cascade, dsp::ListAllocator* memory) {
    if (memory == nullptr || cascade == 0) return kNullPointer;
    dsp::BiquadState view{};
    if (!View(*memory, cascade, view)) return kBadHeader;
    auto* c = static_cast<PellixCascade*>(memory->Map(cascade, sizeof(PellixCascade)));
    // Both handles are read out before the header is wiped and released, since they are stored
    // nowhere else. The mapping above needs no null test: View has just mapped the same block.
    const std::uint32_t taps = c->taps, delay = c->state;
    c->tag = 0;
    c->sizeCheck = 0;
    c->sections = -1;
    memory->Free(taps);
    memory->Free(delay);
    memory->Free(cascade);
    return kOk;
}

// ---- interpolator ---------------------------------------------------------------------------

namespace {

// With 48 taps in 4 phases there are 12 a phase, and the size is (48 + 12) x 4 + 16 = 256.
std::uint32_t InterpolatorSize(std::uint32_t taps, std::uint32_t perPhase) {
    return (taps + perPhase) * 4 + 16;
}

}  // namespace

int CreateInterpolator(int taps, std::uint32_t* interpolator, int phases, const float* coefficients,
                       float gain, dsp::ListAllocator* memory) {
    if (interpolator == nullptr) return kInterpolatorFailed;
    *interpolator = 0;
    // Taps must divide evenly so that each phase gets the same number, and there must be at least
    // two phases. The cap on taps keeps the size computation far inside 32 bits. Each refusal,
    // lack of memory included, gives the same status.
    if (phases <= 1 || taps <= 0 || taps % phases != 0 || taps > 0x1000000 ||
        coefficients == nullptr || memory == nullptr) {
        return kInterpolatorFailed;
    }
    const int perPhase = taps / phases;
    const std::uint32_t header = AllocateBytes(memory, sizeof(PellixInterpolator));
    const std::uint32_t delay = AllocateFloats(memory, perPhase);
    const std::uint32_t table = AllocateFloats(memory, taps);
    auto* f =
        header != 0
            ? static_cast<PellixInterpolator*>(memory->Map(header, sizeof(PellixInterpolator)))
            : nullptr;
    auto* d =
        delay != 0 ? static_cast<float*>(memory->Map(delay, perPhase * sizeof(float))) : nullptr;
    auto* c = table != 0 ? static_cast<float*>(memory->Map(table, taps * sizeof(float))) : nullptr;
    if (f == nullptr || d == nullptr || c == nullptr) {
        FreeBlock(memory, header);
        FreeBlock(memory, delay);
        FreeBlock(memory, table);
        return kInterpolatorFailed;
    }
    // The gain is applied to the copy in engine memory, so the caller's table stays as it was. The
    // delay line starts at zero, as if silence had come before the first input.
    std::copy_n(coefficients, taps, c);
    if (gain != 1.0f) std::for_each(c, c + taps, [gain](float& x) { x *= gain; });
    std::fill_n(d, perPhase, 0.0f);
    *f = PellixInterpolator{
        dsp::kPellixFilterTag,
        InterpolatorSize(static_cast<std::uint32_t>(taps), static_cast<std::uint32_t>(perPhase)),
        delay,
        table,
        static_cast<std::uint32_t>(phases),
        static_cast<std::uint32_t>(perPhase)};
    *interpolator = header;
    return kOk;
}

// Works on mapped pointers, not on the handle, so the caller maps the blocks and passes matching
// sizes. `output` needs phases x inputCount floats: 4 phases and 512 inputs fill 2048. The product
// is checked in 64 bits, so the check itself cannot overflow.
int RunInterpolator(int phases, int tapsPerPhase, const float* coefficients, float* delay,
                    int inputCount, const float* input, float* output, int* outputCount) {
    if (phases < 1 || tapsPerPhase < 1 || inputCount < 1 || coefficients == nullptr ||
        delay == nullptr || input == nullptr || output == nullptr ||
        static_cast<long long>(phases) * inputCount > INT32_MAX) {
        return kInterpolatorFailed;
    }
    std::uint32_t produced = 0;
    dsp::PolyphaseFirStep(static_cast<std::uint32_t>(phases),
                          static_cast<std::uint32_t>(tapsPerPhase), coefficients, delay,
                          static_cast<std::uint32_t>(inputCount), input, output, &produced);
    if (outputCount != nullptr) *outputCount = static_cast<int>(produced);
    return kOk;
}

int FreeInterpolator(dsp::ListAllocator* memory, std::uint32_t interpolator) {
    if (memory == nullptr || interpolator == 0) return kInterpolatorFailed;
    auto* f =
        static_cast<PellixInterpolator*>(memory->Map(interpolator, sizeof(PellixInterpolator)));
    // The tap count is not stored, so it is rebuilt as phases x tapsPerPhase to compare sizes.
    // Wiping the tag afterwards makes a second call with this handle fail here, as long as the
    // block has not been reused.
    if (f == nullptr || f->tag != dsp::kPellixFilterTag || f->phases < 1 ||
        f->sizeCheck != InterpolatorSize(f->phases * f->tapsPerPhase, f->tapsPerPhase)) {
        return kInterpolatorFailed;
    }
    const std::uint32_t delay = f->delay, table = f->coefficients;
    f->tag = 0;
    f->sizeCheck = 0;
    memory->Free(delay);
    memory->Free(table);
    memory->Free(interpolator);
    return kOk;
}

// ---- vectors --------------------------------------------------------------------------------

int CopyVector(const float* source, float* destination, int n) {
    return dsp::VecCopy(source, destination, n);
}
int ZeroVector(float* buffer, int n) {
    return dsp::VecZero(buffer, n);
}
int AddVector(const float* source, float* destination, int n) {
    return dsp::VecAddInPlace(source, destination, n);
}
int MultiplyVector(const float* source, float* destination, int n) {
    return dsp::VecMulInPlace(source, destination, n);
}
int ScaleVector(float factor, float* buffer, int n) {
    return dsp::VecMulConstInPlace(factor, buffer, n);
}
int AbsVector(float* buffer, int n) {
    return dsp::VecAbsInPlace(buffer, n);
}
int MaxVector(const float* source, int n, float* out) {
    return dsp::VecMax(source, n, out);
}
int SumVector(const float* source, int n, float* out) {
    return dsp::VecSum(source, n, out);
}
// Returns the value itself instead of a status, so a result of 0 does not tell bad arguments from
// vectors whose product is really zero.
float DotProduct(int n, const float* a, const float* b) {
    if (n < 1 || a == nullptr || b == nullptr) return 0.0f;
    return dsp::DotProduct(static_cast<std::uint32_t>(n), a, b);
}
int CopyAndAbs(const float* source, float* destination, int n) {
    return dsp::VecAbs(source, destination, n);
}
int CopyAndSquare(const float* source, float* destination, int n) {
    return dsp::VecMul(source, destination, n);
}
int CopyAndScale(const float* source, float factor, float* destination, int n) {
    return dsp::VecMulConst(source, factor, destination, n);
}
int MultiplyInto(const float* a, const float* b, float* destination, int n) {
    return dsp::VecMul(a, b, destination, n);
}
// `phase` arrives by value and dsp gets the address of that local copy, so anything written to it
// is dropped; a caller working block by block has to supply the phase for each one.
int Upsample(const float* source, int n, float* destination, int* count, int step, int phase) {
    return dsp::VecSampleUp(source, n, destination, count, step, &phase);
}

}  // namespace kivo::pellix
