// The Pellix loudness meter and the conversions of its energies and histograms.

#include "dsp/pellix/pellix_loudness.h"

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
using pellix::InputsPresent;
using pellix::LoudnessTotals;
using pellix::GroupMoved;
using pellix::Snapshot;
using pellix::TableEntry;

// Multiplies energies, not samples, so it is applied once to a channel's sum of squares before
// that sum enters its ring.
constexpr float kSurroundWeight = 1.41f;
constexpr std::uint32_t kMaxSections = 8;
// Limits how many measured channels enter the gated energy. The windows and the gating blocks
// still sum every measured channel.
constexpr std::uint32_t kMaxSummedChannels = 5;

// The order is an index shared by the per-window arrays of LoudnessMeter and ClearWindows and by
// `windows`, `blocks` and `gated` in the totals, so a new entry needs a matching element in each
// list built in that order. kWindows is the count, not a window.
enum Window { kMomentary, kShortTerm, kThird, kWindows };

// A measured channel's K-weighting cascade as the filter routine takes it.
bool ResolveCascade(const CoreAddressSpace& space, const PellixMeterBlock& block,
                    std::uint32_t channel, BiquadState& out) {
    const PellixCascade* cascade = TableEntry<PellixCascade>(space, block.kFilters, channel, 1);
    if (cascade == nullptr) return false;
    const std::uint32_t tag = Snapshot(cascade->tag);
    const std::uint32_t size = Snapshot(cascade->sizeCheck);
    const std::int32_t sections = Snapshot(cascade->sections);
    // The section range is tested before the size is computed, so the cast and the product work on
    // 1 to 8 only. Each section accounts for 28 bytes, the size of its 5 taps and 2 delay values
    // as floats. Two sections must therefore declare 28 x 2 + 12 = 68.
    if (tag != kPellixFilterTag || sections < 1 || sections > static_cast<std::int32_t>(kMaxSections) ||
        size != 28u * static_cast<std::uint32_t>(sections) + 12u) {
        return false;
    }
    const std::size_t s = static_cast<std::size_t>(sections);
    out.identifier = kBiquadIdentifier;
    out.sizeCheck = size;
    // The delay and taps stay in the host's memory. `out` only points at them, so the filter's
    // history lives on there from one period to the next.
    out.delay = Array<float>(space, Snapshot(cascade->state), 2 * s);
    out.taps = Array<float>(space, Snapshot(cascade->taps), 5 * s);
    out.sections = sections;
    return out.delay != nullptr && out.taps != nullptr;
}

// Steps a ring position and wraps it: with length 4, 2 goes to 3 and 3 goes to 0. A position
// already past the end also goes to 0.
std::uint32_t Advance(std::uint32_t position, std::uint32_t length) {
    return position + 1 >= length ? 0 : position + 1;
}

// The meter's own sums, or null when the host laid out too little behind the momentary sums.
LoudnessTotals* ResolveTotals(const CoreAddressSpace& space, const PellixMeterBlock& b,
                              std::uint32_t n) {
    const std::uint32_t sums = Snapshot(b.momentarySums);
    if (sums == 0) return nullptr;
    // The totals lie behind the momentary sums at an offset that depends on the channel count. An
    // address of 0 stands for no place, so it is turned into null before anything is resolved.
    const std::uint32_t at = OffsetCoreAddress(sums, pellix::LoudnessTotalsOffset(sums, n));
    return at == 0 ? nullptr : space.Resolve<LoudnessTotals>(at, 1);
}

// Adds the newest entry to a running sum that lost `leaving`, and to the fresh sum that takes
// its place once it spans `length` periods. Returns the sum, never below zero.
double Slide(double& running, double& fresh, double newest, double leaving, bool restart) {
    // The newest entry joins the fresh sum before the restart test, so on a restart the running
    // sum covers the window with this period included. With length 3 and energies 1, 2, 3 the
    // fresh sum reaches 6 in the third period and becomes the running sum. The rounding error
    // built up by adding and subtracting is dropped at that point.
    fresh += newest;
    if (restart) {
        running = fresh;
        fresh = 0.0;
    } else {
        // Subtracting an old entry can leave a tiny negative remainder once the signal falls
        // silent, which would be no valid energy.
        running = std::max(running + newest - leaving, 0.0);
    }
    return running;
}

