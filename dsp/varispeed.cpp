/*
 * Turns one period of input into one block of output at a ramped speed, in two steps joined by
 * SetRatio and Process. SetRatio computes where each output sample falls in the input, carries the
 * fractional phase on and derives how many input samples are needed. Process then puts the track's
 * kept history, the conditioned input and any priming side by side in the shared work buffer and
 * interpolates at those positions. The shared object holds scratch data, so tracks must render one
 * after another; history, phase and filter states stay with the track and must advance once per
 * period.
 */
#include "dsp/varispeed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The taps are specified in double precision and used rounded to float.
template <std::size_t N>
constexpr std::array<float, N> ToFloat(const double (&taps)[N])
{
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(taps[i]);
    return out;
}

// The taps are symmetric, so in the two even-length stages the odd taps are the even taps
// reversed. Each half sums to about one half (0.529 here, 0.488 in stage 2, 0.500 in stage 3), so
// a stage run at scale 1 roughly halves a constant input. The factor applied in the last stage
// makes up for that.
constexpr double kStage1Taps[32] = {
    0.000333254927889,  0.006463965902774,  0.01917255191752,   0.01168511625554,
    -0.01387470765005,  0.0002783463128547, 0.01693808176187,   -0.0199984330632,
    -0.001548291403789, 0.03312617123946,   -0.03946766004187,  -0.003500784037378,
    0.07449875338205,   -0.1034152675436,   -0.004818301491781, 0.552877767424,
    0.552877767424,     -0.004818301491781, -0.1034152675436,   0.07449875338205,
    -0.003500784037378, -0.03946766004187,  0.03312617123946,   -0.001548291403789,
    -0.0199984330632,   0.01693808176187,   0.0002783463128547, -0.01387470765005,
    0.01168511625554,   0.01917255191752,   0.006463965902774,  0.000333254927889,
};

constexpr double kStage2Taps[14] = {
    0.003200519946292, 0.008336435433171, -0.008789771947968, -0.05146383518178,
    -0.02288254085302, 0.1689961816388,   0.3906106292662,    0.3906106292662,
    0.1689961816388,   -0.02288254085302, -0.05146383518178,  -0.008789771947968,
    0.008336435433171, 0.003200519946292,
};

constexpr double kStage3Taps[7] = {
    0.009126432144551, 0.08183092033764, 0.240852749527,    0.3363797959816,
    0.240852749527,    0.08183092033764, 0.009126432144551,
};

constexpr auto kStage1 = ToFloat(kStage1Taps);
constexpr auto kStage2 = ToFloat(kStage2Taps);
constexpr auto kStage3 = ToFloat(kStage3Taps);

static_assert(kStage1.size() == 2 * CVariSpeedOversampler::kStage1Length);
static_assert(kStage2.size() == 2 * CVariSpeedOversampler::kStage2Length);
// Seven taps split into four even and three odd ones; the line is sized for the even ones, 2 * 4 -
// 1 = 7.
static_assert(kStage3.size() == 2 * CVariSpeedOversampler::kStage3Length - 1);

// One interpolate-by-two stage over `count` inputs (at most MaxIn): for each input, pushed into
// the line, the even taps and then the odd taps against the line, newest first. The sums run
// in float in tap order; the loops run across inputs so that they vectorise without changing
// any sum.
template <int L, int EvenTaps, int OddTaps, std::size_t MaxIn, std::size_t TapCount>
void RunStage(float (&line)[L], const std::array<float, TapCount>& taps, const float* in,
              std::size_t count, float* out, float scale)
{
    float buffer[L - 1 + MaxIn];
    // The oldest sample is left out: the first new input already takes the newest place, so L - 1
    // old samples are the most a tap can reach. The lowest index read, m = 0 with j = L - 1, is
    // buffer[0].
    std::copy(line + 1, line + L, buffer);
    std::copy(in, in + count, buffer + L - 1);
    const float* newest = buffer + L - 1;  // newest[m - j] is x_j for input m

    float even[MaxIn];
    float odd[MaxIn];
    std::fill(even, even + count, 0.0f);
    std::fill(odd, odd + count, 0.0f);
    for (int j = 0; j < EvenTaps; ++j) {
        const float t = taps[2 * j];
        // The cast keeps the index signed. For m = 0 and j = 3 it must give -3, which points into
        // the old samples, where unsigned arithmetic would wrap.
        for (std::size_t m = 0; m < count; ++m) even[m] += t * newest[std::ptrdiff_t(m) - j];
    }
    for (int j = 0; j < OddTaps; ++j) {
        const float t = taps[2 * j + 1];
        for (std::size_t m = 0; m < count; ++m) odd[m] += t * newest[std::ptrdiff_t(m) - j];
    }
    // count must be at least 1, because the copy back into the line below starts at buffer + count
    // - 1. The loops in Push and Condition do not run for an empty input.
    for (std::size_t m = 0; m < count; ++m) {
        out[2 * m] = even[m] * scale;
        out[2 * m + 1] = odd[m] * scale;
    }
    // The line keeps the last L samples it has seen.
    std::copy(buffer + count - 1, buffer + count - 1 + L, line);
}

