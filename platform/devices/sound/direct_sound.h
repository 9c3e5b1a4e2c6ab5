#pragma once
// The looping-buffer sound layer the DirectSound live module drives: a library whose entry
// points are looked up by name, playback and capture devices enumerated by GUID (the null GUID
// is the default device), a cooperative window, a primary buffer that takes the output format,
// looping secondary buffers with play and write cursors, two-part locks, position
// notifications, capture buffers, lost buffers and the published error codes.
//
// Buffers are backed by a device: alsa-lib (direct_sound_alsa.h) or a virtual clock for tests
// (direct_sound_fake.h). Both share the buffer semantics below; only what moves the cursors
// differs.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "platform/core/guid.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/devices/sound/wave_format.h"

namespace platform {
class Event;
}

namespace platform::dsound {

using sound::WaveFormat;

inline constexpr HRESULT DS_OK = 0;
// The published codes: facility 0x878 for the layer's own, the system's codes for the others.
constexpr HRESULT MakeDsError(DWORD code) {
    return static_cast<HRESULT>(0x88780000u | code);
}
inline constexpr HRESULT DSERR_ALLOCATED = MakeDsError(10);
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = MakeDsError(30);
inline constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
inline constexpr HRESULT DSERR_INVALIDCALL = MakeDsError(50);
inline constexpr HRESULT DSERR_GENERIC = E_FAIL;
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = MakeDsError(70);
inline constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT DSERR_BADFORMAT = MakeDsError(100);
inline constexpr HRESULT DSERR_UNSUPPORTED = E_NOTIMPL;
inline constexpr HRESULT DSERR_NODRIVER = MakeDsError(120);
inline constexpr HRESULT DSERR_ALREADYINITIALIZED = MakeDsError(130);
inline constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT DSERR_BUFFERLOST = MakeDsError(150);
inline constexpr HRESULT DSERR_OTHERAPPHASPRIO = MakeDsError(160);
inline constexpr HRESULT DSERR_UNINITIALIZED = MakeDsError(170);

inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;

inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

inline constexpr DWORD DSBPLAY_LOOPING = 0x1;
inline constexpr DWORD DSCBSTART_LOOPING = 0x1;

inline constexpr DWORD DSBSTATUS_PLAYING = 0x1;
inline constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x4;
inline constexpr DWORD DSCBSTATUS_CAPTURING = 0x1;
inline constexpr DWORD DSCBSTATUS_LOOPING = 0x2;

// The sizes callers put in the records' size words.
inline constexpr DWORD kBufferDescSize = 36;
inline constexpr DWORD kCaptureBufferDescSize = 28;
inline constexpr DWORD kCapsSize = 96;
inline constexpr DWORD kBufferCapsSize = 20;

// {B0210783-89CD-11D0-AF08-00A0C925CD16}
inline constexpr IID IID_IDirectSoundNotify{
    0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

struct BufferDesc {
    DWORD size = 0;
    DWORD flags = 0;
    DWORD bufferBytes = 0;
    const WaveFormat* format = nullptr;
};

struct CaptureBufferDesc {
    DWORD size = 0;
    DWORD flags = 0;
    DWORD bufferBytes = 0;
    const WaveFormat* format = nullptr;
};

struct Caps {
    DWORD size = 0;
    DWORD flags = 0;
    DWORD minSecondaryRate = 0;
    DWORD maxSecondaryRate = 0;
};

struct BufferCaps {
    DWORD size = 0;
    DWORD flags = 0;
    DWORD bufferBytes = 0;
};

struct PositionNotify {
    DWORD offset = 0;
    Event* event = nullptr;
};

class IDirectSoundNotify {
public:
    virtual HRESULT SetNotificationPositions(DWORD count, const PositionNotify* positions) = 0;

protected:
    ~IDirectSoundNotify() = default;
};

class IDirectSoundBuffer {
public:
    virtual ~IDirectSoundBuffer() = default;
    virtual HRESULT GetCaps(BufferCaps* caps) = 0;
    virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    // Up to two parts: the second is the ring's start when the region wraps.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes,
                         void** second, DWORD* secondBytes, DWORD flags) = 0;
    virtual HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) = 0;
    virtual HRESULT Play(DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD play) = 0;
    virtual HRESULT SetFormat(const WaveFormat* format) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Restore() = 0;
    // The position-notify face (IID_IDirectSoundNotify) of a buffer made with
    // DSBCAPS_CTRLPOSITIONNOTIFY; it lives as long as the buffer.
    virtual HRESULT QueryInterface(REFIID iid, IDirectSoundNotify** out) = 0;
};

class IDirectSound {
public:
    virtual ~IDirectSound() = default;
    virtual HRESULT SetCooperativeLevel(const void* window, DWORD level) = 0;
    virtual HRESULT CreateSoundBuffer(const BufferDesc* desc,
                                      std::unique_ptr<IDirectSoundBuffer>* out) = 0;
    virtual HRESULT GetCaps(Caps* caps) = 0;
};

class IDirectSoundCaptureBuffer {
public:
    virtual ~IDirectSoundCaptureBuffer() = default;
    virtual HRESULT GetCurrentPosition(DWORD* capture, DWORD* read) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes,
                         void** second, DWORD* secondBytes, DWORD flags) = 0;
    virtual HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) = 0;
    virtual HRESULT Start(DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
};

class IDirectSoundCapture {
public:
    virtual ~IDirectSoundCapture() = default;
    virtual HRESULT CreateCaptureBuffer(const CaptureBufferDesc* desc,
                                        std::unique_ptr<IDirectSoundCaptureBuffer>* out) = 0;
};

// Enumeration: (device GUID or null for the default device, description, module, context);
// FALSE stops it.
using EnumCallback = BOOL (*)(const GUID* guid, const char16_t* description,
                              const char16_t* module, void* context);

using DirectSoundCreateFn =
    std::function<HRESULT(const GUID* device, std::unique_ptr<IDirectSound>* out)>;
using DirectSoundCaptureCreateFn =
    std::function<HRESULT(const GUID* device, std::unique_ptr<IDirectSoundCapture>* out)>;
using DirectSoundEnumerateFn = std::function<HRESULT(EnumCallback callback, void* context)>;

// A loaded sound library: its entry points by name.
class Library {
public:
    using EntryPoint =
        std::variant<DirectSoundCreateFn, DirectSoundCaptureCreateFn, DirectSoundEnumerateFn>;

    void Export(const std::string& name, EntryPoint entry) { entries_[name] = std::move(entry); }
    void Remove(const std::string& name) { entries_.erase(name); }
    // Null when the library has no entry point of that name and type.
    template <class Fn>
    const Fn* Find(const std::string& name) const {
        const auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : std::get_if<Fn>(&it->second);
    }

private:
    std::map<std::string, EntryPoint> entries_;
};

inline constexpr char kDirectSoundCreate[] = "DirectSoundCreate";
inline constexpr char kDirectSoundEnumerate[] = "DirectSoundEnumerateW";
inline constexpr char kDirectSoundCaptureCreate[] = "DirectSoundCaptureCreate";
inline constexpr char kDirectSoundCaptureEnumerate[] = "DirectSoundCaptureEnumerateW";

}  // namespace platform::dsound
