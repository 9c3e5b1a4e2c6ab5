// The level meters against the analytic values of synthesised signals, their holds and resets,
// and the loudness meter's bins, steps, gates and bounds.

#include <gtest/gtest.h>

#include "dsp/tests/pellix_fixture.h"

namespace dsp {
namespace {

using test::PellixMeter;
using test::Signal;

// At 48 kHz a period of 960 samples lasts 20 ms, so 50 periods make a second. A 1 kHz tone has 48
// samples per cycle and completes exactly 20 cycles in each period, which lets averages over whole
// periods match the analytic values.
constexpr std::uint32_t kMeterRate = 48000;
constexpr std::uint32_t kMeterPeriod = 960;

// The sample count is per channel, and each channel gets its own copy of the vector.
Signal Constant(std::uint32_t channels, std::size_t samples, float value) {
    return Signal(channels, std::vector<float>(samples, value));
}

// ---- RMS ------------------------------------------------------------------------------------

struct RmsCase {
    const char* name;
    double amplitude;
    // A sine of amplitude A has a mean square of A * A / 2, so doubling it gives A * A: an
    // amplitude of 0.5 reads 0.25, and full scale reads 1.
    double expected;  // mean square x 2
};

class RmsLevels : public testing::TestWithParam<RmsCase> {};

// 0.1 s is 5 periods of 960 samples: a whole window of 100 cycles of 1 kHz.
TEST_P(RmsLevels, SineReadsTwiceItsMeanSquare) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    // A reference to the live block: the test writes settings through it, and after Feed reads the
    // meter's results back through the same reference.
    auto& b = meter.block();
    b.rmsEnable = 1;
    b.rmsWindowSeconds = 0.1f;
    b.rmsRelease = 0.0f;
    b.rmsHoldSamples = -1;
    ++b.rmsChange;
    // Half a second is 25 periods, five times the window, so the reading comes from a window that
    // has been filled completely and then replaced.
    const auto tone = test::Sine(0.5, kMeterRate, 1000.0, GetParam().amplitude);
    meter.Feed(Signal{tone, tone}, {RmsMeter});
    // The block stores its arrays as addresses in the core's address space, and Array turns such
    // an address into a pointer the test can read.
    const float* values = meter.Array<float>(b.rmsValues, 2);
    EXPECT_NEAR(values[0], GetParam().expected, 1e-4);
    EXPECT_NEAR(values[1], GetParam().expected, 1e-4);
    EXPECT_EQ(b.rmsWindowPeriods, 5u);
    // Samples are counted per channel, not summed over both: 0.5 s at 48 kHz is 24000.
    EXPECT_EQ(b.rmsSamples, 24000u);
}

INSTANTIATE_TEST_SUITE_P(Sines, RmsLevels,
                         testing::Values(RmsCase{"FullScale", 1.0, 1.0}, RmsCase{"HalfScale", 0.5, 0.25},
                                         RmsCase{"Minus20", 0.1, 0.01}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RmsMeter, InfiniteHoldReleasesOnlyOnReset) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    auto& b = meter.block();
    b.rmsEnable = 1;
    b.rmsWindowSeconds = 0.1f;
    b.rmsRelease = 0.5f;
    b.rmsHoldSamples = -1;
    ++b.rmsChange;
    const auto loud = test::Sine(0.2, kMeterRate, 1000.0, 1.0);
    meter.Feed(Signal{loud, loud}, {RmsMeter});
    meter.Feed(Constant(2, kMeterRate, 0.0f), {RmsMeter});  // a second of silence
    // Both pointers look straight into the meter's memory, so held can be read again after the
    // later Feed without fetching it anew.
    const float* values = meter.Array<float>(b.rmsValues, 2);
    const float* held = meter.Array<float>(b.rmsHeld, 2);
    // The silence lasts 50 periods against a window of 5, so nothing of the tone is left in the
    // window, while the held value must still show the tone's full-scale reading.
    EXPECT_LT(values[0], 1e-6f);
    EXPECT_NEAR(held[0], 1.0f, 1e-3);
    // The hold reset works through its own counter; rmsChange is not raised again. A single silent
    // period is then enough for the held value to fall to the current one.
    ++b.rmsHoldReset;
    meter.Feed(Constant(2, kMeterPeriod, 0.0f), {RmsMeter});
    EXPECT_LT(held[0], 1e-6f);
}

TEST(RmsMeter, WindowLongerThanTheRingIsBounded) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    auto& b = meter.block();
    b.rmsEnable = 1;
    // At 20 ms a period this asks for 50000 periods. An unbounded window would index far outside
    // the ring.
    b.rmsWindowSeconds = 1000.0f;  // far past the ring of one second
    ++b.rmsChange;
    // Four periods do not come near filling the ring, so the bound must come from the settings
    // being limited, not from the amount of signal seen.
    meter.Feed(Constant(2, 4 * kMeterPeriod, 0.5f), {RmsMeter});
    EXPECT_EQ(b.rmsWindowPeriods, b.rmsRingLength);
}

