// The level meters of a Pellix meter block: true peak, RMS, quasi-peak, the stereo sample peak
// with its capture, the surround pair peaks and the pair correlations; and the fold-down.

#include <algorithm>
#include <cmath>

#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_filters.h"
#include "dsp/pellix/pellix_internal.h"
#include "dsp/kernel/sample_blocks.h"

namespace dsp {
namespace {

using pellix::Acquire;
using pellix::Array;
using pellix::ChannelCountOk;
using pellix::Clamp;
using pellix::InputsPresent;
using pellix::GroupMoved;
using pellix::GroupSettled;
using pellix::Snapshot;
using pellix::TableEntry;

// Compared with accumulated sums of squares, not with a mean, so the level it stands for depends
// on how many samples have been summed.
constexpr float kSilentEnergy = 5e-05f;
// Sample counters stop growing once they reach this, which leaves far more room below the 32-bit
// limit than one period needs. A wrapped counter would look like a freshly started window.
constexpr std::uint32_t kCountLimit = 1000000000;
constexpr std::uint32_t kMaxPhases = 16;
// Together with kMaxPhases this bounds the record arithmetic: at most 16 x 256 = 4096
// coefficients, so the size check can't overflow.
constexpr std::uint32_t kMaxTapsPerPhase = 256;

// The correlation of two channels from their product sums; 0 when either is nearly silent.
float Correlation(double ab, double aa, double bb) {
    // Tested before the division, since a silent channel would put zero under the root. For sums
    // ab = 6, aa = 4 and bb = 16 the result is 6 / 8 = 0.75.
    if (aa < kSilentEnergy || bb < kSilentEnergy) return 0.0f;
    return static_cast<float>(ab / std::sqrt(aa * bb));
}

// Accumulates in double so that long periods do not lose small products. With the same channel
// passed twice it gives that channel's energy.
double SumOfProducts(const float* a, const float* b, std::uint32_t count) {
    double sum = 0.0;
    for (std::uint32_t k = 0; k < count; ++k) sum += static_cast<double>(a[k]) * b[k];
    return sum;
}

float PeakOf(const float* x, std::uint32_t count) {
    float peak = 0.0f;
    // fmax returns the other operand when one is NaN, so a NaN sample does not wipe out the peak
    // found so far.
    for (std::uint32_t k = 0; k < count; ++k) peak = std::fmax(peak, std::fabs(x[k]));
    return peak;
}

// The holds of the RMS and quasi-peak meters restart on a reset counter that moved forward.
bool HoldResetPending(std::uint32_t counter, std::uint32_t copy) {
    // The signed comparison ignores a counter that is equal to or behind the copy. The true peak
    // meter differs: there any change of the counter is a reset.
    return static_cast<std::int32_t>(counter) > static_cast<std::int32_t>(copy);
}

bool HoldExpired(std::int32_t holdSamples, std::uint32_t counter) {
    // A negative hold never expires, and the sign is tested first because the cast would turn it
    // into a huge number. A hold of 0 expires at once.
    return holdSamples >= 0 && counter >= static_cast<std::uint32_t>(holdSamples);
}

// One channel's oversampler, checked: its phases must fit the scratch buffer laid out for them.
struct Oversampler {
    std::uint32_t phases;
    std::uint32_t taps;
    const float* coefficients;
    float* delay;
};

bool ResolveOversampler(const CoreAddressSpace& space, const PellixMeterBlock& block,
                        std::uint32_t channel, std::uint32_t phases, Oversampler& out) {
    const PellixInterpolator* record =
        TableEntry<PellixInterpolator>(space, block.tpInterpolators, channel, 1);
    if (record == nullptr) return false;
    const std::uint32_t tag = Snapshot(record->tag);
    const std::uint32_t size = Snapshot(record->sizeCheck);
    const std::uint32_t recordPhases = Snapshot(record->phases);
    const std::uint32_t taps = Snapshot(record->tapsPerPhase);
    // The record has to agree with the block on the phases, because the scratch buffer is sized
    // from the block's value. With 4 phases of 12 taps the declared size must be (48 + 12) x 4 +
    // 16 = 256: the coefficients, one delay line and 16 bytes more.
    if (tag != kPellixFilterTag || recordPhases != phases || taps < 1 || taps > kMaxTapsPerPhase ||
        size != (phases * taps + taps) * 4 + 16) {
        return false;
    }
    out.phases = phases;
    out.taps = taps;
    out.coefficients = Array<const float>(space, Snapshot(record->coefficients), phases * taps);
    // One delay line of `taps` values serves all phases. It stays in the host's memory and carries
    // the channel's history between periods.
    out.delay = Array<float>(space, Snapshot(record->delay), taps);
    return out.coefficients != nullptr && out.delay != nullptr;
}

}  // namespace

// ---- true peak ------------------------------------------------------------------------------

std::int32_t TruePeakMeter(const CoreAddressSpace& space, PellixMeterBlock& b,
                           const PellixInputs& inputs, std::uint32_t count) {
    const std::uint32_t n = Snapshot(b.channelCount);
    if (!ChannelCountOk(n)) return count < 1 ? ERROR_BAD_ARGUMENTS : kPellixFailed;
    if (count < 1 || !InputsPresent(inputs, n)) return ERROR_BAD_ARGUMENTS;
    std::uint32_t change = 0;
    if (GroupMoved(b.tpChange, b.tpChangeCopy, change)) {
        const std::uint32_t enable = Snapshot(b.tpEnable);
        const std::uint32_t logEnable = Snapshot(b.tpLogEnable);
        const std::uint32_t maximumEnable = Snapshot(b.tpMaximumEnable);
        const float release = Snapshot(b.tpRelease);
        const std::uint32_t paused = Snapshot(b.paused);
        // The parameters are read into locals first and taken over only if the group is still
        // settled afterwards. Otherwise the old set stays in force as a whole and, with
        // tpChangeCopy untouched, the next call tries again. The RMS, quasi-peak, peak and
        // correlation meters follow the same order.
        if (GroupSettled(b.tpChange, change)) {
            b.tpChangeCopy = change;
            b.tpEnableCopy = enable;
            b.tpLogEnableCopy = logEnable;
            b.tpMaximumEnableCopy = maximumEnable;
            b.tpReleaseCopy = release;
            // LoudnessMeter sets this same field from its own parameter group, so a pause picked
            // up by either meter applies to both.
            b.latchedPause = paused;
        }
    }
    const bool levels = b.tpEnableCopy != 0 || b.tpLogEnableCopy != 0;
    // A pause stops only the overall maximum. The per-channel levels go on running.
    const bool overall = b.tpMaximumEnableCopy != 0 && b.latchedPause == 0;
    if (!levels && !overall) return kPellixOk;

    const std::uint32_t phases = Snapshot(b.tpPhases);
    if (phases < 1 || phases > kMaxPhases) return kPellixFailed;
    // The phases are checked before they size the buffer, and the product is widened to size_t
    // first. Four phases and 512 samples need 2048 floats.
    float* scratch = Array<float>(space, Snapshot(b.tpScratch), std::size_t{phases} * count);
    if (scratch == nullptr) return kPellixFailed;

    float* current = nullptr;
    std::uint32_t* position = nullptr;
    float* peakHold = nullptr;
    float* maximum = nullptr;
    float* held = nullptr;
    std::uint32_t* counters = nullptr;
    // The per-channel arrays are required only when levels are shown or logged. With just the
    // overall maximum enabled they stay null, and the channel loop skips every use of them.
    if (levels) {
        current = Array<float>(space, Snapshot(b.tpCurrent), n);
        position = Array<std::uint32_t>(space, Snapshot(b.tpPosition), n);
        peakHold = Array<float>(space, Snapshot(b.tpPeakHold), n);
        maximum = Array<float>(space, Snapshot(b.tpMaximum), n);
        held = Array<float>(space, Snapshot(b.tpHeld), n);
        counters = Array<std::uint32_t>(space, Snapshot(b.tpHoldCounters), n);
        if (!current || !position || !peakHold || !maximum || !held || !counters) {
            return kPellixFailed;
        }
    }
    Oversampler filters[kPellixMaxChannels];
    // All oversamplers are resolved before the first channel is processed, so a bad record fails
    // the call without leaving some channels a period ahead of others.
    for (std::uint32_t ch = 0; ch < n; ++ch) {
        if (!ResolveOversampler(space, b, ch, phases, filters[ch])) return kPellixFailed;
    }

    const std::uint32_t readCounter = Acquire(b.tpReadCounter);
    const bool restartMaximum = readCounter != b.tpReadCopy;
    const std::uint32_t holdResetCounter = Acquire(b.tpHoldReset);
    const bool holdReset = holdResetCounter != b.tpHoldResetCopy;
    const std::int32_t holdSamples = Snapshot(b.tpHoldSamples);
    const float release = b.tpReleaseCopy;

    float periodMaximum = 0.0f;
    for (std::uint32_t ch = 0; ch < n; ++ch) {
        const Oversampler& f = filters[ch];
        pellix::Oversample(f.phases, f.taps, f.coefficients, f.delay, count, inputs[ch], scratch);
        float peak = 0.0f;
        std::uint32_t at = 0;
        pellix::PeakAndPosition(scratch, f.phases * count, peak, at);
        periodMaximum = std::fmax(periodMaximum, peak);
        if (!levels) continue;
        current[ch] = peak;
        // Converts a position in the oversampled signal back to an input sample: with 4 phases,
        // 1023 becomes 255.
        position[ch] = at / f.phases;
        // The release is applied once per period, not per sample, so the fall rate depends on the
        // period length. A hold of 0.8 with a release of 0.9 and a new peak of 0.5 gives 0.72.
        const float hold = std::fmax(peakHold[ch] * release, peak);
        peakHold[ch] = hold;
        // A restarted maximum begins with the present hold value, which may still be decaying from
        // an earlier peak.
        maximum[ch] = restartMaximum ? hold : std::fmax(maximum[ch], hold);
        counters[ch] += count;
        // The held value is replaced on a reset, when the level reaches it, or when it has stood
        // for its hold time. Each of these starts the hold time again.
        if (holdReset || hold >= held[ch] || HoldExpired(holdSamples, counters[ch])) {
            held[ch] = hold;
            counters[ch] = 0;
        }
    }
    if (levels) {
        // The copies are updated after the loop so that each channel sees the same requests. While
        // levels are off they stay as they are, and the request remains pending until levels run
        // again.
        if (holdReset) b.tpHoldResetCopy = holdResetCounter;
        if (restartMaximum) {
            b.tpReadCopy = readCounter;
            b.tpSamples = 0;
        }
        b.tpSamples += count;
    }
    if (overall) {
        const std::uint32_t reset = Acquire(b.tpMaximumReset);
        // This reset is looked at only while the overall maximum is running, so one that arrives
        // during a pause takes effect afterwards. The maximum then restarts from this period's raw
        // peak, without any release.
        if (reset != b.tpMaximumResetCopy) {
            b.tpMaximumResetCopy = reset;
            b.tpOverallMaximum = periodMaximum;
        } else {
            b.tpOverallMaximum = std::fmax(b.tpOverallMaximum, periodMaximum);
        }
    }
    return kPellixOk;
}

// ---- RMS ------------------------------------------------------------------------------------

std::int32_t RmsMeter(const CoreAddressSpace& space, PellixMeterBlock& b,
                      const PellixInputs& inputs, std::uint32_t count) {
    const std::uint32_t n = Snapshot(b.channelCount);
    if (!ChannelCountOk(n)) return count < 1 ? ERROR_BAD_ARGUMENTS : kPellixFailed;
    if (count < 1 || !InputsPresent(inputs, n)) return ERROR_BAD_ARGUMENTS;
    const std::uint32_t rate = Snapshot(b.sampleRate);
    const std::uint32_t ringLength = Snapshot(b.rmsRingLength);

    std::uint32_t change = 0;
    if (GroupMoved(b.rmsChange, b.rmsChangeCopy, change)) {
        const std::uint32_t enable = Snapshot(b.rmsEnable);
        const std::uint32_t logEnable = Snapshot(b.rmsLogEnable);
        const float release = Snapshot(b.rmsRelease);
        const float windowSeconds = Snapshot(b.rmsWindowSeconds);
        if (GroupSettled(b.rmsChange, change)) {
            b.rmsChangeCopy = change;
            b.rmsEnableCopy = enable;
            b.rmsLogEnableCopy = logEnable;
            b.rmsReleaseCopy = release;
            b.rmsWindowCopy = windowSeconds;
            // A window longer than the ring would read past it: the ring bounds it.
            const double periods = std::floor(double{b.rmsWindowCopy} * rate / count);
            // The comparisons are made in double before the cast, because converting a value
            // outside the 32-bit range is undefined. A NaN fails both and gives 1. At 48000 Hz,
            // 0.3 s and periods of 480 samples the window is 30 periods.
            b.rmsWindowPeriods = periods >= ringLength ? ringLength
                                 : periods >= 1.0      ? static_cast<std::uint32_t>(periods)
                                                       : 1;
            // Halfway between the release factor and 1: a release of 0.9 gives a band of 0.95.
            b.rmsHoldBand = 1.0f - (1.0f - b.rmsReleaseCopy) * 0.5f;
        }
    }
    if (b.rmsEnableCopy == 0 && b.rmsLogEnableCopy == 0) return kPellixOk;
    const float seconds = b.rmsWindowCopy;
    // The seconds are divided by further down. The negated comparison rejects zero, negative
    // values and NaN, and isfinite rejects infinity.
    if (rate == 0 || ringLength == 0 || !(seconds > 0.0f) || !std::isfinite(seconds)) {
        return kPellixFailed;
    }
    // The stored window was limited by the ring length of an earlier call. The length is read anew
    // each time, so the limit is applied again. The length is known to be at least 1 here, which
    // keeps the bounds of the clamp in order.
    const std::uint32_t window = std::clamp(b.rmsWindowPeriods, 1u, ringLength);
    const std::uint32_t write = Snapshot(b.rmsWrite);
    if (write >= ringLength) return kPellixFailed;

    float* values = Array<float>(space, Snapshot(b.rmsValues), n);
    float* held = Array<float>(space, Snapshot(b.rmsHeld), n);
    float* second = Array<float>(space, Snapshot(b.rmsSecondValues), n);
    std::uint32_t* counters = Array<std::uint32_t>(space, Snapshot(b.rmsHoldCounters), n);
    float* rings[kPellixMaxChannels] = {};
    // Every ring is resolved before one is written, so a failing call changes none of them.
    for (std::uint32_t ch = 0; ch < n; ++ch) {
        rings[ch] = TableEntry<float>(space, b.rmsRings, ch, ringLength);
        if (rings[ch] == nullptr) return kPellixFailed;
    }
    if (!values || !held || !second || !counters) return kPellixFailed;

    const std::uint32_t holdResetCounter = Acquire(b.rmsHoldReset);
    const bool holdReset = HoldResetPending(holdResetCounter, b.rmsHoldResetCopy);
    const std::int32_t holdSamples = Snapshot(b.rmsHoldSamples);
    const float release = b.rmsReleaseCopy;
    // The factor 2 makes a full-scale sine, whose mean square is 0.5, read 1.0. No root is taken,
    // so the meter's values are powers.
    const double scale = 2.0 / (static_cast<double>(rate) * seconds);
    // The oldest entry of a window that ends at the write position. With a ring of 10, a write
    // position of 2 and a window of 4 it is 9, and the sum runs over 9, 0, 1 and 2. Adding the
    // ring length first keeps the unsigned difference from wrapping.
    const std::uint32_t first = (write + ringLength - window + 1) % ringLength;

    for (std::uint32_t ch = 0; ch < n; ++ch) {
        float* ring = rings[ch];
        // Written before the sum is formed, because the window includes the current period.
        ring[write] = static_cast<float>(SumOfProducts(inputs[ch], inputs[ch], count));
        double sum = 0.0;
        // The window is added up afresh in every period. No rounding error carries over, at a cost
        // that grows with the window.
        for (std::uint32_t k = 0, i = first; k < window; ++k, i = i + 1 == ringLength ? 0 : i + 1) {
            sum += ring[i];
        }
        const float rms = static_cast<float>(sum * scale);
        values[ch] = std::fmax(values[ch] * release, rms);
        second[ch] = std::fmax(second[ch] * release, rms);
        counters[ch] += count;
        if (holdReset || values[ch] >= held[ch] || HoldExpired(holdSamples, counters[ch])) {
            held[ch] = values[ch];
            counters[ch] = 0;
        }
        // While the level stays within the band below the held value, the hold time does not run.
        // With a held value of 1.0 and a band of 0.95, a level of 0.96 restarts the counter and
        // one of 0.94 lets it count on.
        if (values[ch] >= held[ch] * b.rmsHoldBand) counters[ch] = 0;
    }
    if (holdReset) b.rmsHoldResetCopy = holdResetCounter;
    const std::uint32_t readCounter = Acquire(b.rmsReadCounter);
    if (readCounter != b.rmsReadCopy) {
        b.rmsReadCopy = readCounter;
        b.rmsSamples = 0;
    }
    b.rmsSamples += count;
    b.rmsWrite = write + 1 == ringLength ? 0 : write + 1;
    // Gives the first entry of the window for the next period, by the same formula that call will
    // use with the advanced write position.
    b.rmsFirst = (b.rmsWrite + ringLength - window + 1) % ringLength;
    return kPellixOk;
}

// ---- quasi-peak -----------------------------------------------------------------------------

std::int32_t QuasiPeakMeter(const CoreAddressSpace& space, PellixMeterBlock& b,
                            const PellixInputs& inputs, std::uint32_t count) {
    const std::uint32_t n = Snapshot(b.channelCount);
    if (!ChannelCountOk(n)) return count < 1 ? ERROR_BAD_ARGUMENTS : kPellixFailed;
    if (count < 1 || !InputsPresent(inputs, n)) return ERROR_BAD_ARGUMENTS;

    std::uint32_t change = 0;
    if (GroupMoved(b.qpChange, b.qpChangeCopy, change)) {
        const std::uint32_t enable = Snapshot(b.qpEnable);
        const std::uint32_t logEnable = Snapshot(b.qpLogEnable);
        const float decay = Snapshot(b.qpDecay);
        const float attack = Snapshot(b.qpAttack);
        const float smoothing = Snapshot(b.qpSmoothing);
        if (GroupSettled(b.qpChange, change)) {
            b.qpChangeCopy = change;
            b.qpEnableCopy = enable;
            b.qpLogEnableCopy = logEnable;
            b.qpDecayCopy = decay;
            b.qpAttackCopy = attack;
            b.qpSmoothingCopy = smoothing;
            // The decay works per sample, so its effect over a period is its power of `count`, and
            // half of that loss becomes the band. A decay of 0.999 over 480 samples leaves about
            // 0.62, which gives a band of about 0.19.
            b.qpHoldBand = static_cast<float>((1.0 - std::pow(double{b.qpDecayCopy}, count)) * 0.5);
        }
    }
    const bool levels = b.qpEnableCopy != 0;
    const bool log = b.qpLogEnableCopy != 0;
    if (!levels && !log) return kPellixOk;

    float* envelopes = Array<float>(space, Snapshot(b.qpEnvelopes), n);
    float* displays = Array<float>(space, Snapshot(b.qpDisplays), n);
    if (!envelopes || !displays) return kPellixFailed;
    float* periodMaximum = nullptr;
    std::uint32_t* periodPosition = nullptr;
    // The envelopes are needed by both uses, but these two arrays belong to the log alone and the
    // next three to the levels. A host that enables just one use need not provide the arrays of
    // the other.
    if (log) {
        periodMaximum = Array<float>(space, Snapshot(b.qpPeriodMaximum), n);
        periodPosition = Array<std::uint32_t>(space, Snapshot(b.qpPeriodPosition), n);
        if (!periodMaximum || !periodPosition) return kPellixFailed;
    }
    float* maximum = nullptr;
    float* held = nullptr;
    std::uint32_t* counters = nullptr;
    if (levels) {
        maximum = Array<float>(space, Snapshot(b.qpMaximum), n);
        held = Array<float>(space, Snapshot(b.qpHeld), n);
        counters = Array<std::uint32_t>(space, Snapshot(b.qpHoldCounters), n);
        if (!maximum || !held || !counters) return kPellixFailed;
    }

    const float decay = b.qpDecayCopy;
    const float attack = b.qpAttackCopy;
    const float smoothing = b.qpSmoothingCopy;
    const float band = b.qpHoldBand;
    const std::uint32_t readCounter = Acquire(b.qpReadCounter);
    const bool restartMaximum = readCounter != b.qpReadCopy;
    const std::uint32_t holdResetCounter = Acquire(b.qpHoldReset);
    const bool holdReset = HoldResetPending(holdResetCounter, b.qpHoldResetCopy);
    const std::int32_t holdSamples = Snapshot(b.qpHoldSamples);

    for (std::uint32_t ch = 0; ch < n; ++ch) {
        const float* x = inputs[ch];
        float c = envelopes[ch];
        float d = displays[ch];
        float top = 0.0f;
        std::uint32_t topAt = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const float a = std::fabs(x[k]);
            // The envelope closes a fraction of the gap to a louder sample and then decays, also
            // in the samples where it rises. From 0, a sample of 1 with attack 0.5 and decay 0.9
            // gives 0.5 and then 0.45.
            if (a > c) c += (a - c) * attack;
            c *= decay;
            // A smoothing of 1 or more switches the second stage off and shows the envelope
            // directly.
            d = smoothing < 1.0f ? d + (c - d) * smoothing : c;
            // The first sample sets the top unconditionally, so value and position always come
            // from this period.
            if (k == 0 || d > top) {
                top = d;
                topAt = k;
            }
            if (!levels) continue;
            // Only the first sample of the period restarts the maximum; the remaining samples then
            // raise it as usual.
            maximum[ch] = restartMaximum && k == 0 ? d : std::fmax(maximum[ch], d);
            // Unlike the other meters this one counts sample by sample, so a hold can expire in
            // the middle of a period.
            counters[ch] += 1;
            // The band is tested at the last sample only. There the held value gives way if it is
            // no more than (1 + band) times the display: with a band of 0.2 and a display of 1.0,
            // anything up to 1.2 is replaced. During a reset every sample replaces it, so it ends
            // at the period's last value.
            if (holdReset || d >= held[ch] || (k + 1 == count && band * d >= held[ch] - d) ||
                HoldExpired(holdSamples, counters[ch])) {
                held[ch] = d;
                counters[ch] = 0;
            }
        }
        // Envelope and display work in locals during the loop and are stored here as the starting
        // point of the next period.
        envelopes[ch] = c;
        displays[ch] = d;
        if (log) {
            periodMaximum[ch] = top;
            periodPosition[ch] = topAt;
        }
    }
    if (levels) {
        if (restartMaximum) {
            b.qpReadCopy = readCounter;
            b.qpSamples = 0;
        }
        b.qpSamples += count;
        if (holdReset) b.qpHoldResetCopy = holdResetCounter;
    }
    return kPellixOk;
}

