#pragma once
// DSD-to-PCM decimator: one-bit DSD64, DSD128 or DSD256 in, 32-bit float PCM at 352.8 kHz out.
// Stage 1 turns every input byte (eight bits, the oldest in bit 7) into one sample of a 48-tap
// FIR by table lookup; stage 2 decimates that by 2 (DSD128) or 4 (DSD256) with a half-band or
// quarter-band FIR. One state per source; everything it needs lives inside it, so initialising
// again (a source changing mode in the middle of a period) resets in place without allocating.

#include <array>
#include <cstdint>

#include "dsp/fir_decimator.h"

namespace dsp {

inline constexpr int kDsdFirstStageTapCount = 48;
inline constexpr int kDsdTableCount = kDsdFirstStageTapCount / 8;
inline constexpr int kDsdMaxHistory = 14;

// The filters, as 32-bit floats.
extern const std::array<float, kDsdFirstStageTapCount> kDsdFirstStageTaps;
extern const std::array<float, 48> kDsdHalfBandTaps;     // DSD128, factor 2
extern const std::array<float, 96> kDsdQuarterBandTaps;  // DSD256, factor 4

struct DsdDecimator {
    std::int32_t initialised;     // 1 after a successful DsdDecimatorInit
    std::int32_t mode;            // 0 DSD64, 1 DSD128, 2 DSD256; -1 when reset
    std::int32_t tapCount;        // 48
    const float* taps;            // kDsdFirstStageTaps
    std::int32_t tableCount;      // 6
    alignas(16) float tables[kDsdTableCount][256];
    std::int32_t historyPosition;  // slot of the newest byte
    std::uint8_t byteHistory[kDsdMaxHistory];
    std::int32_t nextSlot[kDsdMaxHistory];  // successor of each slot, round the used ones
    std::int32_t secondStageFactor;         // 1, 2 or 4
    FirDecimator secondStage;               // used for factors 2 and 4
};

// Marks a state as never initialised (what DsdDecimatorProcess refuses).
void DsdDecimatorClear(DsdDecimator* state);

// 0, or -1 for a null state or a mode outside 0..2 (the state is then left reset).
int DsdDecimatorInit(DsdDecimator* state, int mode, float gain);

// Decimates `words` 32-bit words of DSD bytes, taken in memory order. `output` must hold
// 4 x words floats: stage 1 fills it and stage 2 decimates in place. `count` receives the
// number of output samples: 4 x words / factor. 0, or -1 for an uninitialised state, a null or
// zero argument or a damaged state (no output then, count 0).
int DsdDecimatorProcess(DsdDecimator* state, std::uint32_t words, const void* input,
                        std::uint32_t* count, float* output);

}  // namespace dsp