// ---- quasi-peak -----------------------------------------------------------------------------

TEST(QuasiPeakMeter, EnvelopeFollowsAttackAndDecay) {
    // The period is only 16 samples long so that one Feed is exactly one period and the envelope
    // is still measurably short of 1 at its end.
    PellixMeter meter(kMeterRate, 16, 2);
    auto& b = meter.block();
    b.qpEnable = 1;
    b.qpLogEnable = 1;
    // An attack of 0.5 closes half the remaining distance on each sample: 0.5, 0.75, 0.875 and so
    // on. With smoothing at 1 the display equals the envelope itself.
    b.qpAttack = 0.5f;
    b.qpDecay = 1.0f;
    b.qpSmoothing = 1.0f;
    b.qpHoldSamples = -1;
    ++b.qpChange;
    meter.Feed(Constant(2, 16, 1.0f), {QuasiPeakMeter});
    // After k samples of 1.0 the envelope is 1 - 0.5^k.
    const float* displays = meter.Array<float>(b.qpDisplays, 2);
    EXPECT_FLOAT_EQ(displays[0], 1.0f - std::pow(0.5f, 16.0f));
    const float* top = meter.Array<float>(b.qpPeriodMaximum, 2);
    const auto* at = meter.Array<std::uint32_t>(b.qpPeriodPosition, 2);
    EXPECT_FLOAT_EQ(top[1], displays[1]);
    // The envelope rises on each of the 16 samples, so the period's maximum is at the last index,
    // 15. Position counts from zero within the period.
    EXPECT_EQ(at[1], 15u);
}

TEST(QuasiPeakMeter, InitialBallisticsReadZero) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    auto& b = meter.block();
    b.qpEnable = 1;
    // With a decay of 0 even a full-scale tone must leave the maximum at exactly zero. The next
    // test differs in its decay of 1, and there the peak comes through.
    b.qpAttack = 1.0f;
    b.qpDecay = 0.0f;
    b.qpSmoothing = 1.0f;
    ++b.qpChange;
    const auto tone = test::Sine(0.1, kMeterRate, 1000.0, 1.0);
    meter.Feed(Signal{tone, tone}, {QuasiPeakMeter});
    EXPECT_EQ(meter.Array<float>(b.qpMaximum, 2)[0], 0.0f);
}

TEST(QuasiPeakMeter, ReadsTheSinePeakWithoutDecay) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    auto& b = meter.block();
    b.qpEnable = 1;
    b.qpAttack = 1.0f;
    b.qpDecay = 1.0f;
    b.qpSmoothing = 1.0f;
    b.qpHoldSamples = -1;
    ++b.qpChange;
    // The phase of a quarter cycle puts a crest on the first sample, so the sampled signal really
    // contains its amplitude of 0.5 and the comparison needs no allowance for a peak between
    // samples.
    const auto tone = test::Sine(0.1, kMeterRate, 1000.0, 0.5, M_PI / 2);
    meter.Feed(Signal{tone, tone}, {QuasiPeakMeter});
    EXPECT_FLOAT_EQ(meter.Array<float>(b.qpMaximum, 2)[0], 0.5f);
    EXPECT_FLOAT_EQ(meter.Array<float>(b.qpHeld, 2)[1], 0.5f);
    EXPECT_EQ(b.qpSamples, 4800u);
}

// ---- true peak holds ------------------------------------------------------------------------