// ---- stereo sample peak and capture ---------------------------------------------------------

std::int32_t StereoPeakMeter(const CoreAddressSpace& space, PellixMeterBlock& b,
                             const PellixInputs& inputs, std::uint32_t count) {
    if (count < 1 || inputs[0] == nullptr || inputs[1] == nullptr) return ERROR_BAD_ARGUMENTS;
    // This meter and SurroundPeakMeter use the same change counter, enable and reset fields. The
    // channel count decides which of the two accepts the block.
    if (Snapshot(b.channelCount) != kPellixStereoChannels) return kPellixFailed;
    std::uint32_t change = 0;
    if (GroupMoved(b.peakChange, b.peakChangeCopy, change)) {
        const std::uint32_t enable = Snapshot(b.peakEnable);
        if (GroupSettled(b.peakChange, change)) {
            b.peakChangeCopy = change;
            b.peakEnableCopy = enable;
        }
    }
    if (b.peakEnableCopy == 0) return kPellixOk;

    auto& result = b.stem.stereo;
    auto& capture = b.stemWork.capture;
    const std::uint32_t reset = Acquire(b.peakReset);
    // A reset clears the peak and also starts the capture over from the beginning of its buffers.
    if (reset != capture.resetCopy) {
        capture.resetCopy = reset;
        result.peak = 0.0f;
        result.captured = 0;
    }
    const std::uint32_t length = Snapshot(capture.length);
    // Limits the count in case the length has become smaller since the last call, so that the
    // unsigned difference in the next step can't wrap. With a length of 1000, 900 captured and a
    // period of 480, 100 samples are taken and the capture is then full.
    const std::uint32_t captured = std::min(result.captured, length);
    const std::uint32_t take = std::min(length - captured, count);
    // The buffers are looked up only while there is room in them. A full capture stays as it is
    // until a reset, while the peak goes on.
    if (take > 0) {
        float* left = Array<float>(space, Snapshot(capture.left), length);
        float* right = Array<float>(space, Snapshot(capture.right), length);
        if (left == nullptr || right == nullptr) return kPellixFailed;
        std::copy(inputs[0], inputs[0] + take, left + captured);
        std::copy(inputs[1], inputs[1] + take, right + captured);
    }
    result.captured = captured + take;
    // The peak covers the whole period, including samples that no longer fit into the capture.
    result.peak = std::fmax(result.peak, std::fmax(PeakOf(inputs[0], count), PeakOf(inputs[1], count)));
    return kPellixOk;
}

