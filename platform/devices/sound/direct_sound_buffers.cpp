/*
 * Keeps sound data in fixed-size byte rings that the application reaches through Lock and a device
 * drains or fills through Consume and Produce. Regions and copies are split at the end of the
 * ring, so a cursor always stays below the ring size. The primary buffer holds no data and only
 * settles a format. Hooks to the owner run with the buffer's mutex released, because that mutex is
 * not recursive and a hook may call back in.
 */
#include "platform/devices/sound/direct_sound_buffers.h"

#include <algorithm>
#include <cstring>

#include "platform/sync/event.h"

namespace platform::dsound {

// Splits a region that runs past the end: in a ring of 100 bytes, 50 bytes at offset 80 give a
// first part of 20 bytes at 80 and a second of 30 bytes at the start. A region may cover the whole
// ring but not more, so the two parts never overlap.
HRESULT LockRegion(std::vector<std::uint8_t>& ring, DWORD offset, DWORD bytes, void** first,
                   DWORD* firstBytes, void** second, DWORD* secondBytes) {
    const DWORD size = static_cast<DWORD>(ring.size());
    if (first == nullptr || firstBytes == nullptr || size == 0 || offset >= size || bytes == 0 ||
        bytes > size) {
        return DSERR_INVALIDPARAM;
    }
    const DWORD head = std::min(bytes, size - offset);
    *first = ring.data() + offset;
    *firstBytes = head;
    // A wrapping region needs somewhere to report its second part; one that fits may leave both
    // second arguments null.
    if (bytes > head && second == nullptr) return DSERR_INVALIDPARAM;
    if (second != nullptr) *second = bytes > head ? ring.data() : nullptr;
    if (secondBytes != nullptr) *secondBytes = bytes - head;
    return DS_OK;
}

// ---- secondary -------------------------------------------------------------------------------

RingBuffer::RingBuffer(const BufferDesc& desc, DWORD writeLead)
    : format_(*desc.format), flags_(desc.flags), ring_(desc.bufferBytes, 0),
      lead_(std::min<DWORD>(writeLead, desc.bufferBytes)) {}

// Gives an owner that keeps raw pointers the moment to forget this one.
RingBuffer::~RingBuffer() {
    if (onDestroy) onDestroy(this);
}

HRESULT RingBuffer::GetCaps(BufferCaps* caps) {
    if (caps == nullptr || caps->size != kBufferCapsSize) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(lock_);
    caps->flags = flags_;
    caps->bufferBytes = static_cast<DWORD>(ring_.size());
    return DS_OK;
}

HRESULT RingBuffer::GetCurrentPosition(DWORD* play, DWORD* write) {
    std::lock_guard<std::mutex> hold(lock_);
    if (play != nullptr) *play = play_;
    // The write cursor wraps too: in a ring of 1000 bytes, play 900 and lead 200 give 100. The
    // constructor caps the lead at the ring size.
    if (write != nullptr) *write = (play_ + lead_) % static_cast<DWORD>(ring_.size());
    return DS_OK;
}

HRESULT RingBuffer::GetStatus(DWORD* status) {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(lock_);
    *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0) |
              (lost_ ? DSBSTATUS_BUFFERLOST : 0);
    return DS_OK;
}

// The mutex covers only the computation, not the time until Unlock. The pointers stay valid as
// long as the buffer lives, because the ring is never resized.
HRESULT RingBuffer::Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes,
                         void** second, DWORD* secondBytes, DWORD) {
    std::lock_guard<std::mutex> hold(lock_);
    if (lost_) return DSERR_BUFFERLOST;
    return LockRegion(ring_, offset, bytes, first, firstBytes, second, secondBytes);
}

HRESULT RingBuffer::Unlock(void*, DWORD firstBytes, void*, DWORD secondBytes) {
    {
        // The mutex is dropped before onUnlock, since a hook that calls Consume takes it again and
        // would deadlock.
        std::lock_guard<std::mutex> hold(lock_);
        if (lost_) return DSERR_BUFFERLOST;
    }
    if (onUnlock) onUnlock(firstBytes + secondBytes);
    return DS_OK;
}

