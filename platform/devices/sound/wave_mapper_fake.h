#pragma once
// The wave-mapper layer on a virtual clock, for tests: streams play and record when the test
// moves time, what was played is kept, what is recorded comes from the test, and opens fail
// with chosen codes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/devices/sound/wave_mapper.h"
#include "platform/devices/sound/wave_queues.h"

namespace platform::wave {

class FakeWaveSystem final : public WaveSystem {
public:
    MMRESULT GetCaps(UINT device, bool input, WaveCaps* caps) override;
    MMRESULT Open(std::unique_ptr<WaveStream>* out, UINT device, bool input,
                  const WaveFormat* format, WaveCallback callback, ULONG_PTR instance,
                  DWORD flags) override;

    // ---- configuration
    WORD outputChannels = 2;
    WORD inputChannels = 2;
    DWORD maxRate = 48000;
    // Opens of that direction with a callback answer `code` (MMSYSERR_NOERROR: open again).
    void FailOpen(bool input, MMRESULT code);
    // What recording brings: `bytes` into `out`. Default: silence.
    std::function<void(std::uint8_t* out, DWORD bytes)> source;

    // ---- time
    // Every open stream plays or records `frames` frames.
    void Advance(DWORD frames);
    std::vector<std::uint8_t> Played();
    int OpenStreams(bool input);

private:
    std::mutex lock_;
    std::map<bool, MMRESULT> failures_;
    std::vector<WaveQueue*> streams_;
    std::vector<std::uint8_t> played_;
};

}  // namespace platform::wave