TEST(TruePeakMeter, OverallMaximumStandsStillWhilePaused) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableTruePeak();
    auto& b = meter.block();
    // tpEnable stays 0 for the whole test, yet the second Feed is expected to raise the overall
    // maximum. What holds it still in the first Feed is therefore the pause, not this flag.
    b.tpEnable = 0;
    b.paused = 1;
    ++b.tpChange;
    meter.Feed(Constant(2, kMeterPeriod, 0.5f), {TruePeakMeter});
    // Exactly zero is expected although the paused period carried a signal of 0.5.
    EXPECT_EQ(b.tpOverallMaximum, 0.0f);
    b.paused = 0;
    ++b.tpChange;
    meter.Feed(Constant(2, 4 * kMeterPeriod, 0.5f), {TruePeakMeter});
    // The step's ringing overshoots a little.
    EXPECT_GE(b.tpOverallMaximum, 0.5f);
    EXPECT_LT(b.tpOverallMaximum, 0.6f);
}

TEST(TruePeakMeter, RefusesAnOversamplerThatDoesNotFit) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableTruePeak();
    // The host says 4 phases; an interpolator claiming 8 would write past the scratch buffer.
    const std::uint32_t* table = meter.Array<std::uint32_t>(meter.block().tpInterpolators, 2);
    // Only the second channel's interpolator is altered, so checking the first one alone would not
    // be enough to refuse the call.
    meter.Array<PellixInterpolator>(table[1], 1)->phases = 8;
    const Signal signal = Constant(2, kMeterPeriod, 0.5f);
    const PellixInputs inputs{signal[0].data(), signal[1].data()};
    // The meter is called directly rather than through Feed, because the return code is what is
    // under test.
    EXPECT_EQ(TruePeakMeter(meter.space(), meter.block(), inputs, kMeterPeriod), kPellixFailed);
}

// ---- sample peak, pairs and correlations ----------------------------------------------------

TEST(StereoPeakMeter, CapturesAndKeepsThePeak) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    auto& b = meter.block();
    b.peakEnable = 1;
    ++b.peakChange;
    ++b.peakReset;
    // Both channels start on a crest, at different levels, so the expected peak of 0.75 can only
    // come from taking the larger of the two channels.
    auto left = test::Sine(0.1, kMeterRate, 1000.0, 0.25, M_PI / 2);
    auto right = test::Sine(0.1, kMeterRate, 1000.0, 0.75, M_PI / 2);
    meter.Feed(Signal{left, right}, {StereoPeakMeter});
    EXPECT_FLOAT_EQ(b.stem.stereo.peak, 0.75f);
    const std::uint32_t length = b.stemWork.capture.length;
    // The length goes on to size the array read and the comparison below, so a wrong value has to
    // stop the test here. The capture spans two periods: 960 samples from the first and 623 from
    // the second.
    ASSERT_EQ(length, 1583u);  // 0.033 s
    // The 0.1 s signal offers 4800 samples, but the capture stops once its buffer is full and does
    // not wrap round. Hence the comparison with the beginning of the right channel.
    EXPECT_EQ(b.stem.stereo.captured, length);
    const float* captured = meter.Array<float>(b.stemWork.capture.right, length);
    EXPECT_TRUE(std::equal(captured, captured + length, right.begin()));
    // Without this reset the quieter period of 0.125 could not replace the peak of 0.75. The
    // capture starts over as well, and one period fills only 960 of its 1583 places.
    ++b.peakReset;
    meter.Feed(Constant(2, kMeterPeriod, 0.125f), {StereoPeakMeter});
    EXPECT_FLOAT_EQ(b.stem.stereo.peak, 0.125f);
    EXPECT_EQ(b.stem.stereo.captured, kMeterPeriod);
}

TEST(StereoPeakMeter, RefusesASurroundBlock) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 6);
    const Signal signal = Constant(6, kMeterPeriod, 0.5f);
    PellixInputs inputs{};
    // Six valid inputs are supplied so that the refusal can only be due to the block's channel
    // count. The two codes differ: kPellixFailed is for a block that does not suit the meter,
    // ERROR_BAD_ARGUMENTS for missing inputs.
    for (int ch = 0; ch < 6; ++ch) inputs[ch] = signal[ch].data();
    EXPECT_EQ(StereoPeakMeter(meter.space(), meter.block(), inputs, kMeterPeriod), kPellixFailed);
    EXPECT_EQ(SurroundPeakMeter(meter.space(), meter.block(), PellixInputs{}, kMeterPeriod),
              ERROR_BAD_ARGUMENTS);
}

