#pragma once
// The filter and vector routines the host side of a Pellix meter works with, under the meters'
// integer status codes (0 success, negative an error). Filters live in engine memory and are
// named by core address; the arithmetic is dsp's, so host and engine filter alike.

#include <cstdint>

#include "dsp/kernel/ordered_list.h"
#include "dsp/kernel/sample_blocks.h"

namespace kivo::pellix {

inline constexpr int kOk = dsp::kVecOk;
inline constexpr int kBadCount = dsp::kVecBadSize;         // -6
inline constexpr int kNullPointer = dsp::kVecNullPointer;  // -8
inline constexpr int kNoMemory = dsp::kVecNoMemory;        // -9
inline constexpr int kZeroA0 = dsp::kVecDivisionByZero;    // -10
inline constexpr int kBadHeader = dsp::kVecBadState;       // -17
inline constexpr int kBadSections = dsp::kVecBadSections;  // -25
inline constexpr int kBadPhase = dsp::kVecBadPhase;        // -30
inline constexpr int kBadStep = dsp::kVecBadFactor;        // -31
inline constexpr int kInterpolatorFailed = -1;

// ---- engine memory: the core address, or 0 for a count below 1, no allocator or no room ----
std::uint32_t AllocateBytes(dsp::ListAllocator* memory, int bytes);
std::uint32_t AllocateFloats(dsp::ListAllocator* memory, int count);
std::uint32_t AllocateWords(dsp::ListAllocator* memory, int count);
void FreeBlock(dsp::ListAllocator* memory, std::uint32_t handle);

// ---- biquad cascade (dsp::PellixCascade in engine memory) ----
// Six coefficients a section: b0, b1, b2, a0, a1, a2. `state` two floats a section, or null for
// zeros. Nothing stays allocated on failure.
int CreateCascade(std::uint32_t* cascade, const float* coefficients, int sections,
                  const float* state, dsp::ListAllocator* memory);
int LoadCascadeCoefficients(dsp::ListAllocator& memory, std::uint32_t cascade,
                            const float* coefficients);
int LoadCascadeState(dsp::ListAllocator& memory, std::uint32_t cascade, const float* state);
int RunCascade(float* buffer, int count, std::uint32_t cascade, dsp::ListAllocator& memory);
int CopyAndFilter(const float* source, float* destination, int count, std::uint32_t cascade,
                  dsp::ListAllocator& memory);
int FreeCascade(std::uint32_t cascade, dsp::ListAllocator* memory);

// ---- polyphase interpolator (dsp::PellixInterpolator in engine memory) ----
// `taps` coefficients, the one of phase p and tap t at p + phases x t, scaled by `gain`.
int CreateInterpolator(int taps, std::uint32_t* interpolator, int phases, const float* coefficients,
                       float gain, dsp::ListAllocator* memory);
// For each input: the delay line shifts (newest first), then one output a phase.
int RunInterpolator(int phases, int tapsPerPhase, const float* coefficients, float* delay,
                    int inputCount, const float* input, float* output, int* outputCount);
int FreeInterpolator(dsp::ListAllocator* memory, std::uint32_t interpolator);

// ---- vectors of floats ----
int CopyVector(const float* source, float* destination, int n);
int ZeroVector(float* buffer, int n);
int AddVector(const float* source, float* destination, int n);
int MultiplyVector(const float* source, float* destination, int n);
int ScaleVector(float factor, float* buffer, int n);
int AbsVector(float* buffer, int n);  // -0.0 stays as it is
int MaxVector(const float* source, int n, float* out);
int SumVector(const float* source, int n, float* out);    // accumulated in double
float DotProduct(int n, const float* a, const float* b);  // 0 for bad arguments
int CopyAndAbs(const float* source, float* destination, int n);
int CopyAndSquare(const float* source, float* destination, int n);
int CopyAndScale(const float* source, float factor, float* destination, int n);
int MultiplyInto(const float* a, const float* b, float* destination, int n);
int Upsample(const float* source, int n, float* destination, int* count, int step, int phase);

}  // namespace kivo::pellix
