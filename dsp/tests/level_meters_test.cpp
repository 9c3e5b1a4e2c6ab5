/*
 * Checks the DSD and DXD level meters, and a table-driven DSD decimator, with inputs whose level
 * is known: sines, constants, silence and idle bit patterns. The fixture builds the shared tables
 * once for the suite, then seeds the random generator and makes new meter states before each test.
 * A test calls an Init function with a number of points and a period length, then feeds periods to
 * the meter, which returns the peak and fills in result_. Periods shorter than the window are
 * gathered in the state first, and until enough has arrived the meter returns its last result.
 */
#include "dsp/kernel/level_meters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "dsp/dsd_decimator.h"
#include "platform/testing/allocation_counter.h"

namespace dsp {
namespace {

// 2822400 / 352800 = 8, so a DSD64 byte lasts as long as a DXD sample, and 512 of either cover
// about 1.45 ms.
constexpr double kDsd64BitRate = 2822400.0;
constexpr double kDxdRate = 352800.0;

// A sine through a second-order sigma-delta modulator, eight bits a byte, the oldest in bit 7.
std::vector<std::uint8_t> SigmaDelta(double amplitude, double frequency, double bitRate,
                                     std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    double i1 = 0.0, i2 = 0.0, y = 0.0;
    for (std::size_t n = 0; n < bytes; ++n) {
        std::uint8_t byte = 0;
        for (int b = 7; b >= 0; --b) {
            // Bit 7 comes first in time: for byte 1, b = 7 is bit 8 of the stream and b = 0 is bit
            // 15.
            const double t = (8.0 * n + (7 - b)) / bitRate;
            const double x = amplitude * std::sin(2.0 * M_PI * frequency * t);
            // Both integrators subtract the last output bit, taken as +1 or -1, which makes the
            // average of the bits follow the sine.
            i1 += x - y;
            i2 += i1 - y;
            y = i2 >= 0.0 ? 1.0 : -1.0;
            if (y > 0) byte |= static_cast<std::uint8_t>(1u << b);
        }
        out[n] = byte;
    }
    return out;
}

// DSD64 words: one byte each, junk above it.
std::vector<std::uint32_t> Words64(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> words(bytes.size());
    // The byte 0x55 becomes 0xA5A5A555, so a meter that read more than the low byte would give a
    // wrong level.
    for (std::size_t i = 0; i < bytes.size(); ++i) words[i] = 0xA5A5A500u | bytes[i];
    return words;
}

// Packed words: `perWord` bytes each, in memory order.
std::vector<std::uint32_t> Packed(const std::vector<std::uint8_t>& bytes, int perWord) {
    // Two bytes leave the upper half of the word free for junk; four bytes fill it, so those words
    // must start at zero for the OR below. Trailing bytes that don't fill a word are dropped.
    std::vector<std::uint32_t> words(bytes.size() / perWord, perWord == 2 ? 0xA5A50000u : 0u);
    for (std::size_t i = 0; i < words.size() * perWord; ++i) {
        // The first byte goes lowest: 0x11, 0x22 with two bytes a word give 0xA5A52211.
        words[i / perWord] |= std::uint32_t{bytes[i]} << (8 * (i % perWord));
    }
    return words;
}

std::vector<float> Sine(double amplitude, double frequency, double rate, std::size_t n,
                        double phase = 0.0) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / rate + phase));
    }
    return x;
}

class Meters : public testing::Test {
protected:
    // The coefficient checks and the meter and decimator calls below rely on these tables, which
    // the tests only read.
    static void SetUpTestSuite() {
        BuildDsdMeterTables();
        BuildDxdMeterFilters();
        BuildDsdDecimatorTables();
    }
    void SetUp() override {
        // A fixed seed gives each test the same random points, whichever tests ran before it.
        SeedMeterRandom(12345);
        dsd_ = std::make_unique<DsdMeterState>();
        dxd_ = std::make_unique<DxdMeterState>();
    }
    std::unique_ptr<DsdMeterState> dsd_;
    std::unique_ptr<DxdMeterState> dxd_;
    MeterResult result_{};
};

// ---- filters --------------------------------------------------------------------------------

