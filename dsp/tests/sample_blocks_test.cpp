/*
 * Tests the sample routines the kernel engine is built from: fades, block copies, the input copy,
 * gain ramps, integer conversion, a polyphase filter, vector routines and biquads. Most tests run
 * a routine on short made-up signals and compare with values worked out by formula or by hand.
 * Fades and copies count in blocks of 16 samples, ramps and vector routines in samples. Ramps and
 * biquads keep state between calls, so those tests run them more than once on the same state.
 * Guard values and prefilled buffers show writes outside the range asked for.
 */
#include "dsp/kernel/sample_blocks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "platform/testing/allocation_counter.h"
#include "dsp/tests/fake_core_memory.h"

namespace dsp {
namespace {

// Counts from one, not zero: Counting(4) is 1, 2, 3, 4, and Counting(n, 0.25f, 1.0f) starts at
// 1.25.
std::vector<float> Counting(std::size_t n, float scale = 1.0f, float offset = 0.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = offset + scale * static_cast<float>(i + 1);
    return v;
}

// ---- fades ----------------------------------------------------------------------------------

struct FadeCase {
    const char* name;
    // One signature for all six fades. Those with a single source are wrapped in a lambda that
    // ignores b.
    void (*run)(const float* a, const float* b, float* dst, std::uint32_t blocks);
    // True where the routine adds to what dst holds instead of replacing it.
    bool adds;
    // Expected gain on a and on b at sample k of n.
    double (*gainA)(double k, double n);
    // The routine's own gain curve written as a formula, so the expected value does not depend on
    // the code under test.
    double (*gainB)(double k, double n);
};

void PrintTo(const FadeCase& c, std::ostream* os) {
    *os << c.name;
}

class Fades : public testing::TestWithParam<FadeCase> {};

TEST_P(Fades, StepByOneNthASample) {
    const FadeCase& c = GetParam();
    for (std::uint32_t blocks : {1u, 3u, 128u}) {
        const std::size_t n = 16 * blocks;
        const std::vector<float> a = Counting(n, 0.25f, 1.0f);
        const std::vector<float> b = Counting(n, -0.5f, 3.0f);
        // The 2.0 serves twice: the adding fades must keep it in their result, and the replacing
        // ones must lose it.
        std::vector<float> dst(n + 1, 2.0f);  // one guard sample past the period
        c.run(a.data(), b.data(), dst.data(), blocks);
        for (std::size_t k = 0; k < n; ++k) {
            // For FadeInAdd on one block at k = 8, a is 3.25 and the gain 8/16, so 2 + 1.625 =
            // 3.625 is expected.
            const double want = (c.adds ? 2.0 : 0.0) + a[k] * c.gainA(double(k), double(n)) +
                                b[k] * c.gainB(double(k), double(n));
            ASSERT_NEAR(dst[k], want, 1e-5 * (1.0 + std::fabs(want))) << c.name << " k=" << k;
        }
        EXPECT_EQ(dst[n], 2.0f) << c.name;
    }
}

double Zero(double, double) {
    return 0.0;
}
// Starts at 0 and ends one step short of 1, at (n - 1) / n.
double Up(double k, double n) {
    return k / n;
}
// Together with Up this makes 1 at each sample, so a crossfade between equal signals keeps their
// level.
double Down(double k, double n) {
    return 1.0 - k / n;
}

INSTANTIATE_TEST_SUITE_P(
    All, Fades,
    testing::Values(
        FadeCase{"FadeIn",
                 [](const float* a, const float*, float* d, std::uint32_t n) { FadeIn(a, d, n); },
                 false, Up, Zero},
        FadeCase{
            "FadeInAdd",
            [](const float* a, const float*, float* d, std::uint32_t n) { FadeInAdd(a, d, n); },
            true, Up, Zero},
        FadeCase{"FadeOut",
                 [](const float* a, const float*, float* d, std::uint32_t n) { FadeOut(a, d, n); },
                 false, Down, Zero},
        FadeCase{
            "FadeOutAdd",
            [](const float* a, const float*, float* d, std::uint32_t n) { FadeOutAdd(a, d, n); },
            true, Down, Zero},
        FadeCase{"Crossfade", Crossfade, false, Down, Up},
        FadeCase{"CrossfadeAdd", CrossfadeAdd, true, Down, Up}),
    [](const testing::TestParamInfo<FadeCase>& info) { return std::string(info.param.name); });

// The last sample of a fade does not reach the final gain. Full gain or silence belongs to the
// first sample of the next period, which keeps the steps even across the boundary.
TEST(FadeEnds, OneBlockEndsAtFifteenSixteenthsAndOneSixteenth) {
    std::vector<float> ones(16, 1.0f), out(16);
    FadeIn(ones.data(), out.data(), 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[15], 15.0f / 16.0f);
    FadeOut(ones.data(), out.data(), 1);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[15], 1.0f / 16.0f);
}

TEST(BlockCopies, MoveBitsUnchanged) {
    // DSD words and denormals must survive a copy untouched.
    std::vector<std::uint32_t> words(32);
    // The words are bit patterns, not sample values; read as floats, some of them are denormal.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0x00000055u + 0x01010101u * i;
    std::vector<float> src(32), dst(32, 1.0f);
    std::memcpy(src.data(), words.data(), 128);
    CopyBlocks(dst.data(), src.data(), 2);
    // Compares memory rather than floats, because a copy that flushed a denormal to zero has to
    // fail.
    EXPECT_EQ(std::memcmp(dst.data(), words.data(), 128), 0);

    FillBlocks(dst.data(), kDsdSilenceWord, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(dst[i]), kDsdSilenceWord);
    // One block is 16 samples, so sample 16 still holds the word copied before.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(dst[16]), words[16]);
    FillBlocks(dst.data(), 0, 2);
    for (float f : dst) EXPECT_EQ(f, 0.0f);
    FillBlocks(dst.data(), 7, 1u << 26);  // taken modulo 2^26: nothing
    // Taken at its full value, that count would run far past the 32 samples of dst.
    EXPECT_EQ(dst[0], 0.0f);

    std::vector<float> quads(12, 0.0f);
    const std::vector<float> in = Counting(12);
    // Read as bytes, 40 is ten floats, which hold two whole groups of four; the last two floats
    // are not copied.
    CopyQuads(quads.data(), in.data(), 40);  // two groups of four; the rest stays
    EXPECT_EQ(quads[7], 8.0f);
    EXPECT_EQ(quads[8], 0.0f);
}

// ---- input copy -----------------------------------------------------------------------------

class InputCopyTest : public testing::Test {
protected:
    static constexpr std::uint32_t kBlocks = 2;
    static constexpr std::uint32_t kN = 16 * kBlocks;
    // The current frame begins this many floats into the buffer, so a copy that ignored the offset
    // would pick up the 99s in front of it.
    static constexpr std::int32_t kOffset = 4;

