/*
 * These tests check the variable-speed resampler first as a whole and then its oversampler and
 * filter alone. Most of the whole-resampler tests go through Tape, which keeps a read position in
 * an endless source and feeds the resampler what it asks for, period by period. The sources are
 * pure functions of the position, so a test can work out what an output should be: noise for exact
 * equality, a ramp for the read position, a sine for pitch and level. Within a period the ratio
 * must be set before the count and offset are read, and processing comes last.
 */
#include "dsp/varispeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Source = std::function<float(std::int64_t)>;

// Drives one resampler the way the playback engine does: set the ratio, move the input by the
// offset, copy exactly the samples asked for (backwards: the ones before the position, in
// ascending order, handed over by their last), process, move by the count. The input is copied
// into a buffer of exactly that size, so that reading past it is caught.
class Tape {
public:
    Tape(CVariSpeedCommon& common, Source source, DWORD rate = 48000, UINT block = 1024,
         std::int64_t position = 0)
        : m_source(std::move(source)), m_position(position)
    {
        EXPECT_TRUE(m_resampler.Init(&common, rate, block));
    }

    CVariSpeed& Resampler() { return m_resampler; }
    std::int64_t Position() const { return m_position; }
    LONG LastCount() const { return m_lastCount; }

    // Sets the ratio only; Render finishes the period.
    void Prepare(float ratio)
    {
        // SetRatio comes first because the count and offset describe the period it sets up. The
        // offset can be negative, as after a change of factor, where the input is read again from
        // a little earlier.
        m_resampler.SetRatio(ratio);
        m_lastCount = m_resampler.GetInputCount();
        m_position += m_resampler.GetInputOffset();
    }

    std::vector<float> Render()
    {
        const LONG w = m_lastCount;
        const std::size_t size = static_cast<std::size_t>(std::abs(w));
        std::vector<float> input(size);
        // Backwards the count is negative and the samples wanted lie before the position. With
        // position 100 and w = -4 the buffer holds samples 96 to 99, start points at 99, and the
        // position ends at 96, ready for the next period.
        const std::int64_t first = w >= 0 ? m_position : m_position + w;
        for (std::size_t j = 0; j < size; ++j) input[j] = m_source(first + std::int64_t(j));
        const float* start = w >= 0 ? input.data() : input.data() + size - 1;
        std::vector<float> output(m_resampler.BlockSize());
        // A period at standstill asks for nothing, and then a null pointer goes in together with
        // the count of 0.
        m_resampler.Process(size ? start : nullptr, w, output.data());
        m_position += w;
        return output;
    }

    std::vector<float> Period(float ratio)
    {
        Prepare(ratio);
        return Render();
    }

    // Periods at one ratio, their outputs one after the other.
    std::vector<float> Run(float ratio, int periods)
    {
        std::vector<float> all;
        for (int p = 0; p < periods; ++p) {
            const auto out = Period(ratio);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }

private:
    Source m_source;
    CVariSpeed m_resampler;
    std::int64_t m_position;
    LONG m_lastCount = 0;
};

// A hash of the position rather than a running generator, so a test can recompute the sample at a
// given place in any order. The low 24 bits fit a float exactly, and the result lies from -1 up
// to, but not including, 1.
float Noise(std::int64_t i)
{
    std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 0x9e3779b9u;
    x ^= x >> 15;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    return static_cast<float>(x & 0xFFFFFF) / float(0x800000) - 1.0f;
}

Source Sine(double frequency, double rate, double amplitude = 0.5)
{
    return [=](std::int64_t i) {
        return static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate));
    };
}

// The sample's value is its own position, so an interpolated output tells where the resampler was
// reading: 1000.25 means a quarter of the way from sample 1000 to 1001. Whole positions are exact
// in a float up to 2^24, far beyond what these tests reach.
float Ramp(std::int64_t i) { return static_cast<float>(i); }