TEST_F(Meters, FiltersAreSymmetricWithTheirDcGains) {
    for (std::uint32_t f = 0; f < 3; ++f) {
        const std::int32_t* dsd = DsdMeterCoefficients(f);
        const std::int32_t* dxd = DxdMeterCoefficients(f);
        ASSERT_NE(dsd, nullptr);
        ASSERT_NE(dxd, nullptr);
        for (std::uint32_t k = 0; k < kDsdMeterTaps[f]; ++k) {
            ASSERT_EQ(dsd[k], dsd[kDsdMeterTaps[f] - 1 - k]) << f << ":" << k;
        }
        for (std::uint32_t k = 0; k < kDxdMeterTaps[f]; ++k) {
            ASSERT_EQ(dxd[k], dxd[kDxdMeterTaps[f] - 1 - k]) << f << ":" << k;
        }
        // The start value sets the type of the sum; 64 bits keep the partial sums from
        // overflowing.
        const std::int64_t dsdSum = std::accumulate(dsd, dsd + kDsdMeterTaps[f], std::int64_t{0});
        const std::int64_t dxdSum = std::accumulate(dxd, dxd + kDxdMeterTaps[f], std::int64_t{0});
        // Filter 0 passes a constant, while filters 1 and 2 cancel it exactly. The DXD factor
        // 1.0069 is also what a constant 1.0 reads in the tests below.
        EXPECT_EQ(dsdSum, f == 0 ? (1 << 29) : 0) << f;
        EXPECT_EQ(dxdSum, f == 0 ? std::llround(1.0069 * (1 << 29)) : 0) << f;
    }
    EXPECT_EQ(DsdMeterCoefficients(3), nullptr);
    const std::uint8_t* bits = DsdBitCounts();
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[0], 0);
    // 0x69 is 01101001, four ones in eight bits, so its average level is zero.
    EXPECT_EQ(bits[0x69], 4);
    EXPECT_EQ(bits[255], 8);
}

// ---- initialisation -------------------------------------------------------------------------

TEST_F(Meters, DsdPointsAreFixedWhenTheyFillTheWindowElseRandom) {
    // The period is given in bits: 128 * 32 = 4096 bits, or 512 bytes.
    ASSERT_EQ(InitDsdMeter(8, 128 * 32, dsd_.get(), &result_), 0);
    EXPECT_EQ(dsd_->buffered, 0u);  // 4096 bits: a whole window a period
    EXPECT_EQ(dsd_->filters[0].randomRange, 0);
    // The last point starts at 362 so that its 150 bytes end exactly at byte 512. Eight points of
    // 1200 bits exceed the 4096-bit window, so they overlap and stay fixed.
    const std::uint32_t eight[] = {0, 51, 102, 154, 206, 258, 310, 362};
    EXPECT_TRUE(std::equal(std::begin(eight), std::end(eight), dsd_->filters[0].offsets));
    EXPECT_EQ(dsd_->filters[0].lengthBits, 1200u);
    EXPECT_EQ(dsd_->filters[0].lengthBytes, 150u);
    EXPECT_EQ(dsd_->word432, 28u);
    // Init also sets the caller's result to the floor; the calls below show that it may be null.
    for (const MeterPair& p : result_.filter) {
        EXPECT_EQ(p.peak, 1e-10f);
        EXPECT_EQ(p.energy, 1e-10f);
    }

    // One bit short of the window, so periods have to be gathered.
    ASSERT_EQ(InitDsdMeter(4, 4095, dsd_.get(), nullptr), 0);
    EXPECT_EQ(dsd_->buffered, 1u);
    const std::uint32_t four[] = {0, 120, 241, 362};
    EXPECT_TRUE(std::equal(std::begin(four), std::end(four), dsd_->filters[0].offsets));

    ASSERT_EQ(InitDsdMeter(1, 512, dsd_.get(), nullptr), 0);
    // The range is the room left in bytes once the points are placed: 362 for filter 0 and 250 for
    // filter 1.
    EXPECT_EQ(dsd_->filters[0].randomRange, (4096 - 1200) / 8);
    EXPECT_EQ(dsd_->filters[1].randomRange, (4096 - 2096) / 8);
    ASSERT_EQ(InitDsdMeter(2, 512, dsd_.get(), nullptr), 0);
    EXPECT_EQ(dsd_->filters[1].randomRange, 0);  // 2 x 2096 > 4080
    // Two filters of 262 bytes don't fit side by side, so the second ends at the window's end: 512
    // - 262 = 250.
    EXPECT_EQ(dsd_->filters[1].offsets[1], 250u);
    EXPECT_EQ(dsd_->filters[2].randomRange, (4096 - 2 * 1800) / 8);  // 3600 <= 4088
    // The number of points is limited to 32.
    ASSERT_EQ(InitDsdMeter(99, 512, dsd_.get(), nullptr), 0);
    EXPECT_EQ(dsd_->points, 32u);

    EXPECT_EQ(InitDsdMeter(8, 0, dsd_.get(), nullptr), -1);
    EXPECT_EQ(InitDsdMeter(8, 512, nullptr, nullptr), -1);
}