constexpr std::size_t kConditionChunk = 256;

}  // namespace

static_assert(CVariSpeedCommon::kPositionCapacity == CVariSpeed::kMaxBlockSize + 1);
static_assert(CVariSpeedCommon::kOversampledCapacity == CVariSpeedCommon::kMaxInputCount * 8);
// The longest period is 8192 samples at ratio 8, which is 65536 input samples; one more leaves
// room for a carried fraction.
static_assert(CVariSpeedCommon::kMaxInputCount >=
              std::size_t(CVariSpeed::kMaxBlockSize * CVariSpeed::kMaxRatio) + 1);
static_assert(CVariSpeedCommon::kMaxPriming == std::size_t(CVariSpeed::Latency(8)));
// The interpolation reaches up to two input samples and one oversampled sample back.
static_assert(CVariSpeedCommon::kHistory >= 2 * 8 + 1);

// ---- CVariSpeedFilter -----------------------------------------------------------------------

bool CVariSpeedFilter::Set(DWORD rate, float cutoff, DWORD type)
{
    m_rate = rate;
    m_cutoff = cutoff;
    m_type = type;
    m_b0 = m_b1 = m_b2 = m_a1 = m_a2 = 0.0f;
    // The negated comparisons also refuse a cutoff that is not a number, since it fails both
    // tests. The coefficients are already zero here, so a refused filter gives out its two stored
    // states and then silence.
    if ((type != kLowPass && type != kHighPass) || rate == 0 || !(cutoff > 0.0f) ||
        !(double(cutoff) < rate / 2.0)) {
        return false;
    }
    // The tangent prewarps the cutoff so that it lands at the right frequency after the bilinear
    // transform. With cutoff at a quarter of the rate, k = 1 and norm = 0.2929, giving a1 = 0, a2
    // = 0.1716 and low-pass b0 = 0.2929, b1 = 0.5858; the gain at zero frequency is then 1.
    // Process subtracts a1 and a2, so their signs belong to that form.
    const double k = std::tan(M_PI * cutoff / rate);
    const double norm = 1.0 / (1.0 + M_SQRT2 * k + k * k);
    m_a1 = static_cast<float>(2.0 * (k * k - 1.0) * norm);
    m_a2 = static_cast<float>((1.0 - M_SQRT2 * k + k * k) * norm);
    if (type == kLowPass) {
        m_b0 = static_cast<float>(k * k * norm);
        m_b1 = static_cast<float>(2.0 * k * k * norm);
        m_b2 = m_b0;
    } else {
        m_b0 = static_cast<float>(norm);
        m_b1 = static_cast<float>(-2.0 * norm);
        m_b2 = m_b0;
    }
    return true;
}

void CVariSpeedFilter::Clear()
{
    std::fill(std::begin(m_z1), std::end(m_z1), 0.0f);
    std::fill(std::begin(m_z2), std::end(m_z2), 0.0f);
}

