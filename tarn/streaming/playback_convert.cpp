/*
 * Converts host samples to float and applies gain on the way into a packet buffer. PrepareGain
 * first reduces a part's segments to a constant and a set of clipped ramps; ConvertPart then loads
 * the samples, directly when there is nothing to mix or scale, otherwise in blocks of 256 through
 * stack buffers. Gains and samples are both indexed from the start of the part, so the plan must
 * have been prepared for that same part. The scan fades and the silence fill work on finished
 * buffers and need no plan.
 */
#include "tarn/streaming/playback_convert.h"
#include "vncommon/time/audio_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarn::studio {

namespace {

constexpr std::size_t kBlock = 256;
constexpr float kMinExpGain = 5.9604645e-8f;  // 2^-24

template <typename Load>
void Convert(std::size_t count, float* out, Load&& load) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        out[i] = load(i);
        out[i + 1] = load(i + 1);
        out[i + 2] = load(i + 2);
        out[i + 3] = load(i + 3);
    }
    for (; i < count; ++i) out[i] = load(i);
}

// The provided samples [first, first + count) as float into `out`.
bool Load(const void* data, LONG type, std::size_t first, std::size_t count, float* out) {
    switch (type) {
        case TarnSDT_32BIT:
            // These samples are floats already and are copied unscaled, values beyond 1.0
            // included.
            std::memcpy(out, static_cast<const float*>(data) + first, count * sizeof(float));
            return true;
        case TarnSDT_24BIT: {
            const auto* p = static_cast<const std::uint8_t*>(data) + first * 3;
            Convert(count, out, [p](std::size_t i) {
                const std::uint8_t* s = p + i * 3;
                std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[0]) |
                                                           (static_cast<std::uint32_t>(s[1]) << 8) |
                                                           (static_cast<std::uint32_t>(s[2]) << 16));
                // For example 0x800000 becomes -8388608 and so -1.0, while 0x7FFFFF stays 8388607,
                // just under 1.0.
                v = (v ^ 0x800000) - 0x800000;  // sign of bit 23
                return static_cast<float>(v) * (1.0f / 8388608.0f);
            });
            return true;
        }
        case TarnSDT_16BIT: {
            const auto* p = static_cast<const std::int16_t*>(data) + first;
            Convert(count, out, [p](std::size_t i) { return static_cast<float>(p[i]) * (1.0f / 32768.0f); });
            return true;
        }
        case TarnSDT_8BIT: {
            const auto* p = static_cast<const std::int8_t*>(data) + first;
            Convert(count, out, [p](std::size_t i) { return static_cast<float>(p[i]) * (1.0f / 128.0f); });
            return true;
        }
        default:
            return false;
    }
}

// The gains of the part's samples [first, first + count).
void Gains(const GainPlan& plan, std::size_t first, std::size_t count, float* gains) {
    // Ramps multiply into this base, so overlapping ramps combine and samples outside every ramp
    // keep the constant.
    std::fill(gains, gains + count, plan.constant);
    const auto lo = static_cast<std::int64_t>(first);
    const auto hi = static_cast<std::int64_t>(first + count);
    for (const GainRamp& ramp : plan.ramps) {
        // An empty ramp would make the division by its length below fail.
        if (ramp.end <= ramp.begin) continue;
        const std::int64_t from = std::max(lo, ramp.begin);
        const std::int64_t to = std::min(hi, ramp.end);
        if (from >= to) continue;
        const double m = static_cast<double>(ramp.end - ramp.begin);
        if (!ramp.exponential) {
            const double start = ramp.startGain;
            // The end gain belongs to the sample after the last: a ramp from 0 to 1 over 4 samples
            // gives 0, 0.25, 0.5 and 0.75.
            const double step = (static_cast<double>(ramp.endGain) - start) / m;
            for (std::int64_t i = from; i < to; ++i)
                gains[i - lo] *= static_cast<float>(start + static_cast<double>(i - ramp.begin) * step);
        } else {
            // The logarithm needs a start above zero.
            const double start = std::max(ramp.startGain, kMinExpGain);
            const double logStart = std::log(start);
            // An end gain of 0 makes this minus infinity; the test below branches off before it is
            // used.
            const double logRatio = (std::log(static_cast<double>(ramp.endGain)) - logStart) / m;
            if (!(ramp.endGain > 0.0f)) {
                // A fade to silence has no ratio: it ends at the smallest gain.
                const double l = (std::log(static_cast<double>(kMinExpGain)) - logStart) / m;
                for (std::int64_t i = from; i < to; ++i)
                    gains[i - lo] *= static_cast<float>(std::exp(logStart + static_cast<double>(i - ramp.begin) * l));
                continue;
            }
            // Equal steps in the logarithm are equal ratios: from 1 to 0.01 over 2 samples, the
            // second sample gets 0.1.
            for (std::int64_t i = from; i < to; ++i)
                gains[i - lo] *= static_cast<float>(std::exp(logStart + static_cast<double>(i - ramp.begin) * logRatio));
        }
    }
}

}  // namespace