TEST_F(Meters, DxdPointsAndBuffering) {
    ASSERT_EQ(InitDxdMeter(4, 512, dxd_.get(), &result_), 0);
    EXPECT_EQ(dxd_->buffered, 0u);
    EXPECT_EQ(dxd_->filters[0].randomRange, 0);  // 4 x 165 >= 512
    // As for DSD, the last point ends with the window: 347 + 165 = 512 samples.
    const std::uint32_t four[] = {0, 115, 231, 347};
    EXPECT_TRUE(std::equal(std::begin(four), std::end(four), dxd_->filters[0].offsets));
    // 10 log10(1 / points), about -6.02 for four points, is the decibel offset that turns an
    // energy summed over the points into a mean.
    EXPECT_FLOAT_EQ(dxd_->normalisation, static_cast<float>(10 * std::log10(0.25)));
    ASSERT_EQ(InitDxdMeter(3, 511, dxd_.get(), nullptr), 0);
    EXPECT_EQ(dxd_->buffered, 1u);
    // 512 - 495 leaves 17 samples of room.
    EXPECT_EQ(dxd_->filters[0].randomRange, 512 - 3 * 165);
    EXPECT_EQ(dxd_->filters[1].randomRange, 0);  // 3 x 284 > 508
    EXPECT_EQ(InitDxdMeter(1, -5, dxd_.get(), nullptr), -1);
}

// ---- DSD ------------------------------------------------------------------------------------

TEST_F(Meters, HalfScaleDsdSineReadsFullScale) {
    ASSERT_EQ(InitDsdMeter(32, 128 * 32, dsd_.get(), &result_), 0);
    const auto words = Words64(SigmaDelta(0.5, 1000.0, kDsd64BitRate, 4096));
    // Skip the modulator's start.
    const float peak = DsdMeter64(words.data() + 2048, 512, &result_, dsd_.get(), 0);
    // DSD peaks read twice the modulated amplitude, so 0.5 gives 1.0. The window holds about 1.45
    // cycles of 1 kHz, enough to include a crest.
    EXPECT_NEAR(peak, 1.0f, 0.03f);
    EXPECT_EQ(result_.filter[0].peak, peak);
    // Energy is a sum over the 32 points and isn't doubled like the peak: 0.25 is the amplitude
    // squared and 0.5 the mean square of a unit sine.
    EXPECT_NEAR(result_.filter[0].energy, 32 * 0.25 * 0.5, 0.5);
    // A call evaluates just the filter chosen by its last argument and leaves the others at zero,
    // as the second call shows for filter 0.
    EXPECT_EQ(result_.filter[1].peak, 0.0f);
    EXPECT_EQ(dsd_->last.filter[0].peak, peak);
    // The band-pass filters see little of an audio-band sine.
    EXPECT_LT(DsdMeter64(words.data() + 2048, 512, &result_, dsd_.get(), 1), 0.1f);
    EXPECT_EQ(result_.filter[0].peak, 0.0f);
}

TEST_F(Meters, DsdSilenceAndIdlePatternReadTheFloor) {
    ASSERT_EQ(InitDsdMeter(8, 128 * 32, dsd_.get(), &result_), 0);
    // 0x55 alternates ones and zeros, the fastest pattern there is, which the filters reject
    // completely.
    const std::vector<std::uint32_t> silence(512, 0x55);
    EXPECT_EQ(DsdMeter64(silence.data(), 512, &result_, dsd_.get(), 0), 2e-10f);
    // For filter 0 the silent energy is -200, which equals 20 log10(1e-10); filter 2 keeps the
    // linear 1e-10.
    EXPECT_EQ(result_.filter[0].energy, -200.0f);
    EXPECT_EQ(DsdMeter64(silence.data(), 512, &result_, dsd_.get(), 2), 2e-10f);
    EXPECT_EQ(result_.filter[2].energy, 1e-10f);

    // Also half ones, but not strictly alternating, so a little may pass the filter; hence a range
    // instead of an exact value.
    const std::vector<std::uint32_t> idle(512, 0x69);
    const float idlePeak = DsdMeter64(idle.data(), 512, &result_, dsd_.get(), 0);
    EXPECT_GE(idlePeak, 2e-10f);
    EXPECT_LT(idlePeak, 1e-3f);

    // Every bit -1: the audio-band filter gives exactly its DC gain.
    const std::vector<std::uint32_t> zeros(512, 0);
    EXPECT_NEAR(DsdMeter64(zeros.data(), 512, &result_, dsd_.get(), 0), 2.0f, 1e-5f);
    EXPECT_LT(DsdMeter64(zeros.data(), 512, &result_, dsd_.get(), 1), 1e-5f);
}