// The state is loaded once, run in locals and stored at the end, so a signal may be cut into calls
// of any length without changing the recursion, apart from the rounding of tiny states to zero
// between calls. An invalid channel leaves the samples as they are.
void CVariSpeedFilter::Process(float* samples, std::size_t count, int channel)
{
    if (channel < 0 || channel >= kChannels) return;
    float z1 = m_z1[channel];
    float z2 = m_z2[channel];
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float y = m_b0 * x + z1;
        z1 = m_b1 * x + z2 - m_a1 * y;
        z2 = m_b2 * x - m_a2 * y;
        samples[i] = y;
    }
    // A decaying state would otherwise reach denormal numbers, which are slow on this path.
    constexpr float kTiny = 1e-15f;
    if (std::fabs(z1) < kTiny) z1 = 0.0f;
    if (std::fabs(z2) < kTiny) z2 = 0.0f;
    m_z1[channel] = z1;
    m_z2[channel] = z2;
}

// ---- CVariSpeedOversampler ------------------------------------------------------------------

bool CVariSpeedOversampler::SetFactor(UINT factor)
{
    if (factor != 1 && factor != 2 && factor != 4 && factor != 8) return false;
    m_factor = factor;
    m_factorAsFloat = static_cast<float>(factor);
    return true;
}

void CVariSpeedOversampler::Clear()
{
    std::fill(std::begin(m_line1), std::end(m_line1), 0.0f);
    std::fill(std::begin(m_line2), std::end(m_line2), 0.0f);
    std::fill(std::begin(m_line3), std::end(m_line3), 0.0f);
}

void CVariSpeedOversampler::Push(const float* in, std::size_t count, float* out)
{
    if (m_factor == 1) {
        std::copy(in, in + count, out);
        return;
    }
    float twice[2 * kChunk];
    float fourTimes[4 * kChunk];
    // A chunk of 64 inputs bounds the stack buffers: at factor 8 it becomes 128 samples in twice,
    // 256 in fourTimes and 512 in out. The delay lines carry over between chunks, so the cut does
    // not show in the result.
    while (count > 0) {
        const std::size_t n = std::min(count, kChunk);
        if (m_factor == 2) {
            RunStage<kStage1Length, 16, 16, kChunk>(m_line1, kStage1, in, n, out, m_factorAsFloat);
        } else {
            // Intermediate stages run at scale 1 because the last one applies the whole gain;
            // scaling here too would apply it twice.
            RunStage<kStage1Length, 16, 16, kChunk>(m_line1, kStage1, in, n, twice, 1.0f);
            if (m_factor == 4) {
                RunStage<kStage2Length, 7, 7, 2 * kChunk>(m_line2, kStage2, twice, 2 * n, out,
                                                          m_factorAsFloat);
            } else {
                RunStage<kStage2Length, 7, 7, 2 * kChunk>(m_line2, kStage2, twice, 2 * n,
                                                          fourTimes, 1.0f);
                RunStage<kStage3Length, 4, 3, 4 * kChunk>(m_line3, kStage3, fourTimes, 4 * n,
                                                          out, m_factorAsFloat);
            }
        }
        in += n;
        out += n * m_factor;
        count -= n;
    }
}

// ---- CVariSpeedCommon -----------------------------------------------------------------------

CVariSpeedCommon::CVariSpeedCommon()
    : m_positions(std::make_unique<float[]>(kPositionCapacity)),
      m_scaled(std::make_unique<float[]>(kPositionCapacity)),
      m_work(std::make_unique<float[]>(kHistory + kMaxPriming * 8 + kOversampledCapacity))
{
}

CVariSpeedCommon::~CVariSpeedCommon() = default;

// The position is the running sum of a linear ramp, written in closed form so that no error builds
// up along the block. Sample i stands after i + 1 steps, not at the phase itself. From ratio 0 to
// 1 over 4 samples with phase 0, step is 0.125 and the positions are 0.125, 0.5, 1.125 and 2.
float CVariSpeedCommon::PositionAt(const PositionKey& key, UINT i)
{
    // In double, so that the end of a ramp lands where the ratios say (n (r0 + r1) / 2 plus
    // the phase); held as float.
    const double step = key.count == 0
                            ? 0.0
                            : (double(key.ratio) - double(key.previousRatio)) / (2.0 * key.count);
    const double n = double(i) + 1.0;
    return static_cast<float>((n * step + double(key.previousRatio)) * n + double(key.phase));
}

