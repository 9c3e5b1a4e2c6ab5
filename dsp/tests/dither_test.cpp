/*
 * Checks dithering at three levels: the rounding of one sample, the noise values, and the stage
 * that dithers a table of buses in place. The spectrum tests turn a quiet sine into 16-bit steps
 * and compare the power of the added error in a low and a high band, always as a ratio in dB. The
 * stage tests build a record in the fixture's memory, give each of two cores a slice of two buses,
 * and read the results from the same buffers they filled. Filter and feedback history is kept per
 * bus, while the noise generators are kept per core.
 */
#include "dsp/kernel/dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

#include "platform/testing/allocation_counter.h"
#include "dsp/tests/stage_fixture.h"

namespace dsp {
namespace {

// ---- the quantiser --------------------------------------------------------------------------

TEST(DitherQuantiser, StaysInRangeOnTheGridAtEveryWordLength) {
    // The list goes past both ends of the range and includes NaN, since the quantiser has to clip
    // these itself.
    const float inputs[] = {-1.0f, -0.999f, -0.5f,   -1e-9f,
                            0.0f,  0.3f,    0.7071f, kDitherLimit,
                            1.0f,  2.0f,    -3.0f,   std::numeric_limits<float>::quiet_NaN()};
    // The extreme noises are far larger than real dither, so that adding them to a loud sample
    // would overflow 32 bits without saturation.
    const std::int32_t noises[] = {0, 1, -1, std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min()};
    for (std::uint32_t w = 1; w <= 31; ++w) {
        // One step in units of a 32-bit sample, 65536 for 16 bits. At w = 1 it is 2^31, which
        // needs the 64-bit type.
        const std::int64_t lsb = std::int64_t{1} << (32 - w);
        for (float x : inputs) {
            for (std::int32_t n : noises) {
                float error = 0.0f;
                const float out = QuantiseSample(x, kDitherLimit, n, w, &error);
                ASSERT_GE(out, -1.0f) << w << " " << x << " " << n;
                // Strictly below 1.0 is the hard part at long word lengths: the top code for 31
                // bits is 2^31 - 2, and a plain conversion to float would round it up to 2^31,
                // which is 1.0.
                ASSERT_LT(out, 1.0f) << w << " " << x << " " << n;
                if (w <= 24) {  // exact in a float: the output is a whole number of LSBs
                    // Scaling by 2^31 in double is exact, so the remainder is a true test of the
                    // grid and needs no tolerance.
                    const double code = static_cast<double>(out) * 2147483648.0;
                    ASSERT_EQ(std::fmod(code, static_cast<double>(lsb)), 0.0) << w << " " << x;
                }
                if (n == 0 && std::isfinite(x) && x >= -1.0f && x < 1.0f) {
                    // Plain rounding: within half an LSB, and the error is what was added.
                    // Within half an LSB, except above the top code, which takes what lies above.
                    const double top = 1.0 - std::ldexp(1.0, 1 - static_cast<int>(w));
                    // For 16 bits the top code is 1 - 2^-15. At w = 1 it is 0, as the only codes
                    // are -1 and 0, so every input that rounds to 0 is judged by the other branch.
                    if (out < top) {
                        // A step is 2^(1-w) on the +-1 scale, hence half a step is 2^-w. The added
                        // 1e-7 covers float rounding, which dominates at long word lengths.
                        ASSERT_LE(std::fabs(out - x),
                                  std::ldexp(1.0, -static_cast<int>(w)) * 1.0001 + 1e-7)
                            << w << " " << x;
                    } else {
                        ASSERT_GE(x, top - std::ldexp(1.0, -static_cast<int>(w)) - 1e-7)
                            << w << " " << x;
                    }
                    // The error is measured from the input as a 32-bit integer sample, not from
                    // the float, so the expected value takes the same route.
                    ASSERT_NEAR(error, out - FloatToInt32(x) * 0x1.0p-31, 1e-6);
                }
            }
        }
    }
}

TEST(DitherQuantiser, EdgeValues) {
    EXPECT_EQ(QuantiseSample(0.0f, kDitherLimit, 0, 24, nullptr), 0.0f);
    // 1.0 is taken as the largest value below 1; rounding up saturates on the top code.
    EXPECT_EQ(QuantiseSample(1.0f, kDitherLimit, 0, 16, nullptr), 1.0f - 0x1.0p-15f);
    // -1.0 is a code at every word length, so it comes through unchanged.
    EXPECT_EQ(QuantiseSample(-1.0f, kDitherLimit, 0, 16, nullptr), -1.0f);
    // Noise that pushes down from the lowest code must stay there, not wrap round to a positive
    // value.
    EXPECT_EQ(
        QuantiseSample(-1.0f, kDitherLimit, std::numeric_limits<std::int32_t>::min(), 8, nullptr),
        -1.0f);
    // The sum would be close to 2.0; it stops at the top 8-bit code, 127/128.
    EXPECT_EQ(
        QuantiseSample(0.99f, kDitherLimit, std::numeric_limits<std::int32_t>::max(), 8, nullptr),
        1.0f - 0x1.0p-7f);
    EXPECT_LT(QuantiseSample(1.0f, kDitherLimit, 0, 31, nullptr), 1.0f);
    EXPECT_EQ(kFilteredDitherLimit, 0.99999797f);
    // Round half up, as adding half an LSB before clearing the low bits does.
    EXPECT_EQ(QuantiseSample(0x1.0p-16f, kDitherLimit, 0, 16, nullptr), 0x1.0p-15f);
    // In 32-bit units the two inputs are +32768 and -32768, and half a step is 32768. The sums
    // 65536 and 0 give one step and zero, so ties go upward on both sides of zero.
    EXPECT_EQ(QuantiseSample(-0x1.0p-16f, kDitherLimit, 0, 16, nullptr), 0.0f);
}

// ---- noise ----------------------------------------------------------------------------------

TEST(DitherNoiseTest, RpdfAndTpdfCoverTheirRanges) {
    for (std::uint32_t w : {8u, 16u, 20u, 24u}) {
        DitherNoise noise{};
        SeedDitherNoise(noise, 0);
        const double lsb = std::ldexp(1.0, 32 - static_cast<int>(w));
        // Indexed by noise type, 1 for RPDF and 2 for TPDF; entry 0 stays unused.
        double sum[3] = {}, squares[3] = {};
        // Starting the extremes at 0 is harmless because 0 lies inside both ranges.
        double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
        constexpr int kCount = 1 << 16;
        for (int i = 0; i < kCount; ++i) {
            // Both types are derived from the same word, so one draw per round serves both sets of
            // statistics.
            const std::uint32_t word = DitherXorNext(noise);
            for (std::uint32_t type : {kDitherNoiseRpdf, kDitherNoiseTpdf}) {
                const double n = DitherNoiseValue(type, word, w);
                sum[type] += n;
                squares[type] += n * n;
                low[type] = std::min(low[type], n);
                high[type] = std::max(high[type], n);
            }
            EXPECT_EQ(DitherNoiseValue(kDitherNoiseNone, word, w), 0);
            // An unknown type gives no noise, as kDitherNoiseNone does.
            EXPECT_EQ(DitherNoiseValue(7, word, w), 0);
        }
        // RPDF within +-1/2 LSB, variance LSB^2/12; TPDF within +-1 LSB, variance LSB^2/6.
        EXPECT_GE(low[1], -lsb / 2) << w;
        EXPECT_LT(high[1], lsb / 2) << w;
        EXPECT_GE(low[2], -lsb) << w;
        EXPECT_LT(high[2], lsb) << w;
        // The bounds above would also hold for noise that is too weak, so the extremes must come
        // close to a full step as well.
        EXPECT_LT(low[2], -0.9 * lsb) << w;
        EXPECT_GT(high[2], 0.9 * lsb) << w;
        // The mean of 65536 RPDF values strays by about 0.29 / 256 = 0.0011 of a step, and that of
        // TPDF by about 0.0016, so 0.01 leaves ample room.
        EXPECT_NEAR(sum[1] / kCount / lsb, 0.0, 0.01) << w;
        EXPECT_NEAR(sum[2] / kCount / lsb, 0.0, 0.01) << w;
        EXPECT_NEAR(squares[1] / kCount / (lsb * lsb), 1.0 / 12, 0.05 / 12) << w;
        EXPECT_NEAR(squares[2] / kCount / (lsb * lsb), 1.0 / 6, 0.05 / 6) << w;
    }
}

// ---- spectrum -------------------------------------------------------------------------------

void Fft(std::vector<std::complex<double>>& a) {
    // Transforms in place and needs a power-of-two length, which the frames of 4096 have.
    const std::size_t n = a.size();
    // Puts the input in bit-reversed order. `j` is `i` with its bits mirrored, advanced by
    // carrying from the top bit down: for n = 8 it runs 4, 2, 6, 1 and so on. Swapping only when i
    // < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of len / 2 into ones of len, until one spans the whole array.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            // `wk` steps through the powers of `w` and restarts at 1 for each group.
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The powers are not normalised for the window or the number of frames, so they mean something
// only as ratios between runs of equal length.
struct Bands {
    double low;   // mean power 0 .. 6 kHz at 48 kHz
    double high;  // mean power 18 .. 24 kHz
};

// Mean band powers of the added error (output - input) over frames of 4096 samples, Hann window.
Bands ErrorBands(const std::vector<float>& in, const std::vector<float>& out) {
    constexpr std::size_t kFrame = 4096;
    // The error is real, so the upper half of its spectrum mirrors the lower and can be left out.
    std::vector<double> power(kFrame / 2, 0.0);
    // A tail shorter than a frame is ignored; kLength is exactly 24 frames, so nothing is lost
    // here.
    for (std::size_t at = 0; at + kFrame <= in.size(); at += kFrame) {
        std::vector<std::complex<double>> a(kFrame);
        for (std::size_t i = 0; i < kFrame; ++i) {
            // The window limits leakage between bins. Without it, the strong high band of shaped
            // noise would spill into the low band and hide how quiet that is.
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFrame);
            a[i] = (static_cast<double>(out[at + i]) - in[at + i]) * hann;
        }
        Fft(a);
        for (std::size_t k = 0; k < kFrame / 2; ++k) power[k] += std::norm(a[k]);
    }
    auto mean = [&](double from, double to) {
        // Converts a frequency to a bin: 6 kHz is bin 512, 18 kHz is 1536 and 24 kHz is 2048, the
        // exclusive end of `power`.
        const auto a = static_cast<std::size_t>(from / 48000.0 * kFrame);
        const auto b = static_cast<std::size_t>(to / 48000.0 * kFrame);
        double s = 0.0;
        // Bin 0 is left out of both the sum and the divisor, so a constant offset does not count
        // as noise.
        for (std::size_t k = std::max<std::size_t>(a, 1); k < b; ++k) s += power[k];
        return s / static_cast<double>(b - std::max<std::size_t>(a, 1));
    };
    return {mean(0, 6000), mean(18000, 24000)};
}

constexpr float kErrorFeedbackShaping[9] = {2.8470211f,  -4.68461609f, 6.21354485f,
                                            -7.1844101f, 6.6394372f,   -5.03171921f,
                                            3.26296592f, -1.63165998f, 0.419079006f};
// The seven values not given are zero, so this is in effect a two-tap filter in the nine-tap form
// the settings take.
constexpr float kErrorFeedbackHighPass[9] = {1.59192705f, -0.833464026f};
constexpr float kFilteredHighPass[9] = {1.45f, -1.25f, 0.67f, -0.2f, 0.06f};
constexpr float kFilteredShaping[9] = {2.202739f,    -3.2097919f,   3.97011399f,
                                       -4.40374517f, 3.66751695f,   -2.65633011f,
                                       1.64408302f,  -0.767122984f, 0.117737003f};

class DitherSpectrum : public testing::Test {
protected:
    // This is 24 analysis frames, about two seconds at 48 kHz, and a whole number of periods, so
    // the loops below need no short last call.
    static constexpr std::size_t kLength = 4096 * 24;
    static constexpr std::uint32_t kPeriod = 512;