// Frequency from the upward zero crossings, each placed by linear interpolation.
double MeasureFrequency(const std::vector<float>& y, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 0; i + 1 < y.size(); ++i) {
        if (y[i] < 0.0f && y[i + 1] >= 0.0f) {
            // With y[10] = -0.1 and y[11] = 0.3 the crossing lies at 10 + 0.1 / 0.4 = 10.25.
            const double t = double(i) + double(y[i]) / (double(y[i]) - double(y[i + 1]));
            if (crossings == 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // One crossing bounds no full cycle, so there is nothing to measure. Beyond that, n crossings
    // enclose n - 1 cycles: three of them spanning 160 samples at 48000 give 48000 * 2 / 160 = 600
    // Hz.
    if (crossings < 2) return 0.0;
    return rate * double(crossings - 1) / (last - first);
}

double Rms(const std::vector<float>& y)
{
    double sum = 0.0;
    for (float v : y) sum += double(v) * double(v);
    return y.empty() ? 0.0 : std::sqrt(sum / double(y.size()));
}

// ---- the resampler as a whole -------------------------------------------------------------

class PassThrough : public ::testing::TestWithParam<UINT> {};

// Once the ramp is over, reading positions 1 to block with no phase means that no interpolation
// between samples takes place. The comparison can therefore be exact, without a tolerance for
// gain, delay or rounding.
TEST_P(PassThrough, RatioOneGivesTheInputSampleForSample)
{
    const UINT block = GetParam();
    CVariSpeedCommon common;
    Tape tape(common, Noise, 48000, block);
    tape.Period(1.0f);  // the first period ramps up from standstill
    for (int p = 0; p < 6; ++p) {
        const std::int64_t start = tape.Position();
        tape.Prepare(1.0f);
        EXPECT_EQ(tape.LastCount(), LONG(block));
        EXPECT_EQ(tape.Resampler().FirstPosition(), 1.0f);
        EXPECT_EQ(tape.Resampler().LastPosition(), float(block));
        EXPECT_EQ(tape.Resampler().Phase(), 0.0f);
        const auto out = tape.Render();
        for (UINT i = 0; i < block; ++i) ASSERT_EQ(out[i], Noise(start + i)) << "sample " << i;
    }
}

// Even sizes: the ramp up from standstill then ends on a whole sample (an odd one leaves half a
// sample of phase, and ratio 1 then interpolates halfway between samples).
INSTANTIATE_TEST_SUITE_P(BlockSizes, PassThrough, ::testing::Values(2u, 64u, 1000u, 8192u));

struct SineCase {
    UINT factor;
    float ratio;
};

// GoogleTest finds PrintTo through the argument's namespace and uses it to show the parameter in
// its messages, in place of a dump of the struct's bytes.
void PrintTo(const SineCase& c, std::ostream* os) { *os << "x" << c.factor << " at " << c.ratio; }

class SineAtRatio : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineAtRatio, PlaysTheSineAtTheRatioAndConsumesRatioTimesTheOutput)
{
    const auto [factor, ratio] = GetParam();
    constexpr double kRate = 48000.0;
    constexpr double kFrequency = 600.0;
    constexpr UINT kBlock = 1024;
    CVariSpeedCommon common;
    Tape tape(common, Sine(kFrequency, kRate), DWORD(kRate), kBlock);
    ASSERT_TRUE(tape.Resampler().SetQuality(0, factor));
    tape.Run(ratio, 3);  // ramp up, prime and settle

    const std::int64_t start = tape.Position();
    const int periods = 16;
    std::vector<float> out;
    for (int p = 0; p < periods; ++p) {
        const auto period = tape.Period(ratio);
        ASSERT_EQ(period.size(), kBlock);
        out.insert(out.end(), period.begin(), period.end());
    }
    const double consumed = double(tape.Position() - start);
    EXPECT_NEAR(consumed, double(ratio) * kBlock * periods, 1.0);  // signed
    // Reading at ratio r multiplies the pitch by its size: 600 Hz becomes 4800 Hz at 8 and 300 Hz
    // at 0.5, and the direction leaves it alone. The input used over the 16 periods does carry the
    // sign, so at -2 it is about -32768 samples.
    const double expected = kFrequency * std::fabs(ratio);
    EXPECT_NEAR(MeasureFrequency(out, kRate), expected, expected * 0.002);
    // The FIR stages have some passband ripple; the level stays within a decibel.
    const double level = 20.0 * std::log10(Rms(out) / (0.5 / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(level), 1.0) << "level " << level << " dB";
}

INSTANTIATE_TEST_SUITE_P(
    FactorsAndRatios, SineAtRatio,
    ::testing::Values(SineCase{1, 0.5f}, SineCase{1, 2.0f}, SineCase{1, 8.0f},
                      SineCase{2, 0.5f}, SineCase{2, 1.0f}, SineCase{2, 2.0f}, SineCase{2, 8.0f},
                      SineCase{4, 0.5f}, SineCase{4, 1.0f}, SineCase{4, 2.0f}, SineCase{4, 8.0f},
                      SineCase{8, 0.5f}, SineCase{8, 1.0f}, SineCase{8, 2.0f}, SineCase{8, 8.0f},
                      SineCase{8, -2.0f}));

// With a ramp as input and factor 1 the output is the read position itself, so every step
// between two outputs must be the speed of that moment: no sample skipped, none repeated, no
// read outside what was supplied.
void ExpectSteadySteps(Tape& tape, const std::vector<float>& schedule, float tolerance = 0.05f)
{
    // NaN stands for "no output yet", so the very first sample is not compared. After that the
    // value carries over from period to period, and the steps across the seams are checked as
    // well.
    float previous = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t p = 0; p < schedule.size(); ++p) {
        tape.Prepare(schedule[p]);
        // The speed ramps from a to b within the period, so a step may lie anywhere between their
        // sizes. From 1.0 to 0.9 with a tolerance of 0.05 that allows 0.85 to 1.05. Sizes are used
        // so that the same bounds hold in both directions.
        const float a = tape.Resampler().PreviousRatio();
        const float b = tape.Resampler().Ratio();
        const float low = std::min(std::fabs(a), std::fabs(b)) - tolerance;
        const float high = std::max(std::fabs(a), std::fabs(b)) + tolerance;
        const auto out = tape.Render();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!std::isnan(previous)) {
                const float step = std::fabs(out[i] - previous);
                ASSERT_GE(step, low) << "period " << p << " sample " << i;
                ASSERT_LE(step, high) << "period " << p << " sample " << i;
            }
            previous = out[i];
        }
    }
}

