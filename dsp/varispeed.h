#pragma once
// VariSpeed: plays a track's input at a speed ratio between -8 and 8 (negative: backwards), one
// period at a time, the ratio ramping linearly from the previous period's value to the new one.
// The input is oversampled by the quality factor (1, 2, 4 or 8) through a cascade of
// interpolate-by-two FIR stages and read at fractional positions by linear interpolation; at
// 64 kHz and above it is first low-passed at 18 kHz. The output fades out over one period when
// the ratio comes to standstill and fades in over one period when it leaves it.
//
// Everything runs in play order: backwards, the input is taken downwards and the low-pass,
// the FIR delay lines and the interpolation history follow the stream as it is played, so a
// reversal is continuous (the turn reads a mirror of the samples just played).
//
// One period, on the rendering thread:
//   SetRatio(x);
//   w = GetInputCount();             // signed: negative backwards
//   move the input by GetInputOffset();
//   Process(first sample in play order, w, output);   // input[0], input[-1], ... backwards
//   move the input by w.
// A period without input data takes ProcessWithoutInput(output) and moves the input the same
// way. Every track of an engine shares one CVariSpeedCommon; the tracks render one after the
// other. All buffers are allocated at construction: nothing in the period path allocates,
// locks or blocks. SetQuality may be called from any thread; the rest belongs to the thread
// that renders (or runs while rendering is held off).

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/core/types.h"

// Second-order section (Butterworth by the bilinear transform, transposed direct form II) with
// the state of up to four channels; two channels in a row make the fourth-order low-pass.
class CVariSpeedFilter {
public:
    enum : DWORD { kLowPass = 1, kHighPass = 2 };
    static constexpr int kChannels = 4;

    // Coefficients for cutoff at rate; the state is kept. Any other type, or a cutoff outside
    // (0, rate / 2), sets every coefficient to 0 and answers false.
    bool Set(DWORD rate, float cutoff, DWORD type);
    void Clear();
    // Filters in place, in the order given, with the state of one channel (0 to 3).
    void Process(float* samples, std::size_t count, int channel);

    DWORD Rate() const { return m_rate; }
    float Cutoff() const { return m_cutoff; }
    DWORD Type() const { return m_type; }
    float B0() const { return m_b0; }
    float B1() const { return m_b1; }
    float B2() const { return m_b2; }
    float A1() const { return m_a1; }
    float A2() const { return m_a2; }

private:
    DWORD m_rate = 0;
    float m_cutoff = 0.0f;
    DWORD m_type = 0;
    float m_b0 = 0.0f, m_b1 = 0.0f, m_b2 = 0.0f, m_a1 = 0.0f, m_a2 = 0.0f;
    float m_z1[kChannels] = {};
    float m_z2[kChannels] = {};
};

// The interpolate-by-two cascade. Each stage is a polyphase FIR over its delay line: stage 1 of
// 16 samples (32 taps), stage 2 of 7 (14 taps), stage 3 of 4 (7 taps). Only the last stage's
// outputs are scaled by the factor. The lines start at zero and are not cleared by a change of
// factor, so a stage that comes back into use continues from what it held.
class CVariSpeedOversampler {
public:
    static constexpr int kStage1Length = 16;
    static constexpr int kStage2Length = 7;
    static constexpr int kStage3Length = 4;

    // 1, 2, 4 or 8; anything else is refused (false, factor kept).
    bool SetFactor(UINT factor);
    UINT Factor() const { return m_factor; }
    // Takes count input samples in order and writes count x factor samples to out (factor 1
    // copies them and leaves the lines alone).
    void Push(const float* in, std::size_t count, float* out);
    // Zeroes every delay line.
    void Clear();

private:
    static constexpr std::size_t kChunk = 64;

    UINT m_factor = 2;
    float m_factorAsFloat = 2.0f;
    // Newest sample last.
    float m_line1[kStage1Length] = {};
    float m_line2[kStage2Length] = {};
    float m_line3[kStage3Length] = {};
};

