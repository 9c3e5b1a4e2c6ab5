/*
 * Compares the DSD decimator with a slow model in double precision that applies the same filters
 * directly. The first stage turns each byte of eight one-bit samples into one float, and modes 1
 * and 2 follow it with a FIR that keeps one result in two or four. A small modulator makes the
 * test signal, and Decimate feeds it through in blocks of chosen sizes, so that state lost between
 * calls would show. The remaining tests cover output counts, refused arguments, starting again and
 * gain, and then the second-stage FIR on its own.
 */
#include "dsp/dsd_decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/fir_decimator.h"

namespace dsp {
namespace {

// ---- the independent reference: direct-form FIRs in double from the published taps

const double kFirstHalf[24] = {
    -4.15947937e-07, -1.40211637e-06, -1.77820118e-06, 2.69721386e-06, 2.30963815e-05,
    8.22226575e-05,  0.000220741917,  0.000503439864,  0.00102403038,  0.00190648902,
    0.00330083095,   0.00537174195,   0.00827955455,   0.0121546416,   0.0170680936,
    0.0230031703,    0.0298330039,    0.037310034,     0.0450714491,   0.0526625589,
    0.0595769994,    0.0653092861,    0.0694126934,    0.0715535656};
// Only the odd positions are stored, since a half-band filter is zero at the even ones apart from
// its centre. Each value is used on both sides; a side sums to about 0.25, which with the centre
// of 0.5 gives a gain of 1 for a constant input.
const double kHalfBandOdd[12] = {-0.000100538346, 0.000387037697, -0.00102140277, 0.00222855411,
                                 -0.00430901395,  0.00766107161,  -0.0128413197,  0.0207355935,
                                 -0.033069171,    0.0542019084,   -0.100171,      0.316288054};
const double kQuarterBand[36] = {
    -2.23552324e-05, -5.02691728e-05, -5.27936572e-05, 0.000102562321, 0.000193518848,
    0.000178689224,  -0.000289593212, -0.000510701386, -0.00044517612, 0.000656923512,
    0.00111427705,   0.0009380384,    -0.00130364625,  -0.00215450698, -0.00177113293,
    0.00236071181,   0.0038305358,    0.00309637398,   -0.00400748011, -0.00642065983,
    -0.00513143279,  0.00651823869,   0.0103677968,    0.00823850464,  -0.0103980498,
    -0.0165345855,   -0.0131662227,   0.0168352723,    0.0271009542,   0.0219590031,
    -0.029729126,    -0.0500854999,   -0.0432546213,   0.0739578381,   0.158144027,
    0.224720925};

std::vector<double> FirstStageTaps() {
    std::vector<double> t(48);
    // The filter is symmetric, so 24 values give all 48 taps.
    for (int i = 0; i < 24; ++i) t[i] = t[47 - i] = kFirstHalf[i];
    return t;
}

std::vector<double> HalfBandTaps() {
    std::vector<double> t(48, 0.0);
    t[24] = 0.5;
    // Fills the pairs 1 and 47, 3 and 45, up to 23 and 25, around the centre at 24. Position 0 has
    // no partner and stays zero.
    for (int k = 0; k < 12; ++k) t[2 * k + 1] = t[47 - 2 * k] = kHalfBandOdd[k];
    return t;
}

std::vector<double> QuarterBandTaps() {
    std::vector<double> t(96, 0.0);
    t[48] = 0.25;
    int k = 0;
    // Every fourth tap from the centre is zero and is not stored. Positions 1 to 47 without the 11
    // multiples of four leave 36, the length of kQuarterBand.
    for (int i = 1; i < 48; ++i) {
        if (i % 4 == 0) continue;
        t[i] = t[96 - i] = kQuarterBand[k++];
    }
    return t;
}

// The DSD stream as +1/-1 bits in time order, oldest bit of each byte first; the decimator
// starts from silence (0x55), so the reference does too.
std::vector<double> Bits(const std::vector<std::uint8_t>& bytes, int silentBytes) {
    std::vector<double> bits;
    auto push = [&](std::uint8_t byte) {
        // Bit 7 is the oldest, so it goes first.
        for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1 ? 1.0 : -1.0);
    };
    // 0x55 alternates between -1 and +1 and averages zero, which the low-pass filters turn into
    // silence.
    for (int i = 0; i < silentBytes; ++i) push(0x55);
    for (std::uint8_t byte : bytes) push(byte);
    return bits;
}

std::vector<double> Reference(const std::vector<std::uint8_t>& bytes, int mode) {
    const std::vector<double> h1 = FirstStageTaps();
    // Eight bytes are 64 bits, more than the 47 earlier bits that the first output looks back on:
    // that output is taken at bit 71 and reaches back to bit 24, so the index stays in range.
    const int silent = 8;
    const std::vector<double> bits = Bits(bytes, silent);
    // Stage 1: the 48-tap FIR over the bit stream (doubled), evaluated at each byte's last bit.
    std::vector<double> y1(bytes.size());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::size_t t = 8 * (n + silent) + 7;
        double sum = 0.0;
        for (std::size_t j = 0; j < h1.size(); ++j) sum += h1[j] * bits[t - j];
        // The taps sum to about 1, so after doubling a stream of all ones comes out near 2.
        y1[n] = 2.0 * sum;
    }
    if (mode == 0) return y1;
    const std::vector<double> h2 = mode == 1 ? HalfBandTaps() : QuarterBandTaps();
    const std::size_t factor = mode == 1 ? 2 : 4;
    std::vector<double> y2;
    // Output m falls on first-stage sample m * factor, so the very first sample already gives one.
    // The model must keep this phase to line up with the decimator.
    for (std::size_t m = 0; m * factor < y1.size(); ++m) {
        double sum = 0.0;
        // Samples before the start count as zero, which is what silence gives after the first
        // stage.
        for (std::size_t i = 0; i < h2.size() && i <= m * factor; ++i) sum += h2[i] * y1[m * factor - i];
        y2.push_back(sum);
    }
    return y2;
}

