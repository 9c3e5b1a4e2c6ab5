#include "ravenna/device/tessel_session_source.h"
#include "vncommon/time/audio_format.h"

namespace device {

namespace {
constexpr unsigned kDsdRate = 352800;
}

std::string EngineSourceCodec(unsigned rate, unsigned audio_mode, const std::string& stored) {
    if (rate == kDsdRate) {
        switch (audio_mode) {
            case 2: return "DSD64_32";
            case 3: return "DSD128_32";
            case 4: return "DSD256";
            default: break;
        }
    }
    return stored;
}

uint8_t EngineSourcePayloadType(unsigned rate, unsigned audio_mode, uint8_t stored) {
    if (rate == kDsdRate && vncommon::IsDsdMode(audio_mode))
        return static_cast<uint8_t>(stored + (audio_mode - 1));
    return stored;
}

bool EngineSendsCodec(unsigned rate, unsigned audio_mode, const std::string& codec) {
    const auto pcm = codec == "L16" || codec == "L24";
    if (rate != kDsdRate) return pcm;
    switch (audio_mode) {
        case 0: return pcm;
        case 2: return codec == "DSD64" || codec == "DSD64_32";
        case 3: return codec == "DSD128" || codec == "DSD128_32";
        case 4: return codec == "DSD256";
        default: return true;  // DXD and any other mode carry what they are given
    }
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
    if (EngineSendsCodec(host_.GetSamplingRate(), audio_mode(), get_codec())) return true;
    status_ = kBadCodec;
    return false;
}

uint8_t tessel_session_source::get_payload_type() {
    return EngineSourcePayloadType(host_.GetSamplingRate(), audio_mode(),
                                   rtp_session_source::get_payload_type());
}

}  // namespace device