void CVariSpeedCommon::ComputePositions(const PositionKey& key)
{
    const UINT count = std::min<UINT>(key.count, kPositionCapacity);
    const float factor = static_cast<float>(key.factor);
    for (UINT i = 0; i < count; ++i) {
        m_positions[i] = PositionAt(key, i);
        // The factor is a power of two, so this product is exact and the scaled positions agree
        // with the unscaled ones from which the input count is derived.
        m_scaled[i] = m_positions[i] * factor;
    }
    m_cache = key;
    m_cacheValid = true;
}

// ---- CVariSpeed -----------------------------------------------------------------------------

CVariSpeed::CVariSpeed() = default;
CVariSpeed::~CVariSpeed() = default;

bool CVariSpeed::Init(CVariSpeedCommon* common, DWORD rate, DWORD blockSize)
{
    if (!common) return false;
    // The comparison must come before m_rate is overwritten. States built up at another rate do
    // not fit the new coefficients, while an Init at the same rate keeps the filter running
    // without a break.
    const bool rateChanged = rate != m_rate;
    m_rate = rate;
    SetBlockSize(blockSize);
    // The result can be ignored. At 36000 Hz and below the cutoff is refused and the coefficients
    // become zero, but Condition runs the filter only from 64000 Hz up.
    m_filter.Set(rate, kCutoff, CVariSpeedFilter::kLowPass);
    if (rateChanged) m_filter.Clear();
    m_common = common;
    m_prepared = false;
    return true;
}

bool CVariSpeed::SetQuality(DWORD mode, UINT factor)
{
    if (factor != 1 && factor != 2 && factor != 4 && factor != 8) return false;
    m_interpolationMode.store(mode, std::memory_order_relaxed);
    m_requestedFactor.store(factor, std::memory_order_relaxed);
    return true;
}

// Brings the factor asked for through the atomic into the rendering state. If 1 changes to 2 and
// then to 8 with no moving period in between, m_previousFactor stays 1, so the delay is
// compensated from what was last heard.
void CVariSpeed::TakeRequestedFactor()
{
    const UINT factor = m_requestedFactor.load(std::memory_order_relaxed);
    if (factor == m_factor) return;
    // While a change still waits for its priming, the filters hold the older factor's delay.
    if (!m_qualityChanged) m_previousFactor = m_factor;
    m_factor = factor;
    m_factorAsFloat = static_cast<float>(factor);
    // The oversampler starts at factor 2 while m_factor starts at 1. They need not agree at 1,
    // where Condition bypasses it, and this call makes them agree at each change.
    m_oversampler.SetFactor(factor);
    m_qualityChanged = true;
}

UINT CVariSpeed::SetBlockSize(UINT blockSize)
{
    // A size of at least 1 is relied on elsewhere: the fades divide by it, and the last position
    // is read at index count - 1.
    const UINT size = blockSize == 0 ? 1 : std::min(blockSize, kMaxBlockSize);
    if (size != m_blockSize) m_prepared = false;
    m_blockSize = size;
    return size;
}

// The hold sample, history and filter states are kept, so the next standstill block can still fade
// out from the last sample played. Flush is the call that drops those too.
void CVariSpeed::Reset()
{
    m_ratio = 0.0f;
    m_previousRatio = 0.0f;
    m_phase = 0.0f;
    m_inputCount = 0;
    m_prepared = false;
}

void CVariSpeed::ClearAudioState()
{
    std::fill(std::begin(m_history), std::end(m_history), 0.0f);
    m_oversampler.Clear();
    m_filter.Clear();
}

void CVariSpeed::Flush()
{
    Reset();
    ClearAudioState();
    m_previousPhase = 0.0f;
    m_holdSample = 0.0f;
    // With this set, a following standstill writes plain zeros instead of a fade. A factor change
    // still waiting is kept and primes the first moving period.
    m_stopped = true;
    m_consumedTotal = 0.0;
}

