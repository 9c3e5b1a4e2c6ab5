#include "ravenna/device/tessel_session_sink.h"

#include <algorithm>
#include <initializer_list>

namespace device {
namespace {

bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

}  // namespace

bool EngineAcceptsEncoding(unsigned rate, unsigned audio_mode, const std::string& encoding) {
    if (rate != 352800) return OneOf(encoding, {"L16", "L24"});
    switch (audio_mode) {
        case 0:
            return OneOf(encoding, {"L16", "L24"});
        case 1:
            return OneOf(encoding,
                         {"L16", "L24", "DSD64", "DSD64_32", "DSD128", "DSD128_32", "DSD256"});
        case 2:
            return OneOf(encoding, {"DSD64", "DSD64_32"});
        case 3:
            return OneOf(encoding, {"DSD128", "DSD128_32"});
        case 4:
            return encoding == "DSD256";
        default:
            return false;
    }
}

tessel_session_sink::tessel_session_sink(std::shared_ptr<sink_host> host, uint32_t id,
                                         Ctessel_device_callback* engine)
    : rtp_session_sink(std::move(host), id), engine_(engine) {}

tessel_session_sink::~tessel_session_sink() = default;

bool tessel_session_sink::accept_codec(const std::string& encoding) {
    const unsigned mode = engine_ ? engine_->get_audio_mode() : 0;
    if (EngineAcceptsEncoding(host_->GetSamplingRate(), mode, encoding)) return true;
    status_ = kCodecRefused;
    return false;
}

}  // namespace device
