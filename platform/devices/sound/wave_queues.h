#pragma once
// The header queue of one wave stream, shared by the wave layer's devices: the application
// prepares and queues headers, the device takes the front one (a copy of its bytes for
// playback), and completes it, which marks it done and calls the stream's callback on the
// device's thread. Nothing of a header is touched outside the queue's lock, so the application
// may reset and free its headers while the device runs.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/devices/sound/wave_mapper.h"

namespace platform::wave {

class WaveQueue final : public WaveStream {
public:
    WaveQueue(bool input, const WaveFormat& format, WaveCallback callback, ULONG_PTR instance);
    ~WaveQueue() override;

    MMRESULT Prepare(WaveHeader* header) override;
    MMRESULT Unprepare(WaveHeader* header) override;
    MMRESULT Queue(WaveHeader* header) override;
    MMRESULT Start() override;
    MMRESULT Stop() override;
    MMRESULT Reset() override;
    MMRESULT Close() override;

    // ---- the device's side
    const WaveFormat& Format() const { return format_; }
    bool Input() const { return input_; }
    // Waits at most `ms` for a front header (recording on, for input) or the close; false when
    // there is none. Its bytes still to play (output) or room left (input) in `bytes`.
    bool WaitFront(int ms, DWORD* bytes);
    // Output: copies up to `count` bytes of the front header from the device's position;
    // completes it once all are taken. Answers the bytes copied.
    DWORD Take(std::uint8_t* out, DWORD count);
    // Input: appends up to `count` bytes to the front header; completes it once full.
    DWORD Give(const std::uint8_t* in, DWORD count);
    bool Closed();
    // Called (outside the lock) when the stream closes, and from the destructor.
    std::function<void()> onClose;
    std::function<void(WaveQueue*)> onDestroy;

private:
    void CompleteFront(std::unique_lock<std::mutex>& hold);
    void Notify(UINT message, WaveHeader* header);

    const bool input_;
    const WaveFormat format_;
    const WaveCallback callback_;
    const ULONG_PTR instance_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<WaveHeader*> queue_;
    DWORD position_ = 0;  // within the front header
    bool recording_ = false;
    bool closed_ = false;
};

}  // namespace platform::wave