int CVariSpeed::PeriodDirection() const
{
    // The new ratio decides, and the previous one only when ramping down to 0. SetRatio never
    // leaves the two with opposite signs, so one period has one direction.
    if (m_ratio > 0.0f) return 1;
    if (m_ratio < 0.0f) return -1;
    if (m_previousRatio > 0.0f) return 1;
    if (m_previousRatio < 0.0f) return -1;
    return 0;
}

void CVariSpeed::SetRatio(float ratio)
{
    // The factor comes first because the position key and the input count both depend on it.
    TakeRequestedFactor();
    // Not a number compares false with both bounds and would pass through the clamp into the
    // positions.
    if (std::isnan(ratio)) ratio = 0.0f;
    ratio = std::clamp(ratio, -kMaxRatio, kMaxRatio);

    // The direction of the period that ends here; it stays through a standstill.
    if (const int direction = PeriodDirection(); direction != 0) m_direction = direction;

    const float old = m_ratio;
    m_previousRatio = old;
    m_ratio = ratio;
    // A period must not turn inside itself, so the ramp is cut at zero. From 1 to -0.5 this period
    // ramps from 0.5 to 0, and the next SetRatio(-0.5) goes from 0 to -0.5. From 1 to -1 both ends
    // become 0 and the period is a standstill. The caller therefore has to repeat the ratio to
    // reach it.
    if ((old > 0.0f && ratio < 0.0f) || (old < 0.0f && ratio > 0.0f)) {
        if (std::fabs(ratio) <= std::fabs(old)) {
            m_previousRatio = old + ratio;
            m_ratio = 0.0f;
        } else {
            m_previousRatio = 0.0f;
        }
    }

    ComputePositions(m_blockSize);
    ComputeInputCount();
    m_prepared = true;
}

void CVariSpeed::ComputePositions(UINT count)
{
    // The phase is a distance in the play direction: it keeps its size through a reversal.
    const int direction = PeriodDirection();
    // After a forward period ending at 2.25 the phase is 0.25. Going backwards it becomes -0.25,
    // which Interpolate multiplies by the direction, so reading goes on from the same place
    // between two samples.
    if (direction != 0 && direction != m_direction) m_phase = -m_phase;

    CVariSpeedCommon::PositionKey key;
    key.ratio = m_ratio;
    key.previousRatio = m_previousRatio;
    key.phase = m_phase;
    key.factor = m_factor;
    key.count = count;
    m_periodKey = key;

    if (m_common) {
        if (!m_common->Holds(key)) m_common->ComputePositions(key);
        m_firstPosition = m_common->Positions()[0];
        m_lastPosition = m_common->Positions()[count - 1];
    } else {
        m_firstPosition = CVariSpeedCommon::PositionAt(key, 0);
        m_lastPosition = CVariSpeedCommon::PositionAt(key, count - 1);
    }

    // ComputeInputCount and Interpolate need the phase this period started with, so it is saved,
    // sign change included, before the new one replaces it.
    m_previousPhase = m_phase;
    const float last = m_lastPosition;
    // The remainder keeps the sign of the position: 3.75 leaves 0.75 with 3 samples consumed,
    // -2.25 leaves -0.25 with -2 consumed.
    m_phase = last > 0.0f ? last - std::floor(last) : last - std::ceil(last);
    m_consumedTotal += double(last - m_phase);
}

// Interpolating at a fraction needs the sample beyond it, so a period that ends between samples
// takes one early, and the next takes one less. Ending at 2.25 from phase 0 takes 3; a further
// 2.25 ends at 2.5 and takes 3 - 1 = 2, in all 5 for a distance of 4.5. Backwards is the same with
// the signs turned.
void CVariSpeed::ComputeInputCount()
{
    const float last = m_lastPosition;
    LONG count = 0;
    switch (PeriodDirection()) {
    case 1: {
        const LONG c = static_cast<LONG>(std::ceil(last));
        count = m_previousPhase != 0.0f ? std::max<LONG>(c - 1, 0) : c;
        break;
    }
    case -1: {
        const LONG c = static_cast<LONG>(std::floor(last));
        count = c;
        if (m_previousPhase != 0.0f) count = c + 1 <= 0 ? c + 1 : 0;
        break;
    }
    default:
        break;
    }
    // The clamp keeps the period's block within the space reserved for it in the shared work
    // buffer.
    const LONG limit = static_cast<LONG>(CVariSpeedCommon::kMaxInputCount);
    m_inputCount = std::clamp(count, -limit, limit);
}

