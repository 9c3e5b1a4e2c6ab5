/*
 * Moves stereo audio between an engine that works in short periods and two looping rings, one for
 * capture and one for playback, both cut into chunks. SetCooperativeWindow has to come before
 * Create, which reads the settings, opens the devices and sizes one store per channel for each
 * direction. WaitForPeriod then deals out the input store period by period and refills it from the
 * capture ring, while EndPeriod gathers output periods until a chunk is full, has Flush write it
 * and waits for a playback notification. Close only signals that wait. Where both locks are held,
 * moduleLock_ is taken before bufferLock_.
 */
#include "kivo/livehost/host_dsound.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/devices/sound/direct_sound_alsa.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/sync/wait.h"

namespace kivo {

namespace ds = platform::dsound;

namespace {

constexpr LONG kNotOpen = 41;
constexpr LONG kOutOfMemory = 8;
constexpr LONG kSetupFailed = 90;
constexpr DWORD kDefaultAudioBuffers = 3;
constexpr DWORD kDefaultBufferSize = 2;
// GLOBALFOCUS keeps the sound audible when the window loses focus, and CTRLPOSITIONNOTIFY is what
// lets CreateSecondaryBuffer obtain the notification interface.
constexpr DWORD kSecondaryFlags =
    ds::DSBCAPS_GETCURRENTPOSITION2 | ds::DSBCAPS_GLOBALFOCUS | ds::DSBCAPS_CTRLPOSITIONNOTIFY;
// Bytes in one frame: two channels of two bytes each. Divides byte counts of the rings into frame
// counts of the stores.
constexpr DWORD kStereo16Frame = 4;

// Works per UTF-16 unit, so a character outside the basic plane turns into two question marks.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

std::unique_ptr<ds::Library> LoadAlsa(const platform::RegistryKey* key) {
    std::string pcm;
    if (key != nullptr) {
        if (const auto value = key->QueryString(kLivePcmValue)) pcm = Narrow(value.value);
    }
    return ds::OpenAlsaLibrary(pcm);
}

DWORD ReadDword(const platform::RegistryKey* key, const char16_t* name, DWORD fallback) {
    if (key == nullptr) return fallback;
    const auto value = key->QueryDword(name);
    return value ? value.value : fallback;
}

// A value whose size is not exactly that of a GUID counts as absent and gives the null GUID, so
// the copy never reads past the stored data.
GUID ReadGuid(const platform::RegistryKey* key, const char16_t* name) {
    GUID guid{};
    if (key == nullptr) return guid;
    const auto value = key->QueryBinary(name);
    if (value && value.value.size() == sizeof(GUID)) {
        std::memcpy(&guid, value.value.data(), sizeof(GUID));
    }
    return guid;
}

// The stores keep samples as 32-bit words that hold float bits. The offset counts samples, not
// bytes.
float* Floats(std::vector<std::uint32_t>& store, std::size_t offset = 0) {
    return reinterpret_cast<float*>(store.data()) + offset;
}

}  // namespace

// Returns string literals, so the caller frees nothing. DS_OK has no case of its own and also ends
// in the default.
const char* DSoundErrorName(HRESULT result) {
    switch (result) {
        case ds::DSERR_UNSUPPORTED: return "DSERR_UNSUPPORTED";
        case ds::DSERR_GENERIC: return "DSERR_GENERIC";
        case ds::DSERR_NOAGGREGATION: return "DSERR_NOAGGREGATION";
        case ds::DSERR_OUTOFMEMORY: return "DSERR_OUTOFMEMORY";
        case ds::DSERR_INVALIDPARAM: return "DSERR_INVALIDPARAM";
        case ds::DSERR_ALLOCATED: return "DSERR_ALLOCATED";
        case ds::DSERR_CONTROLUNAVAIL: return "DSERR_CONTROLUNAVAIL";
        case ds::DSERR_INVALIDCALL: return "DSERR_INVALIDCALL";
        case ds::DSERR_PRIOLEVELNEEDED: return "DSERR_PRIOLEVELNEEDED";
        case ds::DSERR_BADFORMAT: return "DSERR_BADFORMAT";
        case ds::DSERR_NODRIVER: return "DSERR_NODRIVER";
        case ds::DSERR_ALREADYINITIALIZED: return "DSERR_ALREADYINITIALIZED";
        case ds::DSERR_BUFFERLOST: return "DSERR_BUFFERLOST";
        case ds::DSERR_OTHERAPPHASPRIO: return "DSERR_OTHERAPPHASPRIO";
        case ds::DSERR_UNINITIALIZED: return "DSERR_UNINITIALIZED";
        default: return "Unknown HRESULT";
    }
}

CHostDSound::CHostDSound(CHostBaseControl* owner, Hooks hooks)
    : CHostLiveBase(owner), hooks_(std::move(hooks)) {
    // Each hook is filled in separately, so a caller may replace one and keep the defaults for the
    // others.
    if (!hooks_.load) hooks_.load = &LoadAlsa;
    if (!hooks_.box) {
        hooks_.box = [](const std::u16string& text, const std::u16string& caption, UINT style) {
            platform::ShowMessageBox(nullptr, text, caption, style);
        };
    }
    if (!hooks_.wait) {
        hooks_.wait = [](platform::Event& stop, platform::Event& notify, ULONG ms) {
            const platform::WaitResult result =
                platform::WaitAny({&stop, &notify}, std::chrono::milliseconds(ms));
            // Any outcome other than a signal, not just a time-out, is reported as 2 and makes
            // EndPeriod place both ring positions anew.
            if (result.status != platform::WaitStatus::Signaled) return 2;
            // The index follows the order of the list above: 0 for stop, 1 for notify. EndPeriod's
            // switch relies on that order.
            return static_cast<int>(result.index);
        };
    }
}

// Members die in reverse order of declaration, so notification_ would go before secondary_, which
// was given its address. Releasing the devices here ends the playback buffer while the event still
// exists.
CHostDSound::~CHostDSound() {
    ReleaseDevices();
}

// Stops both rings first, then drops the buffers before the device objects that created them. It
// takes bufferLock_ itself, so a caller must not already hold it. Null members are skipped, which
// lets Create use it after a partial setup.
void CHostDSound::ReleaseDevices() {
    std::lock_guard<std::mutex> hold(bufferLock_);
    if (captureBuffer_ != nullptr) captureBuffer_->Stop();
    if (secondary_ != nullptr) secondary_->Stop();
    secondary_.reset();
    // Has to fall together with the buffer: CreateSecondaryBuffer returns success on this flag
    // alone.
    outputBufferCreated_ = false;
    captureBuffer_.reset();
    capture_.reset();
    primary_.reset();
    sound_.reset();
    started_ = false;
}

void CHostDSound::Box(const std::u16string& text, const std::u16string& caption) {
    hooks_.box(text, caption, platform::MB_OK | platform::MB_ICONERROR);
}

LONG CHostDSound::SetCooperativeWindow(const void* window) {
    window_ = window;
    return 0;
}

// With chunks of 8192 bytes a chunk has 2048 frames: a period of 512 fits four times, 480 leaves
// 128 frames over and is refused, and 4096 is too long. Zero is tested first because the remainder
// would divide by it.
bool CHostDSound::PeriodFits(ULONG period) const {
    const DWORD chunkFrames = chunkBytes_ / kStereo16Frame;
    return period != 0 && period <= chunkFrames && chunkFrames % period == 0;
}

LONG CHostDSound::Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey) {
    // Only the pointer is kept, and GetOutputLatency may read through it later, so the key has to
    // outlive such calls.
    key_ = deviceKey;
    updateOutputDelay_ = ReadDword(deviceKey, u"UpdateOutputdelay", 0);
    outputDelay_ = ReadDword(deviceKey, u"Outputdelay", 0);
    // The clamp also applies to the fallback, so an absent value gives 4 buffers and a stored 12
    // gives 8. At least four chunks leave the ring room for the two-chunk distances that ReadChunk
    // and Flush keep.
    audioBuffers_ = std::clamp<DWORD>(
        ReadDword(deviceKey, u"NumberOfAudioBuffers", kDefaultAudioBuffers), 4, 8);
    bufferSize_ =
        std::clamp<DWORD>(ReadDword(deviceKey, u"NumberOfBufferSize", kDefaultBufferSize), 1, 8);
    // The unit is 4096 bytes, or 1024 frames. A buffer size of 2 gives chunks of 8192 bytes, and
    // four of them make a ring of 32768.
    chunkBytes_ = bufferSize_ * 4096;

    if (window_ == nullptr) return kNotOpen;
    library_ = hooks_.load(deviceKey);
    if (library_ == nullptr ||
        library_->Find<ds::DirectSoundCaptureCreateFn>(ds::kDirectSoundCaptureCreate) == nullptr) {
        return kSetupFailed;
    }
    inputCount_ = 2;
    outputCount_ = 2;
    rate_ = rateHz;
    // The engine's period must tile a chunk: a longer one would read and write past the
    // stores, one that does not divide it would lose input and leave stale output.
    if (!PeriodFits(PeriodLength())) return kSetupFailed;
    // The order matters: the secondary buffer needs the sound object, the output format and the
    // capture buffer that InitSoundDevices sets up.
    if (!InitSoundDevices() || !CreateSecondaryBuffer()) {
        ReleaseDevices();
        return kSetupFailed;
    }
    inputBufferLength_ = chunkBytes_ / kStereo16Frame;
    outputBufferLength_ = inputBufferLength_;
    try {
        inputStore_.assign(2, std::vector<std::uint32_t>(inputBufferLength_, 0));
        outputStore_.assign(2, std::vector<std::uint32_t>(outputBufferLength_, 0));
    } catch (const std::bad_alloc&) {
        inputStore_.clear();
        outputStore_.clear();
        ReleaseDevices();
        return kOutOfMemory;
    }
    // The base is created last, once devices and stores exist. If it refuses, both are undone and
    // its own code is passed on.
    const LONG created = CHostLiveBase::Create(rateHz, audioMode, deviceKey);
    if (created != 0) {
        inputStore_.clear();
        outputStore_.clear();
        ReleaseDevices();
    }
    return created;
}

