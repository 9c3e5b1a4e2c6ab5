/*
 * Plays and records looping buffers through alsa-lib PCMs. Each secondary buffer owns a PCM, a
 * ring and a thread: the application fills the ring through Lock and Unlock, and the thread takes
 * one period at a time from it and writes that to the PCM. Capture runs the other way, from PCM to
 * ring. Where a playback PCM keeps no time, the bytes the application unlocks pace its thread
 * instead, and that thread also feeds the capture buffers whose PCMs keep no time. OpenAlsaLibrary
 * publishes all this as named entry points.
 */
#include "platform/devices/sound/direct_sound_alsa.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/sound/alsa_pcm.h"
#include "platform/devices/sound/direct_sound_buffers.h"

namespace platform::dsound {

namespace {

// The period asked for, about 5.3 ms at 48000 Hz. The PCM may grant another, so the threads size
// their blocks by Period().
constexpr unsigned kPeriodFrames = 256;

// Capture buffers over time-less PCMs: they record when a playing buffer plays.
struct Clockless {
    // Held for a whole pass over the captures, so a capture buffer cannot be destroyed while a
    // playback thread is using its ring or PCM.
    std::mutex lock;
    struct Entry {
        // Neither pointer is owned. The capture buffer adds its entry when built and removes it
        // before its members go.
        CaptureRing* ring;
        sound::AlsaPcm* pcm;
    };
    std::vector<Entry> captures;
};
// One list for the whole process, because playback and capture buffers come from separate objects
// and have no other link.
Clockless& ClocklessCaptures() {
    static Clockless instance;
    return instance;
}

// A secondary buffer and the thread that plays it.
class AlsaSecondary final : public IDirectSoundBuffer {
public:
    // The ring's second argument is one period in bytes, 256 * 4 = 1024 for 16-bit stereo. It is
    // read from pcm_, which must therefore be declared, and so initialised, before ring_. The
    // thread starts last, when the members and the unlock hook are in place.
    AlsaSecondary(const BufferDesc& desc, std::unique_ptr<sound::AlsaPcm> pcm)
        : pcm_(std::move(pcm)),
          ring_(desc, pcm_->Period() * desc.format->blockAlign) {
        if (pcm_->Clockless()) {
            ring_.onUnlock = [this](DWORD bytes) {
                // Bytes unlocked while the buffer is stopped earn no credit, so a fill before Play
                // does not advance the thread.
                if (!ring_.Playing()) return;
                std::lock_guard<std::mutex> hold(lock_);
                credit_ += bytes;
                wake_.notify_one();
            };
        }
        thread_ = std::thread([this] { Run(); });
    }
    // The flag is set under the lock so that a waiting thread cannot miss it. The join must come
    // before the members go, since Run uses them; on a PCM that keeps time it can take as long as
    // the current wait, up to 100 ms, and a write.
    ~AlsaSecondary() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            wake_.notify_one();
        }
        thread_.join();
    }
    HRESULT GetCaps(BufferCaps* caps) override { return ring_.GetCaps(caps); }
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        return ring_.GetCurrentPosition(play, write);
    }
    HRESULT GetStatus(DWORD* status) override { return ring_.GetStatus(status); }
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                 DWORD* secondBytes, DWORD flags) override {
        return ring_.Lock(offset, bytes, first, firstBytes, second, secondBytes, flags);
    }
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override {
        return ring_.Unlock(first, firstBytes, second, secondBytes);
    }
    // Play and Stop change only the ring. On a PCM that keeps time the thread goes on consuming
    // and writing periods either way.
    HRESULT Play(DWORD flags) override { return ring_.Play(flags); }
    HRESULT SetCurrentPosition(DWORD play) override { return ring_.SetCurrentPosition(play); }
    HRESULT SetFormat(const WaveFormat* format) override { return ring_.SetFormat(format); }
    HRESULT Stop() override { return ring_.Stop(); }
    HRESULT Restore() override { return ring_.Restore(); }
    HRESULT QueryInterface(REFIID iid, IDirectSoundNotify** out) override {
        return ring_.QueryInterface(iid, out);
    }