// The block energies follow the rings: whenever those are cleared they start again.
void RestartBlocks(PellixMeterBlock& b, LoudnessTotals* totals) {
    b.momentaryBlockEnergy = 0.0f;
    b.shortTermBlockEnergy = 0.0f;
    // RestartIntegration comes here without clearing the rings. With this count at zero,
    // LoudnessMeter takes nothing off a block until the block spans its window, so old ring
    // entries are not subtracted from a sum they were never added to.
    b.fullPeriods = 0;
    if (totals != nullptr) std::fill(std::begin(totals->blocks), std::end(totals->blocks), LoudnessTotals::Block{});
}

// Clears what has been integrated, the gate state and the sliding blocks, but leaves the window
// sums, held values and rings alone. The published floats and the double totals behind them must
// go together, or the next gated period would bring the old total back.
void RestartIntegration(PellixMeterBlock& b, LoudnessTotals* totals) {
    b.gateFlag = 1;
    b.gateCounter = 0;
    b.momentaryGatedEnergy = 0.0f;
    b.shortTermGatedEnergy = 0.0f;
    b.momentaryGatedCount = 0;
    b.shortTermGatedCount = 0;
    std::fill(std::begin(b.momentaryHistogram), std::end(b.momentaryHistogram), 0u);
    std::fill(std::begin(b.shortTermHistogram), std::end(b.shortTermHistogram), 0u);
    if (totals != nullptr) std::fill(std::begin(totals->gated), std::end(totals->gated), 0.0);
    RestartBlocks(b, totals);
}

// Clears the windows' sums, held values and hold counters, and the rings. Parts it can't reach
// are left; the period that follows refuses such a block anyway.
void ClearWindows(const CoreAddressSpace& space, PellixMeterBlock& b, LoudnessTotals* totals,
                  std::uint32_t n, std::uint32_t measured, std::uint32_t ringLength, bool holds) {
    const std::uint32_t sums[] = {b.momentarySums, b.shortTermSums, b.thirdSums};
    const std::uint32_t held[] = {b.momentaryHeld, b.shortTermHeld, b.thirdHeld};
    const std::uint32_t counters[] = {b.momentaryHoldCounters, b.shortTermHoldCounters,
                                      b.thirdHoldCounters};
    for (int w = 0; w < kWindows; ++w) {
        // Each of these arrays has one element per channel and the total of the measured channels
        // at index n, hence n + 1.
        if (float* p = Array<float>(space, Snapshot(sums[w]), n + 1)) std::fill(p, p + n + 1, 0.0f);
        if (!holds) continue;
        if (float* p = Array<float>(space, Snapshot(held[w]), n + 1)) std::fill(p, p + n + 1, 0.0f);
        if (std::uint32_t* p = Array<std::uint32_t>(space, Snapshot(counters[w]), n + 1)) {
            std::fill(p, p + n + 1, 0u);
        }
    }
    // `measured` is 0 for a block that is not laid out, so no ring is looked up from unchecked
    // counts.
    for (std::uint32_t ch = 0; ch < measured && ringLength > 0; ++ch) {
        if (float* ring = TableEntry<float>(space, b.energyRings, ch, ringLength)) {
            std::fill(ring, ring + ringLength, 0.0f);
        }
    }
    if (totals != nullptr) std::fill(std::begin(totals->windows), std::end(totals->windows), LoudnessTotals::Window{});
    RestartBlocks(b, totals);
}

// Truncates to whole samples. At 48000 Hz, 0.4 s and a fraction of 0.25 give 4800, and 3 s with
// 0.33 give 47520.
std::uint32_t StepSamples(std::uint32_t rate, float seconds, float fraction) {
    return static_cast<std::uint32_t>(static_cast<float>(rate) * seconds * fraction);
}