struct CorrelationCase {
    const char* name;
    double rightGain;
    // A phase in radians. At a quarter cycle the products of the two sines cancel over whole
    // cycles, so the Quadrature case expects 0.
    double rightPhase;
    float expected;
};

class Correlations : public testing::TestWithParam<CorrelationCase> {};

TEST_P(Correlations, StereoPairReadsItsCorrelation) {
    const CorrelationCase& c = GetParam();
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    auto& b = meter.block();
    b.correlationEnable = 1;
    ++b.correlationChange;
    const auto left = test::Sine(0.1, kMeterRate, 1000.0, 0.5);
    const auto right = test::Sine(0.1, kMeterRate, 1000.0, 0.5 * c.rightGain, c.rightPhase);
    meter.Feed(Signal{left, right}, {CorrelationMeter});
    // The table holds addresses of rows, so reading a correlation takes two steps: first the row's
    // address, then the value in it.
    const std::uint32_t* rows = meter.Array<std::uint32_t>(b.correlationTable, 1);
    // In the SilentRight case the right channel has no energy, and a plain normalised quotient
    // would be 0 / 0. The meter must give 0, as a NaN would fail this comparison.
    EXPECT_NEAR(meter.Array<float>(rows[0], 1)[0], c.expected, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Correlations,
                         testing::Values(CorrelationCase{"Identical", 1.0, 0.0, 1.0f},
                                         CorrelationCase{"Inverted", -1.0, 0.0, -1.0f},
                                         CorrelationCase{"Quadrature", 1.0, M_PI / 2, 0.0f},
                                         CorrelationCase{"SilentRight", 0.0, 0.0, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SurroundPeakMeter, PeaksAndPairCorrelations) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 6);
    auto& b = meter.block();
    b.peakEnable = 1;
    ++b.peakChange;
    const auto tone = test::Sine(0.1, kMeterRate, 1000.0, 0.5, M_PI / 2);
    std::vector<float> inverted(tone.size());
    // Halving the inverted channel shows that correlation ignores level: the pairs with Ls must
    // still read -1, while its peak reads 0.25.
    std::transform(tone.begin(), tone.end(), inverted.begin(), [](float x) { return -x / 2; });
    // L, C, R, Ls, Rs, LFE: Ls is the inverse of L at half level; the LFE does not count.
    const Signal signal{tone, tone, tone, inverted, tone, std::vector<float>(tone.size(), 1.0f)};
    meter.Feed(signal, {SurroundPeakMeter});
    const auto& s = b.stem.surround;
    EXPECT_FLOAT_EQ(s.peaks[0], 0.5f);
    EXPECT_FLOAT_EQ(s.peaks[3], 0.25f);
    // The LFE is fed a constant 1.0, so a meter that included it would report 1.0 here instead of
    // 0.5.
    EXPECT_FLOAT_EQ(s.largest, 0.5f);
    EXPECT_NEAR(s.pairs[0], 1.0f, 1e-4);   // (0, 1)
    EXPECT_NEAR(s.pairs[1], -1.0f, 1e-4);  // (0, 3)
    EXPECT_NEAR(s.pairs[2], -1.0f, 1e-4);  // (3, 4)
    EXPECT_EQ(s.count, 4800u);
}

// ---- loudness meter: conversions, steps, gates and bounds -----------------------------------

TEST(LoudnessConversions, BinsAndLimits) {
    // The scale spreads the 79 LU from -70 to +9 over 2048 bins, about 0.0386 LU each. -30.5 is
    // the midpoint: 39.5 * 2048 / 79 = 1024. The same sum gives 2048 for +9, one past the last
    // bin, so the result has to be limited to 2047.
    EXPECT_EQ(static_cast<int>(LoudnessToBin(-70.0f)), 0);
    EXPECT_EQ(static_cast<int>(LoudnessToBin(9.0f)), 2047);
    EXPECT_EQ(static_cast<int>(LoudnessToBin(-30.5f)), 1024);
    EXPECT_EQ(LoudnessToBin(-100.0f), 0.0f);
    EXPECT_FLOAT_EQ(BinToLoudness(1024.0f), -30.5f);
    // Zero and negative power have no finite logarithm, so they must be caught and read as the
    // floor of -70.
    EXPECT_EQ(PowerToLoudness(-1.0f), -70.0f);
    EXPECT_EQ(PowerToLoudness(0.0f), -70.0f);
    EXPECT_EQ(PowerToLoudness(1e6f), 9.0f);
    // Loudness is -0.691 + 10 * log10(power), so a power of 1 leaves just the offset. A power of
    // 1e6 would give about 59.3 and is limited to 9.
    EXPECT_NEAR(PowerToLoudness(1.0f), -0.691f, 1e-5);
    EXPECT_FLOAT_EQ(LoudnessToPower(-100.0f), LoudnessToPower(-70.0f));
    EXPECT_NEAR(LoudnessToPower(-70.0f), 1.1724653e-7f, 1e-12f);
    // The input is limited to +9 before conversion: 10^((9 + 0.691) / 10) is about 9.3132.
    // Unlimited, 20 would give about 117.
    EXPECT_NEAR(LoudnessToPower(20.0f), 9.313223f, 1e-5f);
}

TEST(LoudnessReadings, EmptyHistogramsReadTheFloor) {
    const std::uint32_t bins[kPellixHistogramBins] = {};
    // With no blocks counted the mean would be 0 / 0; the floor and a duration of zero must come
    // back instead.
    const IntegratedLoudness integrated = IntegratedLoudnessFromHistogram(bins, 0.0f, 0, 960, -10.0f);
    EXPECT_EQ(integrated.loudness, -70.0f);
    EXPECT_EQ(integrated.seconds, 0.0f);
    const LoudnessRange range = LoudnessRangeFromHistogram(bins, 0.0f, 0, 960);
    EXPECT_EQ(range.high, -70.0f);
    EXPECT_EQ(range.low, -70.0f);
}

// A gate falling exactly on a bin's lower edge leaves the whole bin above it: at the bottom
// (the gate far below everything), and at the top (the mean clamped to +9 LUFS, gate 0 dB).
TEST(LoudnessReadings, AGateOnABinEdgeCountsThatBinWhole) {
    std::uint32_t bins[kPellixHistogramBins] = {};
    bins[0] = 4;
    // An energy of 1 over 10 blocks is a mean of 0.1, or -10.691 LUFS. A gate 144.5 lower is far
    // under the scale and is limited to -70, the lower edge of bin 0.
    const IntegratedLoudness bottom = IntegratedLoudnessFromHistogram(bins, 1.0f, 10, 960, -144.5f);
    // Momentary blocks last 0.4 s and start 0.1 s apart, so n of them cover (n + 3) tenths of a
    // second: four blocks give 0.7 s.
    EXPECT_NEAR(bottom.seconds, (4 + 3) * 0.1, 1e-5);
    // The tolerance is much finer than a bin, so this also fixes that a bin stands for the
    // loudness at its lower edge, not at its centre.
    EXPECT_NEAR(bottom.loudness, -70.0f, 1e-3);
    const LoudnessRange low = LoudnessRangeFromHistogram(bins, 0.0f, 0, 960);
    EXPECT_GT(low.high, -70.0f);  // counted: an empty range reads -70 at both ends
    // The four counts share one bin, yet the two ends differ, because they are read at different
    // places inside that bin.
    EXPECT_LT(low.low, low.high);

    // Bin 0 is emptied so that the second case depends on the top bin alone.
    bins[0] = 0;
    bins[kPellixHistogramBins - 1] = 6;
    const IntegratedLoudness top = IntegratedLoudnessFromHistogram(bins, 1e12f, 1, 1, 0.0f);
    EXPECT_NEAR(top.seconds, (6 + 3) * 0.1, 1e-5);
    EXPECT_NEAR(top.loudness, BinToLoudness(2047.0f), 1e-3);
}

// With periods of 16 samples at 48 kHz: momentary blocks of 1200 periods counted every 300
// (4800 samples), short-term blocks of 9000 periods every 2970 (47520 samples). Both wait for
// a whole block.
TEST(LoudnessMeter, HistogramsCountWholeBlocksAtTheirSteps) {
    PellixMeter meter(kMeterRate, 16, 2);
    meter.EnableLoudness();
    auto& b = meter.block();
    ASSERT_EQ(b.momentaryPeriods, 1200u);
    ASSERT_EQ(b.shortTermPeriods, 9000u);
    // Half a second holds 500 whole cycles, so the tone fed again and again joins without a jump.
    // It is 1500 periods long, and 13 rounds make 19500, well past the second short-term count at
    // 11970.
    const auto tone = test::Sine(0.5, kMeterRate, 1000.0, 0.1);
    std::size_t periods = 0;
    std::vector<std::pair<std::size_t, std::uint32_t>> momentary, shortTerm;
    for (int repeat = 0; repeat < 13; ++repeat) {
        meter.Feed(Signal{tone, tone}, {LoudnessMeter}, [&](std::size_t) {
            ++periods;
            // A new entry is stored only when the count changes, together with the period at which
            // that happened. The first entry is the count of zero after the first period, so the
            // real counts begin at index 1.
            if (momentary.empty() || momentary.back().second != meter.MomentaryCounts()) {
                momentary.push_back({periods, meter.MomentaryCounts()});
            }
            if (shortTerm.empty() || shortTerm.back().second != meter.ShortTermCounts()) {
                shortTerm.push_back({periods, meter.ShortTermCounts()});
            }
        });
    }
    ASSERT_GE(momentary.size(), 3u);
    EXPECT_EQ(momentary[1], (std::pair<std::size_t, std::uint32_t>{1200, 1}));
    EXPECT_EQ(momentary[2], (std::pair<std::size_t, std::uint32_t>{1500, 2}));
    ASSERT_GE(shortTerm.size(), 3u);
    EXPECT_EQ(shortTerm[1], (std::pair<std::size_t, std::uint32_t>{9000, 1}));
    EXPECT_EQ(shortTerm[2], (std::pair<std::size_t, std::uint32_t>{11970, 2}));
}

TEST(LoudnessMeter, IntegrationResetWaitsForTheChangeCounter) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableLoudness();
    const auto tone = test::Sine(2.0, kMeterRate, 1000.0, 0.1);
    meter.Feed(Signal{tone, tone}, {LoudnessMeter});
    auto& b = meter.block();
    const std::uint32_t counted = meter.MomentaryCounts();
    ASSERT_GT(counted, 0u);
    // Raising integrationReset alone does nothing yet: the meter acts on it only once
    // loudnessChange moves too. The hold resets in these tests need no such second step.
    ++b.integrationReset;
    meter.Feed(Constant(2, kMeterPeriod, 0.0f), {LoudnessMeter});
    // The count can be compared exactly because no step falls due: two seconds are 100 periods, a
    // step is 5, and this is period 101.
    EXPECT_EQ(meter.MomentaryCounts(), counted);
    ++b.loudnessChange;
    meter.Feed(Constant(2, kMeterPeriod, 0.0f), {LoudnessMeter});
    EXPECT_EQ(meter.MomentaryCounts(), 0u);
    EXPECT_EQ(b.gateFlag, 1u);
}