private:
    // One turn of the loop moves one period: wait for its time to come, feed the captures if the
    // PCM keeps no time, then take a block from the ring and write it.
    void Run() {
        const DWORD align = ring_.Format().blockAlign;
        const unsigned period = pcm_->Period();
        std::vector<std::uint8_t> out(std::size_t{period} * align);
        std::vector<std::uint8_t> in;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                if (pcm_->Clockless()) {
                    // Waits for a full period of credit. With 1024-byte periods, an unlock of 1500
                    // bytes releases one turn and leaves 476 for later; an unlock of 4096 releases
                    // four turns in a row.
                    wake_.wait(hold, [&] { return stop_ || credit_ >= out.size(); });
                    if (stop_) return;
                    credit_ -= out.size();
                } else if (stop_) {
                    return;
                }
            }
            if (pcm_->Clockless()) {
                // Taken only after lock_ has been released, so the two locks are never held
                // together here.
                std::lock_guard<std::mutex> hold(ClocklessCaptures().lock);
                for (const auto& capture : ClocklessCaptures().captures) {
                    // Captures may differ in channel count, so the block is sized anew for each
                    // one.
                    in.resize(std::size_t{period} * capture.ring->Format().blockAlign);
                    // The PCM is read only while its ring is capturing, so its input does not run
                    // ahead when recording is stopped. Read gives either the full period or an
                    // error, which is why the whole block can be handed on.
                    if (capture.ring->Capturing() && capture.pcm->Read(in.data(), period) > 0) {
                        capture.ring->Produce(in.data(), static_cast<DWORD>(in.size()));
                    }
                }
            } else if (!pcm_->Wait(100)) {
                // A time-out goes back to the top, where the stop flag is checked.
                continue;
            }
            ring_.Consume(out.data(), static_cast<DWORD>(out.size()));
            if (pcm_->Write(out.data(), period) < 0) {
                // The device is gone: the buffer is lost until the application restores it.
                ring_.Lose();
                // Keeps a dead device from spinning the loop; a stop ends the pause early.
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait_for(hold, std::chrono::milliseconds(50), [&] { return stop_; });
            }
        }
    }

    std::unique_ptr<sound::AlsaPcm> pcm_;
    RingBuffer ring_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Bytes unlocked but not yet played, guarded by lock_ and used only when the PCM keeps no
    // time.
    std::size_t credit_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

class AlsaCaptureBuffer final : public IDirectSoundCaptureBuffer {
public:
    // Without a clock there is no thread: the ring joins the shared list and records when a
    // playback buffer on a PCM without a clock takes a turn. Otherwise the buffer reads its PCM on
    // a thread of its own.
    AlsaCaptureBuffer(const CaptureBufferDesc& desc, std::unique_ptr<sound::AlsaPcm> pcm)
        : pcm_(std::move(pcm)), ring_(desc) {
        if (pcm_->Clockless()) {
            std::lock_guard<std::mutex> hold(ClocklessCaptures().lock);
            ClocklessCaptures().captures.push_back({&ring_, pcm_.get()});
        } else {
            thread_ = std::thread([this] { Run(); });
        }
    }
    // Mirrors the constructor's choice, as there is a thread to join only when the PCM keeps time.
    // Taking the lock waits out any pass in progress, after which no playback thread can reach
    // this ring.
    ~AlsaCaptureBuffer() override {
        if (pcm_->Clockless()) {
            std::lock_guard<std::mutex> hold(ClocklessCaptures().lock);
            std::erase_if(ClocklessCaptures().captures,
                          [&](const Clockless::Entry& e) { return e.ring == &ring_; });
        } else {
            stop_ = true;
            thread_.join();
        }
    }
    HRESULT GetCurrentPosition(DWORD* capture, DWORD* read) override {
        return ring_.GetCurrentPosition(capture, read);
    }
    HRESULT GetStatus(DWORD* status) override { return ring_.GetStatus(status); }
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                 DWORD* secondBytes, DWORD flags) override {
        return ring_.Lock(offset, bytes, first, firstBytes, second, secondBytes, flags);
    }
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override {
        return ring_.Unlock(first, firstBytes, second, secondBytes);
    }
    HRESULT Start(DWORD flags) override { return ring_.Start(flags); }
    HRESULT Stop() override { return ring_.Stop(); }