// A sine through a second-order sigma-delta modulator, oldest bit in bit 7.
std::vector<std::uint8_t> DsdSine(std::size_t bytes, double cyclesPerByte) {
    std::vector<std::uint8_t> out(bytes);
    // `i1` and `i2` are the two integrators and `y` is the last bit sent, which is subtracted in
    // both. The feedback pushes the rounding error up in frequency, where the decimator filters it
    // out.
    double i1 = 0.0, i2 = 0.0, y = 0.0;
    for (std::size_t n = 0; n < bytes; ++n) {
        std::uint8_t byte = 0;
        for (int b = 7; b >= 0; --b) {
            // Time is in bytes: bit 7 of byte n is at n, and bit 0 is at n + 7/8.
            const double t = (8.0 * n + (7 - b)) / 8.0;
            // Half of full scale keeps a second-order one-bit modulator well clear of overload.
            const double x = 0.5 * std::sin(2.0 * M_PI * cyclesPerByte * t);
            i1 += x - y;
            i2 += i1 - y;
            y = i2 >= 0.0 ? 1.0 : -1.0;
            if (y > 0) byte |= static_cast<std::uint8_t>(1u << b);
        }
        out[n] = byte;
    }
    return out;
}

std::unique_ptr<DsdDecimator> NewDecimator(int mode) {
    auto d = std::make_unique<DsdDecimator>();
    // EXPECT is needed here, as ASSERT can be used only in functions that return void.
    EXPECT_EQ(DsdDecimatorInit(d.get(), mode, 1.0f), 0);
    return d;
}

// Runs `bytes` through in blocks of the given word counts, cycling, and returns all outputs.
std::vector<float> Decimate(DsdDecimator& d, const std::vector<std::uint8_t>& bytes,
                            const std::vector<std::uint32_t>& blockWords) {
    std::vector<float> out;
    std::vector<float> buffer;
    std::size_t at = 0;
    // Blocks are counted in words of four bytes. Callers pass whole words, because the loop ends
    // only when every byte has been taken.
    for (std::size_t b = 0; at < bytes.size(); ++b) {
        std::uint32_t words = blockWords[b % blockWords.size()];
        words = std::min<std::uint32_t>(words, static_cast<std::uint32_t>((bytes.size() - at) / 4));
        // Mode 0 gives one float per byte, the most any mode produces, so this size fits them all.
        buffer.assign(4 * words, 0.0f);
        std::uint32_t count = 0;
        EXPECT_EQ(DsdDecimatorProcess(&d, words, bytes.data() + at, &count, buffer.data()), 0);
        // Only the first `count` values are output; in modes 1 and 2 the rest of the buffer is
        // padding.
        out.insert(out.end(), buffer.begin(), buffer.begin() + count);
        at += 4 * words;
    }
    return out;
}