bool CHostDSound::InitSoundDevices() {
    // The two events live as long as the module.
    return InitInputDevice();
}

// Enumeration callback for both device lists, with the list passed as context. A null GUID, the
// default device, is stored as the null GUID. Duplicates are skipped and new entries go to the
// front, so the list ends up in reverse order of enumeration. TRUE asks for the next device.
BOOL CHostDSound::OnDevice(const GUID* guid, const char16_t* description, const char16_t*,
                           void* context) {
    auto* list = static_cast<std::vector<Device>*>(context);
    const GUID id = guid != nullptr ? *guid : GUID{};
    const bool known =
        std::any_of(list->begin(), list->end(), [&](const Device& d) { return d.guid == id; });
    if (!known) list->insert(list->begin(), Device{id, description != nullptr ? description : u""});
    return TRUE;
}

bool CHostDSound::InitInputDevice() {
    inputFormat_ = ds::WaveFormat{};
    inputFormat_.formatTag = platform::sound::kWaveFormatPcm;
    outputFormat_ = inputFormat_;

    const auto* enumerate = library_->Find<ds::DirectSoundEnumerateFn>(ds::kDirectSoundEnumerate);
    if (enumerate == nullptr) return false;
    (*enumerate)(&CHostDSound::OnDevice, &outputDevices_);
    if (outputDevices_.empty()) return false;
    const auto* enumerateCapture =
        library_->Find<ds::DirectSoundEnumerateFn>(ds::kDirectSoundCaptureEnumerate);
    if (enumerateCapture == nullptr) {
        Box(u"DSOUND.DLL does not implement DirectSoundCaptureEnumerate(). This application "
            u"requires DirectX 5 or later.",
            moduleName_);
        return false;
    }
    (*enumerateCapture)(&CHostDSound::OnDevice, &inputDevices_);
    if (inputDevices_.empty()) return false;

    // Without a device of that GUID the selection stays (the default device at first).
    const GUID wantedInput = ReadGuid(key_, u"HostInputDevice");
    const GUID wantedOutput = ReadGuid(key_, u"HostOutputDevice");
    for (const Device& d : inputDevices_) {
        if (d.guid == wantedInput) selectedInput_ = d.guid;
    }
    for (const Device& d : outputDevices_) {
        if (d.guid == wantedOutput) selectedOutput_ = d.guid;
    }

    // Comes before the capture side because the GetCaps and SetFormat calls below need the sound
    // object and primary buffer it creates.
    if (!InitPrimarySoundBuffer()) return false;
    const auto* captureCreate =
        library_->Find<ds::DirectSoundCaptureCreateFn>(ds::kDirectSoundCaptureCreate);
    const GUID nullGuid{};
    // The null GUID stands for the default device, which the create call expects as a null
    // pointer.
    if ((*captureCreate)(selectedInput_ == nullGuid ? nullptr : &selectedInput_, &capture_) !=
            ds::DS_OK ||
        capture_ == nullptr) {
        return false;
    }
    ds::Caps caps;
    caps.size = ds::kCapsSize;
    if (sound_->GetCaps(&caps) != ds::DS_OK) return false;
    minRate_ = 32000;
    // The upper limit is never below 48000: a device that reports 44100 still gives 48000, one
    // that reports 192000 gives 192000.
    maxRate_ = std::max<ULONG>(48000, caps.maxSecondaryRate);

    outputFormat_ = platform::sound::Pcm16(2, rate_);
    if (primary_->SetFormat(&outputFormat_) != ds::DS_OK) return false;
    // Capture and playback share one format and one ring size, so chunk arithmetic is the same on
    // both sides.
    inputFormat_ = outputFormat_;
    ds::CaptureBufferDesc desc{ds::kCaptureBufferDescSize, 0, audioBuffers_ * chunkBytes_,
                               &inputFormat_};
    return capture_->CreateCaptureBuffer(&desc, &captureBuffer_) == ds::DS_OK &&
           captureBuffer_ != nullptr;
}