private:
    // Reads from construction on, whether or not Start was called, and hands each block to the
    // ring.
    void Run() {
        const unsigned period = pcm_->Period();
        std::vector<std::uint8_t> in(std::size_t{period} * ring_.Format().blockAlign);
        while (!stop_.load()) {
            if (!pcm_->Wait(100)) continue;
            const long n = pcm_->Read(in.data(), period);
            if (n < 0) {
                // The pause keeps a PCM that fails at once from spinning the loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // Read counts frames and the ring takes bytes: 256 stereo frames become 1024.
            ring_.Produce(in.data(), static_cast<DWORD>(n) * ring_.Format().blockAlign);
        }
    }

    std::unique_ptr<sound::AlsaPcm> pcm_;
    CaptureRing ring_;
    // Atomic because the destructor sets it without a lock; the thread sees it after its current
    // wait or read.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Holds only the PCM name. Each secondary buffer opens that PCM anew, so several buffers need a
// PCM that can be opened more than once.
class AlsaSound final : public IDirectSound {
public:
    explicit AlsaSound(std::string pcm) : pcm_(std::move(pcm)) {}
    HRESULT SetCooperativeLevel(const void* window, DWORD level) override {
        // Levels 1 to 3 pass. The window is only checked for null, and neither value is kept.
        if (window == nullptr || level < DSSCL_NORMAL || level > 3) return DSERR_INVALIDPARAM;
        return DS_OK;
    }
    HRESULT CreateSoundBuffer(const BufferDesc* desc,
                              std::unique_ptr<IDirectSoundBuffer>* out) override {
        if (desc == nullptr || out == nullptr || desc->size != kBufferDescSize) {
            return DSERR_INVALIDPARAM;
        }
        // Handled before the format checks, as a primary buffer takes its format later through a
        // call and opens no PCM here.
        if ((desc->flags & DSBCAPS_PRIMARYBUFFER) != 0) {
            // A copy for the lambda, so the primary buffer does not depend on this object staying
            // alive.
            const std::string pcm = pcm_;
            *out = std::make_unique<PrimaryBuffer>([pcm](const WaveFormat& format) -> HRESULT {
                // A format fits when the PCM takes its channel count: stereo is refused where the
                // maximum is 1. A PCM that cannot be opened reports 0 and refuses every format
                // with channels.
                return sound::AlsaPcm::MaxChannels(pcm, false) >= format.channels
                           ? DS_OK
                           : DSERR_BADFORMAT;
            });
            return DS_OK;
        }
        // The null test must come first, since the rest read the format. The size must be whole
        // frames: with 4-byte frames 4096 passes and 4098 does not.
        if (desc->format == nullptr || !sound::IsPlayablePcm(*desc->format) ||
            desc->format->bitsPerSample != 16 || desc->bufferBytes == 0 ||
            desc->bufferBytes % desc->format->blockAlign != 0) {
            return DSERR_INVALIDPARAM;
        }
        int error = 0;
        auto pcm = sound::AlsaPcm::Open(pcm_, false, desc->format->channels,
                                        desc->format->samplesPerSec, kPeriodFrames, &error);
        // One alsa-lib code is reported as an allocated device, and every other failure as a
        // missing driver.
        if (pcm == nullptr) return error == -16 ? DSERR_ALLOCATED : DSERR_NODRIVER;
        *out = std::make_unique<AlsaSecondary>(*desc, std::move(pcm));
        return DS_OK;
    }
    HRESULT GetCaps(Caps* caps) override {
        // The caller must fill in the size word first. Only the two rates are written; flags keeps
        // what the caller had there.
        if (caps == nullptr || caps->size != kCapsSize) return DSERR_INVALIDPARAM;
        caps->minSecondaryRate = 8000;
        caps->maxSecondaryRate = 192000;
        return DS_OK;
    }

private:
    std::string pcm_;
};

class AlsaSoundCapture final : public IDirectSoundCapture {
public:
    explicit AlsaSoundCapture(std::string pcm) : pcm_(std::move(pcm)) {}
    // Applies the same format and size rules as a secondary buffer, then opens the PCM for
    // capture.
    HRESULT CreateCaptureBuffer(const CaptureBufferDesc* desc,
                                std::unique_ptr<IDirectSoundCaptureBuffer>* out) override {
        if (desc == nullptr || out == nullptr || desc->size != kCaptureBufferDescSize ||
            desc->format == nullptr || !sound::IsPlayablePcm(*desc->format) ||
            desc->format->bitsPerSample != 16 || desc->bufferBytes == 0 ||
            desc->bufferBytes % desc->format->blockAlign != 0) {
            return DSERR_INVALIDPARAM;
        }
        int error = 0;
        auto pcm = sound::AlsaPcm::Open(pcm_, true, desc->format->channels,
                                        desc->format->samplesPerSec, kPeriodFrames, &error);
        if (pcm == nullptr) return error == -16 ? DSERR_ALLOCATED : DSERR_NODRIVER;
        *out = std::make_unique<AlsaCaptureBuffer>(*desc, std::move(pcm));
        return DS_OK;
    }

private:
    std::string pcm_;
};

HRESULT EnumerateOne(const std::string& pcm, bool capture, EnumCallback callback,
                     void* context) {
    if (callback == nullptr) return DSERR_INVALIDPARAM;
    // A PCM that cannot be opened is no error: the enumeration succeeds without calling back.
    if (sound::AlsaPcm::MaxChannels(pcm, capture) == 0) return DS_OK;
    const std::string name = sound::PcmName(pcm);
    const std::u16string description = u"ALSA " + std::u16string(name.begin(), name.end());
    // The null GUID marks the default device. With a single entry the callback's answer has
    // nothing to stop, and the description lives only until this function returns.
    callback(nullptr, description.c_str(), u"", context);
    return DS_OK;
}

}  // namespace