    void SetUp() override {
        environment_.addresses = &mem_;
        instance_ = CreateKernelEngineInstance(environment_, 1);
        ASSERT_NE(instance_, nullptr);
        // An entry names its offset by index, and the value is looked up in the instance's table
        // when the copy runs.
        instance_->offsets[kOffsetPlayback] = kOffset;
        a_ = NewSource(1.0f);
        b_ = NewSource(-2.0f);
    }
    void TearDown() override { DestroyKernelEngineInstance(instance_); }

    // An entry whose current frame (kOffset floats in) holds `value` everywhere.
    LiveEntry* NewSource(float value) {
        const std::uint32_t buffer = mem_.New<float>(kOffset + kN);
        float* f = mem_.At<float>(buffer, kOffset + kN);
        // The 99s before the frame match no expected result, so reading from the wrong place is
        // noticed.
        for (std::uint32_t i = 0; i < kOffset + kN; ++i) f[i] = i < kOffset ? 99.0f : value;
        const std::uint32_t entry = mem_.New<LiveEntry>();
        *mem_.At<LiveEntry>(entry) = {buffer, 0, 0, 0, 0, kOffsetPlayback, 0};
        // Points into mem_, which owns both entry and buffer. The tests change the entry through
        // this pointer.
        return mem_.At<LiveEntry>(entry);
    }