// Paused, the windows move on but nothing is integrated; after the pause the blocks the gate
// looks at are those of the signal, not what they held when the pause began.
TEST(LoudnessMeter, PauseStopsTheIntegrationButNotTheBlocks) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableLoudness();
    auto& b = meter.block();
    const auto loud = test::Sine(4.0, kMeterRate, 1000.0, 0.1);
    meter.Feed(Signal{loud, loud}, {LoudnessMeter});
    const std::uint32_t counted = meter.MomentaryCounts();
    const float gated = b.momentaryGatedEnergy;
    b.paused = 1;
    ++b.loudnessChange;
    // Four seconds outlast both the 0.4 s and the 3 s window, so by the end of the pause neither
    // still contains the loud tone.
    meter.Feed(Constant(2, 4 * kMeterRate, 0.0f), {LoudnessMeter});
    EXPECT_EQ(meter.MomentaryCounts(), counted);
    EXPECT_EQ(b.momentaryGatedEnergy, gated);
    // Index 2 is the slot after the two channels, which holds their total.
    EXPECT_LT(meter.Momentary(2), -69.0f);  // the window moved on
    b.paused = 0;
    ++b.loudnessChange;
    meter.Feed(Constant(2, 4 * kMeterRate, 0.0f), {LoudnessMeter});
    // Had the blocks kept their contents from before the pause, the first step after it would have
    // counted the loud tone once more.
    EXPECT_EQ(meter.MomentaryCounts(), counted) << "silence after the pause was counted";
    EXPECT_EQ(b.momentaryBlockEnergy, 0.0f);
}

