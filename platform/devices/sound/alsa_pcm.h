#pragma once
// One alsa-lib PCM opened for 16-bit interleaved frames, as both sound layers stream to it. The
// PCM name comes from the caller ("default" when empty); which PCMs exist is alsa-lib's
// configuration (ALSA_CONFIG_PATH in tests).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/types.h"

struct _snd_pcm;

namespace platform::sound {

class AlsaPcm {
public:
    ~AlsaPcm();
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    // Null on failure, with alsa-lib's error code (negative) in `error`.
    static std::unique_ptr<AlsaPcm> Open(const std::string& name, bool capture, unsigned channels,
                                         unsigned rate, unsigned periodFrames, int* error);
    // The most channels the PCM takes, 0 when it cannot be opened.
    static unsigned MaxChannels(const std::string& name, bool capture);

    // Moves every frame, recovering from under- and overruns; frames moved, or a negative
    // alsa-lib error when the PCM cannot go on.
    long Write(const void* frames, unsigned long count);
    long Read(void* frames, unsigned long count);
    // Waits at most `ms` for room or data; false on time-out.
    bool Wait(int ms);
    // Neither the PCM nor anything below it keeps time (null, or a file over null): nothing
    // paces its reads and writes.
    bool Clockless() const { return clockless_; }
    unsigned Period() const { return period_; }
    unsigned BlockAlign() const { return blockAlign_; }

private:
    AlsaPcm() = default;
    _snd_pcm* pcm_ = nullptr;
    bool clockless_ = false;
    unsigned period_ = 0;
    unsigned blockAlign_ = 0;
};

inline std::string PcmName(const std::string& name) {
    return name.empty() ? "default" : name;
}

}  // namespace platform::sound
