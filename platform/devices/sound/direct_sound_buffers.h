#pragma once
// The buffers of the looping-buffer sound layer, shared by its devices: a device moves the
// cursors (Consume, Produce) and the buffer keeps the ring, the locks, the notifications and the
// lost state. Every operation takes the buffer's own lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/devices/sound/direct_sound.h"

namespace platform::dsound {

class RingBuffer final : public IDirectSoundBuffer, public IDirectSoundNotify {
public:
    // `writeLead`: bytes from the play cursor to the write cursor (what the device has taken).
    RingBuffer(const BufferDesc& desc, DWORD writeLead);
    ~RingBuffer() override;

    HRESULT GetCaps(BufferCaps* caps) override;
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
    HRESULT GetStatus(DWORD* status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                 DWORD* secondBytes, DWORD flags) override;
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override;
    HRESULT Play(DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD play) override;
    HRESULT SetFormat(const WaveFormat* format) override;
    HRESULT Stop() override;
    HRESULT Restore() override;
    HRESULT QueryInterface(REFIID iid, IDirectSoundNotify** out) override;
    HRESULT SetNotificationPositions(DWORD count, const PositionNotify* positions) override;

    // ---- the device's side
    // Moves the play cursor by `bytes`, copying what it passes into `out` (silence while stopped
    // or lost, and nothing moves), and signals the notifications it passes.
    void Consume(std::uint8_t* out, DWORD bytes);
    // The buffer is lost: stopped, and its calls answer DSERR_BUFFERLOST until restored.
    void Lose();
    // Restore answers this once (DS_OK: restored).
    void FailNextRestore(HRESULT result);
    const WaveFormat& Format() const { return format_; }
    DWORD Bytes() const { return static_cast<DWORD>(ring_.size()); }
    bool Playing();
    // Called (outside the lock) with the bytes of each Unlock.
    std::function<void(DWORD bytes)> onUnlock;
    // Called once from the destructor, before the ring goes.
    std::function<void(RingBuffer*)> onDestroy;

private:
    std::mutex lock_;
    WaveFormat format_;
    DWORD flags_;
    std::vector<std::uint8_t> ring_;
    DWORD play_ = 0;
    DWORD lead_;
    bool playing_ = false;
    bool looping_ = false;
    bool lost_ = false;
    HRESULT nextRestore_ = DS_OK;
    std::vector<PositionNotify> notifications_;
};

// The primary buffer: it takes the output format and answers its capabilities.
class PrimaryBuffer final : public IDirectSoundBuffer {
public:
    // `accept` answers whether a format can be set (DS_OK or the error).
    explicit PrimaryBuffer(std::function<HRESULT(const WaveFormat&)> accept)
        : accept_(std::move(accept)) {}
    HRESULT GetCaps(BufferCaps* caps) override;
    HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return DSERR_INVALIDCALL; }
    HRESULT GetStatus(DWORD* status) override;
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override {
        return DSERR_INVALIDCALL;
    }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT Play(DWORD) override { return DS_OK; }
    HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetFormat(const WaveFormat* format) override;
    HRESULT Stop() override { return DS_OK; }
    HRESULT Restore() override { return DS_OK; }
    HRESULT QueryInterface(REFIID, IDirectSoundNotify**) override { return E_NOINTERFACE; }
    const WaveFormat& Format() const { return format_; }

private:
    std::function<HRESULT(const WaveFormat&)> accept_;
    WaveFormat format_{};
};

class CaptureRing final : public IDirectSoundCaptureBuffer {
public:
    explicit CaptureRing(const CaptureBufferDesc& desc);
    ~CaptureRing() override;

    HRESULT GetCurrentPosition(DWORD* capture, DWORD* read) override;
    HRESULT GetStatus(DWORD* status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                 DWORD* secondBytes, DWORD flags) override;
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override;
    HRESULT Start(DWORD flags) override;
    HRESULT Stop() override;

    // ---- the device's side
    // Writes `bytes` at the capture cursor and moves it; nothing while stopped.
    void Produce(const std::uint8_t* in, DWORD bytes);
    const WaveFormat& Format() const { return format_; }
    bool Capturing();
    std::function<void(CaptureRing*)> onDestroy;
    std::function<void(CaptureRing*, bool started)> onStart;

private:
    std::mutex lock_;
    WaveFormat format_;
    std::vector<std::uint8_t> ring_;
    DWORD capture_ = 0;
    bool capturing_ = false;
    bool looping_ = false;
};

// The two parts of a region of `size` bytes at `offset` in a ring of `ring` bytes.
HRESULT LockRegion(std::vector<std::uint8_t>& ring, DWORD offset, DWORD bytes, void** first,
                   DWORD* firstBytes, void** second, DWORD* secondBytes);

}  // namespace platform::dsound