// The same on a fresh track that moves one way only: each output must stand where the ramped
// speed has carried the read position, counted from the sample before the start.
void ExpectFollowsTheSpeed(Tape& tape, const std::vector<float>& schedule, float tolerance = 0.05f)
{
    const UINT n = tape.Resampler().BlockSize();
    // Forwards the first output at speed 1 is the sample at the position itself, one step on from
    // the sample before it. Backwards it is the sample before the position, so counting starts at
    // the position. The schedule must not be empty, and its first entry decides the direction for
    // the whole run.
    double x = double(tape.Position()) - (schedule.front() > 0.0f ? 1.0 : 0.0);
    for (std::size_t p = 0; p < schedule.size(); ++p) {
        tape.Prepare(schedule[p]);
        const double a = tape.Resampler().PreviousRatio();
        const double b = tape.Resampler().Ratio();
        // After k outputs the ramp from a to b has moved the read position by a * k + e * k * k.
        // For a = 0, b = 1 and n = 256, e is 1/512 and the full period covers 128 samples, which
        // is n * (a + b) / 2, the amount added to x below. Since x is never taken from the tape
        // again, an error that builds up over the periods shows.
        const double e = (b - a) / (2.0 * n);
        const auto out = tape.Render();
        // The first period starts out of the empty history.
        for (UINT i = 0; p > 0 && i < n; ++i) {
            const double expected = x + ((i + 1) * e + a) * (i + 1);
            ASSERT_NEAR(out[i], expected, tolerance) << "period " << p << " sample " << i;
        }
        x += n * (a + b) / 2.0;
    }
}

TEST(VariSpeed, FractionalRatiosReadEverySampleOnce)
{
    for (float ratio : {0.7f, 1.3f, 0.37f, 0.25f, 3.3f, 7.9f, -0.7f, -1.3f, -5.1f}) {
        SCOPED_TRACE(ratio);
        CVariSpeedCommon common;
        // At ratio 7.9 the 40 periods end near 181000, where a float still resolves 1/64, finer
        // than the tolerance of 0.05. The start at 100000 leaves room for the backwards runs, the
        // longest of which covers about 52000 samples.
        Tape tape(common, Ramp, 48000, 256, 100000);
        ExpectFollowsTheSpeed(tape, std::vector<float>(40, ratio));
    }
}

TEST(VariSpeed, ChangingRatiosRampWithoutJumps)
{
    CVariSpeedCommon common;
    Tape tape(common, Ramp, 48000, 256, 1000);
    ExpectFollowsTheSpeed(tape, {0.3f, 0.3f, 0.45f, 1.7f, 2.2f, 0.9f, 0.9f, 0.31f, 6.5f, 7.3f,
                                 1.05f, 1.0f, 1.0f, 0.5f, 0.02f, 0.001f, 0.02f, 1.0f, 1.0f});
}

TEST(VariSpeed, ReversalsTurnWithoutJumps)
{
    CVariSpeedCommon common;
    Tape tape(common, Ramp, 48000, 256, 50000);
    tape.Run(1.0f, 2);
    // 1 to -0.5 decelerates to 0 in one period and accelerates backwards in the next; -0.5 to
    // 0.8 starts again from 0.
    ExpectSteadySteps(tape, {1.0f, 0.9f, -0.5f, -0.5f, -0.5f, -0.45f, -0.45f, 0.8f, 0.8f, 0.8f});
}

// The first period only ramps up from standstill, so the full count of -128 is checked on the
// second. Its outputs run downwards from the sample just before the position.
TEST(VariSpeed, BackwardsCountsAreNegative)
{
    CVariSpeedCommon common;
    Tape tape(common, Ramp, 48000, 128, 10000);
    tape.Period(-1.0f);
    tape.Prepare(-1.0f);
    EXPECT_EQ(tape.LastCount(), -128);
    EXPECT_EQ(tape.Resampler().Direction(), -1);
    const std::int64_t start = tape.Position();
    const auto out = tape.Render();
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(start - 1 - std::int64_t(i)));
}

TEST(VariSpeed, StandstillFadesOutThenSilenceThenFadesIn)
{
    constexpr UINT n = 64;
    CVariSpeedCommon common;
    Tape tape(common, [](std::int64_t) { return 1.0f; }, 48000, n);
    tape.Run(1.0f, 2);

    // The source is constant, so a change of speed cannot change the level. Whatever differs from
    // 1 in this test comes from the fades alone.
    auto out = tape.Period(0.0f);  // slows down to 0, still moving
    EXPECT_EQ(tape.Resampler().PreviousRatio(), 1.0f);
    for (float v : out) EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_FLOAT_EQ(tape.Resampler().HoldSample(), 1.0f);

    tape.Prepare(0.0f);
    EXPECT_EQ(tape.LastCount(), 0);
    out = tape.Render();  // standstill: the hold sample fades out over the period
    // For n = 64 the fade goes from 63/64 down to exactly 0. The hold sample itself keeps its
    // unfaded value, which is why it is still 1 afterwards although the output has become silent.
    for (UINT i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], float(n - 1 - i) / float(n)) << i;
    EXPECT_TRUE(tape.Resampler().Stopped());
    EXPECT_FLOAT_EQ(tape.Resampler().HoldSample(), 1.0f);

    out = tape.Period(0.0f);
    for (float v : out) EXPECT_EQ(v, 0.0f);

    out = tape.Period(1.0f);  // moving again: fades in from 0 to (n - 1) / n
    for (UINT i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], float(i) / float(n)) << i;
    EXPECT_FALSE(tape.Resampler().Stopped());
    // The fade-in lasts one period and stops at 63/64, so the full level is reached with the first
    // sample of this one.
    out = tape.Period(1.0f);
    for (float v : out) EXPECT_FLOAT_EQ(v, 1.0f);
}