// ---- surround pair peaks and correlations ---------------------------------------------------

std::int32_t SurroundPeakMeter(const CoreAddressSpace&, PellixMeterBlock& b,
                               const PellixInputs& inputs, std::uint32_t count) {
    if (count < 1 || !InputsPresent(inputs, kPairChannels)) return ERROR_BAD_ARGUMENTS;
    if (Snapshot(b.channelCount) != kPellixSurroundChannels) return kPellixFailed;
    std::uint32_t change = 0;
    if (GroupMoved(b.peakChange, b.peakChangeCopy, change)) {
        const std::uint32_t enable = Snapshot(b.peakEnable);
        if (GroupSettled(b.peakChange, change)) {
            b.peakChangeCopy = change;
            b.peakEnableCopy = enable;
        }
    }
    if (b.peakEnableCopy == 0) return kPellixOk;

    auto& result = b.stem.surround;
    auto& pairs = b.stemWork.pairs;
    const std::uint32_t window = Snapshot(pairs.window);
    const std::uint32_t reset = Acquire(b.peakReset);
    // A reset waits until more than a window has been accumulated. Until then the copy is left
    // alone, so the request stays pending. Without a reset the products keep accumulating.
    if (reset != pairs.resetCopy && result.count > window) {
        pairs.resetCopy = reset;
        result.count = 0;
        for (auto& row : pairs.products) {
            for (float& product : row) product = 0.0f;
        }
    }
    float largest = 0.0f;
    for (std::uint32_t ch = 0; ch < kPairChannels; ++ch) {
        // These peaks are those of the current period alone, with neither hold nor release.
        result.peaks[ch] = PeakOf(inputs[ch], count);
        largest = std::fmax(largest, result.peaks[ch]);
    }
    result.largest = largest;
    for (std::uint32_t a = 0; a < kPairChannels; ++a) {
        // Fills only the upper triangle, with each channel's energy on the diagonal. The pairs
        // below therefore name the lower channel first.
        for (std::uint32_t c = a; c < kPairChannels; ++c) {
            pairs.products[a][c] += static_cast<float>(SumOfProducts(inputs[a], inputs[c], count));
        }
    }
    // The count does not yet include this period. With a window of 4800 and periods of 480, the
    // eleventh call still sees 4800 and the twelfth is the first to write correlations. Until then
    // the earlier results stand.
    if (result.count > window) {
        static constexpr std::uint32_t kPairs[6][2] = {{0, 1}, {0, 3}, {3, 4}, {2, 4}, {1, 2}, {0, 2}};
        for (int p = 0; p < 6; ++p) {
            const std::uint32_t a = kPairs[p][0], c = kPairs[p][1];
            result.pairs[p] = Correlation(pairs.products[a][c], pairs.products[a][a], pairs.products[c][c]);
        }
    }
    if (result.count < kCountLimit) result.count += count;
    return kPellixOk;
}