// Leaves the cursor alone, so play resumes where Stop left it.
HRESULT RingBuffer::Play(DWORD flags) {
    std::lock_guard<std::mutex> hold(lock_);
    if (lost_) return DSERR_BUFFERLOST;
    playing_ = true;
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
}

HRESULT RingBuffer::SetCurrentPosition(DWORD play) {
    std::lock_guard<std::mutex> hold(lock_);
    if (lost_) return DSERR_BUFFERLOST;
    if (play >= ring_.size()) return DSERR_INVALIDPARAM;
    // Rounds down to a whole frame so that the channels stay in step: with blockAlign 4, position
    // 10 becomes 8. The max avoids a division by zero.
    play_ = play - play % std::max<DWORD>(format_.blockAlign, 1);
    return DS_OK;
}

HRESULT RingBuffer::SetFormat(const WaveFormat*) {
    return DSERR_INVALIDCALL;
}

HRESULT RingBuffer::Stop() {
    std::lock_guard<std::mutex> hold(lock_);
    playing_ = false;
    return DS_OK;
}

// Uses up the planned answer and goes back to DS_OK for the next call. Success clears only the
// lost state: the buffer stays stopped, with its cursor and bytes as they were, until Play.
HRESULT RingBuffer::Restore() {
    std::lock_guard<std::mutex> hold(lock_);
    const HRESULT result = nextRestore_;
    nextRestore_ = DS_OK;
    if (result == DS_OK) lost_ = false;
    return result;
}

void RingBuffer::FailNextRestore(HRESULT result) {
    std::lock_guard<std::mutex> hold(lock_);
    nextRestore_ = result;
}

// The notify face is this same object, so the pointer gives no ownership and dies with the buffer.
HRESULT RingBuffer::QueryInterface(REFIID iid, IDirectSoundNotify** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IDirectSoundNotify || (flags_ & DSBCAPS_CTRLPOSITIONNOTIFY) == 0) {
        return E_NOINTERFACE;
    }
    *out = this;
    return S_OK;
}

HRESULT RingBuffer::SetNotificationPositions(DWORD count, const PositionNotify* positions) {
    if (count != 0 && positions == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(lock_);
    if (playing_) return DSERR_INVALIDCALL;
    // All entries are checked before the old list is replaced, so a bad one leaves the earlier
    // notifications in force. A count of 0 clears them.
    for (DWORD i = 0; i < count; ++i) {
        if (positions[i].offset >= ring_.size() || positions[i].event == nullptr) {
            return DSERR_INVALIDPARAM;
        }
    }
    notifications_.assign(positions, positions + count);
    return DS_OK;
}

void RingBuffer::Consume(std::uint8_t* out, DWORD bytes) {
    // Events are gathered under the mutex and set after its release, so a woken thread can call
    // the buffer at once.
    std::vector<Event*> fire;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const DWORD size = static_cast<DWORD>(ring_.size());
        if (!playing_ || lost_ || size == 0) {
            if (out != nullptr) std::memset(out, 0, bytes);
            return;
        }
        for (DWORD done = 0; done < bytes;) {
            // A run ends at the end of the ring: with 100 bytes, play at 90 and 30 asked, a
            // looping buffer takes 10, then 20. As play_ is below size, a run is never empty and
            // the loop ends.
            const DWORD run = std::min(bytes - done, size - play_);
            if (out != nullptr) std::memcpy(out + done, ring_.data() + play_, run);
            // A notification fires when the play cursor moves past its byte.
            for (const PositionNotify& n : notifications_) {
                if (n.offset >= play_ && n.offset < play_ + run) fire.push_back(n.event);
            }
            play_ = (play_ + run) % size;
            done += run;
            // A cursor back at 0 has reached the end. Without looping, the example above copies 10
            // bytes, zeroes the other 20, and leaves the next Play to start from the beginning.
            if (play_ == 0 && !looping_) {
                playing_ = false;
                if (out != nullptr) std::memset(out + done, 0, bytes - done);
                break;
            }
        }
    }
    for (Event* event : fire) event->Set();
}

