#include "tarn/kernel/tests/loudness_reference.h"

#include <stddef.h>

#include <algorithm>
#include <cmath>

// libebur128 declares a global `enum channel`, which clashes with the engine's `::channel`
// namespace when both are seen together: keep the C library's names in a namespace of their own.
namespace tarn::kernel::testing::ebur {
#include <ebur128.h>
}  // namespace tarn::kernel::testing::ebur

namespace tarn::kernel::testing {

LoudnessReference ReadLoudness(const float* block, std::size_t frames, std::size_t repeats,
                               unsigned rate) {
    using namespace ebur;
    LoudnessReference r;
    ebur128_state* st =
        ebur128_init(2, rate, EBUR128_MODE_M | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (st == nullptr) return r;
    bool ok = true;
    for (std::size_t i = 0; i < repeats && ok; ++i)
        ok = ebur128_add_frames_float(st, block, frames) == EBUR128_SUCCESS;
    double peaks[2] = {};
    ok = ok && ebur128_loudness_momentary(st, &r.momentary) == EBUR128_SUCCESS &&
         ebur128_loudness_global(st, &r.integrated) == EBUR128_SUCCESS &&
         ebur128_true_peak(st, 0, &peaks[0]) == EBUR128_SUCCESS &&
         ebur128_true_peak(st, 1, &peaks[1]) == EBUR128_SUCCESS;
    ebur128_destroy(&st);
    r.truePeak = 20.0 * std::log10(std::max(peaks[0], peaks[1]));
    r.ok = ok;
    return r;
}

}  // namespace tarn::kernel::testing