struct RatioStep {
    float from;
    float to;
    float previous;  // the period's ramp, as set up
    float ratio;
};

void PrintTo(const RatioStep& c, std::ostream* os) { *os << c.from << " then " << c.to; }

class SetRatioSteps : public ::testing::TestWithParam<RatioStep> {};

TEST_P(SetRatioSteps, ReversalsPassThroughStandstill)
{
    const RatioStep step = GetParam();
    CVariSpeed resampler;
    resampler.SetBlockSize(64);
    // The first call ramps from standstill to `from`, and the second makes both ends of the ramp
    // equal to it. The step under test then starts from a steady speed.
    resampler.SetRatio(step.from);
    resampler.SetRatio(step.from);
    resampler.SetRatio(step.to);
    EXPECT_FLOAT_EQ(resampler.PreviousRatio(), step.previous);
    EXPECT_FLOAT_EQ(resampler.Ratio(), step.ratio);
}

// In a reversal the two speeds are set against each other. If the old one is larger, the period
// runs from the difference down to 0: 1.0 to -0.5 gives 0.5 to 0. If the new one is larger, it
// starts at 0 and reaches the new ratio at once: 0.5 to -1.0 gives 0 to -1. Equal speeds give a
// period at standstill. Ratios are held within -8 and 8, and NaN counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SetRatioSteps,
    ::testing::Values(RatioStep{0.5f, -0.5f, 0.0f, 0.0f}, RatioStep{1.0f, -0.5f, 0.5f, 0.0f},
                      RatioStep{0.5f, -1.0f, 0.0f, -1.0f}, RatioStep{-2.0f, 1.0f, -1.0f, 0.0f},
                      RatioStep{1.0f, 2.0f, 1.0f, 2.0f}, RatioStep{0.0f, -1.0f, 0.0f, -1.0f},
                      RatioStep{3.0f, 9.5f, 3.0f, 8.0f}, RatioStep{-3.0f, -20.0f, -3.0f, -8.0f},
                      RatioStep{2.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f, 0.0f}));

TEST(VariSpeed, HalfSpeedReversedToHalfSpeedBackwardsStopsForOnePeriod)
{
    constexpr UINT n = 32;
    CVariSpeedCommon common;
    Tape tape(common, [](std::int64_t) { return 0.25f; }, 48000, n, 1000);
    tape.Run(0.5f, 3);
    // Equal and opposite speeds leave both ends of the ramp at 0, so this period takes no input
    // and fades the hold sample out: 0.25 * 31/32 at first, 0 at the end.
    auto out = tape.Period(-0.5f);
    EXPECT_EQ(tape.Resampler().Ratio(), 0.0f);
    EXPECT_EQ(tape.Resampler().PreviousRatio(), 0.0f);
    EXPECT_EQ(tape.LastCount(), 0);
    EXPECT_FLOAT_EQ(out[0], 0.25f * float(n - 1) / float(n));
    EXPECT_EQ(out[n - 1], 0.0f);

    tape.Prepare(-0.5f);
    EXPECT_EQ(tape.Resampler().PreviousRatio(), 0.0f);
    EXPECT_EQ(tape.Resampler().Ratio(), -0.5f);
    EXPECT_LT(tape.LastCount(), 0);
    out = tape.Render();
    EXPECT_EQ(out[0], 0.0f);  // fading in
    EXPECT_FLOAT_EQ(out[n - 1], 0.25f * float(n - 1) / float(n));
}

TEST(VariSpeed, EightTimesAtTheLongestPeriodAsksForTheWholeInputArea)
{
    CVariSpeed resampler;
    EXPECT_EQ(resampler.SetBlockSize(8192), 8192u);
    resampler.SetRatio(8.0f);
    // The first period at 8 ramps up from 0 and needs only half as much, 8192 * 4 = 32768 samples.
    // The second runs at 8 throughout and needs 8192 * 8 = 65536.
    resampler.SetRatio(8.0f);
    EXPECT_EQ(resampler.GetInputCount(), 65536);
    resampler.SetRatio(-8.0f);  // a standstill period on the way
    resampler.SetRatio(-8.0f);
    resampler.SetRatio(-8.0f);
    EXPECT_EQ(resampler.GetInputCount(), -65536);
}

TEST(VariSpeed, BlockSizeIsClamped)
{
    CVariSpeed resampler;
    EXPECT_EQ(resampler.BlockSize(), 1u);
    for (auto [asked, got] : {std::pair{0u, 1u}, {1u, 1u}, {8192u, 8192u}, {8193u, 8192u},
                              {100000u, 8192u}}) {
        EXPECT_EQ(resampler.SetBlockSize(asked), got);
        EXPECT_EQ(resampler.BlockSize(), got);
    }
}