    void SetUp() override {
        // The amplitude of 0.001 is about 33 steps of 16 bits: quiet, yet crossing many codes in
        // each cycle.
        in_.resize(kLength);
        for (std::size_t i = 0; i < kLength; ++i)
            in_[i] = 0.001f * std::sin(2.0 * M_PI * 997.0 * i / 48000.0);
        SeedDitherNoise(noise_, 0);
        record_.lcg = {1664525, 32767, 32, 0};
        // The order is one less than the number of taps in use: 4 for the five non-zero values
        // here, 8 for the nine of the shaping filter.
        record_.highPassOrder = 4;
        std::copy(std::begin(kFilteredHighPass), std::end(kFilteredHighPass), record_.highPassTaps);
        record_.shapingOrder = 8;
        std::copy(std::begin(kFilteredShaping), std::end(kFilteredShaping), record_.shapingTaps);
    }

    Bands ErrorFeedback(std::uint32_t type, const float* taps) {
        DitherNoiseSettings settings{};
        settings.noiseType = type;
        // With null `taps` all nine stay zero, so no past error is fed back and the result is
        // plain dither.
        if (taps != nullptr) std::copy(taps, taps + 9, settings.taps);
        DitherFeedbackState state{};
        std::vector<float> out(kLength);
        // The state is declared outside the loop so that the error history runs on from one period
        // to the next, as it would in a stream.
        for (std::size_t at = 0; at < kLength; at += kPeriod) {
            ErrorFeedbackDither({in_.data() + at, out.data() + at, kPeriod, 16}, settings, state,
                                noise_);
        }
        return ErrorBands(in_, out);
    }

