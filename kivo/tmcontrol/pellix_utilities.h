#pragma once
// One Pellix meter on the host side: the parameters of a 2- or 6-channel meter block, their
// publication into the block the engine measures with, and the block's engine storage.
//
// Publishing: every parameter group has a change counter in the block. While the host rewrites
// a group it marks the counter (kPellixPublishing); afterwards the counter holds its old value
// plus one. The engine takes a group only from an unmarked counter that did not move while it
// copied, so it never measures with half of one setting and half of the next.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/pellix/pellix_records.h"
#include "kivo/tmcontrol/memory_allocator_interface.h"
#include "kivo/tmcontrol/tarn_allocator_list.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace kivo {

// What the host last read of a meter (the Update* calls fill it, the Get* calls answer from it).
// Levels in dB or LUFS, peaks linear; a restart puts every reading back to these values.
struct PellixReadings {
    static constexpr std::uint32_t kMax = dsp::kPellixMaxChannels;
    static constexpr float kDbFloor = -144.5f;

    std::array<float, kMax> rms{}, rmsHeld{};
    float rmsSeconds = 0.0f;
    std::array<float, kMax> peak{}, peakHeld{};
    float peakSeconds = 0.0f;
    std::array<float, kMax> truePeak{}, truePeakHeld{};
    float truePeakSeconds = 0.0f;
    // (n - 1) x (n - 1): entry (j, k), j <= k, is the correlation of channels j and k + 1.
    std::array<float, (kMax - 1) * (kMax - 1)> correlation{};
    std::vector<float> scopeLeft, scopeRight;
    std::uint32_t scopeCount = 0;
    float scopePeak = 0.0f;
    std::array<float, 5> pairPeaks{};     // centre, left, left surround, right surround, right
    std::array<float, 6> pairs{};
    float pairOverall = 0.0f;
    struct Window {
        std::array<float, kMax + 1> values{}, maxima{};  // the channels, then their total
        float seconds = 0.0f;                             // the window's length
    };
    std::array<Window, 3> windows;  // momentary, short-term, user
    float loudnessSeconds = 0.0f;   // since the previous UpdateLoudness
    std::uint32_t gateFlag = 1;
    float integrated = -70.0f;
    float integratedSeconds = 0.0f;
    float range = 0.0f, rangeHigh = -70.0f, rangeLow = -70.0f;

    PellixReadings();
};

// One histogram read out over `bins` outputs (1..2048): the 2048 counts as a step function in
// which count k covers (k - 1, k], output j its integral from (j - 1) x 2048 / bins to
// j x 2048 / bins (output 0 from 0 to 0). Returns the largest output, at least 0.
float PellixResampleHistogram(const std::uint32_t* counts, std::uint32_t bins, float* out);

// The parameters of one meter, in field order (0 to 32).
struct PellixMeterParams {
    std::int32_t CorrelationEnable;
    std::int32_t CorrelationLogEnable;
    std::int32_t ScopeEnable;
    std::int32_t PeakEnable;
    std::int32_t PeakLogEnable;
    float PeakRelease;
    float PeakAttack;
    float PeakSmoothing;
    std::int32_t PeakHoldSamples;
    std::int32_t RmsEnable;
    std::int32_t RmsLogEnable;
    float RmsDecay;
    float RmsWindow;
    std::int32_t RmsHoldSamples;
    std::int32_t TruePeakLogEnable;
    std::int32_t TruePeakEnable;
    float TruePeakDecay;
    std::int32_t TruePeakHoldSamples;
    std::int32_t MomentaryEnable;
    std::int32_t ShortTermEnable;
    std::int32_t UserWindowEnable;
    std::int32_t MomentaryLogEnable;
    std::int32_t ShortTermLogEnable;
    std::int32_t UserWindowLogEnable;
    float RelativeGate;
    std::int32_t UserWindowBlocks;
    std::int32_t LoudnessHoldSamples;
    std::int32_t IntegratedEnable;
    std::int32_t LoudnessRangeEnable;
    std::int32_t MaxMomentaryEnable;
    std::int32_t MaxShortTermEnable;
    std::int32_t TruePeakMaximumEnable;
    std::int32_t Paused;

    static PellixMeterParams Initial();
};
static_assert(sizeof(PellixMeterParams) == 33 * 4);

inline constexpr std::uint32_t kPellixParamCount = 33;
// Set in a change counter while its group is being rewritten.
inline constexpr std::uint32_t kPellixPublishing = dsp::kPellixChangePublishing;

// Decay multipliers and hold counts from times in seconds; E_INVALIDARG for a NaN, a negative
// time (other than -1 for holds) or a hold whose count does not fit 31 bits.
HRESULT PellixDecayFromSeconds(double seconds, std::uint32_t rate, std::uint32_t block,
                               double blocksPerTime, float& out);