std::size_t ProvidedSampleBytes(LONG type) {
    switch (type) {
        case TarnSDT_32BIT: return 4;
        case TarnSDT_24BIT: return 3;
        case TarnSDT_16BIT: return 2;
        case TarnSDT_8BIT: return 1;
        default: return 0;
    }
}

float DbToLinear(float db) {
    if (db <= -144.5f) return 0.0f;
    // The factor is 1/20, so -20 dB gives 0.1 and 0 dB gives 1.
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) * 0.05));
}

void PrepareGain(const tagTarnGainSegment* segments, ULONG count, LONGLONG partStart,
                 ULONG partLength, GainPlan& plan) {
    // The caller reuses one plan from part to part, so the previous part's gains must go first,
    // even when there are no segments.
    plan.constant = 1.0f;
    plan.ramps.clear();
    if (segments == nullptr) return;
    const LONGLONG partEnd = partStart + static_cast<LONGLONG>(partLength);
    for (ULONG i = 0; i < count; ++i) {
        const tagTarnGainSegment& s = segments[i];
        const bool db = s.nGainSegmentMapping == TarnGSM_DB;
        if (s.nGainSegmentType == TarnGST_CONSTANT) {
            // Several constant segments multiply, wherever they lie; their positions are not
            // looked at.
            plan.constant *= db ? DbToLinear(s.fStartGain) : s.fStartGain;
            continue;
        }
        if (s.nGainSegmentType != TarnGST_SEGMENT) continue;
        if (s.nEndSAC <= s.nStartSAC) continue;  // not after its start
        const LONGLONG begin = std::max(s.nStartSAC, partStart);
        const LONGLONG end = std::min(s.nEndSAC, partEnd);
        if (end <= begin) continue;  // outside the part
        // A ramp that spans several parts keeps its course: the gains at the clipped ends are
        // those the whole ramp has there.
        float g0 = db ? DbToLinear(s.fStartGain) : s.fStartGain;
        const float g1 = db ? DbToLinear(s.fEndGain) : s.fEndGain;
        // The start is a divisor in the ratio below and must not be zero. The end may stay 0,
        // which Gains treats as a fade to silence.
        if (db) g0 = std::max(g0, kMinExpGain);
        const double span = static_cast<double>(s.nEndSAC - s.nStartSAC);
        // A linear ramp from 0 to 1 over samples 0 to 1000, seen by a part covering 250 to 750,
        // gets the gains 0.25 and 0.75 at offsets 0 and 500.
        auto at = [&](LONGLONG t) {
            const double x = static_cast<double>(t - s.nStartSAC) / span;
            if (!db) return static_cast<float>(g0 + (static_cast<double>(g1) - g0) * x);
            const double target = std::max(static_cast<double>(g1), static_cast<double>(kMinExpGain));
            return static_cast<float>(g0 * std::pow(target / g0, x));
        };
        const float startGain = begin == s.nStartSAC ? g0 : at(begin);
        const float endGain = end == s.nEndSAC ? g1 : at(end);
        plan.ramps.push_back({begin - partStart, end - partStart, startGain, endGain, db});
    }
}

bool ConvertPart(const void* data, LONG type, std::size_t first, std::size_t count, float* out,
                 bool mix, const GainPlan* plan) {
    // Checked before any output is written, since the block loop ignores what Load returns.
    if (ProvidedSampleBytes(type) == 0) return false;
    // A plan that changes nothing is dropped, which lets a plain copy take the direct path.
    if (plan != nullptr && plan->IsUnity()) plan = nullptr;
    if (!mix && plan == nullptr) return Load(data, type, first, count, out);
    float samples[kBlock];
    float gains[kBlock];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(kBlock, count - done);
        Load(data, type, first + done, n, samples);
        if (plan != nullptr) {
            // The index counts from the start of the part, not of the block, so a ramp runs on
            // unbroken across blocks.
            Gains(*plan, first + done, n, gains);
            for (std::size_t i = 0; i < n; ++i) samples[i] *= gains[i];
        }
        float* dst = out + done;
        if (mix)
            for (std::size_t i = 0; i < n; ++i) dst[i] += samples[i];
        else
            std::memcpy(dst, samples, n * sizeof(float));
        done += n;
    }
    return true;
}

void ApplyScanFades(float* samples, std::size_t count) {
    if (count < kScanFadeLength) return;
    for (std::size_t i = 0; i < kScanFadeLength; ++i) {
        // The gains run 0, 0.02 up to 0.98. Between 50 and 99 samples the two fades overlap and
        // multiply: with 50, sample 10 gets 0.2 from the front and 0.78 from the back, 0.156
        // together.
        const float g = static_cast<float>(static_cast<double>(i) * 0.02);
        samples[i] *= g;
        samples[count - 1 - i] *= g;
    }
}

void FillSilence(float* samples, std::size_t count, bool dsd) {
    // A byte fill serves both modes, as four zero bytes make the float 0.0.
    std::memset(samples, dsd ? vncommon::kDsdSilenceByte : 0, count * sizeof(float));
}

}  // namespace tarn::studio