// Gives the share of a held value that a sum must reach to replace it. A negative hold gives 1, so
// only a sum at least as large does; zero gives 0, so the held value follows the sum. For a hold
// of 48000 samples and periods of 480 the factor is 10^-0.0001, about 0.99977.
float HoldFactor(std::int32_t holdSamples, std::uint32_t count) {
    if (holdSamples < 0) return 1.0f;
    if (holdSamples == 0) return 0.0f;
    return static_cast<float>(std::pow(10.0, -0.01 * count / holdSamples));
}

}  // namespace

// ---- conversions ----------------------------------------------------------------------------

float LoudnessToPower(float loudness) {
    // The negated comparison also catches NaN, which ends up at the floor instead of passing
    // through the power.
    if (!(loudness > kLoudnessFloor)) loudness = kLoudnessFloor;
    if (loudness > kLoudnessCeiling) loudness = kLoudnessCeiling;
    // A loudness of -23 gives 10^(-22.309 / 10), about 0.00588. PowerToLoudness is the inverse
    // within the limits.
    return static_cast<float>(std::pow(10.0, (double{loudness} + 0.691) * 0.1));
}

float PowerToLoudness(float power) {
    if (!(power > 0.0f)) return kLoudnessFloor;
    const float loudness = static_cast<float>(10.0 * std::log10(double{power}) - 0.691);
    return std::clamp(loudness, kLoudnessFloor, kLoudnessCeiling);
}

float LoudnessToBin(float loudness) {
    const float bin = (loudness + 70.0f) * (1.0f / 79.0f) * 2048.0f;
    if (!(bin > 0.0f)) return 0.0f;
    // The result is truncated to an array index by its callers, so +9, which would come out as
    // 2048, has to land in bin 2047. For -23 the position is 47 / 79 x 2048, about 1218.4.
    return std::min(bin, static_cast<float>(kPellixHistogramBins - 1));
}

// A whole bin number gives the loudness at the lower edge of that bin, and one bin is 79 / 2048,
// about 0.039 LU, wide.
float BinToLoudness(float bin) { return bin * (1.0f / 2048.0f) * 79.0f - 70.0f; }

namespace {

// The share of bin `first` (= floor(gate)) that lies above the gate: bin i spans [i, i + 1).
double AboveGate(float gate, std::uint32_t first) {
    // For a gate at 100.25 the share is 0.75. A gate at exactly 100 gives 1, the whole bin.
    return static_cast<double>(first) + 1.0 - double{gate};
}

// Divides the energy by the samples it was summed over, which gives a mean square. The product is
// formed in double because periods times samples can exceed 32 bits. With nothing gated the result
// is the floor and there is no division by zero.
float MeanLoudness(float gatedEnergy, std::uint32_t gatedCount, std::uint32_t period) {
    const double samples = static_cast<double>(gatedCount) * period;
    return PowerToLoudness(samples > 0.0 ? static_cast<float>(gatedEnergy / samples) : 0.0f);
}

}  // namespace

IntegratedLoudness IntegratedLoudnessFromHistogram(const std::uint32_t* bins, float gatedEnergy,
                                                   std::uint32_t gatedCount,
                                                   std::uint32_t period, float relativeGateDb) {
    if (bins == nullptr) return {kLoudnessFloor, 0.0f};
    // With nothing gated the mean is -70, the relative gate pushes it lower still, and
    // LoudnessToBin limits it to 0, so the whole histogram counts.
    const float gate = LoudnessToBin(MeanLoudness(gatedEnergy, gatedCount, period) + relativeGateDb);
    const std::uint32_t first = static_cast<std::uint32_t>(gate);
    // The gate's own bin counts with its share above the gate, all of it on a bin edge.
    const double part = AboveGate(gate, first);
    double weight = part * bins[first];
    // The partial bin takes its power at the gate itself. The full bins after it take theirs at
    // their lower edges.
    double energy = weight * LoudnessToPower(BinToLoudness(gate));
    for (std::uint32_t k = first + 1; k < kPellixHistogramBins; ++k) {
        weight += bins[k];
        energy += static_cast<double>(bins[k]) * LoudnessToPower(BinToLoudness(static_cast<float>(k)));
    }
    if (weight <= 0.0) return {kLoudnessFloor, 0.0f};
    // Blocks of 0.4 s that start a quarter of their length apart cover (N + 3) x 0.1 s: one block
    // covers 0.4 s, ten cover 1.3 s.
    return {PowerToLoudness(static_cast<float>(energy / weight)),
            static_cast<float>((weight + 3.0) * 0.4 * 0.25)};
}