TEST(LoudnessMeter, ExcludedChannelTakesNoPart) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 6);
    meter.EnableLoudness();
    auto& b = meter.block();
    // Of the six channels the LFE is the excluded one, and Ls and Rs are the two weighted ones.
    ASSERT_EQ(b.excludedChannels, 1u);
    ASSERT_EQ(b.weightedChannels, 2u);
    const auto tone = test::Sine(1.0, kMeterRate, 1000.0, 0.1);
    const std::vector<float> silent(tone.size(), 0.0f);
    // Only the LFE carries signal.
    meter.Feed(Signal{silent, silent, silent, silent, silent, tone}, {LoudnessMeter});
    const float* sums = meter.Floats(b.momentarySums);
    EXPECT_EQ(sums[5], 0.0f);
    // sums has one entry per channel followed by the total, so index 6 confirms that the LFE does
    // not leak into the sum. With a total of zero the blocks stay below the gate and none is
    // counted.
    EXPECT_EQ(sums[6], 0.0f);
    EXPECT_EQ(meter.MomentaryCounts(), 0u);
    // Ls weighs 1.41 times L.
    meter.Feed(Signal{tone, silent, silent, tone, silent, silent}, {LoudnessMeter});
    // L and Ls carry the same tone for a second, longer than the window, so the ratio of their
    // sums is the channel weight alone.
    EXPECT_NEAR(sums[3] / sums[0], 1.41f, 1e-3f);
}