    test::FakeCoreMemory mem_;
    KernelEnvironment environment_;
    KernelEngineInstance* instance_ = nullptr;
    LiveEntry* a_ = nullptr;
    LiveEntry* b_ = nullptr;
};

// The pair of previous and current source selects the copy: none gives silence, the same entry a
// plain copy, a new one a fade in, a different one a crossfade, and a lost one a fade out.
TEST_F(InputCopyTest, CodesAndFadesFollowTheSourceChange) {
    struct Case {
        const char* name;
        LiveEntry* previous;
        LiveEntry* source;
        int code;
        float first, last;  // dst[0] and dst[n - 1]
    };
    // A float, so that the quotients in the table are not integer divisions.
    const float n = kN;
    // With n = 32, the new source ends at 31/32. The change from 1 to -2 ends at 1/32 - 62/32 =
    // -1.90625, and the lost source ends at -2/32.
    const Case cases[] = {
        {"neither", nullptr, nullptr, kInputCopySilence, 0.0f, 0.0f},
        {"same", a_, a_, kInputCopyPlain, 1.0f, 1.0f},
        {"new", nullptr, a_, kInputCopyFadeIn, 0.0f, (n - 1) / n},
        {"changed", a_, b_, kInputCopyCrossfade, 1.0f, 1.0f / n - 2.0f * (n - 1) / n},
        {"gone", b_, nullptr, kInputCopyFadeOut, -2.0f, -2.0f / n},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since the copies before it have set flags on the shared entries.
        a_->readFlag = b_->readFlag = 0;
        // The 5s must be gone afterwards even in the silent case, where the routine has to write
        // zeros.
        std::vector<float> dst(kN, 5.0f), second(kN, 5.0f), sum(kN, 1.0f);
        EXPECT_EQ(InputCopy(instance_, c.previous, c.source, dst.data(), second.data(), kBlocks),
                  c.code)
            << c.name;
        EXPECT_NEAR(dst[0], c.first, 1e-6) << c.name;
        EXPECT_NEAR(dst[kN - 1], c.last, 1e-6) << c.name;
        // The second destination gets the same samples as the first.
        EXPECT_EQ(second, dst) << c.name;
        if (c.source != nullptr) {
            EXPECT_EQ(c.source->readFlag, 1u) << c.name;
        }
        if (c.previous != nullptr && c.previous != c.source) {
            // A source that is just fading out is read for its samples but not marked as read.
            EXPECT_EQ(c.previous->readFlag, 0u) << c.name;
        }

        EXPECT_EQ(InputCopyAdd(instance_, c.previous, c.source, sum.data(), kBlocks), c.code)
            << c.name;
        // The adding form gives the same signal on top of the 1.0 already there, so the silent
        // case leaves the sum unchanged.
        EXPECT_NEAR(sum[0], 1.0f + c.first, 1e-6) << c.name;
        EXPECT_NEAR(sum[kN - 1], 1.0f + c.last, 1e-6) << c.name;
    }
}

TEST_F(InputCopyTest, ASourceOutsideTheAddressSpaceCountsAsAbsent) {
    // No buffer lies at this address in the fake memory, so the entry exists but its samples
    // cannot be reached.
    b_->buffer = 0x7FFF0000;
    std::vector<float> dst(kN, 5.0f);
    // An unreachable new source counts as a lost one, so a_ fades out; in the next call the
    // unreachable one is the previous, so a_ fades in. The null second destination is allowed.
    EXPECT_EQ(InputCopy(instance_, a_, b_, dst.data(), nullptr, kBlocks), kInputCopyFadeOut);
    EXPECT_EQ(InputCopy(instance_, b_, a_, dst.data(), nullptr, kBlocks), kInputCopyFadeIn);
    // The index equals the table's size and is the first one out of range.
    b_->offsetIndex = kOffsetTableSize;  // no such offset
    EXPECT_EQ(InputCopy(instance_, nullptr, b_, dst.data(), nullptr, kBlocks), kInputCopySilence);
    EXPECT_EQ(dst, std::vector<float>(kN, 0.0f));
}

// ---- ramps ----------------------------------------------------------------------------------

TEST(RampGain, RampsAndKeepsTheGainReached) {
    const std::vector<float> src(64, 2.0f);
    std::vector<float> dst(64, 1.0f);
    float gain = 0.5f;
    // The step is added per sample: 64 steps of 0.25/64 take the gain from 0.5 to 0.75. The first
    // sample still uses 0.5, and the last one uses the gain after 63 steps.
    RampGainSet(0.25f / 64, &gain, src.data(), dst.data(), 64);
    EXPECT_FLOAT_EQ(gain, 0.75f);
    EXPECT_FLOAT_EQ(dst[0], 1.0f);
    EXPECT_FLOAT_EQ(dst[63], 2.0f * (0.5f + 63 * 0.25f / 64));
    // A step of 0 holds the gain at 0.75, so 1.5 is added to the 1.0 left in dst by the first
    // ramp.
    RampGainAdd(0.0f, &gain, src.data(), dst.data(), 64);
    EXPECT_FLOAT_EQ(dst[0], 1.0f + 1.5f);
    RampGainSet(1.0f, &gain, src.data(), nullptr, 64);  // no destination: nothing moves
    EXPECT_FLOAT_EQ(gain, 0.75f);
    // In place.
    std::vector<float> p(16, 1.0f);
    float g = 1.0f;
    // Source and destination are the same buffer. The gain goes from 1 to 0 in 16 steps and the
    // last sample is scaled by 1/16.
    RampGainSet(-1.0f / 16, &g, p.data(), p.data(), 16);
    EXPECT_FLOAT_EQ(p[15], 1.0f / 16);
    EXPECT_FLOAT_EQ(g, 0.0f);
}

TEST(RampGain, StepIsLimitedAndSettlesOnTheTarget) {
    // One over the samples in a period: the full way from 0 to 1 in one period is a step of about
    // 0.00195, which the limit of 0.0008 cuts down.
    const float r = 1.0f / 512;
    EXPECT_FLOAT_EQ(RampStep(0.0f, 1.0f, r, 0.0008f), 0.0008f);
    EXPECT_FLOAT_EQ(RampStep(1.0f, 0.0f, r, 0.0008f), -0.0008f);
    EXPECT_FLOAT_EQ(RampStep(0.0f, 1.0f, r, 1.0f), r);  // within one period when allowed
    // A negative limit yields no movement rather than a step in the wrong direction.
    EXPECT_EQ(RampStep(0.0f, 1.0f, r, -1.0f), 0.0f);
    // A target that is not a number moves by the limit: the gain stays a number.
    EXPECT_EQ(RampStep(0.0f, std::numeric_limits<float>::infinity(), r, 0.001f), 0.001f);
    EXPECT_EQ(RampStep(0.0f, std::numeric_limits<float>::quiet_NaN(), r, 0.001f), 0.001f);
    // The arguments are the gain before the ramp, the gain after it, and the target.
    EXPECT_EQ(SettleGain(0.3f, 0.3f, 0.9f), 0.9f);       // did not move: jumps
    EXPECT_EQ(SettleGain(0.3f, 0.999995f, 1.0f), 1.0f);  // within 1e-05
    EXPECT_EQ(SettleGain(0.3f, 0.5f, 1.0f), 0.5f);
    // No value that is not a finite number becomes, or stays, the gain.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(SettleGain(0.3f, 0.3f, nan), 0.3f);
    EXPECT_EQ(SettleGain(0.3f, 0.3f, inf), 0.3f);
    // A gain that is already NaN recovers as soon as the target is a number, and becomes 0 when
    // the target is none either.
    EXPECT_EQ(SettleGain(nan, nan, 0.9f), 0.9f);
    EXPECT_EQ(SettleGain(nan, nan, nan), 0.0f);
    // Here neither target nor limit is finite, so there is no usable step and the gain stays where
    // it is.
    EXPECT_EQ(RampStep(0.0f, nan, r, inf), 0.0f);
    EXPECT_EQ(RampStep(0.0f, inf, r, inf), 0.0f);
}

// ---- integers -------------------------------------------------------------------------------

TEST(Integers, ConversionAndSaturation) {
    // Full scale would be 2 to the power 31, one more than an int32 holds. The result is the
    // largest float below that, 2147483648 - 128. The negative end fits exactly, so -1.0 reaches
    // the minimum.
    EXPECT_EQ(FloatToInt32(1.0f), 2147483520);
    EXPECT_EQ(FloatToInt32(-1.0f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(FloatToInt32(7.0f), 2147483520);
    EXPECT_EQ(FloatToInt32(-7.0f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(FloatToInt32(0.5f), 1 << 30);
    EXPECT_EQ(FloatToInt32(-0x1.0p-31f * 1.5f), -1);  // towards zero
    EXPECT_EQ(FloatToInt32(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(FloatToInt32(std::numeric_limits<float>::infinity()), 2147483520);

    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(SaturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(SaturatingAdd(kMin, -1), kMin);
    // The sum of the two extremes fits in 32 bits, so nothing saturates.
    EXPECT_EQ(SaturatingAdd(kMax, kMin), -1);

    LcgGenerator g{1664525, 32767, 0, 5};
    // The flag decides whether the new value is stored. With false the result is 5 x 1664525 +
    // 32767 = 8355392 and the state stays 5.
    EXPECT_EQ(LcgNext(&g, false), 5u * 1664525u + 32767u);
    EXPECT_EQ(g.state, 5u);
    g.state = 0xFFFFFFFF;
    // Unsigned arithmetic wraps modulo 2 to the power 32, which the generator relies on; here the
    // result is 4293335538.
    EXPECT_EQ(LcgNext(&g, true), 0xFFFFFFFFu * 1664525u + 32767u);  // wraps
    EXPECT_EQ(g.state, 0xFFFFFFFFu * 1664525u + 32767u);
}

TEST(PolyphaseFir, AnImpulseReadsTheCoefficientsPhaseByPhase) {
    constexpr std::uint32_t kPhases = 4, kTaps = 3;
    // Twelve coefficients numbered 1 to 12, so an output value tells which one was used.
    std::vector<float> coef(kPhases * kTaps);
    for (std::size_t i = 0; i < coef.size(); ++i) coef[i] = static_cast<float>(i + 1);
    std::vector<float> delay(kTaps, 0.0f), in(10, 0.0f), out(40, -1.0f);
    in[0] = 1.0f;
    std::uint32_t count = 0;
    PolyphaseFirStep(kPhases, kTaps, coef.data(), delay.data(), 10, in.data(), out.data(), &count);
    // The count is in output samples: ten inputs times four phases.
    EXPECT_EQ(count, 40u);
    // Input i, phase p: the impulse sits at delay[i], so the output is coef[p + i x phases].
    for (std::uint32_t i = 0; i < 10; ++i) {
        for (std::uint32_t p = 0; p < kPhases; ++p) {
            // Input 0 gives 1 to 4, input 1 gives 5 to 8 and input 2 gives 9 to 12. From input 3
            // on the impulse has left the three-tap delay line.
            EXPECT_EQ(out[i * kPhases + p], i < kTaps ? coef[p + i * kPhases] : 0.0f)
                << i << "," << p;
        }
    }
    const std::vector<float> a = Counting(5), b = Counting(5, -1.0f);
    // The products are the negative squares of 1 to 5, which add up to -55.
    EXPECT_FLOAT_EQ(DotProduct(5, a.data(), b.data()), -55.0f);
}

// ---- vector routines ------------------------------------------------------------------------

TEST(VectorRoutines, RefuseNullPointersAndEmptySizes) {
    float x[4] = {1, 2, 3, 4};
    float y[4] = {};
    float out = 0;
    int len = 0;
    const int phase = 0;
    struct Case {
        const char* name;
        int nullResult;
        int emptyResult;
    };
    // The routines run while this table is being built; the loop below just compares the stored
    // results.
    const Case cases[] = {
        {"copy", VecCopy(nullptr, y, 4), VecCopy(x, y, 0)},
        {"zero", VecZero(nullptr, 4), VecZero(y, -1)},
        {"up", VecSampleUp(x, 4, nullptr, &len, 2, &phase), VecSampleUp(x, 0, y, &len, 2, &phase)},
        {"add", VecAddInPlace(x, nullptr, 4), VecAddInPlace(x, y, 0)},
        {"abs", VecAbsInPlace(nullptr, 4), VecAbsInPlace(y, 0)},
        {"max", VecMax(x, 4, nullptr), VecMax(x, 0, &out)},
        {"mul", VecMulInPlace(nullptr, y, 4), VecMulInPlace(x, y, 0)},
        {"scale", VecMulConstInPlace(2, nullptr, 4), VecMulConstInPlace(2, y, 0)},
        {"sum", VecSum(nullptr, 4, &out), VecSum(x, 0, &out)},
        {"absCopy", VecAbs(x, nullptr, 4), VecAbs(x, y, 0)},
        {"mul3", VecMul(x, nullptr, y, 4), VecMul(x, x, y, 0)},
        {"square", VecMul(nullptr, y, 4), VecMul(x, y, 0)},
        {"scaleCopy", VecMulConst(nullptr, 2, y, 4), VecMulConst(x, 2, y, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.nullResult, kVecNullPointer) << c.name;
        EXPECT_EQ(c.emptyResult, kVecBadSize) << c.name;
    }
    // y was passed to many of the refused calls and must still be all zeros.
    for (float v : y) EXPECT_EQ(v, 0.0f);
    // An empty allocation gives a null pointer, and VecFree has to accept one.
    EXPECT_EQ(VecAlloc(0), nullptr);
    VecFree(nullptr);
}

TEST(VectorRoutines, Results) {
    const float src[4] = {1.5f, -2.5f, -0.0f, 3.0f};
    float p[4];
    // The in-place routine overwrites its input, and src is still needed for the checks below.
    std::memcpy(p, src, sizeof p);
    ASSERT_EQ(VecAbsInPlace(p, 4), kVecOk);
    EXPECT_EQ(p[1], 2.5f);
    EXPECT_TRUE(std::signbit(p[2]));  // -0.0 is not below 0
    float m = 0;
    ASSERT_EQ(VecMax(src, 4, &m), kVecOk);
    EXPECT_EQ(m, 3.0f);
    float sq[4];
    // With three arguments VecMul squares its source; with four it multiplies two sources.
    ASSERT_EQ(VecMul(src, sq, 4), kVecOk);
    EXPECT_EQ(sq[1], 6.25f);
    float prod[4];
    ASSERT_EQ(VecMul(src, src, prod, 4), kVecOk);
    EXPECT_EQ(prod[3], 9.0f);
    float scaled[4];
    ASSERT_EQ(VecMulConst(src, -2.0f, scaled, 4), kVecOk);
    EXPECT_EQ(scaled[0], -3.0f);

    // The sum keeps small terms that a float accumulator would drop.
    std::vector<float> many(1 << 20, 1.0f);
    // At 2 to the power 24 floats are two apart, so adding 1.0 to a float of that size changes
    // nothing and a plain float sum would never leave 16777216.
    many[0] = 1 << 24;
    float sum = 0;
    ASSERT_EQ(VecSum(many.data(), static_cast<int>(many.size()), &sum), kVecOk);
    EXPECT_EQ(sum, static_cast<float>((1 << 24) + (1 << 20) - 1));

    float up[16];
    int length = 0;
    const int phase = 3;
    ASSERT_EQ(VecSampleUp(src, 4, up, &length, 4, &phase), kVecOk);
    EXPECT_EQ(length, 16);
    // With factor 4 and phase 3, input i lands at output 4i + 3 and the places between are zero.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(up[i], i % 4 == 3 ? src[i / 4] : 0.0f) << i;
    // A phase must be below the factor, so 4 is the first one refused.
    const int bad = 4;
    EXPECT_EQ(VecSampleUp(src, 4, up, &length, 4, &bad), kVecBadPhase);
    EXPECT_EQ(VecSampleUp(src, 4, up, &length, 0, &phase), kVecBadFactor);
}

// ---- biquads --------------------------------------------------------------------------------

TEST(BiquadCascade, ZeroLeadingCoefficientLeavesNoState) {
    BiquadState* state = nullptr;
    // Each section takes six numbers, three feed-forward coefficients and then three feedback
    // ones, so the a0 of section 2 is the tenth.
    const float taps[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0};  // second a0 is 0
    EXPECT_EQ(BiquadInit(&state, taps, 2, nullptr), kVecDivisionByZero);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(BiquadInit(&state, taps, 0, nullptr), kVecBadSections);
    EXPECT_EQ(BiquadInit(nullptr, taps, 1, nullptr), kVecNullPointer);
}

TEST(BiquadCascade, FiltersSectionAfterSectionAndKeepsItsDelay) {
    // Section 1 passes; section 2, once divided by its a0 of 2, is y = x + 0.5 y[-1].
    const float taps[12] = {1, 0, 0, 1, 0, 0, 2, 0, 0, 2, -1, 0};
    BiquadState* state = nullptr;
    ASSERT_EQ(BiquadInit(&state, taps, 2, nullptr), kVecOk);
    EXPECT_EQ(state->sizeCheck, 28u * 2 + 12);
    std::vector<float> x(8, 0.0f);
    x[0] = 1.0f;
    std::vector<float> y(8);
    ASSERT_EQ(Biquad(x.data(), y.data(), 4, state), kVecOk);
    // The input is all zeros from here on, so x[4] = 0.0625 can come only from the delay kept by
    // the call before.
    ASSERT_EQ(BiquadInPlace(x.data() + 4, 4, state), kVecOk);  // continues across calls
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(y[i], std::pow(0.5f, i)) << i;
    for (int i = 4; i < 8; ++i) EXPECT_FLOAT_EQ(x[i], std::pow(0.5f, i)) << i;

    // Two delay values per section. The 1 belongs to section 2: it comes out with the next sample
    // and halves after that.
    const float delay[4] = {0, 0, 1, 0};
    ASSERT_EQ(BiquadSetDelay(state, delay), kVecOk);
    std::vector<float> z(2, 0.0f);
    ASSERT_EQ(BiquadInPlace(z.data(), 2, state), kVecOk);
    EXPECT_FLOAT_EQ(z[0], 1.0f);
    EXPECT_FLOAT_EQ(z[1], 0.5f);
    EXPECT_EQ(BiquadFree(state), kVecOk);
}

TEST(BiquadCascade, RefusedTapsLeaveTheRunningStateIntact) {
    const float pass[6] = {1, 0, 0, 1, 0, 0};
    BiquadState* state = nullptr;
    ASSERT_EQ(BiquadInit(&state, pass, 1, nullptr), kVecOk);
    const float broken[6] = {3, 0, 0, 0, 0, 0};
    // BiquadSetTaps has to find the zero a0 before it changes the state, since the old
    // coefficients stay in use.
    EXPECT_EQ(BiquadSetTaps(broken, state), kVecDivisionByZero);
    // Still valid and still passing the signal: a period may be running it.
    std::vector<float> x = Counting(16);
    const std::vector<float> before = x;
    EXPECT_EQ(BiquadInPlace(x.data(), 16, state), kVecOk);
    EXPECT_EQ(x, before);
    const float half[6] = {1, 0, 0, 2, 0, 0};
    EXPECT_EQ(BiquadSetTaps(half, state), kVecOk);
    EXPECT_EQ(BiquadInPlace(x.data(), 16, state), kVecOk);
    // An a0 of 2 halves b0, so the last sample goes from 16 to 8.
    EXPECT_FLOAT_EQ(x[15], 8.0f);
    EXPECT_EQ(BiquadFree(state), kVecOk);

    BiquadState forged{};
    EXPECT_EQ(BiquadFree(&forged), kVecBadState);
    EXPECT_EQ(BiquadInPlace(x.data(), 16, &forged), kVecBadState);
    // The identifier is right, but two sections need a size check of 28 x 2 + 12 = 68, not 12, so
    // that mismatch alone gets the state refused.
    forged = {kBiquadIdentifier, 12, x.data(), x.data(), 2};  // size check does not fit
    EXPECT_EQ(BiquadSetTaps(pass, &forged), kVecBadState);
}

TEST(SampleBlocks, PeriodRoutinesDoNotAllocate) {
    // The buffers are made before the counter starts, so their own allocations are not counted.
    // 128 blocks are 2048 samples, the full length of each buffer.
    std::vector<float> a = Counting(2048), b = Counting(2048, -1.0f), d(2048);
    platform::testing::CountAllocations count;
    FadeIn(a.data(), d.data(), 128);
    Crossfade(a.data(), b.data(), d.data(), 128);
    InputCopySamples(a.data(), b.data(), false, d.data(), nullptr, 128);
    float g = 0;
    RampGainAdd(0.001f, &g, a.data(), d.data(), 2048);
    VecAbsInPlace(d.data(), 2048);
    EXPECT_EQ(count.Count(), 0u);
}

}  // namespace
}  // namespace dsp