class CVariSpeed;

// Buffers shared by every resampler of an engine: the ramped positions of one period (signed,
// in input samples, and scaled by the oversampling factor) and the oversampled input, with the
// parameters of the last position computation so that tracks at the same ratio reuse them.
class CVariSpeedCommon {
public:
    static constexpr std::size_t kPositionCapacity = 8193;
    static constexpr std::size_t kMaxInputCount = 65537;  // input samples of one period
    static constexpr std::size_t kOversampledCapacity = 524296;
    static constexpr std::size_t kHistory = 24;            // oversampled samples kept per track
    static constexpr std::size_t kMaxPriming = 53;         // input samples after a factor change

    CVariSpeedCommon();
    virtual ~CVariSpeedCommon();
    CVariSpeedCommon(const CVariSpeedCommon&) = delete;
    CVariSpeedCommon& operator=(const CVariSpeedCommon&) = delete;

    const float* Positions() const { return m_positions.get(); }
    const float* ScaledPositions() const { return m_scaled.get(); }

private:
    friend class CVariSpeed;

    struct PositionKey {
        float ratio = 0.0f;
        float previousRatio = 0.0f;
        float phase = 0.0f;
        UINT factor = 0;
        UINT count = 0;
        bool operator==(const PositionKey&) const = default;
    };

    // Fills the position arrays for key unless they already hold them.
    void ComputePositions(const PositionKey& key);
    bool Holds(const PositionKey& key) const { return m_cacheValid && m_cache == key; }
    // Position i of a period (signed input samples), as the arrays hold it.
    static float PositionAt(const PositionKey& key, UINT i);
    // History, priming and the period's oversampled block, one after the other.
    float* Work() { return m_work.get(); }

    std::unique_ptr<float[]> m_positions;
    std::unique_ptr<float[]> m_scaled;
    std::unique_ptr<float[]> m_work;
    PositionKey m_cache;
    bool m_cacheValid = false;
};

class CVariSpeed {
public:
    static constexpr UINT kMaxBlockSize = 8192;
    static constexpr float kMaxRatio = 8.0f;

    CVariSpeed();
    virtual ~CVariSpeed();
    CVariSpeed(const CVariSpeed&) = delete;
    CVariSpeed& operator=(const CVariSpeed&) = delete;

    // Binds the shared buffers, stores the rate, sets the block size and the 18 kHz low-pass
    // (its state cleared when the rate changed). A null common is refused (false, nothing
    // changed). A period set up before is dropped.
    virtual bool Init(CVariSpeedCommon* common, DWORD rate, DWORD blockSize);
    // Asks for oversampling factor 1, 2, 4 or 8 (anything else: false, nothing changed); mode
    // is stored. The change takes effect at the next SetRatio, so the factor never changes
    // inside a period; the first period that moves after it primes the new filters and
    // compensates their delay (GetInputCount, GetInputOffset).
    virtual bool SetQuality(DWORD mode, UINT factor);
    // Writes one period (block size samples) from the input of the period set up by SetRatio.
    // input is the first sample in play order (read downwards when moving backwards); supplied
    // is the signed number of samples there, normally GetInputCount(). Samples asked for but
    // not supplied read as silence. Without a period set up, renders as at standstill.
    virtual void Process(const float* input, LONG supplied, float* output);
    // A period whose input is silence: writes zeros and takes silence into the filters.
    virtual void ProcessWithoutInput(float* output);
    // Standstill with phase 0 (ratio and previous ratio 0).
    virtual void Reset();
    // Block size clamped to 1..8192 (0 gives 1); returns it. A period set up for another size
    // is dropped.
    virtual UINT SetBlockSize(UINT blockSize);
    // Sets up the next period: ramps from the current ratio to x (clamped to [-8, 8]; not a
    // number counts as 0). A reversal passes through standstill: from r + x to 0 when |x| is at
    // most |r|, else from 0 to x.
    virtual void SetRatio(float ratio);