TEST(LoudnessMeter, ThirdWindowLongerThanTheRingIsBounded) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableLoudness();
    auto& b = meter.block();
    b.thirdWindowPeriods = 0xFFFFFFFF;
    ++b.loudnessChange;
    meter.Feed(Constant(2, 2 * kMeterRate, 0.25f), {LoudnessMeter});
    // The longest window is one period less than the ring. At the full length the slot being
    // written and the slot leaving the window would be the same.
    EXPECT_EQ(b.thirdPeriods, b.ringLength - 1);
    EXPECT_LT(b.thirdLeave, b.ringLength);
}

TEST(LoudnessMeter, RefusesPositionsOutsideTheRing) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableLoudness();
    auto& b = meter.block();
    meter.Feed(Constant(2, kMeterPeriod, 0.25f), {LoudnessMeter});
    const std::uint32_t write = b.ringWrite;
    // Valid positions run from 0 to ringLength - 1, so this is the first one outside the ring.
    b.momentaryLeave = b.ringLength;
    const Signal signal = Constant(2, kMeterPeriod, 0.25f);
    const PellixInputs inputs{signal[0].data(), signal[1].data()};
    EXPECT_EQ(LoudnessMeter(meter.space(), b, inputs, kMeterPeriod), kPellixFailed);
    // The unchanged write position shows that the check comes before the ring is advanced, so a
    // refused call does not half-process a period.
    EXPECT_EQ(b.ringWrite, write);
    // A valid position is put back so that the next refusal can only come from the window length.
    b.momentaryLeave = 0;
    b.momentaryPeriods = b.ringLength;
    EXPECT_EQ(LoudnessMeter(meter.space(), b, inputs, kMeterPeriod), kPellixFailed);
    // The block still holds the bad window length here, yet the result is ERROR_BAD_ARGUMENTS: the
    // arguments are checked before the block's contents.
    EXPECT_EQ(LoudnessMeter(meter.space(), b, PellixInputs{}, kMeterPeriod), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(LoudnessMeter(meter.space(), b, inputs, 0), ERROR_BAD_ARGUMENTS);
}

