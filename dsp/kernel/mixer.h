#pragma once
// The mixer of a studio: sums its strips (read back from their main delay lines with a delay per
// crosspoint) into its buses with a gain per crosspoint that ramps towards its target, never by
// more than the crosspoint's step limit a sample, so that changes never click. Three modes:
// matrix (every active crosspoint), routing (each strip to at most one bus) and DSD (each strip
// unchanged to the bus of its number). It runs in the output pass on the buses of the calling
// core's slice. The fused passes serve callers that run a whole state in one call.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_modules.h"
#include "dsp/vector_kernels.h"

namespace dsp {

// Skip-table distances are bytes: a mixer has at most 255 buses.
inline constexpr std::uint32_t kMaxMixerBuses = 255;
inline constexpr float kInitialStepLimit = 0.0008f;

// State offset 32. Tables are core addresses; crosspoint (s, b) of a strips x buses table is at
// s x buses + b, of the current gains at s x (buses + 1) + b.
struct MixerRecord {
    std::uint32_t size;
    std::uint32_t kind;  // 1
    std::uint32_t routine;
    std::uint32_t strips;
    std::uint32_t stripLines;  // a main delay line a strip
    std::uint32_t buses;
    std::uint32_t busBuffers;  // a period a bus
    std::uint32_t spare28[2];
    std::uint32_t owner;  // the host's
    std::uint32_t state;
    std::uint32_t spare44;
    std::uint32_t blocksPerPeriod;
    float reciprocalPeriod;
    std::uint32_t audioModeValue;
    std::uint8_t reserved60[68];
    std::uint32_t targetGains;  // float a crosspoint
    std::uint32_t stepLimits;   // float a crosspoint: the largest change a sample
    std::uint32_t busOutputs;   // a word a bus: 0, or an output slot whose first word is a
                                // LiveEntry address (0: the bus's crosspoints are dropped)
    std::uint32_t delays;       // int32 a crosspoint, in samples; -1: no tap
    std::uint32_t skipTable;    // buses + 1 bytes a strip
    std::uint32_t routing;      // int32 a strip: its bus in routing mode, -1 for none
    std::uint32_t groups;       // int32 a strip: its group bus, -1 for none
    std::uint32_t mainBuses;    // the matrix walk stops here; the buses above are group buses
    std::uint32_t mixingMode;
    std::uint8_t reserved164[28];
    std::uint32_t currentGains;  // float, (buses + 1) a strip; the engine's
};
static_assert(sizeof(MixerRecord) == 196);
static_assert(offsetof(MixerRecord, strips) == 12);
static_assert(offsetof(MixerRecord, stripLines) == 16);
static_assert(offsetof(MixerRecord, buses) == 20);
static_assert(offsetof(MixerRecord, busBuffers) == 24);
static_assert(offsetof(MixerRecord, owner) == 36);
static_assert(offsetof(MixerRecord, state) == 40);
static_assert(offsetof(MixerRecord, blocksPerPeriod) == 48);
static_assert(offsetof(MixerRecord, reciprocalPeriod) == 52);
static_assert(offsetof(MixerRecord, audioModeValue) == 56);
static_assert(offsetof(MixerRecord, targetGains) == 128);
static_assert(offsetof(MixerRecord, stepLimits) == 132);
static_assert(offsetof(MixerRecord, busOutputs) == 136);
static_assert(offsetof(MixerRecord, delays) == 140);
static_assert(offsetof(MixerRecord, skipTable) == 144);
static_assert(offsetof(MixerRecord, routing) == 148);
static_assert(offsetof(MixerRecord, groups) == 152);
static_assert(offsetof(MixerRecord, mainBuses) == 156);
static_assert(offsetof(MixerRecord, mixingMode) == kMixerModeOffset);
static_assert(offsetof(MixerRecord, currentGains) == 192);

// The versions of the matrix walks: one for any processor, one for eight-lane vectors, one for
// AVX-512. All give the same sums to the bit.
using MixerKernels = VectorKernels;
// Chooses the widest version platform::cpu::Active() allows, once at the start (the engine does
// as it starts; a first mix does if nothing chose before). Returns the choice.
MixerKernels SelectMixerKernels();
// Chooses `kernels`; false, changing nothing, when the processor cannot run them.
bool SelectMixerKernels(MixerKernels kernels);

// ---- stage routines -------------------------------------------------------------------------
// (instance, core, mixer record, main ring position, main ring length) -> 0.

// Kind 5: MatrixMix in mixing mode 0, RoutingMix in mode 1, nothing otherwise.
std::int32_t MixerProcess(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                          std::uint32_t position, std::uint32_t length, std::uint32_t);
std::int32_t MatrixMix(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                       std::uint32_t position, std::uint32_t length, std::uint32_t);
std::int32_t RoutingMix(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                        std::uint32_t position, std::uint32_t length, std::uint32_t);
// -1 (nothing written) when strips and buses differ.
std::int32_t DsdMix(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                    std::uint32_t position, std::uint32_t length, std::uint32_t);

// Fused passes over a whole state (the record is the state): input patch, pre-mix patches,
// routing and outputs in one call.
std::int32_t RoutingPass(KernelEngineInstance*, std::uint32_t core, std::uint32_t state,
                         std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t DXDQuorin_Process(KernelEngineInstance*, std::uint32_t core, std::uint32_t state,
                               std::uint32_t, std::uint32_t, std::uint32_t);
std::int32_t DsdPass(KernelEngineInstance*, std::uint32_t core, std::uint32_t state, std::uint32_t,
                     std::uint32_t, std::uint32_t);

// ---- ramped mixing --------------------------------------------------------------------------

// dst[k] += (or =) src[k] x (g + k x step) over the first segment and then the second, the gain
// running on across both; the gain after the last sample is stored back. A null dst returns.
void RampMixAdd(float* dst, const float* first, float step, float* gain, const float* second,
                std::uint32_t firstLength, std::uint32_t secondLength);
void RampMixSet(float* dst, const float* first, float step, float* gain, const float* second,
                std::uint32_t firstLength, std::uint32_t secondLength);

// ---- active crosspoints (the host's side of the skip table) ---------------------------------

// A strip's row of buses + 1 bytes with no crosspoint linked: byte i = buses - i.
void ClearSkipRow(std::uint8_t* row, std::uint32_t buses);
// Links or unlinks crosspoint `bus` of a row, rewriting the distances before it. False for a bus
// out of range or more buses than the bytes can count.
bool UpdateActiveCrosspoint(std::uint8_t* row, std::uint32_t buses, std::uint32_t bus, bool linked);
bool IsCrosspointActive(const std::uint8_t* row, std::uint32_t buses, std::uint32_t bus);
// Unlinks every linked crosspoint whose target gain is 0 and whose current gain has reached 0.
// Returns how many were unlinked.
std::uint32_t PurgeSilentCrosspoints(std::uint8_t* skipTable, const float* targetGains,
                                     const float* currentGains, std::uint32_t strips,
                                     std::uint32_t buses);

}  // namespace dsp
