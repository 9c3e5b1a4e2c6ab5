#pragma once
// The receiving session of the Tessel device: the generic sink with the engine's rule of which
// encodings it can play at its current rate and audio mode.

#include "ravenna/device/receiving_session.h"
#include "ravenna/device/tessel_callbacks.h"

#include <memory>
#include <string>
#include <vector>

namespace device {

// Whether the engine plays `encoding` at `rate` in `audio_mode` (0 PCM, 1 DXD, 2 DSD64,
// 3 DSD128, 4 DSD256). Names compare exactly.
bool EngineAcceptsEncoding(unsigned rate, unsigned audio_mode, const std::string& encoding);

class tessel_session_sink : public rtp_session_sink {
public:
    // The manager's callback is not owned; it outlives the device and its sinks.
    tessel_session_sink(std::shared_ptr<sink_host> host, uint32_t id,
                        Ctessel_device_callback* engine);
    ~tessel_session_sink() override;

    bool accept_codec(const std::string& encoding) override;

private:
    Ctessel_device_callback* engine_;
};

}  // namespace device