TEST_F(Meters, PackedDsdSineReadsFullScale) {
    for (std::uint32_t mode : {3u, 4u}) {
        const int perWord = mode == 3 ? 2 : 4;
        ASSERT_EQ(InitDsdMeter(8, 128 * 32, dsd_.get(), &result_), 0);
        const auto words =
            Packed(SigmaDelta(0.5, 2000.0, kDsd64BitRate * perWord, 8192 * perWord), perWord);
        float peak = 0.0f;
        // Points cover a fraction of a cycle here: take the largest over a few periods.
        for (std::size_t at = 2048; at + 512 <= words.size(); at += 512) {
            peak =
                std::max(peak, DsdMeter128_256(words.data() + at, 512, &result_, dsd_.get(), mode));
        }
        EXPECT_NEAR(peak, 1.0f, 0.04f) << mode;
        const std::vector<std::uint32_t> silence(512, 0x55555555);
        EXPECT_EQ(DsdMeter128_256(silence.data(), 512, &result_, dsd_.get(), mode), 2e-10f) << mode;
    }
    // Mode 2 is not a packed format, and the call returns the bare floor.
    EXPECT_EQ(DsdMeter128_256(std::vector<std::uint32_t>(512).data(), 512, &result_, dsd_.get(), 2),
              1e-10f);
}

TEST_F(Meters, ShortPeriodsWaitForTheirHistory) {
    ASSERT_EQ(InitDsdMeter(8, 128 * 4, dsd_.get(), &result_), 0);  // 64 words a period
    ASSERT_EQ(dsd_->buffered, 1u);
    const std::vector<std::uint32_t> zeros(64, 0);
    // Eight periods of 64 words make up the 512-word window, so the first seven calls return the
    // floor set by Init.
    for (int period = 1; period < 8; ++period) {
        EXPECT_EQ(DsdMeter64(zeros.data(), 64, &result_, dsd_.get(), 0), 1e-10f) << period;
    }
    EXPECT_NEAR(DsdMeter64(zeros.data(), 64, &result_, dsd_.get(), 0), 2.0f, 1e-5f);
    EXPECT_EQ(dsd_->historyCount, 512u);
    // The next period moves the history down and waits again, returning the last result.
    const std::vector<std::uint32_t> silence(64, 0x55);
    EXPECT_NEAR(DsdMeter64(silence.data(), 64, &result_, dsd_.get(), 0), 2.0f, 1e-5f);
    EXPECT_EQ(dsd_->historyCount, 64u);
    // A period that can never fit is refused and leaves the last results.
    const std::vector<std::uint32_t> huge(2000, 0x55);
    EXPECT_NEAR(DsdMeter64(huge.data(), 2000, &result_, dsd_.get(), 0), 2.0f, 1e-5f);

    // DXD: 100 samples a period give the first evaluation at the sixth.
    ASSERT_EQ(InitDxdMeter(2, 100, dxd_.get(), &result_), 0);
    const std::vector<float> ones(100, 1.0f);
    for (int period = 1; period < 6; ++period) {
        EXPECT_EQ(DxdMeter(ones.data(), 100, &result_, dxd_.get(), 1), 1e-10f) << period;
    }
    // The first five periods were fed with filter 1 selected, yet filter 0 reads its full gain
    // here: the history doesn't depend on the filter. Six periods give 600 samples, the first
    // total to reach 512.
    EXPECT_NEAR(DxdMeter(ones.data(), 100, &result_, dxd_.get(), 0), 1.0069f, 1e-4f);
}

