// libebur128 keeps a global enumeration named like the engine's channel contracts: it is read
// in a unit of its own, under another name, so the contracts the host's header brings stay whole.
#define channel ebur128_channel
#include <ebur128.h>
#undef channel

#include <algorithm>
#include <cmath>
#include <memory>

#include "examples/demo_host.h"

namespace demo {

Loudness ReadLoudness(const Samples& samples) {
    Loudness l;
    struct Free {
        void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
    };
    std::unique_ptr<ebur128_state, Free> state(
        ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    if (!state || samples.size() < 2) return l;
    std::vector<int> scaled(samples.size());
    // 24-bit samples on libebur128's 32-bit scale.
    for (std::size_t k = 0; k < samples.size(); ++k)
        scaled[k] = static_cast<int>(static_cast<std::uint32_t>(samples[k]) << 8);
    double peaks[2] = {};
    if (ebur128_add_frames_int(state.get(), scaled.data(), scaled.size() / 2) != EBUR128_SUCCESS ||
        ebur128_loudness_global(state.get(), &l.integrated) != EBUR128_SUCCESS ||
        ebur128_true_peak(state.get(), 0, &peaks[0]) != EBUR128_SUCCESS ||
        ebur128_true_peak(state.get(), 1, &peaks[1]) != EBUR128_SUCCESS)
        return l;
    l.truePeak = 20.0 * std::log10(std::max({peaks[0], peaks[1], 1e-10}));
    // Nothing above the absolute gate (silence, or the ramp alone) reads as the gate itself.
    if (!std::isfinite(l.integrated)) l.integrated = -70.0;
    l.valid = true;
    return l;
}

}  // namespace demo