TEST(LoudnessMeter, HoldOfMinusOneKeepsTheLoudestWindow) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableLoudness();
    auto& b = meter.block();
    const auto loud = test::Sine(1.0, kMeterRate, 1000.0, 0.5);
    meter.Feed(Signal{loud, loud}, {LoudnessMeter});
    const float loudest = meter.Floats(b.momentaryHeld)[2];
    // A second of silence empties the 0.4 s window, so the value can only survive in the hold, and
    // it must survive bit for bit.
    meter.Feed(Constant(2, kMeterRate, 0.0f), {LoudnessMeter});
    EXPECT_EQ(meter.Floats(b.momentaryHeld)[2], loudest);
    ++b.loudnessHoldReset;
    meter.Feed(Constant(2, kMeterPeriod, 0.0f), {LoudnessMeter});
    // What the running sum keeps of the loud second is rounding, far below the floor.
    EXPECT_LT(meter.Floats(b.momentaryHeld)[2], loudest * 1e-6f);
}

// ---- the meters' shared refusals ------------------------------------------------------------

TEST(PellixMeters, MissingInputsAndEmptyPeriodsTouchNothing) {
    PellixMeter meter(kMeterRate, kMeterPeriod, 2);
    meter.EnableTruePeak();
    meter.EnableLoudness();
    const Signal signal = Constant(2, kMeterPeriod, 0.5f);
    const PellixInputs half{signal[0].data(), nullptr};
    const PellixInputs both{signal[0].data(), signal[1].data()};
    using Meter = std::int32_t (*)(const CoreAddressSpace&, PellixMeterBlock&, const PellixInputs&,
                                   std::uint32_t);
    // SurroundPeakMeter is absent because this block is stereo; its refusal of missing inputs is
    // tested with the six-channel block above.
    for (Meter m : {TruePeakMeter, RmsMeter, QuasiPeakMeter, StereoPeakMeter, CorrelationMeter, LoudnessMeter}) {
        EXPECT_EQ(m(meter.space(), meter.block(), half, kMeterPeriod), ERROR_BAD_ARGUMENTS);
        EXPECT_EQ(m(meter.space(), meter.block(), both, 0), ERROR_BAD_ARGUMENTS);
    }
    // The copies still read zero, so the refused calls returned before taking over the change
    // counters, and a later valid call will still pick up the settings.
    EXPECT_EQ(meter.block().tpChangeCopy, 0u);
    EXPECT_EQ(meter.block().loudnessChangeCopy, 0u);
}

TEST(PellixSetup, RefusesWhatItCannotLayOutAndLeavesNothing) {
    test::FakeCoreMemory memory(std::size_t{8} << 20);
    const std::uint32_t block = memory.New<PellixMeterBlock>();
    EXPECT_FALSE(SetUpPellixMeter(memory, block, 32000, 1024, 2));  // no K-weighting there
    EXPECT_FALSE(SetUpPellixMeter(memory, block, 48000, 8, 2));
    EXPECT_FALSE(SetUpPellixMeter(memory, block, 48000, 1024, 3));
    // Lets the set-up get some way before an allocation fails, so that it has partial work to
    // undo.
    memory.FailAfter(20);
    EXPECT_FALSE(SetUpPellixMeter(memory, block, 48000, 1024, 6));
    // The block from New is still in use at this point, so the count of zero covers what the
    // set-up allocated, not the block itself.
    EXPECT_EQ(memory.LiveAllocations(), 0u);
    memory.FailAfter(-1);
    ASSERT_TRUE(SetUpPellixMeter(memory, block, 48000, 1024, 6));
    const PellixMeterBlock* b = memory.At<PellixMeterBlock>(block);
    // One second is 46.875 periods of 1024 samples, rounded down to 46.
    EXPECT_EQ(b->rmsRingLength, 46u);
    EXPECT_EQ(b->ringLength, 470u);
    ReleasePellixMeter(memory, block);
    EXPECT_EQ(memory.LiveAllocations(), 0u);
}

}  // namespace
}  // namespace dsp