class DsdDecimatorModes : public testing::TestWithParam<int> {};

TEST_P(DsdDecimatorModes, AgreesWithTheDirectFormReference) {
    const int mode = GetParam();
    // 3 kHz at DSD64's byte rate of 352.8 kHz; the bytes are the same for every mode.
    const std::vector<std::uint8_t> bytes = DsdSine(4 * 6000, 3000.0 / 352800.0);
    auto d = NewDecimator(mode);
    // Uneven blocks: the filters' state must carry across calls.
    const std::vector<float> out = Decimate(*d, bytes, {1, 7, 256, 3, 1024, 100});
    const std::vector<double> ref = Reference(bytes, mode);
    // 24000 bytes give 24000, 12000 or 6000 samples. A wrong count would make the comparison below
    // read past an end, hence the ASSERT.
    ASSERT_EQ(out.size(), ref.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - ref[i]));
    EXPECT_LT(worst, 1e-6);
    // And it is a signal: the sine's level comes through.
    double peak = 0.0;
    // The first half is passed over so that the filters' start-up does not count. The modulated
    // level of 0.5 comes out near 1.0 after the doubling, well above the limit.
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) peak = std::max(peak, std::abs(double(out[i])));
    EXPECT_GT(peak, 0.5);
}

TEST_P(DsdDecimatorModes, DsdSilenceDecimatesToSilence) {
    const int mode = GetParam();
    auto d = NewDecimator(mode);
    const std::vector<std::uint8_t> silence(4 * 4096, 0x55);
    // The history starts with the same 0x55 pattern, so there is no start-up step and even the
    // first sample must be silent.
    for (float y : Decimate(*d, silence, {1024})) ASSERT_LT(std::abs(y), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Modes, DsdDecimatorModes, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "DSD64"
                                                : info.param == 1 ? "DSD128"
                                                                  : "DSD256");
                         });

TEST(DsdDecimator, OutputCountsPerMode) {
    const std::vector<std::uint8_t> bytes(4096, 0x69);
    std::vector<float> out(4096);
    for (const auto& [mode, expected] : {std::pair{0, 4096u}, {1, 2048u}, {2, 1024u}}) {
        auto d = NewDecimator(mode);
        std::uint32_t count = 0;
        EXPECT_EQ(DsdDecimatorProcess(d.get(), 1024, bytes.data(), &count, out.data()), 0);
        EXPECT_EQ(count, expected) << "mode " << mode;
        // The factors are 1, 2 and 4 for modes 0, 1 and 2.
        EXPECT_EQ(d->secondStageFactor, mode == 0 ? 1 : 2 * mode);
    }
}

TEST(DsdDecimator, RefusesBadArguments) {
    EXPECT_EQ(DsdDecimatorInit(nullptr, 0, 1.0f), -1);
    auto d = std::make_unique<DsdDecimator>();
    // These are the nearest values on either side of the valid modes 0 to 2.
    for (int mode : {-1, 3}) {
        EXPECT_EQ(DsdDecimatorInit(d.get(), mode, 1.0f), -1);
        // A failed Init leaves the object marked as unusable, which the first Process call below
        // relies on.
        EXPECT_EQ(d->initialised, 0);
        EXPECT_EQ(d->mode, -1);
    }
    const std::uint8_t bytes[8] = {};
    float out[8];
    // A stale value, to show that a refused call still sets the count to zero.
    std::uint32_t count = 99;
    EXPECT_EQ(DsdDecimatorProcess(d.get(), 2, bytes, &count, out), -1);  // not initialised
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(DsdDecimatorInit(d.get(), 0, 1.0f), 0);
    EXPECT_EQ(d->tapCount, 48);
    // 48 taps over eight bits per byte make six tables, matching the six bytes of history.
    EXPECT_EQ(d->tableCount, 6);
    EXPECT_EQ(DsdDecimatorProcess(nullptr, 2, bytes, &count, out), -1);
    EXPECT_EQ(DsdDecimatorProcess(d.get(), 0, bytes, &count, out), -1);
    EXPECT_EQ(DsdDecimatorProcess(d.get(), 2, nullptr, &count, out), -1);
    EXPECT_EQ(DsdDecimatorProcess(d.get(), 2, bytes, nullptr, out), -1);
    EXPECT_EQ(DsdDecimatorProcess(d.get(), 2, bytes, &count, nullptr), -1);
    // Process checks the object's own fields as well as its arguments, so a table count that does
    // not fit the filter is refused.
    d->tableCount = 7;
    EXPECT_EQ(DsdDecimatorProcess(d.get(), 2, bytes, &count, out), -1);
}