TEST_F(Meters, DamagedStatesStayInsideTheirWindow) {
    ASSERT_EQ(InitDsdMeter(8, 128 * 32, dsd_.get(), &result_), 0);
    const std::vector<std::uint32_t> zeros(512, 0);
    dsd_->points = 0;                   // counts as 1
    dsd_->filters[0].offsets[0] = 400;  // 400 + 150 > 512: skipped
    EXPECT_EQ(DsdMeter64(zeros.data(), 512, &result_, dsd_.get(), 0), 2e-10f);
    // With this range and number of points the reading isn't predictable, so the call is made
    // without checking its value.
    dsd_->filters[0].randomRange = 100000;
    dsd_->points = 1000;
    DsdMeter64(zeros.data(), 512, &result_, dsd_.get(), 0);
    // Too short for a direct meter: the last result stays.
    EXPECT_EQ(DsdMeter64(zeros.data(), 100, &result_, dsd_.get(), 0), dsd_->last.filter[0].peak);
    dsd_->buffered = 1;
    // Adding 512 to this count wraps in 32 bits to 496, which would look like a valid fill, so the
    // count has to be checked before the sum.
    dsd_->historyCount = 0xFFFFFFF0u;
    DsdMeter64(zeros.data(), 512, &result_, dsd_.get(), 0);
    EXPECT_LE(dsd_->historyCount, kMeterHistoryWords);
    dsd_->filters[0].randomRange = kMeterFilterOff;
    EXPECT_EQ(DsdMeter64(zeros.data(), 512, &result_, dsd_.get(), 0), 2e-10f);

    // A null input or a null result gives the floor.
    EXPECT_EQ(DsdMeter64(nullptr, 512, &result_, dsd_.get(), 0), 1e-10f);
    EXPECT_EQ(DxdMeter(std::vector<float>(512).data(), 512, nullptr, dxd_.get(), 0), 1e-10f);
}

// ---- DXD ------------------------------------------------------------------------------------

TEST_F(Meters, FullScaleDxdSineDcAndSilence) {
    ASSERT_EQ(InitDxdMeter(32, 512, dxd_.get(), &result_), 0);
    const auto sine = Sine(1.0, 1000.0, kDxdRate, 512);
    const float peak = DxdMeter(sine.data(), 512, &result_, dxd_.get(), 0);
    EXPECT_NEAR(peak, 1.0069f, 0.01f);
    // 32 points, each with mean square 0.5, times the filter's gain squared.
    EXPECT_NEAR(result_.filter[0].energy, 32 * 0.5 * 1.0069 * 1.0069, 2.0);
    EXPECT_LT(DxdMeter(sine.data(), 512, &result_, dxd_.get(), 1), 0.01f);
    EXPECT_LT(DxdMeter(sine.data(), 512, &result_, dxd_.get(), 2), 0.01f);
    // A tone in the second filter's band shows there and hardly in the audio band.
    const auto high = Sine(1.0, 35000.0, kDxdRate, 512);
    EXPECT_GT(DxdMeter(high.data(), 512, &result_, dxd_.get(), 1), 0.8f);
    EXPECT_LT(DxdMeter(high.data(), 512, &result_, dxd_.get(), 0), 0.05f);

    const std::vector<float> dc(512, 1.0f);
    EXPECT_NEAR(DxdMeter(dc.data(), 512, &result_, dxd_.get(), 0), 1.0069f, 1e-4f);
    EXPECT_LT(DxdMeter(dc.data(), 512, &result_, dxd_.get(), 1), 1e-5f);

    const std::vector<float> silence(512, 0.0f);
    // Silence reads 1e-10 here, not the 2e-10 of the DSD meters, and its energy is a plain zero.
    EXPECT_EQ(DxdMeter(silence.data(), 512, &result_, dxd_.get(), 0), 1e-10f);
    EXPECT_EQ(result_.filter[0].energy, 0.0f);
    // Index 3 is past the last filter.
    EXPECT_EQ(DxdMeter(silence.data(), 512, &result_, dxd_.get(), 3), 1e-10f);
}

