#include "dsp/pellix/pellix_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/kernel/sample_blocks.h"
#include "dsp/pellix/pellix_setup.h"

namespace dsp {
namespace {

std::vector<float> Noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = u(random);
    return x;
}

// Channels side by side must give each channel's one-at-a-time result to the bit, across
// periods, with groups split where the section count changes, in every version of the lanes
// the processor runs (four or eight channels a group).
class PellixFilterVersions : public ::testing::TestWithParam<pellix::FilterKernels> {
protected:
    void SetUp() override {
        if (!pellix::SelectFilterKernels(GetParam())) GTEST_SKIP() << "not on this processor";
    }
    void TearDown() override { pellix::SelectFilterKernels(); }
};

TEST_P(PellixFilterVersions, LanesMatchTheOneChannelCascade) {
    // All six channels in one group, then channel 4 in a group of its own.
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "one group");
        constexpr std::uint32_t kChannels = kPellixMaxChannels, kCount = 333;
        float kTaps[12];
        ASSERT_TRUE(KWeightingTaps(48000, kTaps));
        std::vector<std::vector<float>> inputs;
        std::vector<BiquadState*> lanes, singles;
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            inputs.push_back(Noise(2 * kCount, ch + 1));
            const int sections = split && ch == 4 ? 1 : 2;
            BiquadState* a = nullptr;
            BiquadState* b = nullptr;
            ASSERT_EQ(BiquadInit(&a, kTaps, sections, nullptr), kVecOk);
            ASSERT_EQ(BiquadInit(&b, kTaps, sections, nullptr), kVecOk);
            lanes.push_back(a);
            singles.push_back(b);
        }
        for (std::uint32_t period = 0; period < 2; ++period) {
            PellixInputs in{};
            for (std::uint32_t ch = 0; ch < kChannels; ++ch)
                in[ch] = inputs[ch].data() + period * kCount;
            double energies[kChannels] = {};
            ASSERT_TRUE(pellix::KWeightedEnergies(in, lanes.data(), kChannels, kCount, energies));
            for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
                std::vector<float> y(in[ch], in[ch] + kCount);
                ASSERT_EQ(BiquadInPlace(y.data(), kCount, singles[ch]), kVecOk);
                double want = 0.0;
                for (float v : y) want += double{v} * v;
                EXPECT_EQ(energies[ch], want) << "channel " << ch << " period " << period;
            }
        }
        PellixInputs missing{};
        double energies[kChannels] = {};
        EXPECT_FALSE(pellix::KWeightedEnergies(missing, lanes.data(), 2, kCount, energies));
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            BiquadFree(lanes[ch]);
            BiquadFree(singles[ch]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PellixFilterVersions,
                         ::testing::Values(pellix::FilterKernels::Portable,
                                           pellix::FilterKernels::Avx2,
                                           pellix::FilterKernels::Avx512));

// The oversampler's window must reproduce the shifted delay line, outputs and the delay left
// behind, across its internal chunks and across calls of any length.
TEST(PellixFilters, OversamplerMatchesThePolyphaseStep) {
    const std::uint32_t taps = kTruePeakTapsPerPhase;
    const std::vector<float> input = Noise(1500, 7);
    std::vector<float> delayA(taps, 0.0f), delayB(taps, 0.0f);
    std::size_t at = 0;
    for (std::uint32_t count : {1u, 5u, 256u, 700u, 3u, 535u}) {
        std::vector<float> a(4 * count), b(4 * count);
        pellix::Oversample(4, taps, kTruePeakTaps, delayA.data(), count, input.data() + at,
                           a.data());
        PolyphaseFirStep(4, taps, kTruePeakTaps, delayB.data(), count, input.data() + at, b.data(),
                         nullptr);
        ASSERT_EQ(a, b) << "count " << count;
        ASSERT_EQ(delayA, delayB) << "count " << count;
        at += count;
    }
}

TEST(PellixFilters, PeakIsTheFirstLargestMagnitude) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> x;
        float peak;
        std::uint32_t at;
    };
    const Case cases[] = {
        {{0.0f}, 0.0f, 0},
        {{0.1f, -0.5f, 0.2f, 0.5f, -0.3f, 0.0f, 0.4f}, 0.5f, 1},
        {{0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.9f, -0.9f, 0.0f, 0.3f}, 0.9f, 5},
        {{0.1f, nan, 0.3f, 0.2f, 0.1f}, 0.3f, 2},  // a NaN is passed over
        {{nan, 0.7f, 0.3f, 0.2f, 0.1f}, nan, 0},   // as the scan has it: nothing beats a NaN start
    };
    for (const Case& c : cases) {
        float peak = -1.0f;
        std::uint32_t at = 99;
        pellix::PeakAndPosition(c.x.data(), static_cast<std::uint32_t>(c.x.size()), peak, at);
        if (std::isnan(c.peak)) {
            EXPECT_TRUE(std::isnan(peak));
        } else {
            EXPECT_EQ(peak, c.peak);
        }
        EXPECT_EQ(at, c.at);
    }
}

}  // namespace
}  // namespace dsp