void RingBuffer::Lose() {
    std::lock_guard<std::mutex> hold(lock_);
    lost_ = true;
    playing_ = false;
}

bool RingBuffer::Playing() {
    std::lock_guard<std::mutex> hold(lock_);
    return playing_ && !lost_;
}

// ---- primary ---------------------------------------------------------------------------------

HRESULT PrimaryBuffer::GetCaps(BufferCaps* caps) {
    if (caps == nullptr || caps->size != kBufferCapsSize) return DSERR_INVALIDPARAM;
    caps->flags = DSBCAPS_PRIMARYBUFFER;
    caps->bufferBytes = 0;
    return DS_OK;
}

HRESULT PrimaryBuffer::GetStatus(DWORD* status) {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    *status = 0;
    return DS_OK;
}

HRESULT PrimaryBuffer::SetFormat(const WaveFormat* format) {
    if (format == nullptr) return DSERR_INVALIDPARAM;
    if (!sound::IsPlayablePcm(*format)) return DSERR_BADFORMAT;
    // accept_ sees only formats that passed the PCM check; with no accept_ set, each of those is
    // taken.
    const HRESULT result = accept_ ? accept_(*format) : DS_OK;
    if (result == DS_OK) format_ = *format;
    return result;
}

// ---- capture ---------------------------------------------------------------------------------

CaptureRing::CaptureRing(const CaptureBufferDesc& desc)
    : format_(*desc.format), ring_(desc.bufferBytes, 0) {}

CaptureRing::~CaptureRing() {
    if (onDestroy) onDestroy(this);
}

// Both cursors are equal because Produce moves capture_ under this mutex, after the bytes are in
// the ring.
HRESULT CaptureRing::GetCurrentPosition(DWORD* capture, DWORD* read) {
    std::lock_guard<std::mutex> hold(lock_);
    if (capture != nullptr) *capture = capture_;
    if (read != nullptr) *read = capture_;
    return DS_OK;
}

HRESULT CaptureRing::GetStatus(DWORD* status) {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(lock_);
    *status = (capturing_ ? DSCBSTATUS_CAPTURING : 0) |
              (capturing_ && looping_ ? DSCBSTATUS_LOOPING : 0);
    return DS_OK;
}

HRESULT CaptureRing::Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes,
                          void** second, DWORD* secondBytes, DWORD) {
    std::lock_guard<std::mutex> hold(lock_);
    return LockRegion(ring_, offset, bytes, first, firstBytes, second, secondBytes);
}

HRESULT CaptureRing::Unlock(void*, DWORD, void*, DWORD) {
    return DS_OK;
}

HRESULT CaptureRing::Start(DWORD flags) {
    {
        // Set before onStart, so a device woken by the hook already finds Capturing true. The
        // cursor is not reset.
        std::lock_guard<std::mutex> hold(lock_);
        capturing_ = true;
        looping_ = (flags & DSCBSTART_LOOPING) != 0;
    }
    if (onStart) onStart(this, true);
    return DS_OK;
}

HRESULT CaptureRing::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        capturing_ = false;
    }
    if (onStart) onStart(this, false);
    return DS_OK;
}

void CaptureRing::Produce(const std::uint8_t* in, DWORD bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    const DWORD size = static_cast<DWORD>(ring_.size());
    if (!capturing_ || size == 0) return;
    for (DWORD done = 0; done < bytes;) {
        const DWORD run = std::min(bytes - done, size - capture_);
        if (in != nullptr) {
            std::memcpy(ring_.data() + capture_, in + done, run);
        } else {
            std::memset(ring_.data() + capture_, 0, run);
        }
        capture_ = (capture_ + run) % size;
        done += run;
        // A one-shot capture ends when the cursor reaches the end of the ring: with 100 bytes, the
        // cursor at 80 and 50 arriving, 20 are written and 30 dropped.
        if (capture_ == 0 && !looping_) {
            capturing_ = false;
            break;
        }
    }
}

bool CaptureRing::Capturing() {
    std::lock_guard<std::mutex> hold(lock_);
    return capturing_;
}

}  // namespace platform::dsound
