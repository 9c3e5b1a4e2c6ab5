/*
 * Adapts the generic source's codec and payload type to the engine's current rate and audio mode.
 * The stored values are not changed: they are adjusted on each read, so a change of mode shows at
 * the next call.
 */
#include "ravenna/device/tessel_session_source.h"

#include <optional>

#include "vncommon/channel/rtp_codecs.h"
#include "vncommon/time/audio_format.h"

namespace device {

std::string EngineSourceCodec(unsigned rate, unsigned audio_mode, const std::string& stored) {
    if (rate == ::channel::kRtpDsdRateHz) {
        // A mode without a container codec falls through to the stored name.
        if (const ::channel::RtpCodec* codec = ::channel::FindRtpContainerCodec(audio_mode))
            return std::string(codec->name);
    }
    return stored;
}

uint8_t EngineSourcePayloadType(unsigned rate, unsigned audio_mode, uint8_t stored) {
    // Each DSD mode gets its own type: a stored 98 becomes 99 in mode 2 and 101 in mode 4.
    if (rate == ::channel::kRtpDsdRateHz && vncommon::IsDsdMode(audio_mode))
        return static_cast<uint8_t>(stored + (audio_mode - 1));
    return stored;
}

bool EngineSendsCodec(unsigned rate, unsigned audio_mode, const std::string& codec) {
    using vncommon::AudioMode;
    if (rate != ::channel::kRtpDsdRateHz) return ::channel::IsEngineCodecIn(codec, AudioMode::Pcm);
    // Unlike the sink's rule, an unknown mode is let through here.
    const std::optional<AudioMode> mode = vncommon::AudioModeOf(audio_mode);
    // DXD and any other mode carry what they are given.
    if (!mode || *mode == AudioMode::Dxd) return true;
    return ::channel::IsEngineCodecIn(codec, *mode);
}

tessel_session_source::tessel_session_source(source_host& host, uint32_t id,
                                             Ctessel_device_callback* engine)
    : rtp_session_source(host, id), engine_(engine) {}

tessel_session_source::~tessel_session_source() = default;

unsigned tessel_session_source::audio_mode() const {
    return engine_ ? engine_->get_audio_mode() : 0;
}

std::string tessel_session_source::get_codec() const {
    return EngineSourceCodec(host_.GetSamplingRate(), audio_mode(),
                             rtp_session_source::get_codec());
}

bool tessel_session_source::check_codec() {
    // Tests the codec that get_codec derives for the current mode, not the stored one. Success
    // leaves status_ as it was.
    if (EngineSendsCodec(host_.GetSamplingRate(), audio_mode(), get_codec())) return true;
    status_ = kBadCodec;
    return false;
}

uint8_t tessel_session_source::get_payload_type() {
    return EngineSourcePayloadType(host_.GetSamplingRate(), audio_mode(),
                                   rtp_session_source::get_payload_type());
}

}  // namespace device