    template <class Routine>
    Bands Filtered(Routine routine) {
        // Works as ErrorFeedback does, but takes the routine to run, and the coefficients come
        // from the shared record.
        DitherFilterState state{};
        std::vector<float> out(kLength);
        for (std::size_t at = 0; at < kLength; at += kPeriod) {
            routine({in_.data() + at, out.data() + at, kPeriod, 16}, record_, state, noise_);
        }
        return ErrorBands(in_, out);
    }

    // The factor is 10, not 20, because the bands hold powers.
    static double Db(double a, double b) { return 10.0 * std::log10(a / b); }

    std::vector<float> in_;
    DitherNoise noise_{};
    DitherRecord record_{};
};

TEST_F(DitherSpectrum, PlainDitherIsWhite) {
    for (std::uint32_t type : {kDitherNoiseRpdf, kDitherNoiseTpdf}) {
        // White noise has equal power in equal widths, and both bands are 6 kHz wide.
        const Bands b = ErrorFeedback(type, nullptr);
        EXPECT_NEAR(Db(b.high, b.low), 0.0, 1.0) << type;
    }
    // In units of LSB^2 the totals are 1/12 + 1/12 = 1/6 and 1/6 + 1/12 = 1/4, a ratio of 1.5 or
    // 1.76 dB. Two bands can stand for the whole spectrum because both errors are flat.
    const Bands rpdf = ErrorFeedback(kDitherNoiseRpdf, nullptr);
    const Bands tpdf = ErrorFeedback(kDitherNoiseTpdf, nullptr);
    // RPDF adds LSB^2/12 to the rounding's LSB^2/12; TPDF adds LSB^2/6: 1.5 times the power.
    EXPECT_NEAR(Db(tpdf.low + tpdf.high, rpdf.low + rpdf.high), 10.0 * std::log10(1.5), 0.5);
}

TEST_F(DitherSpectrum, ShapedDitherMovesItsEnergyAboveTheAudibleBand) {
    const Bands flat = ErrorFeedback(kDitherNoiseTpdf, nullptr);
    struct Case {
        const char* name;
        Bands bands;
        double lowAtMost;  // dB against flat TPDF
        double highAtLeast;
    };
    // The runs happen while the array is built. For the first case, -14 dB leaves at most 1/25 of
    // the flat power in the low band, while 22 dB is at least 158 times as much in the high one:
    // shaping moves the noise and raises its total.
    const Case cases[] = {
        {"error feedback, noise shaping", ErrorFeedback(kDitherNoiseTpdf, kErrorFeedbackShaping),
         -14.0, 22.0},
        {"error feedback, high-pass", ErrorFeedback(kDitherNoiseTpdf, kErrorFeedbackHighPass),
         -10.0, 7.0},
        {"filtered, high-pass", Filtered(FilteredDitherHighPass), -5.0, 5.0},
        {"filtered, noise shaping", Filtered(FilteredDitherNoiseShaping), -7.0, 15.0},
    };
    for (const Case& c : cases) {
        EXPECT_LT(Db(c.bands.low, flat.low), c.lowAtMost) << c.name;
        EXPECT_GT(Db(c.bands.high, flat.high), c.highAtLeast) << c.name;
    }
}

// ---- the stage ------------------------------------------------------------------------------

class DitherStage : public test::StageFixture {
protected:
    static constexpr std::uint32_t kBuses = 4;

