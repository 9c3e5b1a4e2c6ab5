#pragma once
// Level meters for DSD and DXD channels. Neither has a meaningful sample peak, so a meter runs a
// long low-pass FIR at a few points of each period (at most 32) and reports the largest absolute
// output and the output energy. Three filters per format: filter 0 passes the audio band (unity
// gain at DC), filters 1 and 2 pass bands above it (no gain at DC) to show out-of-band energy;
// the VU mode picks one. Periods too short for the filter go through a 1024-word history.
//
// Meter states live in shared memory (the host initialises them), so their layouts are fixed
// and every field is checked before use. Also here: a family of DSD64 table decimators.

#include <cstddef>
#include <cstdint>

namespace dsp {

// ---- records --------------------------------------------------------------------------------

struct MeterPair {
    float peak;
    float energy;
};

// Per channel: one pair per filter (VU mode); only the pair of the filter used holds values.
struct MeterResult {
    MeterPair filter[3];
};
static_assert(sizeof(MeterResult) == 24);

inline constexpr std::uint32_t kMeterMaxPoints = 32;
inline constexpr std::uint32_t kMeterHistoryWords = 1024;
inline constexpr std::uint32_t kMeterWindow = 512;   // words a meter evaluates over
inline constexpr std::int32_t kMeterFilterOff = -1;  // random range of a filter switched off
inline constexpr float kMeterFloor = 1e-10f;

struct DsdMeterFilter {
    std::uint32_t offsets[kMeterMaxPoints];  // words, fixed points
    std::uint32_t lengthBits;
    std::uint32_t lengthBytes;  // table groups
    std::int32_t randomRange;   // 0 fixed points, -1 off, else the range of the random start
};
static_assert(sizeof(DsdMeterFilter) == 140);

struct DsdMeterState {
    std::uint32_t points;
    std::uint32_t reserved4;
    DsdMeterFilter filters[3];
    std::uint32_t word428;  // 0
    std::uint32_t word432;  // 28
    std::uint32_t buffered;
    MeterResult last;
    std::uint32_t history[kMeterHistoryWords];
    std::uint32_t historyCount;
};
static_assert(sizeof(DsdMeterState) == 4564);
static_assert(offsetof(DsdMeterState, filters) == 8);
static_assert(offsetof(DsdMeterState, filters[0].lengthBits) == 136);
static_assert(offsetof(DsdMeterState, filters[0].lengthBytes) == 140);
static_assert(offsetof(DsdMeterState, filters[0].randomRange) == 144);
static_assert(offsetof(DsdMeterState, filters[1]) == 148);
static_assert(offsetof(DsdMeterState, filters[1].lengthBits) == 276);
static_assert(offsetof(DsdMeterState, filters[1].randomRange) == 284);
static_assert(offsetof(DsdMeterState, filters[2]) == 288);
static_assert(offsetof(DsdMeterState, filters[2].lengthBits) == 416);
static_assert(offsetof(DsdMeterState, filters[2].randomRange) == 424);
static_assert(offsetof(DsdMeterState, word428) == 428);
static_assert(offsetof(DsdMeterState, word432) == 432);
static_assert(offsetof(DsdMeterState, buffered) == 436);
static_assert(offsetof(DsdMeterState, last) == 440);
static_assert(offsetof(DsdMeterState, history) == 464);
static_assert(offsetof(DsdMeterState, historyCount) == 4560);

struct DxdMeterFilter {
    std::uint32_t length;  // taps
    std::uint32_t offsets[kMeterMaxPoints];
    std::int32_t randomRange;
};
static_assert(sizeof(DxdMeterFilter) == 136);

struct DxdMeterState {
    std::uint32_t points;
    float normalisation;  // 10 x log10(1 / points)
    std::uint32_t quickEstimate;
    DxdMeterFilter filters[3];
    std::uint32_t buffered;
    MeterResult last;
    float history[kMeterHistoryWords];
    std::uint32_t historyCount;
};
static_assert(sizeof(DxdMeterState) == 4548);
static_assert(offsetof(DxdMeterState, quickEstimate) == 8);
static_assert(offsetof(DxdMeterState, filters) == 12);
static_assert(offsetof(DxdMeterState, filters[1]) == 148);
static_assert(offsetof(DxdMeterState, filters[2]) == 284);
static_assert(offsetof(DxdMeterState, buffered) == 420);
static_assert(offsetof(DxdMeterState, last) == 424);
static_assert(offsetof(DxdMeterState, history) == 448);
static_assert(offsetof(DxdMeterState, historyCount) == 4544);

// ---- filters --------------------------------------------------------------------------------

inline constexpr std::uint32_t kDsdMeterTaps[3] = {1200, 2096, 1800};
inline constexpr std::uint32_t kDxdMeterTaps[3] = {165, 284, 250};
// Coefficients are kept as integers scaled by 2^-29.
inline constexpr double kMeterCoefficientScale = 1.0 / (1 << 29);

// Once, when the controller starts; a second call does nothing. The meters read 1e-10 until
// the tables exist. The release routines leave the tables in place: they are static, and a
// meter may still be running on another core.
void BuildDsdMeterTables();
void FreeDsdMeterTables();
void BuildDxdMeterFilters();
void FreeDxdMeterFilters();

// The integer coefficients of a filter (0..2), or null before the build.
const std::int32_t* DsdMeterCoefficients(std::uint32_t filter);
const std::int32_t* DxdMeterCoefficients(std::uint32_t filter);
// Number of set bits of each byte value.
const std::uint8_t* DsdBitCounts();

// ---- meters ---------------------------------------------------------------------------------

// Prepares a state for periods of `periodLength` DSD64 bits (128 x blocks); points are limited
// to 1..32. 0, or -1 for a null state or a period length below 1.
int InitDsdMeter(int points, int periodLength, DsdMeterState* state, MeterResult* result);
// The same for periods of `periodLength` samples (16 x blocks).
int InitDxdMeter(int points, int periodLength, DxdMeterState* state, MeterResult* result);

// DSD64: one DSD byte in the low byte of each of `count` words. Returns the doubled peak of the
// filter that `vuMode` selects (a half-scale DSD signal reads 1.0), 1e-10 for a null argument.
float DsdMeter64(const std::uint32_t* samples, std::uint32_t count, MeterResult* result,
                 DsdMeterState* state, std::uint32_t vuMode);
// DSD128 (mode 3: bytes 0 and 1 of each word) and DSD256 (mode 4: all four bytes), filter 0.
float DsdMeter128_256(const std::uint32_t* samples, std::uint32_t count, MeterResult* result,
                      DsdMeterState* state, std::uint32_t dsdMode);
// DXD: float samples. Returns the peak of the filter that `vuMode` selects.
float DxdMeter(const float* samples, std::uint32_t count, MeterResult* result, DxdMeterState* state,
               std::uint32_t vuMode);

// The host engine's names for the same meters.
inline void BuildPcmMeterTables() {
    BuildDxdMeterFilters();
}
inline void FreeMeterTables() {
    FreeDxdMeterFilters();
}
inline int InitPcmMeter(int points, int periodLength, DxdMeterState* state, MeterResult* result) {
    return InitDxdMeter(points, periodLength, state, result);
}
inline float MeterPcmLevel(const float* samples, std::uint32_t count, MeterResult* result,
                           DxdMeterState* state, std::uint32_t type) {
    return DxdMeter(samples, count, result, state, type);
}
inline float MeterPeakEnergy(const std::uint32_t* words, std::uint32_t count, MeterResult* result,
                             DsdMeterState* state, std::uint32_t type) {
    return DsdMeter64(words, count, result, state, type);
}
inline float MeterDsdLevelPacked(const std::uint32_t* words, std::uint32_t count,
                                 MeterResult* result, DsdMeterState* state, std::uint32_t mode) {
    return DsdMeter128_256(words, count, result, state, mode);
}

// Seeds the calling thread's 15-bit generator that places random points (each thread has its
// own, so meters on different cores never share one).
void SeedMeterRandom(std::uint32_t seed);

// ---- DSD64 table decimators -----------------------------------------------------------------

inline constexpr int kDsdTableDecimatorTaps = 48;

// Per channel: the last six input bytes and the slot of the newest.
struct DsdTableDecimatorState {
    std::uint8_t history[6];
    std::uint8_t phase;
    std::uint8_t reserved;
};

void BuildDsdDecimatorTables();
void FreeDsdDecimatorTables();
// Fills the history with DSD silence.
void ResetDsdDecimator(DsdTableDecimatorState* state);
// For 1, 2, 4 or 8 channels: every input word's low byte gives one output sample, the sum of
// the six tables over the six most recent bytes (the newest with table 0), scaled by 2^-28.
// Zeros until the tables are built.
void DsdDecimate1(const std::uint32_t* const in[1], float* const out[1], std::uint32_t count,
                  DsdTableDecimatorState states[1]);
void DsdDecimate2(const std::uint32_t* const in[2], float* const out[2], std::uint32_t count,
                  DsdTableDecimatorState states[2]);
void DsdDecimate4(const std::uint32_t* const in[4], float* const out[4], std::uint32_t count,
                  DsdTableDecimatorState states[4]);
void DsdDecimate8(const std::uint32_t* const in[8], float* const out[8], std::uint32_t count,
                  DsdTableDecimatorState states[8]);

}  // namespace dsp