bool CHostDSound::InitPrimarySoundBuffer() {
    const auto* create = library_->Find<ds::DirectSoundCreateFn>(ds::kDirectSoundCreate);
    const GUID nullGuid{};
    // Leaves neither a sound object nor a primary buffer behind when a step fails.
    const auto fail = [&] {
        primary_.reset();
        sound_.reset();
        return false;
    };
    if (create == nullptr ||
        (*create)(selectedOutput_ == nullGuid ? nullptr : &selectedOutput_, &sound_) !=
            ds::DS_OK ||
        sound_ == nullptr) {
        return fail();
    }
    // Priority level is required before the primary buffer's format may be changed, which
    // InitInputDevice does next.
    if (sound_->SetCooperativeLevel(window_, ds::DSSCL_PRIORITY) != ds::DS_OK) {
        Box(u"Couldn't get PRIORITY cooperative level", u"DSound");
        return fail();
    }
    // A primary buffer is described with size 0 and no format; the device sets both.
    ds::BufferDesc desc{ds::kBufferDescSize, ds::DSBCAPS_PRIMARYBUFFER, 0, nullptr};
    if (sound_->CreateSoundBuffer(&desc, &primary_) != ds::DS_OK || primary_ == nullptr) {
        return fail();
    }
    ds::BufferCaps caps;
    caps.size = ds::kBufferCapsSize;
    if (primary_->GetCaps(&caps) != ds::DS_OK) return fail();
    return true;
}