    void SetUp() override {
        // The base fixture has to be set up first, as everything below uses its memory and state.
        StageFixture::SetUp();
        record_ = NewRecord<DitherRecord>(address_);
        record_->header.count = kBuses;
        record_->busCount = kBuses;
        std::vector<std::uint32_t> buffers;
        for (std::uint32_t i = 0; i < kBuses; ++i) buffers.push_back(NewBuffer(kSamples));
        buffers_ = buffers;
        // Both tables list the same four buffers, so Bus(i) is where a test writes a bus's input
        // and also where it reads the result.
        record_->header.table1 = NewTable(buffers);
        record_->header.table2 = NewTable(buffers);
        // The record stores core addresses, not pointers; the accessors below turn them back into
        // references through `mem_`.
        record_->busSettings = mem_.New<DitherBusSettings>(kBuses);
        record_->noiseSettings = mem_.New<DitherNoiseSettings>(kBuses);
        record_->feedbackStates = mem_.New<DitherFeedbackState>(kBuses);
        record_->filterStates = mem_.New<DitherFilterState>(kBuses);
        record_->filterTypes = mem_.New<std::uint32_t>(kBuses);
        record_->lcg = {1664525, 32767, 32, 0};
        for (std::uint32_t i = 0; i < kBuses; ++i) {
            Settings(i) = {kDitherModeErrorFeedback, 16, 1, {}};
            Noise(i).noiseType = kDitherNoiseTpdf;
        }
        // The last two numbers are the first bus and the bus count: core 0 has buses 0 and 1, core
        // 1 has 2 and 3.
        state_->coreSlices[0] = {0, 0, 0, 2};
        state_->coreSlices[1] = {0, 0, 2, 2};
    }