// Ask for this and the offset before Process, which drops the period and so makes both answer 0.
// After a change to factor 4, a forward period of 480 samples asks for 480 + 46 = 526.
LONG CVariSpeed::GetInputCount() const
{
    if (!m_prepared) return 0;
    LONG count = m_inputCount;
    if (m_qualityChanged) count += PeriodDirection() * Latency(m_factor);
    return count;
}

LONG CVariSpeed::GetInputOffset() const
{
    if (!m_prepared || !m_qualityChanged) return 0;
    const int direction = PeriodDirection();
    if (direction == 0) return 0;
    // The cast drops the fraction of the delay difference. Forward from factor 1 to 4, 9.75 gives
    // 9 and the offset is 9 - 46 = -37. The 46 priming samples then leave the input 9 further on
    // than the period alone would, which makes up for the longer delay.
    const LONG shift = static_cast<LONG>(Delay(m_factor) - Delay(m_previousFactor));
    return direction > 0 ? shift - Latency(m_factor) : Latency(m_factor) - shift;
}

void CVariSpeed::Condition(const float* input, LONG available, int dir, LONG total, float* dest)
{
    const bool filter = m_rate >= kFilterFromRate;
    float chunk[kConditionChunk];
    LONG done = 0;
    while (done < total) {
        const LONG n = std::min<LONG>(static_cast<LONG>(kConditionChunk), total - done);
        float* stage = m_factor == 1 ? dest : chunk;
        // Once done passes available this clamps to 0, so a null input with available 0 is not
        // read, and silence still runs through the filters to advance their states.
        const LONG present = std::clamp<LONG>(available - done, 0, n);
        if (dir > 0) {
            if (present > 0) std::memcpy(stage, input + done, sizeof(float) * present);
        } else {
            for (LONG j = 0; j < present; ++j) stage[j] = input[-(done + j)];
        }
        std::fill(stage + present, stage + n, 0.0f);
        if (filter) {
            // Two passes with separate channel states put the two sections in series; sharing one
            // state would mix their memories.
            m_filter.Process(stage, n, 0);
            m_filter.Process(stage, n, 1);
        }
        if (m_factor != 1) m_oversampler.Push(chunk, n, dest);
        dest += n * static_cast<LONG>(m_factor);
        done += n;
    }
}

void CVariSpeed::Interpolate(const float* block, LONG blockLength, int dir, float* output)
{
    // Position 0 stands one input sample before the block, or two while a fractional phase is
    // carried: the input count then runs one sample ahead of the whole samples consumed.
    const LONG lead = m_previousPhase != 0.0f ? 2 : 1;
    // At factor 1, ratio 1 and phase 0 the first position is 1, so q = 0 reads block[0]. With
    // phase 0.25 it is 1.25 and q = -0.75, which lies between the last history sample and
    // block[0].
    const float offset = -static_cast<float>(lead * static_cast<LONG>(m_factor));
    const float sign = static_cast<float>(dir);
    const float* scaled = m_common->ScaledPositions();
    // Bounds that the positions keep by construction; clamped all the same, so that no
    // rounding can read outside the history and the block.
    const LONG low = -static_cast<LONG>(CVariSpeedCommon::kHistory) + 1;
    // A slow period may need no new input. Then blockLength is 0, high is -1 and reading stays in
    // the history, whose oldest sample is block[-24], reached as k - 1 at the low bound.
    const LONG high = std::max(blockLength - 1, low);
    for (UINT i = 0; i < m_blockSize; ++i) {
        const float q = sign * scaled[i] + offset;
        LONG k = static_cast<LONG>(q);  // towards zero
        // Completes a rounding up: 2.25 truncates to 2, which is below q, so k becomes 3; -0.75
        // truncates to 0, which is already above.
        k += static_cast<float>(k) < q ? 1 : 0;
        k = std::clamp(k, low, high);
        const float y1 = block[k];
        const float y0 = block[k - 1];
        // q - k lies between -1 and 0, so q = 2.25 gives 0.25 of block[3] and 0.75 of block[2].
        output[i] = y1 + (q - static_cast<float>(k)) * (y1 - y0);
    }
}