    // Forgets the track's audio: Reset, and history, filter and FIR states, hold sample and
    // consumed total cleared; the next start fades in. For a flushed track.
    void Flush();

    // Signed number of input samples to supply to the next Process (0 without a period).
    LONG GetInputCount() const;
    // How far to move the input before supplying it (nonzero only after a factor change).
    LONG GetInputOffset() const;

    // Input samples of latency and group delay of each factor, used after a factor change;
    // 0 for any other factor.
    static constexpr LONG Latency(UINT factor)
    {
        return factor == 1 ? 2 : factor == 2 ? 32 : factor == 4 ? 46 : factor == 8 ? 53 : 0;
    }
    static constexpr double Delay(UINT factor)
    {
        return factor == 2 ? 8.0 : factor == 4 ? 9.75 : factor == 8 ? 10.1875 : 0.0;
    }

    float Ratio() const { return m_ratio; }
    float PreviousRatio() const { return m_previousRatio; }
    int Direction() const { return m_direction; }
    float Phase() const { return m_phase; }
    float PreviousPhase() const { return m_previousPhase; }
    float FirstPosition() const { return m_firstPosition; }
    float LastPosition() const { return m_lastPosition; }
    UINT Factor() const { return m_factor; }
    UINT PreviousFactor() const { return m_previousFactor; }
    bool QualityChanged() const { return m_qualityChanged; }
    DWORD InterpolationMode() const { return m_interpolationMode.load(std::memory_order_relaxed); }
    DWORD SamplingRate() const { return m_rate; }
    UINT BlockSize() const { return m_blockSize; }
    float HoldSample() const { return m_holdSample; }
    bool Stopped() const { return m_stopped; }
    // Whole input samples consumed since creation or the last Flush (signed).
    double ConsumedTotal() const { return m_consumedTotal; }

private:
    static constexpr DWORD kFilterFromRate = 64000;
    static constexpr float kCutoff = 18000.0f;

    bool Moving() const { return m_ratio != 0.0f || m_previousRatio != 0.0f; }
    // +1 or -1 while the period moves, 0 at standstill.
    int PeriodDirection() const;
    void TakeRequestedFactor();
    void ComputePositions(UINT count);
    void ComputeInputCount();
    // Filters and oversamples total input samples (the first available from input, stepping
    // by dir; the rest silence) into dest.
    void Condition(const float* input, LONG available, int dir, LONG total, float* dest);
    void Interpolate(const float* block, LONG blockLength, int dir, float* output);
    void RenderStandstill(float* output);
    void ClearAudioState();

    CVariSpeedFilter m_filter;
    CVariSpeedOversampler m_oversampler;
    bool m_qualityChanged = false;
    UINT m_factor = 1;
    UINT m_previousFactor = 1;
    std::atomic<DWORD> m_interpolationMode{0};
    std::atomic<UINT> m_requestedFactor{1};
    DWORD m_rate = 48000;
    float m_factorAsFloat = 1.0f;
    float m_ratio = 0.0f;
    float m_previousRatio = 0.0f;
    int m_direction = 1;
    float m_firstPosition = 0.0f;
    float m_lastPosition = 0.0f;
    LONG m_inputCount = 0;
    float m_phase = 0.0f;
    float m_previousPhase = 0.0f;
    UINT m_blockSize = 1;
    float m_holdSample = 0.0f;
    bool m_stopped = false;
    float m_history[CVariSpeedCommon::kHistory] = {};
    double m_consumedTotal = 0.0;
    CVariSpeedCommon* m_common = nullptr;
    // The position parameters of the period set up, to recompute them when another track
    // has overwritten the shared arrays since.
    CVariSpeedCommon::PositionKey m_periodKey;
    bool m_prepared = false;
};