std::int32_t CorrelationMeter(const CoreAddressSpace& space, PellixMeterBlock& b,
                              const PellixInputs& inputs, std::uint32_t count) {
    const std::uint32_t n = Snapshot(b.channelCount);
    if (!ChannelCountOk(n)) return count < 1 ? ERROR_BAD_ARGUMENTS : kPellixFailed;
    if (count < 1 || !InputsPresent(inputs, n)) return ERROR_BAD_ARGUMENTS;
    std::uint32_t change = 0;
    if (GroupMoved(b.correlationChange, b.correlationChangeCopy, change)) {
        const std::uint32_t enable = Snapshot(b.correlationEnable);
        const std::uint32_t logEnable = Snapshot(b.correlationLogEnable);
        if (GroupSettled(b.correlationChange, change)) {
            b.correlationChangeCopy = change;
            b.correlationEnableCopy = enable;
            b.correlationLogEnableCopy = logEnable;
        }
    }
    if (b.correlationEnableCopy == 0 && b.correlationLogEnableCopy == 0) return kPellixOk;
    // One channel has no partner, and the table of n - 1 rows would be empty.
    if (n < 2) return kPellixOk;

    float* products[kPellixMaxChannels] = {};
    for (std::uint32_t i = 0; i < n; ++i) {
        products[i] = TableEntry<float>(space, b.correlationProducts, i, n);
        if (products[i] == nullptr) return kPellixFailed;
    }
    float* rows[kPellixMaxChannels] = {};
    for (std::uint32_t j = 0; j + 1 < n; ++j) {
        rows[j] = TableEntry<float>(space, b.correlationTable, j, n - 1);
        if (rows[j] == nullptr) return kPellixFailed;
    }
    const std::uint32_t window = Snapshot(b.correlationWindow);
    // A window that was exceeded in the previous call has had its results written, so the sums
    // start over here, ahead of this period's products.
    if (b.correlationCount > window) {
        b.correlationCount = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = 0; j < n; ++j) products[i][j] = 0.0f;
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i; j < n; ++j) {
            products[i][j] += static_cast<float>(SumOfProducts(inputs[i], inputs[j], count));
        }
    }
    // This period is included, and the sum is formed in 64 bits so that it can't wrap. With a
    // window of 4800 and periods of 480, the eleventh call writes the table and the twelfth starts
    // a new window, so the table is updated once per window.
    if (std::uint64_t{b.correlationCount} + count > window) {
        for (std::uint32_t j = 1; j < n; ++j) {
            for (std::uint32_t i = 0; i < j; ++i) {
                // Row j - 1 holds channel j against each lower channel: the pair 0 and 1 is at
                // [0][0], the pair 1 and 3 at [2][1].
                rows[j - 1][i] = Correlation(products[i][j], products[i][i], products[j][j]);
            }
        }
    }
    if (b.correlationCount < kCountLimit) b.correlationCount += count;
    return kPellixOk;
}