void CVariSpeed::RenderStandstill(float* output)
{
    const UINT n = m_blockSize;
    if (m_stopped) {
        std::fill(output, output + n, 0.0f);
        return;
    }
    const float step = 1.0f / static_cast<float>(n);
    // With 4 samples the hold sample is weighted by 0.75, 0.5, 0.25 and 0, so the block ends in
    // silence and later ones can be plain zeros.
    for (UINT i = 0; i < n; ++i) output[i] = m_holdSample * (static_cast<float>(n - 1 - i) * step);
    m_stopped = true;
}

void CVariSpeed::Process(const float* input, LONG supplied, float* output)
{
    if (!output) return;
    if (!m_common || !m_prepared || !Moving()) {
        // A factor change met here waits for the first period that moves.
        RenderStandstill(output);
        m_prepared = false;
        return;
    }
    if (!m_common->Holds(m_periodKey)) m_common->ComputePositions(m_periodKey);

    const int dir = PeriodDirection();
    const LONG count = std::abs(m_inputCount);
    const LONG priming = m_qualityChanged ? Latency(m_factor) : 0;
    const LONG total = priming + count;
    const int suppliedDir = supplied > 0 ? 1 : supplied < 0 ? -1 : 0;
    // Input supplied against the period's direction counts as none, and more than was asked for is
    // cut off.
    const LONG available = input && suppliedDir == dir ? std::min(std::abs(supplied), total) : 0;

    constexpr LONG history = static_cast<LONG>(CVariSpeedCommon::kHistory);
    float* work = m_common->Work() + history;
    // The history must lie directly before the new samples, since both the interpolation and the
    // copy back into m_history may reach behind the block.
    std::copy(std::begin(m_history), std::end(m_history), work - history);
    Condition(input, available, dir, total, work);
    m_qualityChanged = false;

    const LONG factor = static_cast<LONG>(m_factor);
    // Priming samples are filtered but not played. They take the place of the history made at the
    // older factor: even at factor 1 the two of them cover the furthest sample that positions
    // above 0 can reach.
    const float* block = work + priming * factor;
    const LONG blockLength = count * factor;
    Interpolate(block, blockLength, dir, output);
    std::copy(block + blockLength - history, block + blockLength, m_history);

    const UINT n = m_blockSize;
    // Taken before the fade-in below, so a fade-out that follows starts from the unfaded level.
    m_holdSample = output[n - 1];
    if (m_stopped) {
        const float step = 1.0f / static_cast<float>(n);
        for (UINT i = 0; i < n; ++i) output[i] *= static_cast<float>(i) * step;
        m_stopped = false;
    }
    m_prepared = false;
}

void CVariSpeed::ProcessWithoutInput(float* output)
{
    if (output) std::fill(output, output + m_blockSize, 0.0f);
    // SetRatio has already moved the phase and the consumed total, so the place in the input stays
    // right without rendering. At standstill the filters are left alone and a waiting factor
    // change stays waiting.
    if (m_prepared && Moving()) {
        const LONG total = std::abs(m_inputCount) + (m_qualityChanged ? Latency(m_factor) : 0);
        // Past the longest memory of the filters, silence leaves nothing of what came before.
        constexpr LONG kSettled = 32;
        if (total >= kSettled || !m_common) {
            ClearAudioState();
        } else {
            constexpr LONG history = static_cast<LONG>(CVariSpeedCommon::kHistory);
            float* work = m_common->Work() + history;
            std::copy(std::begin(m_history), std::end(m_history), work - history);
            Condition(nullptr, 0, PeriodDirection(), total, work);
            const LONG length = total * static_cast<LONG>(m_factor);
            std::copy(work + length - history, work + length, m_history);
        }
        m_qualityChanged = false;
    }
    // The block ended in silence, so a standstill after it must not fade out from an older sample.
    m_holdSample = 0.0f;
    m_prepared = false;
}
