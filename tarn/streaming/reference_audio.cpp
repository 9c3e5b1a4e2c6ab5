#include "tarn/streaming/reference_audio.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarn::studio {

bool CheckReferenceRamp(const char* who, const float* samples, ULONG length, LONGLONG start) {
    if (samples == nullptr) return true;
    for (ULONG i = 0; i < length; ++i) {
        // Samples that are no number or out of range are clamped first: the host's and the
        // engine's numbers are never converted blindly.
        const float s = samples[i];
        const double scaled = std::isfinite(s) ? static_cast<double>(s) * 32768.0 : 0.0;
        const auto got = static_cast<std::uint16_t>(
            static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0)));
        const auto want = static_cast<std::uint16_t>(start + i);
        if (got == want) continue;
        char text[192];
        std::snprintf(text, sizeof text,
                      "%s: Audio is not as expected (reference media). SAC = %llu, 0x%x != 0x%x",
                      who, static_cast<unsigned long long>(start), got, want);
        static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Studio");
        LOG4CXX_ERROR(logger, text);
        return false;
    }
    return true;
}

}  // namespace tarn::studio