// ---- fold-down ------------------------------------------------------------------------------

std::int32_t FoldDownSixToTwo(const CoreAddressSpace& space, PellixRecord* record,
                              const PellixInputs& surround, std::uint32_t count) {
    // On success this returns the number of samples mixed, not kPellixOk as the meters do.
    if (record == nullptr || count < 1) return kPellixFailed;
    float* left = Array<float>(space, Snapshot(record->foldDownLeft), count);
    float* right = Array<float>(space, Snapshot(record->foldDownRight), count);
    if (left == nullptr || right == nullptr) return kPellixFailed;
    // The counter is acquired before the pending coefficients are read, so the reads can't move
    // ahead of it. The active set then stays in use until the counter changes again.
    const std::uint32_t change = Acquire(record->foldDownChange);
    if (change != record->foldDownApplied) {
        for (std::uint32_t ch = 0; ch < kPellixSurroundChannels; ++ch) {
            record->activeLeft[ch] = Snapshot(record->pendingLeft[ch]);
            record->activeRight[ch] = Snapshot(record->pendingRight[ch]);
        }
        record->foldDownApplied = change;
    }
    // The outputs are cleared before any input is read, so an input must not share memory with
    // them. If every input is null, the result is silence.
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    for (std::uint32_t ch = 0; ch < kPellixSurroundChannels; ++ch) {
        const float* x = surround[ch];
        if (x == nullptr) continue;
        const float l = record->activeLeft[ch];
        const float r = record->activeRight[ch];
        // Skipping a zero coefficient saves a pass and also keeps NaN or infinite samples of a
        // muted channel out of the mix, since zero times those is NaN.
        if (l != 0.0f) {
            for (std::uint32_t k = 0; k < count; ++k) left[k] += x[k] * l;
        }
        if (r != 0.0f) {
            for (std::uint32_t k = 0; k < count; ++k) right[k] += x[k] * r;
        }
    }
    return static_cast<std::int32_t>(count);
}

}  // namespace dsp
