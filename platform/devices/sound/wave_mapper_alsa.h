#pragma once
// The wave-mapper layer over alsa-lib: one wave-out and one wave-in device on one PCM, a device
// thread per open stream. Over a PCM that keeps no time (null, or a file over null), recording
// waits for playback: a wave-in stream starts its next buffer only once the open wave-out
// streams have played as many frames as it recorded, so the two move together.

#include <memory>
#include <string>

#include "platform/devices/sound/wave_mapper.h"

namespace platform::wave {

// The wave mapper over the PCM `pcm` ("default" when empty).
std::unique_ptr<WaveSystem> OpenAlsaWaveSystem(const std::string& pcm);

}  // namespace platform::wave