// Builds the playback ring in a local buffer and moves it to secondary_ only when the
// notifications are in place. A failure on the way destroys the local one, so a buffer without
// notifications is never put to use.
bool CHostDSound::CreateSecondaryBuffer() {
    if (outputBufferCreated_.load()) return true;
    std::lock_guard<std::mutex> hold(bufferLock_);
    if (captureBuffer_ == nullptr) return false;
    ds::BufferDesc desc{ds::kBufferDescSize, kSecondaryFlags, chunkBytes_ * audioBuffers_,
                        &outputFormat_};
    std::unique_ptr<ds::IDirectSoundBuffer> buffer;
    if (sound_->CreateSoundBuffer(&desc, &buffer) != ds::DS_OK || buffer == nullptr) return false;
    ds::IDirectSoundNotify* notify = nullptr;
    if (buffer->QueryInterface(ds::IID_IDirectSoundNotify, &notify) != S_OK || notify == nullptr) {
        return false;
    }
    std::vector<ds::PositionNotify> positions(audioBuffers_);
    for (DWORD i = 0; i < audioBuffers_; ++i) {
        // Marks the last byte of each chunk. With chunks of 8192 bytes and four buffers the
        // positions are 8191, 16383, 24575 and 32767, all signalling the same event.
        positions[i] = {chunkBytes_ * (i + 1) - 1, &notification_};
    }
    if (notify->SetNotificationPositions(audioBuffers_, positions.data()) != ds::DS_OK) {
        return false;
    }
    secondary_ = std::move(buffer);
    outputBufferCreated_.exchange(true);
    return true;
}