LoudnessRange LoudnessRangeFromHistogram(const std::uint32_t* bins, float gatedEnergy,
                                         std::uint32_t gatedCount, std::uint32_t period) {
    const LoudnessRange none{0.0f, kLoudnessFloor, kLoudnessFloor};
    if (bins == nullptr) return none;
    const float gate = LoudnessToBin(MeanLoudness(gatedEnergy, gatedCount, period) - 20.0f);
    const std::uint32_t first = static_cast<std::uint32_t>(gate);
    const double part = AboveGate(gate, first) * bins[first];
    double total = part;
    for (std::uint32_t k = first + 1; k < kPellixHistogramBins; ++k) total += bins[k];
    // A positive total also ensures that the percentile searches below have something to find.
    if (total <= 0.0) return none;

    // 95th percentile, from the top.
    const double top = 0.05 * total;
    double sum = 0.0;
    std::uint32_t k = kPellixHistogramBins;
    while (k > 0 && sum < top) sum += bins[--k];
    // Interpolates within the last bin taken in. If the total is 100 and the topmost filled bin is
    // 1500 with 10 blocks, the target is 5, the sum stops at 10, and the position is 1500 + (10 -
    // 5) / 10 = 1500.5.
    const double high = bins[k] != 0 ? k + (sum - top) / bins[k] : k;

    // 10th percentile, from the gate up.
    const double bottom = 0.1 * total;
    // The search starts with the share of the gate's bin already counted, so nothing below the
    // gate enters the percentile.
    sum = part;
    double position = gate;
    std::uint32_t last = first;
    while (sum < bottom && last + 1 < kPellixHistogramBins) {
        sum += bins[++last];
        position += 1.0;
    }
    const double low = bins[last] != 0 ? position - (sum - bottom) / bins[last] : position;
    const float highLoudness = BinToLoudness(static_cast<float>(high));
    const float lowLoudness = BinToLoudness(static_cast<float>(low));
    return {highLoudness - lowLoudness, highLoudness, lowLoudness};
}

// ---- the meter ------------------------------------------------------------------------------