// Each entry copies the PCM name, so the library does not depend on the argument's lifetime. The
// explicit function types matter because Find returns an entry only when the requested type
// matches the stored one.
std::unique_ptr<Library> OpenAlsaLibrary(const std::string& pcm) {
    auto library = std::make_unique<Library>();
    library->Export(kDirectSoundCreate,
                    DirectSoundCreateFn([pcm](const GUID* device,
                                              std::unique_ptr<IDirectSound>* out) -> HRESULT {
                        if (out == nullptr) return DSERR_INVALIDPARAM;
                        // Null and the all-zero GUID both mean the default device, the only one
                        // offered here.
                        if (device != nullptr && *device != GUID{}) return DSERR_NODRIVER;
                        *out = std::make_unique<AlsaSound>(pcm);
                        return DS_OK;
                    }));
    library->Export(kDirectSoundCaptureCreate,
                    DirectSoundCaptureCreateFn(
                        [pcm](const GUID* device,
                              std::unique_ptr<IDirectSoundCapture>* out) -> HRESULT {
                            if (out == nullptr) return DSERR_INVALIDPARAM;
                            if (device != nullptr && *device != GUID{}) return DSERR_NODRIVER;
                            *out = std::make_unique<AlsaSoundCapture>(pcm);
                            return DS_OK;
                        }));
    library->Export(kDirectSoundEnumerate,
                    DirectSoundEnumerateFn([pcm](EnumCallback callback, void* context) {
                        return EnumerateOne(pcm, false, callback, context);
                    }));
    // Shares its function type with the playback enumeration; only the name and the capture flag
    // tell them apart.
    library->Export(kDirectSoundCaptureEnumerate,
                    DirectSoundEnumerateFn([pcm](EnumCallback callback, void* context) {
                        return EnumerateOne(pcm, true, callback, context);
                    }));
    return library;
}

}  // namespace platform::dsound
