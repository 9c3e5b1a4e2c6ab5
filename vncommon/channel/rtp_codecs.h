#pragma once
// The RTP payload formats the network node knows, one row each. Everything that depends on the
// set reads this table: a stream record's word length, the payload converters, the audio data
// format a sink gives its inputs, the formats the node advertises, what a sink accepts and what
// a source sends or may be given. A new format is one row (and, for a wire word of a shape no
// row has yet, its converters in dsp).

#include <cstdint>
#include <optional>
#include <string_view>

#include "vncommon/time/audio_format.h"

namespace channel {

// DSD streams run at this rate only; at any other a stream carries PCM whatever the node's mode.
inline constexpr std::uint32_t kRtpDsdRateHz = 352800;

struct RtpCodec {
    std::string_view name;
    std::uint8_t wordLength;   // bytes of one sample on the wire
    vncommon::AudioMode mode;  // Pcm for the PCM formats (which DXD carries too), else its DSD mode
    bool engine;               // the engine converts it: advertised, accepted, sent
    bool container;            // the 32-bit word a source in its DSD mode sends
};

inline constexpr RtpCodec kRtpCodecs[] = {
    {"L16", 2, vncommon::AudioMode::Pcm, true, false},
    {"L24", 3, vncommon::AudioMode::Pcm, true, false},
    {"L2432", 4, vncommon::AudioMode::Pcm, false, false},
    {"DSD64", 1, vncommon::AudioMode::Dsd64, true, false},
    {"DSD64_32", 4, vncommon::AudioMode::Dsd64, true, true},
    {"DSD128", 2, vncommon::AudioMode::Dsd128, true, false},
    {"DSD128_32", 4, vncommon::AudioMode::Dsd128, true, true},
    {"DSD256", 4, vncommon::AudioMode::Dsd256, true, true},
};

// The row of a name, compared exactly; nothing for a name outside the table.
constexpr const RtpCodec* FindRtpCodec(std::string_view name) {
    for (const RtpCodec& codec : kRtpCodecs) {
        if (codec.name == name) return &codec;
    }
    return nullptr;
}

// The row of a name the engine converts; nothing for any other name.
constexpr const RtpCodec* FindEngineCodec(std::string_view name) {
    const RtpCodec* codec = FindRtpCodec(name);
    return codec != nullptr && codec->engine ? codec : nullptr;
}

// Whether the engine converts `name` for a stream in `mode` (a DSD format only in its own mode,
// a PCM format only in PCM; DXD's wider rule is its callers').
constexpr bool IsEngineCodecIn(std::string_view name, vncommon::AudioMode mode) {
    const RtpCodec* codec = FindEngineCodec(name);
    return codec != nullptr && codec->mode == mode;
}

// The format a source sends in a DSD mode given by number; nothing for PCM, DXD or no mode.
constexpr const RtpCodec* FindRtpContainerCodec(std::uint32_t audioMode) {
    const std::optional<vncommon::AudioMode> mode = vncommon::AudioModeOf(audioMode);
    if (!mode || !vncommon::IsDsd(*mode)) return nullptr;
    for (const RtpCodec& codec : kRtpCodecs) {
        if (codec.container && codec.mode == *mode) return &codec;
    }
    return nullptr;
}

}  // namespace channel