TEST(DsdDecimator, InitialisingAgainResetsTheHistory) {
    const std::vector<std::uint8_t> loud(4 * 64, 0xFF);
    const std::vector<std::uint8_t> signal = DsdSine(4 * 64, 0.01);
    for (int mode : {0, 1, 2}) {
        auto used = NewDecimator(mode);
        // A run of all ones fills the history of both stages with large values, which would be
        // heard at the start of the next signal if they were kept.
        Decimate(*used, loud, {64});
        ASSERT_EQ(DsdDecimatorInit(used.get(), mode, 1.0f), 0);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(used->byteHistory[i], 0x55);
        auto fresh = NewDecimator(mode);
        // Exact equality over the whole output also covers the second stage, whose history is not
        // looked at directly.
        EXPECT_EQ(Decimate(*used, signal, {64}), Decimate(*fresh, signal, {64})) << "mode " << mode;
    }
}

TEST(DsdDecimator, GainScalesTheOutput) {
    const std::vector<std::uint8_t> signal = DsdSine(4 * 256, 0.01);
    auto unit = NewDecimator(0);
    auto half = std::make_unique<DsdDecimator>();
    ASSERT_EQ(DsdDecimatorInit(half.get(), 0, 0.5f), 0);
    const std::vector<float> a = Decimate(*unit, signal, {256});
    const std::vector<float> b = Decimate(*half, signal, {256});
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i], 0.5f * a[i], 1e-6f);
}

TEST(FirDecimator, ChunkingAndInPlaceDoNotChangeTheResult) {
    // The length is above 65536, so the pieces below can be a block of that size and a remainder.
    std::vector<float> input(70000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.001f * float(i)) + ((i * 7919) % 13) * 0.01f;
    FirDecimator whole, pieces;
    ASSERT_TRUE(whole.Init(kDsdQuarterBandTaps.data(), 96, 4));
    ASSERT_TRUE(pieces.Init(kDsdQuarterBandTaps.data(), 96, 4));
    std::vector<float> a(input.size());
    // 70000 / 4 = 17500.
    EXPECT_EQ(whole.Process(input.data(), input.size(), a.data()), 17500u);
    // 65,536 inputs then the remaining 4,464, in place.
    std::vector<float> b = input;
    // Output may share the input's memory because four samples are read for each one written, so
    // writing does not overtake reading.
    EXPECT_EQ(pieces.Process(b.data(), 65536, b.data()), 16384u);
    // The results follow on from the first 16384, while the input is still read from where it
    // lies.
    EXPECT_EQ(pieces.Process(b.data() + 65536, 4464, b.data() + 16384), 1116u);
    // The comparison is exact: splitting the input must not change even the rounding.
    for (std::size_t i = 0; i < 17500; ++i) ASSERT_EQ(a[i], b[i]) << i;

    // Cuts that split the groups of four inputs keep the phase.
    FirDecimator odd;
    ASSERT_TRUE(odd.Init(kDsdQuarterBandTaps.data(), 96, 4));
    std::vector<float> c(input.size());
    std::size_t at = 0, produced = 0;
    for (std::size_t k = 0; at < input.size(); ++k) {
        // The sizes run 1, 8, 2, 9 and so on within 1 to 13, so most cuts fall inside a group of
        // four, and a call may give a number of outputs that is not its size divided by four.
        const std::size_t n = std::min<std::size_t>(std::size_t{1} + (k * 7) % 13, input.size() - at);
        produced += odd.Process(input.data() + at, n, c.data() + produced);
        at += n;
    }
    ASSERT_EQ(produced, 17500u);
    for (std::size_t i = 0; i < 17500; ++i) ASSERT_EQ(a[i], c[i]) << i;

    FirDecimator bad;
    EXPECT_FALSE(bad.Init(kDsdQuarterBandTaps.data(), 97, 4));
    EXPECT_FALSE(bad.Init(kDsdQuarterBandTaps.data(), 96, 0));
    // After a refused Init the object produces nothing and reports zero outputs.
    EXPECT_EQ(bad.Process(input.data(), 8, a.data()), 0u);
}

}  // namespace
}  // namespace dsp