    DitherBusSettings& Settings(std::uint32_t i) {
        return mem_.At<DitherBusSettings>(record_->busSettings, kBuses)[i];
    }
    DitherNoiseSettings& Noise(std::uint32_t i) {
        return mem_.At<DitherNoiseSettings>(record_->noiseSettings, kBuses)[i];
    }
    DitherFeedbackState& Feedback(std::uint32_t i) {
        return mem_.At<DitherFeedbackState>(record_->feedbackStates, kBuses)[i];
    }
    DitherFilterState& Filter(std::uint32_t i) {
        return mem_.At<DitherFilterState>(record_->filterStates, kBuses)[i];
    }
    std::uint32_t& FilterType(std::uint32_t i) {
        return mem_.At<std::uint32_t>(record_->filterTypes, kBuses)[i];
    }
    float* Bus(std::uint32_t i) { return Floats(buffers_[i]); }
    void FillBuses(float value) {
        for (std::uint32_t i = 0; i < kBuses; ++i) std::fill(Bus(i), Bus(i) + kSamples, value);
    }

    // The stage is called with this address, and `record_` is the test's view of the same record.
    std::uint32_t address_ = 0;
    DitherRecord* record_ = nullptr;
    std::vector<std::uint32_t> buffers_;
};

TEST_F(DitherStage, DithersOnlyTheEnabledBusesOfTheCoresSlice) {
    // This value is 4045.4 steps of 16 bits, so it lies between two codes and a bus that was
    // dithered cannot still hold it.
    FillBuses(0.123456f);
    Settings(1).enabled = 0;
    EXPECT_EQ(DitherProcess(instance_, 0, address_, 0, 0, 0), 0);
    EXPECT_NE(Bus(0)[0], 0.123456f);
    EXPECT_EQ(Bus(1)[0], 0.123456f);  // disabled
    EXPECT_EQ(Bus(2)[0], 0.123456f);  // core 1's
    for (std::uint32_t k = 0; k < kSamples; ++k) {
        // TPDF over +-1 LSB plus the rounding's half.
        EXPECT_LE(std::fabs(Bus(0)[k] - 0.123456f), 1.5f * 0x1.0p-15f + 1e-7f);
        // A 16-bit code times 32768 is a whole number.
        EXPECT_EQ(std::fmod(Bus(0)[k] * 32768.0, 1.0), 0.0);
    }

    FillBuses(0.25f);
    record_->busCount = 3;  // bus 3 is at the partition
    Settings(2).mode = 2;   // no such mode
    // Buses that are skipped do not count as a failure, and the call still returns 0.
    EXPECT_EQ(DitherProcess(instance_, 1, address_, 0, 0, 0), 0);
    EXPECT_EQ(Bus(2)[0], 0.25f);
    EXPECT_EQ(Bus(3)[0], 0.25f);
    // These are the first values outside the quantiser's range of 1 to 31. For 0 bits a step would
    // be 2^32, which does not fit a 32-bit sample.
    for (std::uint32_t bad : {0u, 32u}) {
        Settings(0).wordLength = bad;
        DitherProcess(instance_, 0, address_, 0, 0, 0);
        EXPECT_EQ(Bus(0)[0], 0.25f) << bad;
    }
}

TEST_F(DitherStage, ZeroStaysZeroWithoutNoise) {
    FillBuses(0.0f);
    Settings(0).wordLength = 24;
    // The fixture's default of TPDF would move some samples off zero.
    Noise(0).noiseType = kDitherNoiseNone;
    DitherProcess(instance_, 0, address_, 0, 0, 0);
    for (std::uint32_t k = 0; k < kSamples; ++k) EXPECT_EQ(Bus(0)[k], 0.0f);
}

TEST_F(DitherStage, FilteredWithoutCoefficientsIsPlainRpdf) {
    FillBuses(0.3f);
    for (std::uint32_t i = 0; i < kBuses; ++i) Settings(i).mode = kDitherModeFiltered;
    FilterType(0) = kDitherFilterNone;
    DitherAllBuses(instance_, address_, 0);
    // 0.3 is 9830.4 steps, which rounding alone would turn into 9830 every time. Half a step of
    // noise either way makes some samples 9831, so a varying output proves that noise was added.
    bool moved = false;
    for (std::uint32_t k = 0; k < kSamples; ++k) {
        // +-1/2 LSB of noise, then rounding: within one LSB, on the grid.
        EXPECT_LE(std::fabs(Bus(0)[k] - 0.3f), 0x1.0p-15f + 1e-7f);
        EXPECT_EQ(std::fmod(Bus(0)[k] * 32768.0, 1.0), 0.0);
        moved |= Bus(0)[k] != Bus(0)[0];
    }
    EXPECT_TRUE(moved);
    // 1.0 comes out at the filtered routines' limit or below.
    FillBuses(1.0f);
    DitherAllBuses(instance_, address_, 0);
    for (std::uint32_t k = 0; k < kSamples; ++k) EXPECT_LE(Bus(0)[k], kFilteredDitherLimit);
}

TEST_F(DitherStage, AChangedFilterClearsOnlyItsOwnBus) {
    for (std::uint32_t i = 0; i < 2; ++i) {
        Settings(i).mode = kDitherModeFiltered;
        FilterType(i) = kDitherFilterHighPass;
    }
    // The coefficients are shared by all buses through the record; only the history belongs to a
    // bus.
    record_->highPassOrder = 4;
    std::copy(std::begin(kFilteredHighPass), std::end(kFilteredHighPass), record_->highPassTaps);
    FillBuses(0.1f);
    DitherProcess(instance_, 0, address_, 0, 0, 0);
    // Both histories must hold something first, or clearing them would not show.
    ASSERT_NE(Filter(0).errors[0], 0.0f);
    ASSERT_NE(Filter(1).errors[0], 0.0f);
    const DitherFilterState kept = Filter(1);

    FilterType(0) = kDitherFilterNoiseShaping;
    Settings(1).enabled = 0;  // leave bus 1 alone this period
    DitherProcess(instance_, 0, address_, 0, 0, 0);
    EXPECT_EQ(Filter(0).filterType, kDitherFilterNoiseShaping);
    // Compares the whole state, so a change to any part of bus 1's history would be noticed.
    EXPECT_EQ(std::memcmp(&Filter(1), &kept, sizeof kept), 0);

    // Error feedback: a new noise type clears the history before the block.
    Feedback(2) = {kDitherNoiseTpdf, 0, {5, 5, 5, 5, 5, 5, 5, 5, 5}, 5};
    // The first tap is 1, so a leftover error of 5 would go straight into the first sample and
    // drive it far beyond the two steps allowed below.
    Noise(2) = {kDitherNoiseRpdf, 0, {1}, {}};
    FillBuses(0.0f);
    // Bus 2 is in core 1's slice.
    DitherProcess(instance_, 1, address_, 0, 0, 0);
    EXPECT_EQ(Feedback(2).noiseType, kDitherNoiseRpdf);
    EXPECT_LT(std::fabs(Bus(2)[0]), 2 * 0x1.0p-15f);  // no feedback of 5 into the first sample
}

TEST_F(DitherStage, EachCoreDrawsItsOwnNoise) {
    // Bus 0 on core 0 gets the same noise whether or not core 1 dithers in between: the cores
    // do not share a generator.
    auto runBus0 = [&](bool withCore1) {
        // The noise generators belong to the instance, so a new one makes both runs start from the
        // same point.
        KernelEngineInstance* fresh = CreateKernelEngineInstance(environment_, 0b11);
        std::vector<float> out;
        // One period would prove little: core 1 runs after bus 0 is done, so a shared generator
        // would change bus 0 only from the second period on.
        for (int period = 0; period < 4; ++period) {
            // Dithering overwrites the buses, so the input has to be written again for each
            // period.
            FillBuses(0.01f);
            DitherProcess(fresh, 0, address_, 0, 0, 0);
            if (withCore1) DitherProcess(fresh, 1, address_, 0, 0, 0);
            out.insert(out.end(), Bus(0), Bus(0) + kSamples);
        }
        DestroyKernelEngineInstance(fresh);
        return out;
    };
    EXPECT_EQ(runBus0(false), runBus0(true));

    // And the cores' sequences differ, so buses on different cores are not dithered alike.
    FillBuses(0.01f);
    DitherProcess(instance_, 0, address_, 0, 0, 0);
    DitherProcess(instance_, 1, address_, 0, 0, 0);
    // Both buses had the same input and settings, so the difference can only come from the noise.
    EXPECT_NE(Period(Bus(0)), Period(Bus(2)));
    EXPECT_EQ(record_->position, 0u);  // the record's own generator words stay the host's
}

TEST_F(DitherStage, UnreachableTablesAndOffsetsDoNothing) {
    FillBuses(0.2f);
    // An offset that puts the period past the buffer's block of memory.
    EXPECT_EQ(DitherProcess(instance_, 0, address_, 0x4000000, 0, 0), 0);
    record_->busSettings = 0;
    EXPECT_EQ(DitherProcess(instance_, 0, address_, 0, 0, 0), 0);
    // One check covers both calls above, as neither may touch the bus.
    EXPECT_EQ(Bus(0)[0], 0.2f);
    // kMaxCores is the first index past the last core.
    EXPECT_EQ(DitherProcess(instance_, kMaxCores, address_, 0, 0, 0), 0);
    EXPECT_EQ(DitherProcess(nullptr, 0, address_, 0, 0, 0), 0);
}

TEST_F(DitherStage, DoesNotAllocate) {
    FillBuses(0.2f);
    // Bus 0 stays on error feedback, so both modes run while allocations are counted.
    Settings(1).mode = kDitherModeFiltered;
    FilterType(1) = kDitherFilterNoiseShaping;
    // Counting begins here, after the fixture has made its own allocations.
    platform::testing::CountAllocations count;
    for (int i = 0; i < 10; ++i) DitherAllBuses(instance_, address_, 0);
    EXPECT_EQ(count.Count(), 0u);
}

}  // namespace
}  // namespace dsp