TEST(VariSpeed, InitRefusesANullCommon)
{
    CVariSpeed resampler;
    EXPECT_FALSE(resampler.Init(nullptr, 96000, 512));
    // A refused Init leaves the defaults standing; neither the 96000 nor the 512 from the failed
    // call is taken over.
    EXPECT_EQ(resampler.SamplingRate(), 48000u);
    EXPECT_EQ(resampler.BlockSize(), 1u);
}

TEST(VariSpeed, SetQualityTakesOnlyTheFourFactors)
{
    CVariSpeed resampler;
    for (UINT bad : {0u, 3u, 5u, 16u, 0xFFFFFFFFu}) {
        // A refused factor discards the whole call, so the mode of 7 passed along with it must not
        // appear either, even after the next SetRatio.
        EXPECT_FALSE(resampler.SetQuality(7, bad)) << bad;
        resampler.SetRatio(1.0f);
        EXPECT_EQ(resampler.Factor(), 1u);
        EXPECT_EQ(resampler.InterpolationMode(), 0u);
        EXPECT_FALSE(resampler.QualityChanged());
    }
    // Starting from factor 1, this order makes every step a real change. An accepted setting waits
    // for SetRatio, so the period already set up keeps its old factor and mode.
    for (UINT good : {2u, 4u, 8u, 1u}) {
        const UINT before = resampler.Factor();
        EXPECT_TRUE(resampler.SetQuality(3, good)) << good;
        EXPECT_EQ(resampler.Factor(), before);  // not before the next period is set up
        resampler.SetRatio(1.0f);
        EXPECT_EQ(resampler.Factor(), good);
        EXPECT_EQ(resampler.InterpolationMode(), 3u);
    }
}

struct FactorChange {
    UINT from;
    UINT to;
    float ratio;
    LONG extra;   // input samples asked for beyond the period's count
    LONG offset;  // how far the input moves first
};

void PrintTo(const FactorChange& c, std::ostream* os)
{
    *os << "x" << c.from << " to x" << c.to << " at " << c.ratio;
}

class FactorChanges : public ::testing::TestWithParam<FactorChange> {};

// Count and offset together give the net shift: 1 to 2 moves back 24 and reads 32 extra, ending 8
// samples further on, while 2 to 1 ends 2 - 10 = -8, so 8 back. That is the delay of the 32-tap
// filter, 15.5 samples at double rate or 7.75 of input, rounded. Backwards the signs are mirrored.
TEST_P(FactorChanges, PrimeTheNewFiltersAndShiftForTheirDelay)
{
    const FactorChange change = GetParam();
    constexpr UINT n = 256;
    CVariSpeedCommon common;
    Tape tape(common, Noise, 48000, n, 100000);
    tape.Resampler().SetQuality(0, change.from);
    tape.Run(change.ratio, 3);

    ASSERT_TRUE(tape.Resampler().SetQuality(0, change.to));
    tape.Resampler().SetRatio(change.ratio);
    const LONG plain = change.ratio > 0 ? LONG(n) : -LONG(n);
    EXPECT_TRUE(tape.Resampler().QualityChanged());
    EXPECT_EQ(tape.Resampler().PreviousFactor(), change.from);
    EXPECT_EQ(tape.Resampler().GetInputCount(), plain + change.extra);
    EXPECT_EQ(tape.Resampler().GetInputOffset(), change.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FactorChanges,
    ::testing::Values(FactorChange{1, 2, 1.0f, 32, -24}, FactorChange{2, 4, 1.0f, 46, -45},
                      FactorChange{4, 8, 1.0f, 53, -53}, FactorChange{8, 1, 1.0f, 2, -12},
                      FactorChange{2, 1, 1.0f, 2, -10}, FactorChange{1, 2, -1.0f, -32, 24},
                      FactorChange{1, 8, -1.0f, -53, 43}));

// A standstill period takes no input, so there is nothing to prime the new filters with. The
// change stays pending through Prepare and Render, and the extra samples and the offset are asked
// for only once the ratio leaves 0.
TEST(VariSpeed, FactorChangeAtStandstillWaitsForMovement)
{
    CVariSpeedCommon common;
    Tape tape(common, Noise, 48000, 128);
    tape.Run(1.0f, 2);
    tape.Run(0.0f, 3);
    ASSERT_TRUE(tape.Resampler().SetQuality(0, 2));
    tape.Prepare(0.0f);
    EXPECT_EQ(tape.LastCount(), 0);
    EXPECT_EQ(tape.Resampler().GetInputOffset(), 0);
    tape.Render();
    EXPECT_TRUE(tape.Resampler().QualityChanged());
    tape.Resampler().SetRatio(1.0f);
    EXPECT_EQ(tape.Resampler().GetInputCount(), 64 + 32);  // ramp from 0: half a period
    EXPECT_EQ(tape.Resampler().GetInputOffset(), -24);
}

TEST(VariSpeed, FactorChangesKeepTheSineInPlace)
{
    constexpr double kRate = 48000.0;
    constexpr double kFrequency = 1000.0;
    CVariSpeedCommon common;
    Tape tape(common, Sine(kFrequency, kRate), DWORD(kRate), 512);
    tape.Run(1.0f, 2);
    std::vector<float> out;
    for (UINT factor : {1u, 2u, 4u, 8u, 2u, 1u}) {
        ASSERT_TRUE(tape.Resampler().SetQuality(0, factor));
        const auto part = tape.Run(1.0f, 4);
        out.insert(out.end(), part.begin(), part.end());
    }
    // A sine of amplitude 0.5 moves at most 2 pi f / fs x 0.5 per sample; an uncompensated
    // filter delay would jump by many times that. The rounded delays leave under a sample.
    const double slope = 2.0 * M_PI * kFrequency / kRate * 0.5 * 1.07;
    // slope comes to about 0.070, so the limit is 0.14 per sample. The outputs are joined across
    // the factor changes, and the largest step found includes the seams, where a wrong offset
    // would show.
    double worst = 0.0;
    for (std::size_t i = 1; i < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - out[i - 1])));
    EXPECT_LT(worst, 2.0 * slope);
}

