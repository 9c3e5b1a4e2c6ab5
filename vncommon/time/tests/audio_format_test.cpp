#include "vncommon/time/audio_format.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

namespace {

using vncommon::AudioMode;

TEST(AudioFormat, RateFamilyOfEveryRateAndOfRatesOutsideTheTable) {
    struct Case {
        std::uint32_t hz;
        std::optional<std::uint32_t> factor;
    };
    const Case cases[] = {
        {22050, 1},  {24000, 1},  {32000, 1},  {44100, 1},  {48000, 1},  {64000, 2},
        {88200, 2},  {96000, 2},  {128000, 4}, {176400, 4}, {192000, 4}, {256000, 8},
        {352800, 8}, {384000, 8},
        // Unknown: between, below and beyond the families, and the DSD bit rates, which are
        // no PCM rate; none may pass for a neighbour's family.
        {0, std::nullopt},       {11025, std::nullopt},   {16000, std::nullopt},
        {47999, std::nullopt},   {48001, std::nullopt},   {50000, std::nullopt},
        {100000, std::nullopt},  {200000, std::nullopt},  {768000, std::nullopt},
        {2822400, std::nullopt}, {5644800, std::nullopt}, {0xFFFFFFFFu, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vncommon::RateFactorOfHz(c.hz), c.factor) << c.hz;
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
        // A number that names no mode is silenced as PCM.
        EXPECT_EQ(vncommon::SilenceWord(vncommon::SilenceModeOf(c.number)), c.silence);
        if (!mode) continue;
        EXPECT_EQ(vncommon::IsDsd(*mode), c.dsd);
        EXPECT_EQ(vncommon::SilenceWord(*mode), c.silence);

        // The filler writes the same word, exactly `count` of them.
        std::array<float, 6> samples;
        samples.fill(1.0f);
        vncommon::FillSilence(samples.data() + 1, 4, *mode);
        EXPECT_EQ(samples[0], 1.0f);
        for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(samples[i]), c.silence);
        EXPECT_EQ(samples[5], 1.0f);
        vncommon::FillSilence(nullptr, 0, *mode);
    }
}

}  // namespace