// Releases nothing: the wait in EndPeriod wakes and returns kLiveStopping, and the devices stay
// until they are released elsewhere.
LONG CHostDSound::Close() {
    stop_.Set();
    return 0;
}

// The caller must hold bufferLock_ and have a secondary buffer. If the lock on the ring fails, its
// contents stay as they were.
void CHostDSound::ClearRing() {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    const DWORD ring = chunkBytes_ * audioBuffers_;
    if (secondary_->Lock(0, ring, &first, &firstBytes, &second, &secondBytes, 0) != ds::DS_OK) {
        return;
    }
    // 8-bit PCM is unsigned with its midpoint at 0x80, while 16-bit PCM is signed and silent at 0.
    const int silence = outputFormat_.bitsPerSample == 8 ? 0x80 : 0;
    std::memset(first, silence, firstBytes);
    if (second != nullptr) std::memset(second, silence, secondBytes);
    secondary_->Unlock(first, firstBytes, second, secondBytes);
}

LONG CHostDSound::Start() {
    std::lock_guard<std::mutex> hold(bufferLock_);
    if (captureBuffer_ == nullptr || secondary_ == nullptr) return 0;
    captureBuffer_->Start(ds::DSCBSTART_LOOPING);
    // Rewinds and clears before playing, so that sound left in the ring from an earlier run is not
    // heard.
    secondary_->SetCurrentPosition(0);
    ClearRing();
    const HRESULT played = secondary_->Play(ds::DSBPLAY_LOOPING);
    if (played != ds::DS_OK) {
        const std::string name = DSoundErrorName(played);
        // The error names are plain ASCII, so widening them character by character is enough.
        Box(std::u16string(name.begin(), name.end()), u"DSound");
    }
    started_ = true;
    return 0;
}

LONG CHostDSound::Stop() {
    std::lock_guard<std::mutex> hold(bufferLock_);
    if (captureBuffer_ != nullptr && secondary_ != nullptr) {
        captureBuffer_->Stop();
        secondary_->Stop();
        started_ = false;
    }
    return 0;
}

LONG CHostDSound::IsSamplingRateSupported(ULONG rateHz, BYTE* supported) {
    if (supported != nullptr) *supported = rateHz >= minRate_ && rateHz <= maxRate_ ? 1 : 0;
    return 0;
}

LONG CHostDSound::GetOutputLatency(ULONG* samples) {
    // With UpdateOutputdelay set, the delay is read afresh on each call, and the last known value
    // stands in if the key no longer has one.
    if (updateOutputDelay_ != 0) outputDelay_ = ReadDword(key_, u"Outputdelay", outputDelay_);
    // Counts the whole ring plus the configured delay: four chunks of 2048 frames and a delay of
    // 100 give 8292.
    if (samples != nullptr) *samples = audioBuffers_ * outputBufferLength_ + outputDelay_;
    return 0;
}

ULONG CHostDSound::NotificationTimeoutMs() const {
    const ULONG perMs = rate_ / 1000;
    if (perMs == 0) return 0;
    // One and a half chunks of play time. At 48000 Hz with a buffer size of 2 this is 2048 / 48 *
    // 1.5 = 64 ms; at 44100 Hz the divisor is cut to 44 and the result to 69.
    return static_cast<ULONG>(static_cast<double>(bufferSize_ * 1024) / perMs * 1.5);
}

void CHostDSound::SilenceInputs() {
    // A zero word is also the bit pattern of 0.0f.
    for (auto& store : inputStore_) std::fill(store.begin(), store.end(), 0u);
}