struct FilterCase {
    DWORD rate;
    double frequency;
    double minGainDb;
    double maxGainDb;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.frequency << " Hz at " << c.rate; }

class LowPass : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LowPass, RunsAtSixtyFourKilohertzAndAbove)
{
    const FilterCase c = GetParam();
    CVariSpeedCommon common;
    Tape tape(common, Sine(c.frequency, c.rate), c.rate, 2048);
    tape.Run(1.0f, 3);
    const auto out = tape.Run(1.0f, 4);
    // The gain is relative to the source's own level, 0.5 / sqrt(2). Three periods go by
    // unmeasured first, so the ramp from standstill does not pull the result down.
    const double gain = 20.0 * std::log10(Rms(out) / (0.5 / std::sqrt(2.0)));
    EXPECT_GE(gain, c.minGainDb);
    EXPECT_LE(gain, c.maxGainDb);
}

// The lower bound of -100 dB in the stop-band cases has a use: a silent output gives minus
// infinity and fails, so a resampler that plays nothing cannot pass as a good filter.
INSTANTIATE_TEST_SUITE_P(
    Rates, LowPass,
    ::testing::Values(FilterCase{48000, 20000.0, -0.01, 0.01},  // untouched at 48 kHz
                      FilterCase{96000, 5000.0, -0.1, 0.1}, FilterCase{96000, 30000.0, -100.0, -25.0},
                      FilterCase{64000, 25000.0, -100.0, -15.0},
                      FilterCase{192000, 40000.0, -100.0, -25.0}));

TEST(VariSpeed, TracksSharingTheCommonRenderAsAlone)
{
    // Each track sets up its period before the other processes, so the shared arrays last hold
    // the other track's positions; tracks at one ratio may differ in block size only.
    struct Track {
        float ratio;
        UINT block;
    };
    for (auto [first, second] : {std::pair{Track{0.7f, 256}, Track{1.3f, 256}},
                                 {Track{1.0f, 256}, Track{1.0f, 512}},
                                 {Track{1.0f, 512}, Track{1.0f, 256}}}) {
        // The lone tapes have a common of their own and go through the same ratios, blocks and
        // starting positions. The outputs must then match bit for bit, and whatever one shared
        // track leaves behind for the other shows as a difference.
        CVariSpeedCommon shared, own1, own2;
        Tape a(shared, Noise, 48000, first.block), b(shared, Noise, 48000, second.block, 7);
        Tape aloneA(own1, Noise, 48000, first.block), aloneB(own2, Noise, 48000, second.block, 7);
        for (int p = 0; p < 6; ++p) {
            a.Prepare(first.ratio);
            b.Prepare(second.ratio);
            EXPECT_EQ(a.Render(), aloneA.Period(first.ratio)) << "period " << p;
            EXPECT_EQ(b.Render(), aloneB.Period(second.ratio)) << "period " << p;
        }
    }
}

TEST(VariSpeed, FlushForgetsOnlyItsOwnTrack)
{
    std::int64_t silentFrom = std::numeric_limits<std::int64_t>::max();
    // silentFrom is captured by reference, so moving it later changes what the running tape reads
    // from then on.
    const Source noiseThenSilence = [&](std::int64_t i) { return i < silentFrom ? Noise(i) : 0.0f; };
    CVariSpeedCommon common;
    Tape flushed(common, noiseThenSilence, 48000, 256);
    Tape other(common, Noise, 48000, 256);
    flushed.Resampler().SetQuality(0, 8);
    flushed.Run(1.0f, 4);
    other.Run(1.0f, 4);

    // Flush clears the motion and the sound: ratio, phase, hold sample, running total and the
    // input count of the period. The chosen factor of 8 is a setting and stays.
    flushed.Resampler().Flush();
    EXPECT_EQ(flushed.Resampler().Ratio(), 0.0f);
    EXPECT_EQ(flushed.Resampler().Phase(), 0.0f);
    EXPECT_EQ(flushed.Resampler().HoldSample(), 0.0f);
    EXPECT_EQ(flushed.Resampler().ConsumedTotal(), 0.0);
    EXPECT_EQ(flushed.Resampler().GetInputCount(), 0);
    EXPECT_EQ(flushed.Resampler().Factor(), 8u);

    // The flushed track comes back on new material (silence here): nothing of the old audio.
    silentFrom = flushed.Position();
    for (int p = 0; p < 3; ++p) {
        for (float v : flushed.Period(1.0f)) ASSERT_EQ(v, 0.0f) << "period " << p;
    }
    // The other track plays on untouched.
    const std::int64_t start = other.Position();
    const auto out = other.Period(1.0f);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], Noise(start + std::int64_t(i)));
}

