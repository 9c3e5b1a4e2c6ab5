/*
 * Checks the rate families, audio modes and silence patterns of vncommon/time/audio_format.h
 * against tables of known answers. Each table also holds inputs outside the known set, so the
 * empty result is tested as closely as the valid ones.
 */
#include "vncommon/time/audio_format.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "vncommon/time/tests/named_rates.h"

namespace {

using vncommon::AudioMode;

TEST(AudioFormat, RateFamilyOfEveryRateAndOfRatesOutsideTheTable) {
    for (const vncommon::test::NamedRate& r : vncommon::test::kNamedRates) {
        SCOPED_TRACE(r.hz);
        EXPECT_EQ(vncommon::RateFactorOfHz(r.hz), r.factor);
        // The shift names the same family.
        const std::optional<std::uint32_t> shift = vncommon::RateShiftOfHz(r.hz);
        ASSERT_EQ(shift.has_value(), r.factor.has_value());
        if (shift) {
            EXPECT_EQ(1u << *shift, *r.factor);
        }
    }
    // Evaluated at compile time, so this also requires RateFactorOfHz to stay constexpr. An empty
    // optional compares unequal to a number, so losing the 384000 entry would break the build.
    static_assert(vncommon::RateFactorOfHz(384000) == vncommon::kMaxRateFactor);
}

TEST(AudioFormat, ModeDsdAndSilenceOfEveryModeAndOfModesOutsideTheTable) {
    struct Case {
        std::uint32_t number;
        std::optional<AudioMode> mode;
        bool dsd;
        std::uint32_t silence;
    };
    const Case cases[] = {
        {0, AudioMode::Pcm, false, 0},
        {1, AudioMode::Dxd, false, 0},
        {2, AudioMode::Dsd64, true, 0x55555555u},
        {3, AudioMode::Dsd128, true, 0x55555555u},
        {4, AudioMode::Dsd256, true, 0x55555555u},
        // The type library's "best choice" and "don't change" are requests, not modes.
        {5, std::nullopt, false, 0},
        {10000, std::nullopt, false, 0},
        {10001, std::nullopt, false, 0},
        {0xFFFFFFFFu, std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::optional<AudioMode> mode = vncommon::AudioModeOf(c.number);
        EXPECT_EQ(mode, c.mode);
        // A number that names no mode is silenced as PCM, and is no DSD.
        EXPECT_EQ(vncommon::SilenceWord(vncommon::SilenceModeOf(c.number)), c.silence);
        EXPECT_EQ(vncommon::SilenceByteOf(c.number), static_cast<std::uint8_t>(c.silence));
        EXPECT_EQ(vncommon::IsDsdMode(c.number), c.dsd);
        // The checks below dereference the optional, so numbers that name no mode must stop here.
        if (!mode) continue;
        EXPECT_EQ(vncommon::IsDsd(*mode), c.dsd);
        EXPECT_EQ(vncommon::SilenceWord(*mode), c.silence);

        // The filler writes the same word, exactly `count` of them.
        std::array<float, 6> samples;
        // 1.0f has the bits 0x3F800000, which match neither silence word, so elements 0 and 5
        // reveal a write outside the four requested.
        samples.fill(1.0f);
        vncommon::FillSilence(samples.data() + 1, 4, *mode);
        EXPECT_EQ(samples[0], 1.0f);
        // Compared as bits, because a float comparison would accept negative zero as zero.
        for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(samples[i]), c.silence);
        EXPECT_EQ(samples[5], 1.0f);
        // A null pointer must be accepted when the count is 0.
        vncommon::FillSilence(nullptr, 0, *mode);
    }
}

}  // namespace
