#pragma once
// The looping-buffer sound layer over alsa-lib: one playback and one capture device (the
// default, null GUID) on one PCM. A device thread per buffer moves its cursor as the PCM takes
// or gives frames; over a PCM that keeps no time (null, or a file over null) the device moves
// as the application writes: each byte unlocked in a playing secondary buffer lets the device
// play, and record, that much.

#include <memory>
#include <string>

#include "platform/devices/sound/direct_sound.h"

namespace platform::dsound {

// "DSOUND.DLL" over the PCM `pcm` ("default" when empty).
std::unique_ptr<Library> OpenAlsaLibrary(const std::string& pcm);

}  // namespace platform::dsound
