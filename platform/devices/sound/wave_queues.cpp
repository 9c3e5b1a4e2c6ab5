/*
 * Keeps a stream's headers in order and passes bytes between them and a device. The application
 * side prepares, queues, resets and closes; the device side waits for a front header, then copies
 * with Take or Give, and a header that is used up goes through CompleteFront. One lock guards the
 * queue, the position in the front header and the header flags, and changed_ wakes the waiting
 * device. Callbacks run with that lock held, so a callback must not call methods of the same
 * stream that take it.
 */
#include "platform/devices/sound/wave_queues.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform::wave {

WaveQueue::WaveQueue(bool input, const WaveFormat& format, WaveCallback callback,
                     ULONG_PTR instance)
    : input_(input), format_(format), callback_(callback), instance_(instance) {}

WaveQueue::~WaveQueue() {
    // Runs before the lock is taken, because the owner's handler takes a lock of its own that it
    // elsewhere holds while entering this one.
    if (onDestroy) onDestroy(this);
    std::unique_lock<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
}

void WaveQueue::Notify(UINT message, WaveHeader* header) {
    if (callback_ != nullptr) {
        callback_(this, message, instance_, reinterpret_cast<ULONG_PTR>(header), 0);
    }
}

MMRESULT WaveQueue::Prepare(WaveHeader* header) {
    if (header == nullptr || header->data == nullptr || header->bufferLength == 0) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    header->flags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveQueue::Unprepare(WaveHeader* header) {
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> hold(lock_);
    // A queued header still belongs to the device; it must complete or be reset first.
    if ((header->flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    header->flags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveQueue::Queue(WaveHeader* header) {
    if (header == nullptr || header->data == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if ((header->flags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    // Refusing a header already in the queue keeps it from appearing twice and being completed
    // twice.
    if ((header->flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    // Whole frames only: a partial frame is never played or recorded.
    if (header->bufferLength < format_.blockAlign) return MMSYSERR_INVALPARAM;
    // Clears the done mark of an earlier round, so a header can be queued again without being
    // prepared again.
    header->flags = (header->flags | WHDR_INQUEUE) & ~WHDR_DONE;
    header->bytesRecorded = 0;
    queue_.push_back(header);
    changed_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveQueue::Start() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!input_) return MMSYSERR_NOTSUPPORTED;
    if (closed_) return MMSYSERR_INVALHANDLE;
    recording_ = true;
    changed_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveQueue::Stop() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!input_) return MMSYSERR_NOTSUPPORTED;
    // The front header keeps its place and its partial data; a later Start goes on filling it from
    // position_.
    recording_ = false;
    return MMSYSERR_NOERROR;
}

// The caller passes its held lock as proof that it has it, and the queue must not be empty. The
// header is unlinked and its flags are final before the callback sees it.
void WaveQueue::CompleteFront(std::unique_lock<std::mutex>&) {
    WaveHeader* header = queue_.front();
    queue_.pop_front();
    if (input_) header->bytesRecorded = position_;
    // The next header starts from its beginning.
    position_ = 0;
    header->flags = (header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
    // In the lock, so completions reach the callback in their order.
    Notify(input_ ? WIM_DATA : WOM_DONE, header);
}

// Completes the headers on the calling thread, front first. For input, a front header holding 40
// bytes reports 40 recorded and the ones behind it 0. Recording stays off until Start is called
// again.
MMRESULT WaveQueue::Reset() {
    std::unique_lock<std::mutex> hold(lock_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    recording_ = false;
    if (!input_) position_ = 0;
    while (!queue_.empty()) {
        if (!input_) position_ = 0;
        CompleteFront(hold);
    }
    changed_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveQueue::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        if (!queue_.empty()) return WAVERR_STILLPLAYING;
        closed_ = true;
        recording_ = false;
        changed_.notify_all();
    }
    // Called after the lock is released, so the handler may use the stream.
    if (onClose) onClose();
    return MMSYSERR_NOERROR;
}

// A negative `ms` waits without limit. The answer holds only until the lock is released: a Reset
// may empty the queue before the device calls Take or Give, which then answer 0.
bool WaveQueue::WaitFront(int ms, DWORD* bytes) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto ready = [&] {
        return closed_ || (!queue_.empty() && (!input_ || recording_));
    };
    if (ms < 0) {
        changed_.wait(hold, ready);
    } else {
        changed_.wait_for(hold, std::chrono::milliseconds(ms), ready);
    }
    if (closed_ || !ready() || queue_.empty()) return false;
    // A 1000-byte header with 256 bytes already moved leaves 744.
    if (bytes != nullptr) *bytes = queue_.front()->bufferLength - position_;
    return true;
}

DWORD WaveQueue::Take(std::uint8_t* out, DWORD count) {
    std::unique_lock<std::mutex> hold(lock_);
    if (input_ || queue_.empty()) return 0;
    WaveHeader* header = queue_.front();
    const DWORD run = std::min(count, header->bufferLength - position_);
    std::memcpy(out, header->data + position_, run);
    position_ += run;
    // The header completes as soon as its last byte is copied out, whether or not the device has
    // sounded it yet.
    if (position_ >= header->bufferLength) CompleteFront(hold);
    return run;
}

DWORD WaveQueue::Give(const std::uint8_t* in, DWORD count) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!input_ || queue_.empty() || !recording_) return 0;
    WaveHeader* header = queue_.front();
    // Rounded down to whole frames: 1002 bytes with 4-byte frames give 1002 - 2 = 1000, and the
    // header counts as full there. Queue refuses headers shorter than one frame, so the room is
    // never 0.
    const DWORD room = header->bufferLength - header->bufferLength % format_.blockAlign;
    const DWORD run = std::min(count, room - position_);
    std::memcpy(header->data + position_, in, run);
    position_ += run;
    if (position_ >= room) CompleteFront(hold);
    return run;
}

bool WaveQueue::Closed() {
    std::lock_guard<std::mutex> hold(lock_);
    return closed_;
}

}  // namespace platform::wave