TEST(VariSpeed, SamplesNotSuppliedReadAsSilence)
{
    constexpr UINT n = 64;
    CVariSpeedCommon common;
    Tape tape(common, Noise, 48000, n);
    tape.Run(1.0f, 2);
    tape.Prepare(1.0f);
    ASSERT_EQ(tape.LastCount(), LONG(n));
    std::vector<float> shortInput(n - 10);
    for (std::size_t j = 0; j < shortInput.size(); ++j) shortInput[j] = Noise(tape.Position() + std::int64_t(j));
    std::vector<float> out(n);
    // The resampler asked for 64 samples and gets 54, so the first 54 outputs are the input and
    // the last 10 are 0. Process is called directly because Render would always supply the full
    // count.
    tape.Resampler().Process(shortInput.data(), LONG(shortInput.size()), out.data());
    for (UINT i = 0; i < n - 10; ++i) EXPECT_EQ(out[i], shortInput[i]);
    for (UINT i = n - 10; i < n; ++i) EXPECT_EQ(out[i], 0.0f);

    // Input given against the direction of play counts as none.
    tape.Resampler().SetRatio(1.0f);
    tape.Resampler().Process(shortInput.data(), -LONG(shortInput.size()), out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

// Each Process needs a SetRatio of its own. Without one the earlier ratio is not used again; the
// hold sample fades out instead, from 0.5 * 15/16 to 0, and no input is asked for.
TEST(VariSpeed, ProcessWithoutSetRatioRendersAsStandstill)
{
    CVariSpeedCommon common;
    Tape tape(common, [](std::int64_t) { return 0.5f; }, 48000, 16);
    tape.Run(1.0f, 3);
    std::vector<float> out(16);
    tape.Resampler().Process(nullptr, 0, out.data());
    EXPECT_FLOAT_EQ(out[0], 0.5f * 15.0f / 16.0f);
    EXPECT_EQ(out[15], 0.0f);
    EXPECT_EQ(tape.Resampler().GetInputCount(), 0);
}

TEST(VariSpeed, ProcessWithoutInputWritesSilenceAndTakesItIn)
{
    CVariSpeedCommon common;
    std::int64_t silentFrom = std::numeric_limits<std::int64_t>::max();
    Tape tape(common, [&](std::int64_t i) { return i < silentFrom ? Noise(i) : 0.0f; }, 48000, 128);
    tape.Resampler().SetQuality(0, 4);
    tape.Run(1.0f, 3);
    tape.Resampler().SetQuality(0, 2);
    tape.Prepare(1.0f);
    ASSERT_TRUE(tape.Resampler().QualityChanged());
    // Filled with ones, so a sample that is not written would show. The call also completes the
    // pending factor change and clears the hold sample, as if a period of silence had been played.
    std::vector<float> out(128, 1.0f);
    tape.Resampler().ProcessWithoutInput(out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(tape.Resampler().QualityChanged());
    EXPECT_EQ(tape.Resampler().HoldSample(), 0.0f);

    // From here on the source is silent too, so a sound in the next period could only come from
    // audio still held in the filters.
    silentFrom = tape.Position();
    for (float v : tape.Period(1.0f)) ASSERT_EQ(v, 0.0f);
}

// ---- the parts --------------------------------------------------------------------------------

TEST(VariSpeedOversampler, FactorTwoImpulseGivesTheStageOneTapsInOrder)
{
    const double taps[32] = {
        0.000333254927889,  0.006463965902774,  0.01917255191752,   0.01168511625554,
        -0.01387470765005,  0.0002783463128547, 0.01693808176187,   -0.0199984330632,
        -0.001548291403789, 0.03312617123946,   -0.03946766004187,  -0.003500784037378,
        0.07449875338205,   -0.1034152675436,   -0.004818301491781, 0.552877767424};
    CVariSpeedOversampler oversampler;
    ASSERT_EQ(oversampler.Factor(), 2u);
    // The 20 inputs give 40 outputs, enough for the 32 taps and 8 zeros after them. The filter is
    // symmetric, so 16 values are enough and the second half reads them backwards: outputs 15 and
    // 16 both use taps[15]. The factor 2 makes up for the zeros put between the inputs.
    std::vector<float> in(20, 0.0f);
    in[0] = 1.0f;
    std::vector<float> out(40);
    oversampler.Push(in.data(), in.size(), out.data());
    for (int i = 0; i < 32; ++i) {
        const double tap = i < 16 ? taps[i] : taps[31 - i];
        EXPECT_EQ(out[i], 2.0f * static_cast<float>(tap)) << i;
    }
    for (int i = 32; i < 40; ++i) EXPECT_EQ(out[i], 0.0f);
}

TEST(VariSpeedOversampler, CascadesKeepTheirDcGainAndRefuseOtherFactors)
{
    // Per input sample each stage's phases sum their taps; the last stage is scaled.
    const double stage1 = 0.5287505638922897, stage2 = 0.48800761830169503;
    const double stage3Even = 0.499958363343102, stage3Odd = 0.5000416366568801;
    struct Case {
        UINT factor;
        std::vector<double> gains;
    };
    // The expected gains are about 1.0575 for x2 and 1.0321 for x4. For x8 the even and odd
    // outputs differ slightly, 1.03205 against 1.03222, and the tolerance of 1e-5 is fine enough
    // to tell them apart.
    for (const Case& c : {Case{2, {2 * stage1}}, Case{4, {4 * stage1 * stage2}},
                          Case{8, {8 * stage1 * stage2 * stage3Even, 8 * stage1 * stage2 * stage3Odd}}}) {
        CVariSpeedOversampler oversampler;
        ASSERT_TRUE(oversampler.SetFactor(c.factor));
        std::vector<float> in(100, 1.0f);
        std::vector<float> out(in.size() * c.factor);
        oversampler.Push(in.data(), in.size(), out.data());
        // Only the last 16 outputs are compared, when the filter histories hold nothing but ones
        // and the start-up has passed.
        for (std::size_t i = out.size() - 16; i < out.size(); ++i) {
            EXPECT_NEAR(out[i], c.gains[i % c.gains.size()], 1e-5) << c.factor << " at " << i;
        }
    }
    CVariSpeedOversampler oversampler;
    EXPECT_FALSE(oversampler.SetFactor(3));
    EXPECT_FALSE(oversampler.SetFactor(0));
    EXPECT_EQ(oversampler.Factor(), 2u);
}

TEST(VariSpeedOversampler, PushingInPiecesEqualsPushingAtOnce)
{
    std::vector<float> in(1000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = Noise(std::int64_t(i));
    CVariSpeedOversampler whole, pieces;
    whole.SetFactor(8);
    pieces.SetFactor(8);
    std::vector<float> a(in.size() * 8), b(in.size() * 8);
    whole.Push(in.data(), in.size(), a.data());
    std::size_t done = 0;
    // The pieces add up to 1000 and range from a single sample to several hundred. Equality holds
    // only if the history of each stage carries over from one Push to the next.
    for (std::size_t piece : {1u, 3u, 64u, 65u, 200u, 667u}) {
        pieces.Push(in.data() + done, piece, b.data() + done * 8);
        done += piece;
    }
    ASSERT_EQ(done, in.size());
    EXPECT_EQ(a, b);
}

struct ResponseCase {
    DWORD type;
    double frequency;  // Hz, at 96 kHz with an 18 kHz cutoff
    double gain;
};

void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << (c.type == CVariSpeedFilter::kLowPass ? "low-pass" : "high-pass") << " at " << c.frequency << " Hz";
}

class FilterResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(FilterResponse, ButterworthSection)
{
    const ResponseCase c = GetParam();
    CVariSpeedFilter filter;
    ASSERT_TRUE(filter.Set(96000, 18000.0f, c.type));
    const double w = 2.0 * M_PI * c.frequency / 96000.0;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    // This evaluates the transfer function on the unit circle, with the leading feedback
    // coefficient taken as 1. At 0 Hz z1 is 1 and at 48000 Hz, half the rate, it is -1, which are
    // the two ends of the band in the table. At the cutoff both types must give 1/sqrt(2).
    const std::complex<double> h = (double(filter.B0()) + double(filter.B1()) * z1 + double(filter.B2()) * z2) /
                                   (1.0 + double(filter.A1()) * z1 + double(filter.A2()) * z2);
    EXPECT_NEAR(std::abs(h), c.gain, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Types, FilterResponse,
    ::testing::Values(ResponseCase{CVariSpeedFilter::kLowPass, 0.0, 1.0},
                      ResponseCase{CVariSpeedFilter::kLowPass, 18000.0, M_SQRT1_2},
                      ResponseCase{CVariSpeedFilter::kLowPass, 48000.0, 0.0},
                      ResponseCase{CVariSpeedFilter::kHighPass, 0.0, 0.0},
                      ResponseCase{CVariSpeedFilter::kHighPass, 18000.0, M_SQRT1_2},
                      ResponseCase{CVariSpeedFilter::kHighPass, 48000.0, 1.0}));

TEST(VariSpeedFilter, RefusesOtherTypesAndCutoffsOutsideTheBand)
{
    CVariSpeedFilter filter;
    // The refused sets are two unknown types, a cutoff of 18000 above half of the 32000 rate, a
    // rate of 0 and a cutoff of 0. After each of them the five coefficients are still 0.
    for (auto [rate, cutoff, type] : {std::tuple{96000u, 18000.0f, 3u}, {96000u, 18000.0f, 0u},
                                      {32000u, 18000.0f, 1u}, {0u, 18000.0f, 1u},
                                      {96000u, 0.0f, 2u}}) {
        EXPECT_FALSE(filter.Set(rate, cutoff, type));
        EXPECT_EQ(filter.B0(), 0.0f);
        EXPECT_EQ(filter.B1(), 0.0f);
        EXPECT_EQ(filter.B2(), 0.0f);
        EXPECT_EQ(filter.A1(), 0.0f);
        EXPECT_EQ(filter.A2(), 0.0f);
    }
}

}  // namespace