// Fills both input stores with the next chunk of the capture ring, or with silence if there is
// none to be had. The position moves on only after a successful read, so a late chunk is tried
// again on the next call.
void CHostDSound::ReadChunk() {
    std::lock_guard<std::mutex> hold(bufferLock_);
    if (captureBuffer_ == nullptr || inputStore_.size() < 2) {
        SilenceInputs();
        return;
    }
    const DWORD ring = chunkBytes_ * audioBuffers_;
    DWORD cursor = 0;
    if (captureBuffer_->GetCurrentPosition(&cursor, nullptr) != ds::DS_OK) {
        SilenceInputs();
        ++lateReads_;
        return;
    }
    // The first read takes the chunk just behind the cursor: with a ring of 32768, chunks of 8192
    // and the cursor at 10000 it starts at 1808. Later reads need the cursor two chunks past the
    // start, which leaves a full chunk between the data read and the cursor. Adding the ring
    // before subtracting keeps the unsigned values from wrapping below zero.
    if (readPosition_ == kUnplaced) {
        readPosition_ = (cursor + ring - chunkBytes_) % ring;
    } else if ((cursor + ring - readPosition_) % ring < 2 * chunkBytes_) {
        // Not captured yet: the engine hears silence rather than the last chunk again.
        SilenceInputs();
        ++lateReads_;
        return;
    }
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    if (captureBuffer_->Lock(readPosition_, chunkBytes_, &first, &firstBytes, &second,
                             &secondBytes, 0) != ds::DS_OK) {
        SilenceInputs();
        ++lateReads_;
        return;
    }
    // A chunk that crosses the end of the ring comes in two parts. From position 28000 in a ring
    // of 32768 the first has 4768 bytes, or 1192 frames, and the second the other 856, which go
    // into the stores after the first.
    const DWORD head = firstBytes / kStereo16Frame;
    LiveStereo16ToFloat(static_cast<const std::int16_t*>(first), Floats(inputStore_[0]),
                        Floats(inputStore_[1]), head);
    if (second != nullptr) {
        LiveStereo16ToFloat(static_cast<const std::int16_t*>(second), Floats(inputStore_[0], head),
                            Floats(inputStore_[1], head), secondBytes / kStereo16Frame);
    }
    captureBuffer_->Unlock(first, firstBytes, second, secondBytes);
    readPosition_ = (readPosition_ + chunkBytes_) % ring;
}

LONG CHostDSound::WaitForPeriod() {
    std::lock_guard<std::mutex> hold(moduleLock_);
    const ULONG period = PeriodLength();
    const ULONG channel = GetChannelBufferSize();
    // If the period does not fit or the engine's buffers are missing, the engine is still told to
    // go on, with its buffers left untouched.
    if (!PeriodFits(period) || period > channel || inputs_.entries == nullptr ||
        outputs_.entries == nullptr) {
        return kLivePeriodReady;
    }
    const DWORD chunkFrames = chunkBytes_ / kStereo16Frame;
    // With 2048 frames to a chunk and periods of 512, the store serves four calls before a new
    // chunk is read.
    if (inputPeriodIndex_ >= chunkFrames / period) {
        inputPeriodIndex_ = 0;
        ReadChunk();
    }
    for (ULONG c = 0; c < 2; ++c) {
        // The engine's samples lie channel after channel, each `channel` samples long at 4 bytes.
        // The source offset counts samples: period index 3 of 512 starts at 1536.
        std::memcpy(inputs_.samples + std::size_t{c} * channel * 4,
                    inputStore_[c].data() + std::size_t{inputPeriodIndex_} * period, period * 4);
        // Cleared in advance, so a channel the engine does not write comes out silent.
        std::memset(outputs_.samples + std::size_t{c} * channel * 4, 0, period * 4);
    }
    ++inputPeriodIndex_;
    return kLivePeriodReady;
}

