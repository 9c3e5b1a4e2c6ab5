#pragma once
// libebur128's reading of a stereo signal, kept in a file of its own: its header declares a
// global `channel` that the engine channel's namespace cannot live beside.

#include <cstddef>

namespace tarn::kernel::testing {

struct LoudnessReference {
    bool ok = false;
    double momentary = 0;   // LUFS, of the last 400 ms
    double integrated = 0;  // LUFS
    double truePeak = 0;    // dBTP, the larger of the two channels
};

// `block` holds `frames` interleaved stereo frames, read `repeats` times in a row.
LoudnessReference ReadLoudness(const float* block, std::size_t frames, std::size_t repeats,
                               unsigned rate);

}  // namespace tarn::kernel::testing
