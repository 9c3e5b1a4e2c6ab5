#pragma once
// The sending session of the Tessel device: the generic source that announces the encoding and
// payload type the engine sends at its current rate and audio mode (the DSD words at 352800 Hz)
// and refuses a stored codec the engine cannot send.

#include "ravenna/device/sending_session.h"
#include "ravenna/device/tessel_callbacks.h"

#include <cstdint>
#include <string>

namespace device {

// The codec a source announces at `rate` in `audio_mode` (0 PCM, 1 DXD, 2 DSD64, 3 DSD128,
// 4 DSD256) when `stored` is its own.
std::string EngineSourceCodec(unsigned rate, unsigned audio_mode, const std::string& stored);
// Its payload type: the stored one, raised by 1, 2 or 3 for the DSD modes at 352800 Hz.
uint8_t EngineSourcePayloadType(unsigned rate, unsigned audio_mode, uint8_t stored);
// Whether the engine sends `codec` at that rate and mode. Names compare exactly.
bool EngineSendsCodec(unsigned rate, unsigned audio_mode, const std::string& codec);

class tessel_session_source : public rtp_session_source {
public:
    // The manager's callback is not owned; it outlives the device and its sources.
    tessel_session_source(source_host& host, uint32_t id, Ctessel_device_callback* engine);
    ~tessel_session_source() override;

    std::string get_codec() const override;
    bool check_codec() override;
    uint8_t get_payload_type() override;

private:
    unsigned audio_mode() const;

    Ctessel_device_callback* engine_;
};

}  // namespace device