TEST_F(Meters, QuickEstimateSwitchesWithHysteresis) {
    ASSERT_EQ(InitDxdMeter(1, 512, dxd_.get(), &result_), 0);
    struct Step {
        double amplitude;
        bool quick;
    };
    // Above 0.25 it switches on, between the thresholds it stays, below 0.177828 it goes off.
    const Step steps[] = {{0.2, false}, {1.0, true}, {0.2, true}, {0.15, false}, {0.2, false}};
    int i = 0;
    for (const Step& s : steps) {
        // From phase 0.3 the window spans about 0.73 of a cycle and includes both the positive and
        // the negative crest, so the quick estimate can find the full amplitude.
        const auto x = Sine(s.amplitude, 500.0, kDxdRate, 512, 0.3);
        const float peak = DxdMeter(x.data(), 512, &result_, dxd_.get(), 0);
        EXPECT_EQ(dxd_->quickEstimate != 0, s.quick) << i;
        if (s.quick) {
            EXPECT_NEAR(peak, s.amplitude, 0.02 * s.amplitude) << i;
        } else {
            // A single filtered point may land away from a crest, so its peak has just an upper
            // bound, the amplitude times the filter's DC gain.
            EXPECT_LE(peak, s.amplitude * 1.0069 + 1e-6) << i;
        }
        ++i;
    }
    // Only VU mode 0 with one point takes the estimate.
    ASSERT_EQ(InitDxdMeter(2, 512, dxd_.get(), &result_), 0);
    const auto loud = Sine(1.0, 500.0, kDxdRate, 512);
    DxdMeter(loud.data(), 512, &result_, dxd_.get(), 0);
    EXPECT_EQ(dxd_->quickEstimate, 0u);
}

TEST_F(Meters, RandomPointsStayInTheWindow) {
    // A constant input gives the DC gain wherever the points land.
    ASSERT_EQ(InitDxdMeter(2, 512, dxd_.get(), &result_), 0);
    // Two points of 165 samples leave 182 free, so the offsets really vary between calls.
    ASSERT_GT(dxd_->filters[0].randomRange, 0);
    std::vector<float> dc(512, 0.5f);
    for (int call = 0; call < 50; ++call) {
        EXPECT_NEAR(DxdMeter(dc.data(), 512, &result_, dxd_.get(), 0), 0.5f * 1.0069f, 1e-4f);
    }
    ASSERT_EQ(InitDsdMeter(1, 128 * 32, dsd_.get(), &result_), 0);
    const std::vector<std::uint32_t> ones(512, 0xFF);
    for (int call = 0; call < 50; ++call) {
        // Every bit is +1, which reads 2.0 just as the constant -1 does above.
        EXPECT_NEAR(DsdMeter64(ones.data(), 512, &result_, dsd_.get(), 0), 2.0f, 1e-5f);
    }
}

TEST_F(Meters, MetersDoNotAllocate) {
    ASSERT_EQ(InitDxdMeter(1, 64, dxd_.get(), &result_), 0);
    ASSERT_EQ(InitDsdMeter(1, 512, dsd_.get(), &result_), 0);
    const std::vector<float> x(64, 0.3f);
    const std::vector<std::uint32_t> w(64, 0x69);
    platform::testing::CountAllocations count;
    // Both meters get 64 of the 512 values they need per call, so 20 calls include waiting,
    // evaluating and restarting the history. The input vectors are made before counting starts.
    for (int i = 0; i < 20; ++i) {
        DxdMeter(x.data(), 64, &result_, dxd_.get(), 0);
        DsdMeter64(w.data(), 64, &result_, dsd_.get(), 1);
    }
    EXPECT_EQ(count.Count(), 0u);
}

// ---- table decimators -----------------------------------------------------------------------

TEST_F(Meters, TableDecimatorsSilenceAndDc) {
    // One state per channel, since each carries its own history; a reset leaves that history
    // silent.
    DsdTableDecimatorState states[2];
    ResetDsdDecimator(&states[0]);
    ResetDsdDecimator(&states[1]);
    const std::vector<std::uint32_t> silence(32, 0xFFFFFF55u), ones(32, 0xFF);
    // 9.0 is no expected output, so a sample left unwritten would fail the checks.
    std::vector<float> a(32, 9.0f), b(32, 9.0f);
    const std::uint32_t* in[2] = {silence.data(), ones.data()};
    float* out[2] = {a.data(), b.data()};
    DsdDecimate2(in, out, 32, states);
    for (float v : a)
        EXPECT_EQ(v, 0.0f);  // an even symmetric filter has a zero at the bit rate's half
    // The bits of the second channel are all +1, so its settled output is the sum of the taps.
    const double dc = std::accumulate(kDsdFirstStageTaps.begin(), kDsdFirstStageTaps.end(), 0.0);
    // The first five outputs still reach back into the silent history.
    for (int i = 5; i < 32; ++i) EXPECT_NEAR(b[i], dc, 1e-6) << i;
    EXPECT_LT(std::fabs(b[0]), std::fabs(b[5]));
}

}  // namespace
}  // namespace dsp
