#pragma once
// The facts of a sampling rate and an audio mode that every engine part needs: the rate family
// (how many base-rate buffers carry one channel), whether a mode carries DSD, and the word that
// is silence in it. A rate or mode outside the tables comes back as nothing; a caller that must go
// on anyway chooses its fallback where it calls.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vncommon {

// ---- rate family ----------------------------------------------------------------------------

inline constexpr std::uint32_t kMaxRateFactor = 8;

// 1 for 22.05/24/32/44.1/48 kHz (the half rates fill one base-rate buffer too), 2 for
// 64/88.2/96, 4 for 128/176.4/192, 8 for 256/352.8/384; nothing for any other rate.
constexpr std::optional<std::uint32_t> RateFactorOfHz(std::uint32_t hz) {
    switch (hz) {
        case 22050: case 24000: case 32000: case 44100: case 48000: return 1;
        case 64000: case 88200: case 96000: return 2;
        case 128000: case 176400: case 192000: return 4;
        case 256000: case 352800: case 384000: return 8;
        default: return std::nullopt;
    }
}

// The family as a shift: 0 at 1FS, 1 at 2FS, 2 at 4FS, 3 at 8FS; nothing for a rate of none.
constexpr std::optional<std::uint32_t> RateShiftOfHz(std::uint32_t hz) {
    const std::optional<std::uint32_t> factor = RateFactorOfHz(hz);
    if (!factor) return std::nullopt;
    return static_cast<std::uint32_t>(std::countr_zero(*factor));
}

// ---- audio mode -----------------------------------------------------------------------------

// Numbered as the type library, the kernels and the command channel number them.
enum class AudioMode : std::uint32_t { Pcm = 0, Dxd = 1, Dsd64 = 2, Dsd128 = 3, Dsd256 = 4 };

constexpr std::optional<AudioMode> AudioModeOf(std::uint32_t number) {
    if (number > static_cast<std::uint32_t>(AudioMode::Dsd256)) return std::nullopt;
    return static_cast<AudioMode>(number);
}

// DXD is PCM at 8FS: only the three DSD modes carry bit streams.
constexpr bool IsDsd(AudioMode mode) {
    return mode == AudioMode::Dsd64 || mode == AudioMode::Dsd128 || mode == AudioMode::Dsd256;
}

// The same test on a mode as records and interfaces carry it: a number that names no mode is
// no DSD.
constexpr bool IsDsdMode(std::uint32_t number) {
    const std::optional<AudioMode> mode = AudioModeOf(number);
    return mode && IsDsd(*mode);
}

// ---- silence --------------------------------------------------------------------------------

// DSD's idle pattern is 0x55 in every byte, so a word of it can be written bytewise.
inline constexpr std::uint8_t kDsdSilenceByte = 0x55;
inline constexpr std::uint32_t kDsdSilenceWord = 0x55555555u;

constexpr std::uint32_t SilenceWord(AudioMode mode) { return IsDsd(mode) ? kDsdSilenceWord : 0u; }
constexpr std::uint8_t SilenceByte(AudioMode mode) { return IsDsd(mode) ? kDsdSilenceByte : 0; }

// The mode a number is silenced as. One that names no mode is silenced as PCM: zeros are quiet
// to any reader, where 0x55 bytes read as PCM are a burst near full scale.
constexpr AudioMode SilenceModeOf(std::uint32_t number) {
    return AudioModeOf(number).value_or(AudioMode::Pcm);
}

// The byte that silence repeats in a mode given by number (PCM's for one that names none).
constexpr std::uint8_t SilenceByteOf(std::uint32_t number) {
    return SilenceByte(SilenceModeOf(number));
}

// `count` 32-bit sample words of the mode's silence.
inline void FillSilence(float* samples, std::size_t count, AudioMode mode) {
    if (count == 0) return;
    std::memset(samples, SilenceByte(mode), count * sizeof(float));
}

}  // namespace vncommon