LONG CHostDSound::EndPeriod() {
    const ULONG period = PeriodLength();
    const ULONG channel = GetChannelBufferSize();
    if (!PeriodFits(period) || period > channel || outputs_.entries == nullptr) return 0;
    const DWORD chunkFrames = chunkBytes_ / kStereo16Frame;
    for (ULONG c = 0; c < 2; ++c) {
        std::memcpy(outputStore_[c].data() + std::size_t{outputPeriodCount_} * period,
                    outputs_.samples + std::size_t{c} * channel * 4, period * 4);
    }
    // Only the period that completes a chunk goes on to write and wait; the earlier ones return at
    // once, so the engine is paced per chunk.
    if (++outputPeriodCount_ < chunkFrames / period) return 0;
    outputPeriodCount_ = 0;
    Flush();
    // No lock is held during the wait, so Start and Stop can take bufferLock_ meanwhile.
    switch (hooks_.wait(stop_, notification_, NotificationTimeoutMs())) {
        case 0:
            return kLiveStopping;
        case 1:
            return 0;
        default: {
            // No notification in 1.5 chunks: both sides place themselves anew.
            std::lock_guard<std::mutex> module(moduleLock_);
            std::lock_guard<std::mutex> buffer(bufferLock_);
            writePosition_ = kUnplaced;
            readPosition_ = kUnplaced;
            return 0;
        }
    }
}

// Writes one full chunk from the output stores into the playback ring. It returns 0 whether or not
// the chunk was written; the counters tell a lost buffer, a late chunk and a failed lock.
LONG CHostDSound::Flush() {
    std::lock_guard<std::mutex> module(moduleLock_);
    std::lock_guard<std::mutex> hold(bufferLock_);
    if (secondary_ == nullptr || outputStore_.size() < 2) return 0;
    DWORD status = 0;
    if (secondary_->GetStatus(&status) != ds::DS_OK) return 0;
    const DWORD ring = chunkBytes_ * audioBuffers_;
    // A lost buffer has lost its contents too, so after Restore it is cleared and started from the
    // beginning. The current chunk is given up, and the next Flush places itself anew. If Restore
    // fails, the next chunk tries again.
    if ((status & ds::DSBSTATUS_BUFFERLOST) != 0) {
        ++dropped_;
        if (secondary_->Restore() != ds::DS_OK) return 0;
        writePosition_ = 0;
        secondary_->Stop();
        // A notification from before the restart would otherwise end the coming wait too early.
        notification_.Reset();
        secondary_->SetCurrentPosition(0);
        ClearRing();
        secondary_->Play(ds::DSBPLAY_LOOPING);
        writePosition_ = kUnplaced;
        ++restored_;
        return 0;
    }
    DWORD play = 0, write = 0;
    if (secondary_->GetCurrentPosition(&play, &write) != ds::DS_OK) return 0;
    if (writePosition_ == kUnplaced) {
        // Starts two chunks ahead of the write cursor, which leaves time to prepare the following
        // chunks before playback reaches them.
        writePosition_ = (write + 2 * chunkBytes_) % ring;
    } else {
        // The first test finds the play cursor inside the chunk to be written, the second finds
        // the chunk's start between the play and write cursors. With play at 20000, write at 22000
        // and a position of 21000, the distances are 1000 and 2000, so the chunk is dropped. The
        // position then stays where it is until the cursors have moved past.
        const DWORD deltaPlay = (play + ring - writePosition_) % ring;
        const bool beingRead = (writePosition_ + ring - play) % ring < (write + ring - play) % ring;
        if (deltaPlay < chunkBytes_ || beingRead) {
            // Late: the chunk would land where the device plays now.
            ++dropped_;
            return 0;
        }
    }
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    if (secondary_->Lock(writePosition_, chunkBytes_, &first, &firstBytes, &second, &secondBytes,
                         0) != ds::DS_OK) {
        ++dropped_;
        return 0;
    }
    // As in ReadChunk, the head length is where the second part goes on in the stores when the
    // chunk wraps round the end of the ring.
    const DWORD head = firstBytes / kStereo16Frame;
    LiveFloatToStereo16(Floats(outputStore_[0]), Floats(outputStore_[1]),
                        static_cast<std::int16_t*>(first), head);
    if (second != nullptr) {
        LiveFloatToStereo16(Floats(outputStore_[0], head), Floats(outputStore_[1], head),
                            static_cast<std::int16_t*>(second), secondBytes / kStereo16Frame);
    }
    secondary_->Unlock(first, firstBytes, second, secondBytes);
    writePosition_ = (writePosition_ + chunkBytes_) % ring;
    return 0;
}

}  // namespace kivo
