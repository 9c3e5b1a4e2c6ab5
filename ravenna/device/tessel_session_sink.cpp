/*
 * Decides whether the engine can play a stream's encoding, from the sampling rate the host reports
 * and the engine's audio mode, and marks the session when it cannot.
 */
#include "ravenna/device/tessel_session_sink.h"

#include <optional>

#include "vncommon/channel/rtp_codecs.h"
#include "vncommon/time/audio_format.h"

namespace device {

bool EngineAcceptsEncoding(unsigned rate, unsigned audio_mode, const std::string& encoding) {
    using vncommon::AudioMode;
    // At other rates the audio mode has no say and the PCM list decides.
    if (rate != ::channel::kRtpDsdRateHz)
        return ::channel::IsEngineCodecIn(encoding, AudioMode::Pcm);
    const std::optional<AudioMode> mode = vncommon::AudioModeOf(audio_mode);
    // An unknown mode accepts nothing.
    if (!mode) return false;
    // DXD plays every format the engine converts.
    if (*mode == AudioMode::Dxd) return ::channel::FindEngineCodec(encoding) != nullptr;
    return ::channel::IsEngineCodecIn(encoding, *mode);
}

tessel_session_sink::tessel_session_sink(std::shared_ptr<sink_host> host, uint32_t id,
                                         Ctessel_device_callback* engine)
    : rtp_session_sink(std::move(host), id), engine_(engine) {}

tessel_session_sink::~tessel_session_sink() = default;

bool tessel_session_sink::accept_codec(const std::string& encoding) {
    // Without an engine the mode counts as 0, PCM.
    const unsigned mode = engine_ ? engine_->get_audio_mode() : 0;
    if (EngineAcceptsEncoding(host_->GetSamplingRate(), mode, encoding)) return true;
    status_ = kCodecRefused;
    return false;
}

}  // namespace device