std::int32_t LoudnessMeter(const CoreAddressSpace& space, PellixMeterBlock& b,
                           const PellixInputs& inputs, std::uint32_t count) {
    const std::uint32_t n = Snapshot(b.channelCount);
    // The channel count is checked before the inputs because InputsPresent is asked about that
    // many channels.
    if (!ChannelCountOk(n)) return count < 1 ? ERROR_BAD_ARGUMENTS : kPellixFailed;
    if (count < 1 || !InputsPresent(inputs, n)) return ERROR_BAD_ARGUMENTS;
    const std::uint32_t rate = Snapshot(b.sampleRate);
    const std::uint32_t ringLength = Snapshot(b.ringLength);
    const std::uint32_t excluded = Snapshot(b.excludedChannels);
    const std::uint32_t weighted = Snapshot(b.weightedChannels);
    // Checked once something is enabled: a block the host has not laid out yet is not an error.
    const bool laidOut = rate != 0 && ringLength >= 2 && excluded < n && weighted <= n - excluded;
    // Excluded channels are the last ones and weighted channels the last of those measured. With 6
    // channels, 1 excluded and 2 weighted, channels 0 to 4 are measured and 3 and 4 carry the
    // surround weight. The `laidOut` test compares `excluded` with n first, so these unsigned
    // differences can't wrap.
    const std::uint32_t measured = laidOut ? n - excluded : 0;
    const std::uint32_t firstWeighted = laidOut ? measured - weighted : 0;
    LoudnessTotals* const totals = ResolveTotals(space, b, n);

    // -- parameters
    std::uint32_t change = 0;
    if (GroupMoved(b.loudnessChange, b.loudnessChangeCopy, change)) {
        b.loudnessChangeCopy = change;
        const std::uint32_t windows[6] = {
            Snapshot(b.momentaryEnable),    Snapshot(b.shortTermEnable),
            Snapshot(b.thirdEnable),        Snapshot(b.momentaryLogEnable),
            Snapshot(b.shortTermLogEnable), Snapshot(b.thirdLogEnable)};
        const std::uint32_t integrations[4] = {
            Snapshot(b.momentaryIntegrationEnable), Snapshot(b.shortTermIntegrationEnable),
            Snapshot(b.momentaryMaximumEnable), Snapshot(b.shortTermMaximumEnable)};
        bool enablesChanged = false;
        // The raw values are compared, and a change in one of the ten clears every window, since a
        // window that was off has no valid sum to go on from.
        for (int i = 0; i < 6; ++i) enablesChanged |= windows[i] != b.windowEnableCopies[i];
        for (int i = 0; i < 4; ++i) enablesChanged |= integrations[i] != b.integrationEnableCopies[i];
        std::copy(std::begin(windows), std::end(windows), b.windowEnableCopies);
        std::copy(std::begin(integrations), std::end(integrations), b.integrationEnableCopies);
        // A pause takes effect only when the change counter moves, so it arrives together with the
        // other parameters and holds for whole periods.
        b.latchedPause = Snapshot(b.paused);
        if (enablesChanged) ClearWindows(space, b, totals, n, measured, ringLength, true);

        const std::uint32_t reset = Snapshot(b.integrationReset);
        if (reset != b.integrationResetCopy) {
            b.integrationResetCopy = reset;
            RestartIntegration(b, totals);
        }
        b.relativeGateCopy = Snapshot(b.relativeGateFactor);
        // The third window has to leave the ring before the write position comes round again.
        const std::uint32_t third =
            laidOut ? std::min(Snapshot(b.thirdWindowPeriods), ringLength - 1) : 0;
        if (third != b.thirdPeriods && laidOut) {
            b.thirdPeriods = third;
            const std::uint32_t write = Snapshot(b.ringWrite) % ringLength;
            // The leave position trails the write position by the window's length. With a ring of
            // 100, a write position of 5 and 30 periods, it is 75.
            b.thirdLeave = (write + ringLength - third) % ringLength;
            // The rings are shared, so clearing them for the third window means clearing the other
            // windows' sums as well.
            ClearWindows(space, b, totals, n, measured, ringLength, false);
        }
        const std::int32_t hold = Snapshot(b.loudnessHoldSamples);
        if (hold != b.loudnessHoldCopy) {
            b.loudnessHoldCopy = hold;
            b.loudnessHoldFactor = HoldFactor(hold, count);
        }
    }

    const std::uint32_t* w = b.windowEnableCopies;
    const std::uint32_t* in = b.integrationEnableCopies;
    const bool paused = b.latchedPause != 0;
    const bool anyWindow = w[0] || w[1] || w[2] || w[3] || w[4] || w[5];
    const bool integrations = in[0] || in[1] || in[2] || in[3];
    // With only integrations enabled a pause ends the call here and the rings stand still. With a
    // window enabled the period runs on, and the paused parts are skipped one by one below.
    if (!anyWindow && (paused || !integrations)) return kPellixOk;
    if (!laidOut) return kPellixFailed;

    // A window is kept whenever anything reads it, paused or not, so that it never drifts away
    // from its ring.
    const bool holds[kWindows] = {w[0] != 0, w[1] != 0, w[2] != 0};
    // The integrations and maxima read the first two windows as well, so they keep those sums
    // running even when neither display nor log asks for them.
    const bool needed[kWindows] = {w[0] || w[3] || in[0] || in[2], w[1] || w[4] || in[1] || in[3],
                                   w[2] || w[5]};
    const std::uint32_t lengths[kWindows] = {Snapshot(b.momentaryPeriods),
                                             Snapshot(b.shortTermPeriods), b.thirdPeriods};
    const std::uint32_t leaves[kWindows] = {Snapshot(b.momentaryLeave), Snapshot(b.shortTermLeave),
                                            Snapshot(b.thirdLeave)};
    const std::uint32_t write = Snapshot(b.ringWrite);
    if (write >= ringLength) return kPellixFailed;
    for (int k = 0; k < kWindows; ++k) {
        // The leaving entry is read after the new energy has been written. A window as long as the
        // ring would have both at one position and would subtract the newest energy in place of
        // the oldest.
        if (leaves[k] >= ringLength || lengths[k] >= ringLength) return kPellixFailed;
    }
    // The block's mean power is divided by this length further down, so an integration can't run
    // on an empty window, while a plain window sum may.
    if ((in[0] && lengths[kMomentary] < 1) || (in[1] && lengths[kShortTerm] < 1)) return kPellixFailed;

    // -- resolve everything before touching anything
    if (totals == nullptr) return kPellixFailed;
    float* scratch = Array<float>(space, Snapshot(b.loudnessScratch), count);
    if (scratch == nullptr) return kPellixFailed;
    float* rings[kPellixMaxChannels] = {};
    BiquadState filters[kPellixMaxChannels] = {};
    for (std::uint32_t ch = 0; ch < measured; ++ch) {
        rings[ch] = TableEntry<float>(space, b.energyRings, ch, ringLength);
        if (rings[ch] == nullptr || !ResolveCascade(space, b, ch, filters[ch])) return kPellixFailed;
    }
    const std::uint32_t sumAddresses[kWindows] = {b.momentarySums, b.shortTermSums, b.thirdSums};
    const std::uint32_t heldAddresses[kWindows] = {b.momentaryHeld, b.shortTermHeld, b.thirdHeld};
    const std::uint32_t counterAddresses[kWindows] = {
        b.momentaryHoldCounters, b.shortTermHoldCounters, b.thirdHoldCounters};
    float* sums[kWindows] = {};
    float* held[kWindows] = {};
    std::uint32_t* counters[kWindows] = {};
    for (int k = 0; k < kWindows; ++k) {
        if (!needed[k]) continue;
        sums[k] = Array<float>(space, Snapshot(sumAddresses[k]), n + 1);
        if (sums[k] == nullptr) return kPellixFailed;
        // Held values exist only for windows whose display is enabled. Their pointers stay null
        // otherwise, and step 3 skips them by that.
        if (!holds[k]) continue;
        held[k] = Array<float>(space, Snapshot(heldAddresses[k]), n + 1);
        counters[k] = Array<std::uint32_t>(space, Snapshot(counterAddresses[k]), n + 1);
        if (held[k] == nullptr || counters[k] == nullptr) return kPellixFailed;
    }

    // 1. K-weighted energies into the rings
    BiquadState* cascades[kPellixMaxChannels] = {};
    double energies[kPellixMaxChannels] = {};
    for (std::uint32_t ch = 0; ch < measured; ++ch) cascades[ch] = &filters[ch];
    if (!pellix::KWeightedEnergies(inputs, cascades, measured, count, energies)) return kPellixFailed;
    for (std::uint32_t ch = 0; ch < measured; ++ch) {
        double energy = energies[ch];
        if (ch >= firstWeighted) energy *= kSurroundWeight;
        // The weighted energy is rounded to float here and read back from the ring when it is
        // added, so the value that later leaves a sum is exactly the one that joined it.
        rings[ch][write] = static_cast<float>(energy);
    }

    // 2. running window sums
    for (int k = 0; k < kWindows; ++k) {
        if (!needed[k]) continue;
        LoudnessTotals::Window& t = totals->windows[k];
        const bool empty = lengths[k] == 0;
        // The fresh count advances only for a window with a length. An empty window keeps both
        // sums at zero and so starts clean when it gets one.
        const bool restart = !empty && ++t.freshPeriods >= lengths[k];
        if (restart || empty) t.freshPeriods = 0;
        double total = 0.0;
        for (std::uint32_t ch = 0; ch < measured; ++ch) {
            const double sum = empty ? (t.running[ch] = t.fresh[ch] = 0.0)
                                     : Slide(t.running[ch], t.fresh[ch], rings[ch][write],
                                             rings[ch][leaves[k]], restart);
            sums[k][ch] = static_cast<float>(sum);
            total += sum;
        }
        sums[k][n] = static_cast<float>(total);
    }

    // 3. held values
    const std::uint32_t holdResetCounter = Acquire(b.loudnessHoldReset);
    const bool holdReset =
        static_cast<std::int32_t>(holdResetCounter) > static_cast<std::int32_t>(b.loudnessHoldResetCopy);
    const std::int32_t holdSamples = b.loudnessHoldCopy;
    for (int k = 0; k < kWindows; ++k) {
        if (held[k] == nullptr) continue;
        for (std::uint32_t e = 0; e <= n; ++e) {
            // Counters run in samples and advance by a whole period. The last element, e == n,
            // holds the total and is treated like a channel.
            counters[k][e] += count;
            const bool expired = holdSamples >= 0 && counters[k][e] >= static_cast<std::uint32_t>(holdSamples);
            if (holdReset || sums[k][e] >= held[k][e] * b.loudnessHoldFactor || expired) {
                held[k][e] = sums[k][e];
                counters[k][e] = 0;
            }
        }
    }
    // Stored after the loop so that every window and channel sees the same reset.
    if (holdReset) b.loudnessHoldResetCopy = holdResetCounter;

    // 4. gated integration. The sliding blocks it gates on follow the rings even while paused;
    // only what is integrated stands still.
    if (in[0] || in[1]) {
        const std::uint32_t seen = b.fullPeriods;
        const std::uint32_t longest = std::max(lengths[kMomentary], lengths[kShortTerm]);
        // One count serves both integrations. Capping it at the longer window keeps it from
        // overflowing and still lets it satisfy the tests for both lengths.
        b.fullPeriods = std::min(seen + 1, longest);
        const std::uint32_t summed = std::min(measured, kMaxSummedChannels);
        double newest = 0.0;
        double summedNewest = 0.0;
        for (std::uint32_t ch = 0; ch < measured; ++ch) {
            newest += rings[ch][write];
            if (ch < summed) summedNewest += rings[ch][write];
        }
        struct Integration {
            bool enabled;
            Window window;
            float* block;
            float gate;
            std::uint32_t* step;
            std::uint32_t stepSamples;
            std::uint32_t* histogram;
            float* gated;
            std::uint32_t* gatedCount;
        };
        const Integration integrationList[] = {
            {in[0] != 0, kMomentary, &b.momentaryBlockEnergy, Snapshot(b.momentaryAbsoluteGate),
             &b.momentaryStep, StepSamples(rate, 0.4f, 0.25f), b.momentaryHistogram,
             &b.momentaryGatedEnergy, &b.momentaryGatedCount},
            {in[1] != 0, kShortTerm, &b.shortTermBlockEnergy, Snapshot(b.shortTermAbsoluteGate),
             &b.shortTermStep, StepSamples(rate, 3.0f, 0.33f), b.shortTermHistogram,
             &b.shortTermGatedEnergy, &b.shortTermGatedCount},
        };
        for (const Integration& g : integrationList) {
            if (!g.enabled) continue;
            const std::uint32_t length = lengths[g.window];
            LoudnessTotals::Block& t = totals->blocks[g.window];
            double leaving = 0.0;
            // `seen` is the count before this period. With a length of 4, the first four periods
            // subtract nothing and the fifth takes off the first.
            if (seen >= length) {
                for (std::uint32_t ch = 0; ch < measured; ++ch) leaving += rings[ch][leaves[g.window]];
            }
            const bool restart = ++t.freshPeriods >= length;
            if (restart) t.freshPeriods = 0;
            const double block = Slide(t.running, t.fresh, newest, leaving, restart);
            *g.block = static_cast<float>(block);
            // The sliding block has been updated by now, so a paused or too quiet period still
            // keeps it in step with the ring. The gate is compared with the energy of the whole
            // window, not with a mean.
            if (paused || !(block >= g.gate)) continue;
            *g.step += count;
            // A block is counted only once it spans its whole window.
            if (*g.step >= g.stepSamples && b.fullPeriods >= length) {
                // Turns the window's energy into a mean per sample, the form PowerToLoudness
                // expects.
                const float power = static_cast<float>(block / (static_cast<double>(count) * length));
                g.histogram[static_cast<std::uint32_t>(LoudnessToBin(PowerToLoudness(power)))] += 1;
                *g.step = 0;
            }
            double& gated = totals->gated[g.window];
            // Every period that passes the gate is added here, not only those that put a block
            // into the histogram. The sum is kept in double because small energies would be lost
            // in a large float; the block gets a rounded copy.
            gated += summedNewest;
            *g.gated = static_cast<float>(gated);
            *g.gatedCount += 1;
        }
    }

    const float momentaryTotal = sums[kMomentary] ? sums[kMomentary][n] : 0.0f;
    const float shortTermTotal = sums[kShortTerm] ? sums[kShortTerm][n] : 0.0f;

    // 5. relative gate
    if (!paused) {
        const std::uint32_t interval = Snapshot(b.gateInterval);
        b.gateCounter += count;
        if (b.gateCounter >= interval) {
            // The remainder is carried over so that the average interval stays right. With an
            // interval of 4800 and periods of 512, the tenth period reaches 5120 and leaves 320.
            // An interval of 0 evaluates the gate in every period.
            b.gateCounter = interval == 0 ? 0 : b.gateCounter - interval;
            const float factor = b.relativeGateCopy;
            const float absolute = Snapshot(b.momentaryAbsoluteGate);
            float threshold = 0.0f;
            if (b.momentaryGatedCount >= 1) {
                // The mean gated energy per period times the window's periods is comparable with
                // the momentary total. An energy of 50 over 10 periods, a length of 4 and a factor
                // of 0.1 give 5 x 4 x 0.1 = 2.
                threshold = static_cast<float>(double{b.momentaryGatedEnergy} / b.momentaryGatedCount *
                                               lengths[kMomentary] * factor);
            }
            // The absolute gate is the lower limit, and a factor of 0 selects it outright.
            if (threshold < absolute || factor == 0.0f) threshold = absolute;
            b.gateFlag = threshold > momentaryTotal ? 1 : 0;
        }
    }

    // 6. positions
    b.ringWrite = Advance(write, ringLength);
    // All positions move by one in the same step, for idle windows too, which keeps each window's
    // distance to the write position. They move only after the ring reads above, and a call that
    // failed earlier has not moved them.
    b.momentaryLeave = Advance(leaves[kMomentary], ringLength);
    b.shortTermLeave = Advance(leaves[kShortTerm], ringLength);
    b.thirdLeave = Advance(leaves[kThird], ringLength);

    // 7. maxima
    if (!paused) {
        if (in[2]) {
            const std::uint32_t reset = Acquire(b.momentaryMaximumReset);
            if (reset != b.momentaryMaximumResetCopy) {
                b.momentaryMaximumResetCopy = reset;
                // A reset starts from the current total instead of zero, so the maximum is valid
                // in the same period.
                b.momentaryMaximum = momentaryTotal;
            } else {
                b.momentaryMaximum = std::fmax(b.momentaryMaximum, momentaryTotal);
            }
        }
        if (in[3]) {
            const std::uint32_t reset = Acquire(b.shortTermMaximumReset);
            if (reset != b.shortTermMaximumResetCopy) {
                b.shortTermMaximumResetCopy = reset;
                b.shortTermMaximum = shortTermTotal;
            } else {
                b.shortTermMaximum = std::fmax(b.shortTermMaximum, shortTermTotal);
            }
        }
    }

    // 8. running time
    const std::uint32_t readCounter = Acquire(b.loudnessReadCounter);
    if (readCounter != b.loudnessReadCopy) {
        b.loudnessReadCopy = readCounter;
        // Cleared before this period is added, so the count after a host read starts with the
        // period that noticed it.
        b.loudnessSamples = 0;
    }
    b.loudnessSamples += count;
    return kPellixOk;
}

}  // namespace dsp
