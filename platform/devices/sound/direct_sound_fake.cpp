/*
 * Simulates the sound library for tests, with time that moves only in Advance. MakeLibrary exports
 * functions that check the requested device and create a Sound or SoundCapture, which in turn make
 * the buffers. The caller owns each buffer, while the fake lists raw pointers to the secondary and
 * capture ones until their onDestroy hook removes them. Advance walks those lists, feeding source
 * into the capture rings and collecting what the secondaries play. lock_ is not recursive, so code
 * that holds it must not call a method that takes it.
 */
#include "platform/devices/sound/direct_sound_fake.h"

#include <algorithm>

namespace platform::dsound {

// Keeps nothing but a reference to the fake, so limits and failures that a test sets after
// creation still apply.
class FakeDirectSound::Sound final : public IDirectSound {
public:
    explicit Sound(FakeDirectSound& fake) : fake_(fake) {}
    HRESULT SetCooperativeLevel(const void* window, DWORD level) override {
        if (const HRESULT failed = fake_.Failing("SetCooperativeLevel")) return failed;
        if (window == nullptr || level < DSSCL_NORMAL || level > 3) return DSERR_INVALIDPARAM;
        return DS_OK;
    }
    HRESULT CreateSoundBuffer(const BufferDesc* desc,
                              std::unique_ptr<IDirectSoundBuffer>* out) override {
        if (desc == nullptr || out == nullptr || desc->size != kBufferDescSize) {
            return DSERR_INVALIDPARAM;
        }
        if ((desc->flags & DSBCAPS_PRIMARYBUFFER) != 0) {
            if (const HRESULT failed = fake_.Failing("CreatePrimary")) return failed;
            *out = std::make_unique<PrimaryBuffer>(
                [this](const WaveFormat& format) -> HRESULT {
                    // Runs at each SetFormat, not at creation, and goes through this Sound, which
                    // must still exist then.
                    if (const HRESULT failed = fake_.Failing("SetFormat")) return failed;
                    // With the default limit of 48000, a rate of 44100 passes and 96000 gets
                    // DSERR_BADFORMAT.
                    return format.samplesPerSec > fake_.maxSecondaryRate ? DSERR_BADFORMAT
                                                                         : DS_OK;
                });
            return DS_OK;
        }
        if (const HRESULT failed = fake_.Failing("CreateSoundBuffer")) return failed;
        // The ring must hold whole frames: with blockAlign 4, a size of 4096 bytes passes and 4098
        // is refused.
        if (desc->format == nullptr || !sound::IsPlayablePcm(*desc->format) ||
            desc->bufferBytes == 0 || desc->bufferBytes % desc->format->blockAlign != 0) {
            return DSERR_INVALIDPARAM;
        }
        // A copy, because the caller's descriptor is const and the notify flag may have to go.
        BufferDesc made = *desc;
        // A buffer without its notify face answers its query with E_NOINTERFACE.
        if (fake_.Failing("QueryInterface") != DS_OK) made.flags &= ~DSBCAPS_CTRLPOSITIONNOTIFY;
        auto buffer = std::make_unique<RingBuffer>(made, fake_.writeLead);
        // The hook captures the fake rather than this, so a buffer may be destroyed after the
        // Sound that made it.
        FakeDirectSound* fake = &fake_;
        buffer->onDestroy = [fake](RingBuffer* gone) {
            std::lock_guard<std::mutex> hold(fake->lock_);
            std::erase(fake->secondaries_, gone);
        };
        {
            // The lock has a scope of its own because assigning *out may destroy a buffer it held,
            // whose onDestroy takes the same lock.
            std::lock_guard<std::mutex> hold(fake_.lock_);
            fake_.secondaries_.push_back(buffer.get());
        }
        *out = std::move(buffer);
        return DS_OK;
    }
    HRESULT GetCaps(Caps* caps) override {
        if (caps == nullptr || caps->size != kCapsSize) return DSERR_INVALIDPARAM;
        if (const HRESULT failed = fake_.Failing("GetCaps")) return failed;
        caps->minSecondaryRate = 100;
        caps->maxSecondaryRate = fake_.maxSecondaryRate;
        return DS_OK;
    }

private:
    FakeDirectSound& fake_;
};

class FakeDirectSound::SoundCapture final : public IDirectSoundCapture {
public:
    explicit SoundCapture(FakeDirectSound& fake) : fake_(fake) {}
    HRESULT CreateCaptureBuffer(const CaptureBufferDesc* desc,
                                std::unique_ptr<IDirectSoundCaptureBuffer>* out) override {
        if (desc == nullptr || out == nullptr || desc->size != kCaptureBufferDescSize ||
            desc->format == nullptr || !sound::IsPlayablePcm(*desc->format) ||
            desc->bufferBytes == 0) {
            return DSERR_INVALIDPARAM;
        }
        if (const HRESULT failed = fake_.Failing("CreateCaptureBuffer")) return failed;
        auto ring = std::make_unique<CaptureRing>(*desc);
        // As with the secondaries, the hook holds the fake itself, so a ring can outlive its
        // SoundCapture.
        FakeDirectSound* fake = &fake_;
        ring->onDestroy = [fake](CaptureRing* gone) {
            std::lock_guard<std::mutex> hold(fake->lock_);
            std::erase(fake->captures_, gone);
        };
        std::lock_guard<std::mutex> hold(fake_.lock_);
        fake_.captures_.push_back(ring.get());
        *out = std::move(ring);
        return DS_OK;
    }

private:
    FakeDirectSound& fake_;
};

// Both lists start with the null GUID, so a request for the default device finds an entry until a
// test changes them.
FakeDirectSound::FakeDirectSound()
    : outputs{{GUID{}, u"Primary Sound Driver"}}, inputs{{GUID{}, u"Primary Sound Capture"}} {}

FakeDirectSound::~FakeDirectSound() = default;

// A failure stays in force for each later call until DS_OK removes it; it is not used up like the
// one in FailNextRestore.
void FakeDirectSound::Fail(const std::string& call, HRESULT result) {
    std::lock_guard<std::mutex> hold(lock_);
    if (result == DS_OK) {
        failures_.erase(call);
    } else {
        failures_[call] = result;
    }
}

// Takes lock_, so callers must not hold it. DS_OK is zero, which lets them test and return the
// error in a single if.
HRESULT FakeDirectSound::Failing(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = failures_.find(call);
    return it == failures_.end() ? DS_OK : it->second;
}

namespace {
// The null GUID is handed over as a null pointer. A callback that returns FALSE ends the walk, and
// the result is still DS_OK.
HRESULT Enumerate(const std::vector<FakeDevice>& devices, EnumCallback callback, void* context) {
    if (callback == nullptr) return DSERR_INVALIDPARAM;
    for (const FakeDevice& device : devices) {
        const bool isDefault = device.guid == GUID{};
        if (callback(isDefault ? nullptr : &device.guid, device.description.c_str(), u"",
                     context) == FALSE) {
            break;
        }
    }
    return DS_OK;
}

// A null pointer and the null GUID mean the same device, so the default is known only while the
// list has an entry with the null GUID.
bool Known(const std::vector<FakeDevice>& devices, const GUID* guid) {
    const GUID wanted = guid != nullptr ? *guid : GUID{};
    return std::any_of(devices.begin(), devices.end(),
                       [&](const FakeDevice& d) { return d.guid == wanted; });
}
}  // namespace

// The exported functions read the device lists and failures at each call, so a test can change
// them after the library is made.
std::unique_ptr<Library> FakeDirectSound::MakeLibrary() {
    auto library = std::make_unique<Library>();
    library->Export(kDirectSoundCreate,
                    DirectSoundCreateFn([this](const GUID* device,
                                               std::unique_ptr<IDirectSound>* out) -> HRESULT {
                        if (out == nullptr) return DSERR_INVALIDPARAM;
                        if (const HRESULT failed = Failing("DirectSoundCreate")) return failed;
                        if (!Known(outputs, device)) return DSERR_NODRIVER;
                        {
                            // Reached only after the checks, so a refused request changes neither
                            // the recorded GUID nor the count.
                            std::lock_guard<std::mutex> hold(lock_);
                            outputDevice_ = device != nullptr ? *device : GUID{};
                            ++created_;
                        }
                        *out = std::make_unique<Sound>(*this);
                        return DS_OK;
                    }));
    library->Export(kDirectSoundCaptureCreate,
                    DirectSoundCaptureCreateFn(
                        [this](const GUID* device,
                               std::unique_ptr<IDirectSoundCapture>* out) -> HRESULT {
                            if (out == nullptr) return DSERR_INVALIDPARAM;
                            if (const HRESULT failed = Failing("DirectSoundCaptureCreate")) {
                                return failed;
                            }
                            if (!Known(inputs, device)) return DSERR_NODRIVER;
                            {
                                // Capture creations record their GUID but do not add to created_.
                                std::lock_guard<std::mutex> hold(lock_);
                                inputDevice_ = device != nullptr ? *device : GUID{};
                            }
                            *out = std::make_unique<SoundCapture>(*this);
                            return DS_OK;
                        }));
    library->Export(kDirectSoundEnumerate,
                    DirectSoundEnumerateFn([this](EnumCallback callback, void* context) {
                        return Enumerate(outputs, callback, context);
                    }));
    library->Export(kDirectSoundCaptureEnumerate,
                    DirectSoundEnumerateFn([this](EnumCallback callback, void* context) {
                        return Enumerate(inputs, callback, context);
                    }));
    return library;
}

void FakeDirectSound::Advance(DWORD frames) {
    // Held for the whole walk, so no listed buffer can go away during it. For the same reason
    // source must not call the fake's locking methods.
    std::lock_guard<std::mutex> hold(lock_);
    // Capture first: a period recorded is there before the notification of the same time.
    for (CaptureRing* ring : captures_) {
        // Frames become bytes by each buffer's own format: 480 frames with blockAlign 4 are 1920
        // bytes.
        const DWORD bytes = frames * ring->Format().blockAlign;
        std::vector<std::uint8_t> in(bytes, 0);
        // source is asked for each listed ring, even a stopped one, whose Produce then ignores the
        // data.
        if (source) source(in.data(), bytes);
        ring->Produce(in.data(), bytes);
    }
    for (RingBuffer* buffer : secondaries_) {
        const DWORD bytes = frames * buffer->Format().blockAlign;
        // Read before Consume, since a one-shot buffer may stop inside it. With 100 bytes left and
        // 160 asked, played_ still gets 160, the last 60 of them silence.
        const bool playing = buffer->Playing();
        std::vector<std::uint8_t> out(bytes, 0);
        buffer->Consume(out.data(), bytes);
        // Buffers are appended one after another, not mixed, and a stopped one adds nothing.
        if (playing) played_.insert(played_.end(), out.begin(), out.end());
    }
}

std::vector<std::uint8_t> FakeDirectSound::Played() {
    std::lock_guard<std::mutex> hold(lock_);
    return played_;
}

// The newest secondary still alive, or null. The pointer is borrowed and ends with the buffer,
// which belongs to whoever created it.
RingBuffer* FakeDirectSound::Secondary() {
    std::lock_guard<std::mutex> hold(lock_);
    return secondaries_.empty() ? nullptr : secondaries_.back();
}

CaptureRing* FakeDirectSound::Capture() {
    std::lock_guard<std::mutex> hold(lock_);
    return captures_.empty() ? nullptr : captures_.back();
}

GUID FakeDirectSound::OutputDevice() {
    std::lock_guard<std::mutex> hold(lock_);
    return outputDevice_;
}

GUID FakeDirectSound::InputDevice() {
    std::lock_guard<std::mutex> hold(lock_);
    return inputDevice_;
}

}  // namespace platform::dsound