HRESULT PellixHoldFromSeconds(double seconds, std::uint32_t rate, std::int32_t& out);
// The gate in dB as stored (clamped to -144.5 .. 0) and as the power factor the engine uses.
void PellixRelativeGate(float db, float& stored, float& factor);
// The rates a meter can be configured for.
bool PellixMeterRateSupported(std::uint32_t rate);

class CPellixUtilities {
public:
    // `record`: engine address of the meter block. Holds a reference on `allocator`.
    CPellixUtilities(ITarnMemoryAllocator* allocator, std::uint32_t record);
    virtual ~CPellixUtilities();
    CPellixUtilities(const CPellixUtilities&) = delete;
    CPellixUtilities& operator=(const CPellixUtilities&) = delete;

    HRESULT Configure(std::uint32_t rate, std::uint32_t block, std::uint32_t channels);
    HRESULT Restart();
    HRESULT ApplyParameters();
    // Null installs the initial values and restarts.
    HRESULT SetParameters(const PellixMeterParams* params);
    PellixMeterParams Parameters() const;

    // ---- one setter per field ----
    HRESULT SetCorrelationEnable(std::int32_t v);
    HRESULT SetCorrelationLogEnable(std::int32_t v);
    HRESULT SetScopeEnable(std::int32_t v);
    HRESULT SetPeakEnable(std::int32_t v);
    HRESULT SetPeakLogEnable(std::int32_t v);
    HRESULT SetPeakRelease(float v);
    HRESULT SetPeakAttack(float v);
    HRESULT SetPeakSmoothing(float v);
    // Attack, release and smoothing as one publication.
    HRESULT SetPeakBallistics(float attack, float release, float smoothing);
    HRESULT SetPeakHoldSamples(std::int32_t v);
    HRESULT SetRmsEnable(std::int32_t v);
    HRESULT SetRmsLogEnable(std::int32_t v);
    HRESULT SetRmsDecay(float v);
    HRESULT SetRmsWindow(float v);
    HRESULT SetRmsHoldSamples(std::int32_t v);
    HRESULT SetTruePeakLogEnable(std::int32_t v);
    HRESULT SetTruePeakEnable(std::int32_t v);
    HRESULT SetTruePeakDecay(float v);
    HRESULT SetTruePeakHoldSamples(std::int32_t v);
    HRESULT SetMomentaryEnable(std::int32_t v);
    HRESULT SetShortTermEnable(std::int32_t v);
    HRESULT SetUserWindowEnable(std::int32_t v);
    HRESULT SetMomentaryLogEnable(std::int32_t v);
    HRESULT SetShortTermLogEnable(std::int32_t v);
    HRESULT SetUserWindowLogEnable(std::int32_t v);
    HRESULT SetRelativeGate(float db);
    HRESULT SetUserWindowBlocks(std::int32_t v);
    HRESULT SetLoudnessHoldSamples(std::int32_t v);
    HRESULT SetIntegratedEnable(std::int32_t v);
    HRESULT SetLoudnessRangeEnable(std::int32_t v);
    HRESULT SetMaxMomentaryEnable(std::int32_t v);
    HRESULT SetMaxShortTermEnable(std::int32_t v);
    HRESULT SetTruePeakMaximumEnable(std::int32_t v);
    HRESULT SetPaused(std::int32_t v);
    // Field `index` (0..32) from its raw 32-bit pattern; E_INVALIDARG past 32.
    HRESULT SetField(std::uint32_t index, std::uint32_t bits);

    // ---- setters from times in seconds ----
    HRESULT SetTruePeakDecayTime(double seconds);
    HRESULT SetRmsDecayTime(double seconds);
    HRESULT SetPeakHoldTime(double seconds);
    HRESULT SetRmsHoldTime(double seconds);
    HRESULT SetTruePeakHoldTime(double seconds);
    HRESULT SetLoudnessHoldTime(double seconds);
    HRESULT SetUserWindowTime(double seconds);

    // ---- reset requests (E_FAIL without a mapped block) ----
    HRESULT ResetIntegration();
    HRESULT ResetTruePeakHold();
    HRESULT ResetPeakHold();
    HRESULT ResetRmsHold();
    HRESULT ResetLoudnessHold();

    // ---- getters (E_FAIL while the value is 0) ----
    HRESULT GetSamplingRate(float* rate) const;
    HRESULT GetSamplingRate(std::uint32_t* rate) const;
    HRESULT GetBlockLength(std::uint32_t* block) const;
    HRESULT GetChannelCount(std::uint32_t* channels) const;
    HRESULT GetPaused(std::int32_t* paused) const;

