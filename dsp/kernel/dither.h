#pragma once
// Dither and noise shaping: re-quantises the buses of a studio to a word length (16 or 24 bits,
// say) with added noise before they leave through their output slots, optionally with the
// quantisation error (and the noise) spectrally shaped by error feedback. Runs inside the
// output patch gain, after the master gain, once a period for the buses of the core's slice.
//
// The noise generators belong to the calling core (KernelEngineInstance::ditherNoise), so every
// bus gets noise of its distribution however the buses are spread over the cores.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_modules.h"
#include "dsp/kernel/sample_blocks.h"

namespace dsp {

// ---- records --------------------------------------------------------------------------------

inline constexpr std::uint32_t kDitherNoiseNone = 0;
inline constexpr std::uint32_t kDitherNoiseRpdf = 1;
inline constexpr std::uint32_t kDitherNoiseTpdf = 2;

inline constexpr std::uint32_t kDitherModeErrorFeedback = 0;
inline constexpr std::uint32_t kDitherModeFiltered = 1;

inline constexpr std::uint32_t kDitherFilterNone = 0;
inline constexpr std::uint32_t kDitherFilterHighPass = 1;
inline constexpr std::uint32_t kDitherFilterNoiseShaping = 2;

// Per bus, 64 bytes.
struct DitherBusSettings {
    std::uint32_t mode;        // 0 error feedback, 1 filtered
    std::uint32_t wordLength;  // 1..31
    std::uint32_t enabled;
    std::uint32_t reserved[13];
};
static_assert(sizeof(DitherBusSettings) == 64);

// Per bus, 64 bytes: the error-feedback settings.
struct DitherNoiseSettings {
    std::uint32_t noiseType;  // 1 RPDF, 2 TPDF, else none
    std::uint32_t filterCode;
    float taps[9];  // k0..k8
    std::uint32_t reserved[5];
};
static_assert(sizeof(DitherNoiseSettings) == 64);
static_assert(offsetof(DitherNoiseSettings, taps) == 8);

// Per bus, 48 bytes: the error-feedback state.
struct DitherFeedbackState {
    std::uint32_t noiseType;   // as last used
    std::uint32_t filterCode;  // as last used
    float errors[9];           // newest first
    float feedback;
};
static_assert(sizeof(DitherFeedbackState) == 48);

// Per bus, 52 bytes: the filtered-dither state.
struct DitherFilterState {
    float l, m, h;    // the no-filter recursion
    float errors[8];  // newest first
    float feedback;
    std::uint32_t filterType;  // as last used
};
static_assert(sizeof(DitherFilterState) == 52);

// The dither record (state offset 64). Tables are core addresses of one entry per bus.
struct DitherRecord {
    ModuleHeader header;  // count: buses; table1: input buffers; table2: output buffers
    std::uint8_t reserved60[68];
    float e, f, c, d, g;          // the no-filter recursion
    std::uint32_t highPassOrder;  // 4: five taps, else three
    float highPassTaps[9];
    std::uint32_t shapingOrder;  // 8: nine taps, else five
    float shapingTaps[9];
    std::uint32_t filterTypes;  // u32 a bus
    std::uint8_t reserved232[24];
    std::uint32_t busSettings;    // DitherBusSettings a bus
    std::uint32_t noiseSettings;  // DitherNoiseSettings a bus
    std::uint32_t busCount;       // buses below it are dithered
    std::uint8_t reserved268[52];
    std::uint32_t position;  // the host's view of a single generator; not used
    std::uint32_t lagPosition;
    std::uint32_t reserved328;
    std::uint32_t feedbackStates;  // DitherFeedbackState a bus
    std::uint32_t reserved336;
    LcgGenerator lcg;            // multiplier and increment; the state is the core's
    std::uint32_t filterStates;  // DitherFilterState a bus
};
static_assert(sizeof(DitherRecord) == 360);
static_assert(offsetof(DitherRecord, e) == 128);
static_assert(offsetof(DitherRecord, g) == 144);
static_assert(offsetof(DitherRecord, highPassOrder) == 148);
static_assert(offsetof(DitherRecord, highPassTaps) == 152);
static_assert(offsetof(DitherRecord, shapingOrder) == 188);
static_assert(offsetof(DitherRecord, shapingTaps) == 192);
static_assert(offsetof(DitherRecord, filterTypes) == 228);
static_assert(offsetof(DitherRecord, busSettings) == 256);
static_assert(offsetof(DitherRecord, noiseSettings) == 260);
static_assert(offsetof(DitherRecord, busCount) == 264);
static_assert(offsetof(DitherRecord, position) == 320);
static_assert(offsetof(DitherRecord, lagPosition) == 324);
static_assert(offsetof(DitherRecord, feedbackStates) == 332);
static_assert(offsetof(DitherRecord, lcg) == 340);
static_assert(offsetof(DitherRecord, filterStates) == 356);

// ---- routines -------------------------------------------------------------------------------

// Kind 11: dithers the enabled buses of the core's output slice below the bus count, each
// `offset` samples into its buffer. 0.
std::int32_t DitherProcess(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                           std::uint32_t offset, std::uint32_t, std::uint32_t);
// The same over every bus, for engines that run everything on one thread (as core 0).
std::int32_t DitherAllBuses(KernelEngineInstance* instance, std::uint32_t record,
                            std::uint32_t offset);

// One bus's period.
struct DitherBus {
    const float* input;
    float* output;  // may be the input
    std::uint32_t samples;
    std::uint32_t wordLength;  // 1..31
};

// Dither mode 0: noise from the lagged XOR generator, error feedback through the bus's nine
// taps. Clears the state when the noise type or filter code changed since the last block.
void ErrorFeedbackDither(const DitherBus& bus, const DitherNoiseSettings& settings,
                         DitherFeedbackState& state, DitherNoise& noise);
// Dither mode 1 by filter type; each clears the state when the filter type changed. The
// coefficients, orders, multiplier and increment come from the record.
void FilteredDitherNone(const DitherBus& bus, const DitherRecord& record, DitherFilterState& state,
                        DitherNoise& noise);
void FilteredDitherHighPass(const DitherBus& bus, const DitherRecord& record,
                            DitherFilterState& state, DitherNoise& noise);
void FilteredDitherNoiseShaping(const DitherBus& bus, const DitherRecord& record,
                                DitherFilterState& state, DitherNoise& noise);

// ---- pieces ---------------------------------------------------------------------------------

// The largest float below 1, and the limit of the filtered routines (0x3F7FFFDE).
inline constexpr float kDitherLimit = 1.0f - 0x1.0p-24f;
extern const float kFilteredDitherLimit;

// The common quantiser: x clamped to [-1, limit] (NaN as 0) and truncated to 32 bits (S), the
// noise added with saturation, rounded to the nearest multiple of the LSB 2^(32 - W), returned
// as a float in [-1, 1). `error` (when given) receives the quantisation error (X - S) x 2^-31,
// noise included.
float QuantiseSample(float x, float limit, std::int32_t noise, std::uint32_t wordLength,
                     float* error);

// Seeds a core's generators (distinct per core) when they are not yet.
void SeedDitherNoise(DitherNoise& noise, std::uint32_t core);
// The next word of the lagged XOR generator.
std::uint32_t DitherXorNext(DitherNoise& noise);
// Noise of the type for word length W from one generator word: RPDF over +-1/2 LSB, TPDF over
// +-1 LSB, else 0.
std::int32_t DitherNoiseValue(std::uint32_t type, std::uint32_t word, std::uint32_t wordLength);

}  // namespace dsp