    // ---- host readings (E_FAIL without a configured block unless said otherwise) ----
    HRESULT UpdateRms();
    HRESULT UpdatePeak();
    HRESULT UpdateTruePeak();
    // `count` must be the channel count and both arrays given (E_INVALIDARG); seconds optional.
    HRESULT GetRmsValues(std::uint32_t count, float* values, float* holds, float* seconds) const;
    HRESULT GetPeakValues(std::uint32_t count, float* values, float* holds, float* seconds) const;
    HRESULT GetTruePeakValues(std::uint32_t count, float* values, float* holds,
                              float* seconds) const;
    HRESULT GetTruePeakMaximum(float* db) const;
    // Moves the host matrix toward the engine's, each entry by at most `slew` (0: no limit).
    HRESULT UpdateCorrelation(float slew);
    HRESULT GetStereoCorrelation(float* value) const;
    HRESULT GetSurroundCorrelation(std::uint32_t row, std::uint32_t column, float* value) const;
    HRESULT UpdateStereoScope();  // stereo meters only
    // The capture copies stay valid until the next UpdateStereoScope.
    HRESULT GetStereoScope(const float** left, const float** right, std::uint32_t* count,
                           float* peak) const;
    HRESULT UpdateSurroundPairs();  // surround meters only
    HRESULT GetSurroundPairs(const float** correlations, const float** peaks,
                             float* overall) const;
    HRESULT UpdateLoudness();
    // `count` n or n + 1 (with the total); arrays required (E_INVALIDARG); seconds: the window's
    // length, optional.
    HRESULT GetMomentaryValues(std::uint32_t count, float* values, float* maxima,
                               float* seconds) const;
    HRESULT GetShortTermValues(std::uint32_t count, float* values, float* maxima,
                               float* seconds) const;
    HRESULT GetUserWindowValues(std::uint32_t count, float* values, float* maxima,
                                float* seconds) const;
    HRESULT UpdateLoudnessHistograms();  // E_POINTER without a configured block
    HRESULT GetIntegratedLoudness(float* lufs, std::uint32_t* gate, float* seconds) const;
    HRESULT GetLoudnessRange(float* range, float* high, float* low) const;
    // The histogram copied by the last UpdateLoudnessHistograms, over `bins` outputs (1..2048,
    // else E_INVALIDARG, as is a null array); largest optional.
    HRESULT GetMomentaryHistogram(std::uint32_t bins, float* out, float* largest) const;
    HRESULT GetShortTermHistogram(std::uint32_t bins, float* out, float* largest) const;
    HRESULT GetMaxMomentary(float* lufs) const;
    HRESULT GetMaxShortTerm(float* lufs) const;
    PellixReadings Readings() const;

    // The meter block in this process, or null.
    dsp::PellixMeterBlock* Block() const { return block_; }
    std::uint32_t RecordAddress() const { return record_; }
    std::intptr_t MappingOffset() const { return memory_.Offset(); }
    // The longest user window the engine measures at the configured rate and block, in blocks.
    std::uint32_t MaxUserWindowBlocks() const;
    const std::array<std::uint32_t, dsp::kPellixHistogramBins>& MomentaryHistogram() const {
        return momentaryHistogram_;
    }
    const std::array<std::uint32_t, dsp::kPellixHistogramBins>& ShortTermHistogram() const {
        return shortTermHistogram_;
    }

private:
    HRESULT SetFieldLocked(std::uint32_t index, std::uint32_t bits);
    HRESULT SetBallisticsLocked(float attack, float release, float smoothing);
    HRESULT ApplyLocked(const PellixMeterParams* fallback = nullptr);
    HRESULT RestartLocked();
    void ReleaseStorageLocked();
    HRESULT ResetLocked(std::size_t counter);
    HRESULT ResetIntegrationLocked();
    void ClearHistograms();
    bool ReadyLocked() const { return block_ != nullptr && laidOut_ && channels_ != 0; }
    HRESULT GetLevelsLocked(const std::array<float, PellixReadings::kMax>& values,
                            const std::array<float, PellixReadings::kMax>& holds, float secs,
                            std::uint32_t count, float* v, float* h, float* seconds) const;
    HRESULT GetWindowLocked(std::size_t window, std::uint32_t count, float* values,
                            float* maxima, float* seconds) const;
    HRESULT GetHistogramLocked(const std::array<std::uint32_t, dsp::kPellixHistogramBins>& counts,
                               std::uint32_t bins, float* out, float* largest) const;
    HRESULT GetMaximumLocked(float maximum, std::uint32_t periods, float* lufs) const;

    mutable std::mutex lock_;  // setters from several host threads; the engine never takes it
    CTarnAllocatorList memory_;
    std::uint32_t record_ = 0;
    dsp::PellixMeterBlock* block_ = nullptr;
    std::uint32_t rate_ = 0;
    std::uint32_t blockLength_ = 0;
    std::uint32_t channels_ = 0;
    bool laidOut_ = false;
    PellixMeterParams params_;
    std::array<std::uint32_t, dsp::kPellixHistogramBins> momentaryHistogram_{};
    std::array<std::uint32_t, dsp::kPellixHistogramBins> shortTermHistogram_{};
    PellixReadings readings_;
};

}  // namespace kivo
