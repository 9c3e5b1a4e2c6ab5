/*
 * Runs the kernel factory on the host processor: Init builds a control, a live audio module chosen
 * from the settings, and a playback engine on the host allocator's memory, and joins them through
 * the control. Device questions go to the module, track and packet operations to the playback
 * engine, and both kinds of answer are turned into HRESULTs here. Timecode comes from the module's
 * own source if it accepts a sink, otherwise from a frame timer, and in render mode from the
 * engine's progress. Render mode, where render_ is 1, has no module at all. Init must run before
 * the rest is useful, and teardown follows the reverse dependencies.
 */
#include "tarn/kernel/host/host_factory.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "kivo/livehost/host_asio.h"
#include "kivo/livehost/host_dsound.h"
#include "kivo/livehost/host_wave.h"
#include "platform/com/task_memory.h"
#include "platform/core/format.h"
#include "platform/registry/registry.h"
#include "platform/sync/priority.h"
#include "tarn/kernel/effect_code.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {

namespace {

// The logger is a function-local static, so it is made on first use and once only, even if several
// threads arrive together, and does not depend on the order in which global objects are
// initialised.
log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Native");
    return logger;
}

// The frame timer's construction: 25 fps, 4 ms, 25 fps for an unknown code, level 31.
constexpr ULONG kTimerInterval = 15;
constexpr ULONG kTimerResolution = 4;
// Kept equal to what FrameTimerInterval gives for a code it does not know, so the timer and that
// function agree on the fallback.
constexpr ULONG kTimerFallback = 15;
constexpr ULONG kTimerPriority = 31;

// Guards the map in Makers(). It is held only for the lookup or the change, never while a maker
// runs, so a maker may take as long as it needs to build its module.
std::mutex g_makersLock;

// The built-in makers ignore their second argument, which Init fills with the ghost window or
// null. The parameter stays because a maker put in through SetLiveModuleMaker has the same
// signature and may use it.
std::unique_ptr<kivo::CHostLiveBase> MakeAsio(kivo::CHostControl* control, void*) {
    return std::make_unique<kivo::CHostASIO>(control);
}

std::unique_ptr<kivo::CHostLiveBase> MakeDSound(kivo::CHostControl* control, void*) {
    return std::make_unique<kivo::CHostDSound>(control);
}

std::unique_ptr<kivo::CHostLiveBase> MakeWave(kivo::CHostControl* control, void*) {
    return std::make_unique<kivo::CWaveInOut>(control);
}

// Hold g_makersLock before calling this and for as long as the reference is used. The language
// makes the first construction of the static map thread-safe, but not later lookups and changes.
std::map<kivo::HostLiveKind, LiveModuleMaker>& Makers() {
    static std::map<kivo::HostLiveKind, LiveModuleMaker> makers{
        {kivo::HostLiveKind::DirectSound, &MakeDSound},
        {kivo::HostLiveKind::WaveInOut, &MakeWave},
        {kivo::HostLiveKind::Asio, &MakeAsio}};
    return makers;
}

// Copies the function pointer out under the lock, so the caller can use it after the lock is gone.
// Null means that nobody provides this kind, which Init reports as E_NOTIMPL.
LiveModuleMaker FindMaker(kivo::HostLiveKind kind) {
    std::lock_guard hold(g_makersLock);
    const auto found = Makers().find(kind);
    return found == Makers().end() ? nullptr : found->second;
}

// Counts the living factories of the process, and is atomic because factories may come and go on
// different threads.
std::atomic<int> g_ghostInstances{0};

// Folds every status other than 0 into E_FAIL, negative ones included. Methods whose callers
// should see the module's own HRESULT test for a negative status themselves instead of using this.
HRESULT StatusToResult(LONG status) {
    return status == 0 ? S_OK : E_FAIL;
}

// Copies a string into task memory, which the caller releases with CoTaskMemFree. The size
// includes the terminator: "abc" takes (3 + 1) * 2 = 8 bytes. The result is null when the
// allocation fails, so callers that must deliver a string check for that.
LPWSTR TaskCopy(const std::u16string& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

// Picks the message for a module that was created but could not be attached. ASIO shares the
// default branch, so a new kind would be reported as an ASIO failure until it gets its own case.
DWORD AttachFailureCode(kivo::HostLiveKind kind) {
    switch (kind) {
        case kivo::HostLiveKind::DirectSound:
            return tarn::messages::kDirectSoundInitFailed;
        case kivo::HostLiveKind::WaveInOut:
            return tarn::messages::kWaveDriverAttachFailed;
        default:
            return tarn::messages::kAsioAttachFailed;
    }
}

// The default clock for SampleTime, which subtracts a module's time stamp from it. The difference
// has a meaning only if the stamp was taken on the same clock. A steady clock is used so that
// changes to the wall time cannot make the position jump.
LONGLONG SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adapts SignalKernelAudioPacket to the callback shape the playback settings expect; the context
// is not needed, because the packet carries all that is signalled.
void SignalPacket(void*, channel::KernelAudioPacketHeader* packet) {
    SignalKernelAudioPacket(packet);
}

}  // namespace

// Translates a frame rate code into the timer's own interval code. The result is not a duration:
// 15 is the timer's code for 25 fps, and frame rate code 4, for example, gives 17. Codes not
// listed get 15, the same as the timer's start value.
ULONG FrameTimerInterval(LONG frameRate) {
    switch (frameRate) {
        case 0:
            return 14;
        case 2:
        case 3:
            return 16;
        case 4:
        case 5:
            return 17;
        case 6:
            return 13;
        default:
            return 15;
    }
}

// Gives the true rate in frames per second. Drop and non-drop variants share a value, because
// dropping changes the numbering of frames and not their speed; 30000 / 1001 is about 29.97. An
// unknown code gives 25.0, so the result is never 0 and callers may divide by it.
double FramesPerSecond(LONG frameRate) {
    switch (frameRate) {
        case TarnFR_FILM:
            return 24.0;
        case TarnFR_PAL:
            return 25.0;
        case TarnFR_NTSCNODROP:
        case TarnFR_NTSCDROP:
            return 30000.0 / 1001.0;
        case TarnFR_SMPTENODROP:
        case TarnFR_SMPTEDROP:
            return 30.0;
        case 6:
        case 7:
            return 24000.0 / 1001.0;
        default:
            return 25.0;
    }
}

// Answers from the count of living factories alone: true from the first constructor's increment
// until the last destructor's decrement.
bool IsGhostWindowClassRegistered() {
    return g_ghostInstances.load() > 0;
}

// Swaps the maker for one kind and returns the one it replaced, so that a caller can put it back
// later. A null maker removes the entry, after which Init answers E_NOTIMPL for that kind.
// Factories that already have a module keep it, since the map is read only during Init.
LiveModuleMaker SetLiveModuleMaker(kivo::HostLiveKind kind, LiveModuleMaker maker) {
    std::lock_guard hold(g_makersLock);
    LiveModuleMaker previous = nullptr;
    if (const auto found = Makers().find(kind); found != Makers().end()) previous = found->second;
    if (maker == nullptr)
        Makers().erase(kind);
    else
        Makers()[kind] = maker;
    // Null here means the kind had no maker before; passing that null back in restores exactly
    // that state.
    return previous;
}

CHostFactory::CHostFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode, Hooks hooks)
    : hooks_(std::move(hooks)) {
    StoreSamplingRate(rate);
    StoreAudioMode(mode);
    // The first factory of the process registers the window class, the last one takes it away.
    g_ghostInstances.fetch_add(1);
    // Hooks the caller left out are filled in here, so the rest of the class can call debug and
    // now without testing them. The default report captures this, which ties the hook to the
    // address of this factory.
    if (!hooks_.report) {
        hooks_.report = [this](DWORD code) {
            CMessage::Instance().Report(this, platform::EVENTLOG_ERROR_TYPE, code, FALSE);
        };
    }
    if (!hooks_.debug) {
        hooks_.debug = [](const std::string& line) { LOG4CXX_DEBUG(Logger(), line); };
    }
    if (!hooks_.now) hooks_.now = &SteadyNanoseconds;
}

// Takes things down from the outside in: first whatever can call back into the factory, then the
// module, then the control, then the playback and its memory. Moving a step up or down risks a
// callback or a pointer into an object that has gone.
CHostFactory::~CHostFactory() {
    StopTimeCode();
    // Both timers call into this object through a raw pointer, so they have to go before the
    // members their callbacks read.
    frameTimer_.reset();
    renderTimer_.reset();
    // The module's source must not call a sink that is going.
    if (moduleTimeCode_) {
        if (platform::asio::ITimeCodeSource* source = LockSource()) {
            source->Unadvise(this);
            UnlockSource(source);
        }
    }
    // Must come while host_ is still valid, because detaching the module is a call on the control.
    DropModule();
    // The control goes before what it drives: it stops its engine thread and wakes the playback.
    SetControl(nullptr);
    // host_ is only a second pointer to the control that the base class owned, so it is cleared
    // with it and never deleted.
    host_ = nullptr;
    // From here on each object goes before the one it was built on: the playback uses coreMemory_,
    // and coreMemory_ was constructed from *allocator_. The base class's allocator pointer is
    // cleared before the allocator itself is destroyed.
    playback_.reset();
    coreMemory_.reset();
    SetMemoryAllocator(nullptr);
    allocator_.reset();
    window_.reset();
    g_ghostInstances.fetch_sub(1);
}

// Answers for the timecode sink alone and takes no reference, so the pointer does not keep the
// factory alive. That is why the destructor has to unadvise the source itself.
HRESULT CHostFactory::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == platform::asio::IID_ITarnASIOTimeCodeAdviseSink) {
        *out = static_cast<platform::asio::ITarnASIOTimeCodeAdviseSink*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

void CHostFactory::Report(DWORD code) {
    if (hooks_.report) hooks_.report(code);
}

// Detaches the module from the control before destroying it, so the control is not left with a
// dead pointer. The window goes after the module, which was given a pointer to it. moduleTimeCode_
// is cleared because the source lived in the module; without that, later calls would look for a
// source that cannot be locked. Does nothing if there is no module.
void CHostFactory::DropModule() {
    if (!module_) return;
    if (host_ != nullptr) host_->DetachLiveModule();
    module_.reset();
    window_.reset();
    moduleTimeCode_ = false;
}

// ---- Init -----------------------------------------------------------------------------------

HRESULT CHostFactory::Init(const FactoryInitArgs& args) {
    // The order is control, module, playback, engine start, timecode. A module that is unsupported
    // or will not attach or start does not end the work: the error is kept in result and the
    // factory goes on with its control and playback but no device. Only a playback that is invalid
    // or cannot be attached undoes everything and returns early.
    StoreInitArgs(args);
    SetBoardNumber(args.boardIndex);
    value_ = static_cast<LONG>(args.valueA);
    render_ = args.option;
    const auto* key = static_cast<const platform::RegistryKey*>(args.settingsKey);
    // The base class is named on purpose: it gives the rate that was asked for, while this class's
    // own GetSamplingRate would prefer a module's current rate. The module and the playback are
    // both attached with this value, so they start in agreement.
    const ULONG rateHz = static_cast<ULONG>(SamplingRateToHz(CAbstractFactory::GetSamplingRate()));
    const LONG mode = CAbstractFactory::GetAudioMode();
    HRESULT result = S_OK;

    auto control = std::make_unique<kivo::CHostControl>(args.frameSize);
    // Taken before the move, since the unique_ptr is empty afterwards. Ownership passes to the
    // base class, and host_ stays as a plain pointer of the concrete type.
    host_ = control.get();
    SetControl(std::move(control));

    // A render factory has no device, so the settings are not consulted and module_ stays null.
    if (render_ != 1) {
        DWORD type = 0;
        // Without a key, or without the stored value, the type stays 0 and selects the kind with
        // that number.
        if (key != nullptr)
            if (const auto stored = key->QueryDword(kHostPlatformTypeValue)) type = stored.value;
        // Checked before the cast, so that a number outside the three kinds never becomes a
        // HostLiveKind.
        if (type > 2) {
            result = E_NOTIMPL;
        } else {
            const auto kind = static_cast<kivo::HostLiveKind>(type);
            // Only DirectSound gets a window, and it has to exist before the maker runs, because
            // the maker receives its pointer. For the other kinds window_.get() is null.
            if (kind == kivo::HostLiveKind::DirectSound) window_ = std::make_unique<GhostWindow>();
            // Either an unregistered kind or a maker that returns nothing leaves module_ empty,
            // and both end in the same E_NOTIMPL below.
            const LiveModuleMaker maker = FindMaker(kind);
            if (maker != nullptr) module_ = maker(host_, window_.get());
            if (!module_) {
                LOG4CXX_WARN(Logger(), "Init: no live module of kind " << type << " here");
                window_.reset();
                result = E_NOTIMPL;
            } else if (host_->AttachLiveModule(module_.get(), rateHz, mode, key) != 0) {
                // The control has closed and forgotten it.
                module_.reset();
                window_.reset();
                // Reported as an event as well as returned, because the factory stays usable
                // without a device and the caller may carry on.
                Report(AttachFailureCode(kind));
                result = E_FAIL;
            }
        }
    }

    // The engine reaches packets and lives through the host allocator's memory.
    allocator_ = std::make_unique<kivo::CHostMemoryAllocation>();
    // Constructed from a reference to the allocator, so the allocator must be made first and
    // destroyed last.
    coreMemory_ = std::make_unique<kivo::CHostCoreMemory>(*allocator_);
    kivo::PlaybackEnvironment environment;
    environment.addresses = &dsp::ProcessCoreAddressSpace();
    environment.memory = coreMemory_.get();
    environment.privateBlocks = true;
    kivo::HostPlaybackSettings settings;
    settings.renderMode = render_ == 1;
    // The scale flag is read from the control that was just made, so the playback and the control
    // treat the frame size alike.
    settings.controlScalesFrame = host_->ScaleFlag();
    settings.signalPacket = &SignalPacket;
    playback_ = std::make_unique<kivo::CHostPlayback>(args.playbackTracks, args.recordTracks,
                                                      environment, settings);
    // The test for validity comes first, so an engine that failed to build is never attached to
    // the control. The same rate and mode are used as for the module.
    if (!playback_->IsValid() || host_->AttachPlayback(playback_.get(), rateHz, mode) != 0) {
        // Nothing is left half made: the module goes with the control and the engine.
        DropModule();
        // The control goes before the playback here too, as in the destructor, because it may
        // still hold the pointer it was offered.
        SetControl(nullptr);
        host_ = nullptr;
        playback_.reset();
        coreMemory_.reset();
        allocator_.reset();
        return E_ACCESSDENIED;
    }
    if (render_ == 1) host_->SetEngineThreadPriority(THREAD_PRIORITY_ABOVE_NORMAL);

    // Started only now, when the playback is attached, so the device finds an engine behind it
    // from the first block. If the start fails the module is dropped, but the control and playback
    // remain and Init goes on with E_FAIL as its answer.
    if (module_ && host_->Start(key) != 0) {
        DropModule();
        result = E_FAIL;
    }
    // Published only after the early return above, so the base class never holds a pointer to an
    // allocator that has been released.
    SetMemoryAllocator(allocator_.get());

    if (render_ != 1) {
        platform::asio::ITimeCodeSource* source = nullptr;
        // Only an ASIO module is asked for a timecode source; other kinds go straight to the frame
        // timer.
        if (module_ && module_->Kind() == kivo::HostLiveKind::Asio) source = LockSource();
        if (source != nullptr) {
            // The Advise call is both the test and the subscription. If the source takes the sink,
            // the module delivers timecode through OnTimeCode and OnMidFrame, and no frame timer
            // is made.
            moduleTimeCode_ = SUCCEEDED(source->Advise(this));
            UnlockSource(source);
        }
        // The timer is created but not started; that is left to StartTimeCode. So exactly one of
        // moduleTimeCode_ and frameTimer_ is set after Init outside render mode.
        if (!moduleTimeCode_) {
            frameTimer_ = std::make_unique<platform::brisa::CTimer>(
                this, [](void* owner, ULONG word) { static_cast<CHostFactory*>(owner)->Tick(word); },
                kTimerInterval, kTimerResolution, kTimerFallback, kTimerPriority);
        }
    }
    return result;
}

// Borrows the module's timecode source. The module hands out a void pointer that stands for an
// IUnknown, so it is cast to that first and only then to the source; casting directly could give a
// wrong address. A non-null result must be given back through UnlockSource before the module is
// dropped.
platform::asio::ITimeCodeSource* CHostFactory::LockSource() {
    if (!module_) return nullptr;
    void* held = nullptr;
    if (module_->LockTimeCodeSource(&held) != 0 || held == nullptr) return nullptr;
    return static_cast<platform::asio::ITimeCodeSource*>(static_cast<IUnknown*>(held));
}

// The reverse of LockSource, with the same step through IUnknown, so the module gets back the
// pointer it gave. module_ is not tested, because a locked source implies that it exists.
void CHostFactory::UnlockSource(platform::asio::ITimeCodeSource* source) {
    module_->UnlockTimeCodeSource(static_cast<IUnknown*>(source));
}

// Serves as a gate for the ASIO-only operations: null when there is no module or it is of another
// kind.
void* CHostFactory::AsioHost() {
    return module_ && module_->Kind() == kivo::HostLiveKind::Asio ? module_.get() : nullptr;
}

HRESULT CHostFactory::GetAsioOption(ULONG option, ULONG* value) {
    if (AsioHost() == nullptr) return E_FAIL;
    // The module's answer is returned as it is, not folded into S_OK or E_FAIL.
    return module_->GetOption(option, value);
}

HRESULT CHostFactory::SetAsioOption(ULONG option, ULONG value) {
    if (AsioHost() == nullptr) return E_FAIL;
    return module_->SetOption(option, value);
}

HRESULT CHostFactory::GetAsioSampleFormat(LPWSTR* text, ULONG* bits) {
    // The text is required and bits is optional. Once the pointer is known to be good the text is
    // cleared, so every later failure leaves null and the caller has nothing to free.
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    if (AsioHost() == nullptr) return E_FAIL;
    std::u16string format;
    ULONG width = 0;
    if (module_->GetSampleFormat(&format, &width) != 0) return E_FAIL;
    *text = platform::com::TaskString(format);
    if (*text == nullptr) return E_OUTOFMEMORY;
    // Written last, so the width is only changed when the text was delivered too.
    if (bits != nullptr) *bits = width;
    return S_OK;
}

// ---- rate and device ------------------------------------------------------------------------

HRESULT CHostFactory::SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                                      tagTarnAudioDataFormat input,
                                      tagTarnAudioDataFormat output) {
    // Applies the change to the control first and stores it only when that succeeds, so a refused
    // change leaves the factory reporting its old rate and mode.
    if (host_ == nullptr) return E_FAIL;
    const LONG hz = SamplingRateToHz(rate);
    // A rate code without a frequency converts to 0, and is refused before it reaches the device.
    if (hz == 0) return E_INVALIDARG;
    if (host_->SetSamplingRate(static_cast<ULONG>(hz), mode, static_cast<ULONG>(input),
                               static_cast<ULONG>(output)) != 0)
        return E_FAIL;
    StoreAudioMode(mode);
    StoreSamplingRateAndRenumber(rate);
    return S_OK;
}

// Prefers what the device runs at, which can differ from the stored rate. A device answer of 0
// counts as no answer, and the stored rate is used, as it is without a module. The rate comes back
// as a code, so the frequency is converted.
tagTarnSamplingRate CHostFactory::GetSamplingRate() {
    if (module_) {
        const ULONG hz = module_->GetSamplingRate();
        if (hz != 0) return static_cast<tagTarnSamplingRate>(HzToSamplingRate(static_cast<LONG>(hz)));
    }
    return CAbstractFactory::GetSamplingRate();
}

HRESULT CHostFactory::IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    // Rendering is not bound to a device, so any rate is accepted.
    if (render_ == 1) {
        *supported = 1;
        return S_OK;
    }
    if (!module_) return E_FAIL;
    // The flag is copied out whatever the status says: it starts at 0, so a module that fails
    // without writing it leaves the answer at not supported.
    BYTE flag = 0;
    const LONG status =
        module_->IsSamplingRateSupported(static_cast<ULONG>(SamplingRateToHz(rate)), &flag);
    *supported = flag != 0 ? 1 : 0;
    return StatusToResult(status);
}

HRESULT CHostFactory::IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported,
                                           LPWSTR* message) {
    if (supported == nullptr) return E_INVALIDARG;
    // Cleared before anything can fail, so the caller may always look at the message. It stays
    // null when the module gives no reason, and also if the copy cannot be allocated; that alone
    // does not make the call fail.
    if (message != nullptr) *message = nullptr;
    if (render_ == 1) {
        *supported = 1;
        return S_OK;
    }
    if (!module_) return E_FAIL;
    BYTE flag = 0;
    std::u16string reason;
    const LONG status = module_->IsAudioModeSupported(mode, &flag, &reason);
    *supported = flag != 0 ? 1 : 0;
    if (message != nullptr && !reason.empty()) *message = TaskCopy(reason);
    // A negative status is already an HRESULT and passes through, so the caller sees the module's
    // own error. A positive one would read as success and is therefore turned into E_FAIL.
    return status == 0 ? S_OK : status < 0 ? status : E_FAIL;
}

HRESULT CHostFactory::GetDeviceSamplingRate(tagTarnSamplingRate* rate, tagTarnAudioMode* mode) {
    if (rate == nullptr || mode == nullptr) return E_INVALIDARG;
    if (!module_) return E_FAIL;
    ULONG hz = 0;
    LONG deviceMode = 0;
    const LONG status = module_->GetDeviceSamplingRate(&hz, &deviceMode);
    // Both outputs are left untouched on failure, and a negative status passes through as the
    // module's own HRESULT.
    if (status != 0) return status < 0 ? status : E_FAIL;
    *rate = static_cast<tagTarnSamplingRate>(HzToSamplingRate(static_cast<LONG>(hz)));
    *mode = static_cast<tagTarnAudioMode>(deviceMode);
    return S_OK;
}

// Expands to one whole method for each latency. The name is used twice, for the method here and
// for the call on the module, so the two must be spelled the same. Render mode answers 0 samples,
// because no device adds a delay.
#define TARN_HOST_LATENCY(name)                          \
    HRESULT CHostFactory::name(ULONG* samples) {         \
        if (samples == nullptr) return E_INVALIDARG;     \
        if (render_ == 1) {                              \
            *samples = 0;                                \
            return S_OK;                                 \
        }                                                \
        if (!module_) return E_FAIL;                     \
        return StatusToResult(module_->name(samples));   \
    }
TARN_HOST_LATENCY(GetInputLatency)
TARN_HOST_LATENCY(GetProcessingLatency)
TARN_HOST_LATENCY(GetOutputLatency)
#undef TARN_HOST_LATENCY

HRESULT CHostFactory::GetDeviceLabel(LPWSTR* label) {
    if (label == nullptr) return E_INVALIDARG;
    *label = nullptr;
    if (!module_) return E_FAIL;
    std::u16string text;
    if (module_->GetDeviceLabel(&text) != 0) return E_FAIL;
    *label = TaskCopy(text);
    // A null copy can only mean that the task memory ran out, since the text itself was read
    // successfully.
    return *label != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Links an effect to this engine. The first argument is not used. The effect is asked for its host
// code interface, gives a value, and gets that same value back together with the factory; an
// object without the interface answers E_NOINTERFACE.
HRESULT CHostFactory::LoadEffectCode(LONG, IUnknown* effect) {
    if (effect == nullptr) return E_INVALIDARG;
    ITarnHostEffectCode* code = nullptr;
    if (FAILED(effect->QueryInterface(IID_ITarnHostEffectCode, reinterpret_cast<void**>(&code))) ||
        code == nullptr)
        return E_NOINTERFACE;
    ULONG_PTR value = 0;
    HRESULT hr = code->GetHostCodeValue(&value);
    // The factory also has a timecode sink as a base, so the cast states which of its bases the
    // effect receives.
    if (SUCCEEDED(hr)) hr = code->SetHostEngine(static_cast<CAbstractFactory*>(this), value);
    // Reached whether the two calls worked or not, so the reference from QueryInterface is
    // released exactly once.
    code->Release();
    return hr;
}

ULONG CHostFactory::GetLiveChannelCount(bool input) {
    if (!module_) return 0;
    return input ? module_->GetInputCount() : module_->GetOutputCount();
}

HRESULT CHostFactory::GetLiveChannelName(bool input, ULONG channel, std::u16string* name,
                                         bool* usable, LONG* bank) {
    // All three outputs are required. They are split in how failure treats them: usable and bank
    // change only on success, while name is handed straight to the module.
    if (!module_ || name == nullptr || usable == nullptr || bank == nullptr) return E_FAIL;
    ULONG group = 0;
    BYTE active = 0;
    const LONG status = input ? module_->GetInputName(channel, name, &group, &active)
                              : module_->GetOutputName(channel, name, &group, &active);
    if (status != 0) return E_FAIL;
    *usable = active != 0;
    *bank = static_cast<LONG>(group);
    return S_OK;
}

std::u16string CHostFactory::GetLiveBankName(bool input, ULONG bank) {
    // An empty string stands for having no module, since this method has no other way to report
    // failure.
    if (!module_) return {};
    return input ? module_->GetInputBankName(bank) : module_->GetOutputBankName(bank);
}

HRESULT CHostFactory::GetDCName(LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = TaskCopy(u"");
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CHostFactory::GetHardwareStatus(ULONG* status) {
    if (status == nullptr) return E_INVALIDARG;
    *status = 0;
    // A module that is absent or cannot be read gives status 0 with S_OK, so the caller cannot
    // tell that from a device with no bits set.
    if (module_) {
        ULONG bits = 0;
        if (module_->GetHardwareStatus(&bits) == 0) *status = bits;
    }
    return S_OK;
}

// The core number is ignored, as there is one load for the whole host. Either output may be null.
// Both are zeroed first, and S_FALSE without a module tells the caller that the zeros are not a
// measurement.
HRESULT CHostFactory::GetCoreLoad(ULONG, FLOAT* load, FLOAT* load2) {
    if (load != nullptr) *load = 0.0f;
    if (load2 != nullptr) *load2 = 0.0f;
    if (!module_) return S_FALSE;
    FLOAT first = 0.0f, second = 0.0f;
    const LONG status = module_->GetPeakLoad(nullptr, &first, &second);
    if (load != nullptr) *load = first;
    if (load2 != nullptr) *load2 = second;
    return StatusToResult(status);
}

HRESULT CHostFactory::IsInputSignalPresent(tagTarnInputSignal signal, LONG* present) {
    if (present == nullptr) return E_INVALIDARG;
    if (host_ == nullptr) return E_FAIL;
    // The local starts at 0 and is copied out even when the control fails, so present is defined
    // after every call that reaches the control. Status 1 means that the control cannot tell and
    // becomes E_NOTIMPL, as in GetSyncStatus.
    ULONG answer = 0;
    const LONG status = host_->IsInputSignalPresent(signal, &answer);
    *present = static_cast<LONG>(answer);
    return status == 0 ? S_OK : status == 1 ? E_NOTIMPL : E_FAIL;
}

HRESULT CHostFactory::GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked) {
    if (host_ == nullptr) return E_FAIL;
    const LONG status = host_->GetSyncStatus(signalToLock, locked);
    return status == 0 ? S_OK : status == 1 ? E_NOTIMPL : E_FAIL;
}

HRESULT CHostFactory::SetSyncSource(tagTarnSyncSource source) {
    if (!module_) return E_FAIL;
    return StatusToResult(module_->SetClockSource(static_cast<ULONG>(source)));
}

HRESULT CHostFactory::GetSyncSource(tagTarnSyncSource* source) {
    if (source == nullptr) return E_INVALIDARG;
    if (!module_) return E_FAIL;
    ULONG answer = 0;
    const LONG status = module_->GetClockSource(&answer);
    // The source is written only after a clean status, and a negative status is passed on as the
    // module's own HRESULT.
    if (status != 0) return status < 0 ? status : E_FAIL;
    *source = static_cast<tagTarnSyncSource>(answer);
    return S_OK;
}

HRESULT CHostFactory::IsSyncSourceSupported(tagTarnDCInputSelection selection,
                                            tagTarnSyncSource source, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    if (!module_) return E_FAIL;
    BYTE flag = 0;
    const LONG status = module_->IsClockSourceAvailable(static_cast<ULONG>(selection),
                                                        static_cast<ULONG>(source), &flag);
    *supported = flag != 0 ? 1 : 0;
    return StatusToResult(status);
}

HRESULT CHostFactory::GetSyncSourceName(tagTarnSyncSource source, LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    if (!module_) return E_FAIL;
    std::u16string text;
    const LONG status = module_->GetClockSourceName(static_cast<ULONG>(source), &text);
    if (status != 0) return status < 0 ? status : E_FAIL;
    *name = TaskCopy(text);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Returns an array in task memory that the caller frees. Both outputs are cleared first and set
// together at the end, so a count above 0 always comes with an array.
HRESULT CHostFactory::GetSupportedSyncSources(tagTarnSyncSource** sources, ULONG* count) {
    if (sources == nullptr || count == nullptr) return E_INVALIDARG;
    *sources = nullptr;
    *count = 0;
    if (!module_) return E_FAIL;
    std::vector<ULONG> list;
    ULONG n = 0;
    const LONG status = module_->GetClockSources(&list, &n);
    if (status != 0) return status < 0 ? status : E_FAIL;
    // The module reports a count beside the list, and the smaller of the two wins, so the copy
    // cannot read past the list. With a count of 5 and a list of 3 entries, 3 are returned.
    if (n > list.size()) n = static_cast<ULONG>(list.size());
    // No sources is a success with a null array and a count of 0, so nothing is allocated for it.
    if (n == 0) return S_OK;
    auto* copy = static_cast<tagTarnSyncSource*>(CoTaskMemAlloc(n * sizeof(tagTarnSyncSource)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    // Converted one by one instead of copied as a block, because the list holds ULONG and the
    // array an enumeration.
    for (ULONG i = 0; i < n; ++i) copy[i] = static_cast<tagTarnSyncSource>(list[i]);
    *sources = copy;
    *count = n;
    return S_OK;
}

HRESULT CHostFactory::HasControlPanel(LONG* has) {
    if (has == nullptr) return E_INVALIDARG;
    *has = 0;
    if (!module_) return E_FAIL;
    BYTE flag = 0;
    const LONG status = module_->HasControlPanel(&flag);
    *has = flag != 0 ? 1 : 0;
    return StatusToResult(status);
}

HRESULT CHostFactory::ShowControlPanel(ULONG a, ULONG b) {
    if (!module_) return E_FAIL;
    return StatusToResult(module_->ShowControlPanel(a, b));
}

HRESULT CHostFactory::GetPreampInterface(void** preamp) {
    if (preamp == nullptr) return E_INVALIDARG;
    *preamp = nullptr;
    if (!module_) return E_FAIL;
    return StatusToResult(module_->GetPreampInterface(preamp));
}

// ---- timecode -------------------------------------------------------------------------------

LONGLONG CHostFactory::SampleTime() {
    // Gives the current position in samples, from the device if it can tell and otherwise from the
    // playback engine. The rate is the device's when it has one, so the time since the stamp is
    // counted at the speed the position really moves.
    const ULONG rateHz = static_cast<ULONG>(SamplingRateToHz(GetSamplingRate()));
    LONGLONG position = 0, stamp = 0;
    if (module_ && module_->GetTimeInfo(&position, &stamp) == 0) {
        // Moved on to now: the device told where it stood when it stamped the time.
        const LONGLONG elapsed = hooks_.now() - stamp;
        // At 48000 Hz, 10 ms since the stamp are 10,000,000 * 48000 / 1,000,000,000 = 480 samples.
        // The product is taken in 128 bits because 64 would overflow at that rate after about 53
        // hours. A stamp that lies ahead of the clock adds nothing, so the position is not moved
        // back.
        if (elapsed > 0)
            position += static_cast<LONGLONG>(static_cast<__int128>(elapsed) * rateHz / 1'000'000'000);
        return position;
    }
    return playback_ ? playback_->GetHostSamplePosition() : 0;
}

// Runs on each beat of the frame timer. The lowest bit of the word tells the half of the frame and
// the rest is the frame number: a word of 7 means the second half, 1, of frame 3.
void CHostFactory::Tick(ULONG tickWord) {
    lastTickMs_ = hooks_.now() / 1'000'000;
    timeCodePresent_ = true;
    // Shared with ReadTimeCode and FrameCallback, which use the same parity and frame state. The
    // callback below runs with this lock held, so it must not call back into either of them.
    std::lock_guard hold(timeCodeLock_);
    parity_ = (tickWord & 1) != 0;
    const LONGLONG time = SampleTime();
    // Tested after the parity is stored, so that a later ReadTimeCode continues from the right
    // half even if nobody listens yet.
    if (!HasTimeCodeCallback()) return;
    LONGLONG position = time;
    ULONG status = 0;
    LONGLONG value = 0;
    // The values are set again on failure because the module may have written some of them before
    // it gave up. The caller then gets the plain sample time with an empty timecode word.
    if (!module_ || module_->GetTimeCodePosition(&position, &status, &value) != 0) {
        position = time;
        status = 0;
        value = 0;
    }
    // Kept in a member, since the callback receives a pointer to the word and not its value.
    timeCodeValue_ = static_cast<ULONGLONG>(value);
    const auto t = static_cast<ULONGLONG>(time);
    const auto p = static_cast<ULONGLONG>(position);
    // Positions are passed as two 32-bit halves: 0x100000002 goes out as low 2 and high 1. They
    // are made unsigned first, so the shift brings in zeros.
    CallTimeCode(tickWord & 1, static_cast<ULONG>(t), static_cast<ULONG>(t >> 32),
                 static_cast<ULONG>(p), static_cast<ULONG>(p >> 32), 0, 0, status,
                 &timeCodeValue_, 0, &kZero, tickWord >> 1);
}

// Derives frames from the engine's sample position in render mode. At 48000 Hz and 25 fps a frame
// is 1920 samples, so position 5000 lies in frame 2. The first callback is called once if that is
// beyond the last frame seen.
void CHostFactory::FrameCallback(LONGLONG position) {
    if (!HasTimeCodeCallback() || host_ == nullptr) return;
    const LONG rate = GetSamplingRate();
    const double samplesPerFrame =
        static_cast<double>(SamplingRateToHz(rate)) / FramesPerSecond(host_->FrameRate());
    // A rate code without a frequency gives 0 samples per frame, and the division below could not
    // be turned into a frame number.
    if (samplesPerFrame <= 0) return;
    const auto frame = static_cast<LONGLONG>(static_cast<double>(position) / samplesPerFrame);
    std::lock_guard hold(timeCodeLock_);
    if (frame > lastFrame_) {
        ULONG count = 0;
        // Draws one number for each frame passed, so the count keeps up when a block spans several
        // frames. Going from frame 0 to 2 draws twice and passes on the second number. Each draw
        // takes factoryLock_ while timeCodeLock_ is held, so no code may take them in the opposite
        // order, or the two threads could block each other.
        for (LONGLONG i = lastFrame_; i < frame; ++i) GetHostInterruptCount(&count);
        const auto p = static_cast<ULONGLONG>(position);
        CallTimeCode(0, static_cast<ULONG>(p), static_cast<ULONG>(p >> 32), 0, 0, 0, 0, 0, &kZero,
                     0, &kZero, count);
        // The allowed gap grows with the sampling rate: a factor of 2 gives 4096 samples, and a
        // rate without a factor counts as 1.
        const ULONGLONG limit =
            static_cast<ULONGLONG>(SamplingRateFactor(rate).value_or(1)) * 2048;
        // The first comparison protects the subtraction, which is unsigned and would turn a step
        // backwards into a huge gap.
        if (p > lastPosition_ && p - lastPosition_ > limit) {
            hooks_.debug(platform::Format(
                "ERROR: HostFactoryFrameCallback: too long time between two TC interrupts %d [smpl]",
                static_cast<int>(static_cast<ULONG>(p - lastPosition_))));
        }
        lastPosition_ = p;
    }
    // Stored even when the frame did not advance. After the position is set back, counting then
    // resumes from the new place instead of staying silent until the old frame is passed.
    lastFrame_ = frame;
}

HRESULT CHostFactory::StartTimeCode() {
    // Stopping first makes a repeated start harmless, and it has to happen before factoryLock_ is
    // taken, because stopping the render timer under that lock could wait for a callback that
    // wants it.
    StopTimeCode();
    // Render mode has two sources: the engine's progress drives the first callback through
    // FrameCallback, and a periodic timer drives the second.
    if (render_ == 1) {
        if (host_ != nullptr)
            host_->SetFrameCallback(this, [](void* user, LONGLONG position) {
                static_cast<CHostFactory*>(user)->FrameCallback(position);
            });
        std::lock_guard hold(factoryLock_);
        const LONG frameRate = host_ != nullptr ? host_->FrameRate() : TarnFR_PAL;
        // The period is in whole milliseconds, cut off and not rounded: 25 fps gives 40, and 29.97
        // fps gives 33 instead of 33.37.
        const auto period = static_cast<std::int64_t>(1000.0 / FramesPerSecond(frameRate));
        // Made on the first start and reused after that, with the period given anew each time
        // because the frame rate may have changed in between.
        if (!renderTimer_) {
            renderTimer_ = std::make_unique<platform::PeriodicTimer>(
                [this](std::uint64_t) { CallSecondTimeCode(); });
        }
        renderTimer_->Start(platform::TickPeriod{period, 1000});
        return S_OK;
    }
    std::lock_guard hold(factoryLock_);
    if (platform::asio::ITimeCodeSource* source = moduleTimeCode_ ? LockSource() : nullptr) {
        // Needed again, since the stop at the top has just withdrawn the sink.
        source->Advise(this);
        UnlockSource(source);
    } else if (frameTimer_) {
        frameTimer_->Start();
    }
    return S_OK;
}

// Withdraws whichever source is in use and marks timecode as absent. It leaves the timers and the
// module in place, so StartTimeCode can follow at any time.
HRESULT CHostFactory::StopTimeCode() {
    if (render_ == 1) {
        // Not under the factory's lock: the second callback may ask for the handed-out count.
        if (renderTimer_) renderTimer_->Stop();
    } else if (moduleTimeCode_) {
        if (platform::asio::ITimeCodeSource* source = LockSource()) {
            source->Unadvise(this);
            UnlockSource(source);
        }
    } else if (frameTimer_) {
        frameTimer_->Stop();
    }
    // Cleared in every mode, not only for rendering, so the control is never left with a pointer
    // to this factory.
    if (host_ != nullptr) host_->SetFrameCallback(nullptr, nullptr);
    timeCodePresent_ = false;
    return S_OK;
}

// With the module's timecode the source is advised again first, and the new rate is passed to the
// base class only if that works, so a refusal changes nothing there.
HRESULT CHostFactory::SetFrameRate(tagTarnFrameRate rate) {
    if (render_ != 1 && moduleTimeCode_) {
        platform::asio::ITimeCodeSource* source = LockSource();
        if (source == nullptr) return E_FAIL;
        const HRESULT advised = source->Advise(this);
        UnlockSource(source);
        if (FAILED(advised)) return E_FAIL;
    }
    const HRESULT hr = CAbstractFactory::SetFrameRate(rate);
    // The rate is read back from the control and not taken from the argument, so this has to
    // follow the base class's call. The timer then runs at the rate the control really uses.
    if (frameTimer_ && host_ != nullptr) frameTimer_->SetInterval(FrameTimerInterval(host_->FrameRate()));
    return hr;
}

// The polled counterpart of Tick: it fills a record from the same position and timecode sources,
// but makes up its own beat. Success is kTimeCodeRecordFilled, not S_OK.
HRESULT CHostFactory::ReadTimeCode(TimeCodeRecord* record) {
    if (record == nullptr) return E_INVALIDARG;
    std::lock_guard hold(timeCodeLock_);
    // Outside render mode each read is half a frame. Starting from parity 0 and count 0, three
    // reads give parity 1, 0, 1 and frame numbers 1, 1, 2. In render mode the parity stays and
    // every read counts as a new frame.
    if (render_ != 1) parity_ = !parity_;
    if (parity_ || render_ == 1) ++statusCount_;
    // The fields that are not set below have no source here and must read as 0, not as what the
    // caller's buffer held.
    std::memset(record, 0, sizeof *record);
    const LONGLONG time = SampleTime();
    LONGLONG position = time, value = 0;
    ULONG status = 0;
    if (!module_ || module_->GetTimeCodePosition(&position, &status, &value) != 0) {
        position = time;
        status = 0;
        value = 0;
    }
    record->tickPosition = static_cast<ULONGLONG>(time);
    record->ltcPosition = static_cast<ULONGLONG>(position);
    record->ltcSequence = status;
    record->ltcWord = static_cast<ULONGLONG>(value);
    record->frameTick = parity_ ? 1 : 0;
    record->frameNumber = statusCount_;
    return kTimeCodeRecordFilled;
}

HRESULT CHostFactory::IsTimeCodePresent(LONG* present) {
    if (present == nullptr) return E_INVALIDARG;
    *present = timeCodePresent_.load() ? 1 : 0;
    return S_OK;
}

HRESULT CHostFactory::OnTimeCode(LONG frameRate, ULONG tickLow, ULONG tickHigh, ULONG ltcLow,
                                 ULONG ltcHigh, ULONG vliLow, ULONG vliHigh, ULONG ltcSequence,
                                 const ULONGLONG* ltcWord, ULONG vliSequence,
                                 const ULONGLONG* vliWord, ULONG frameNumber) {
    // The base class's version is called on purpose. The one in this class would lock the source
    // and advise it again from inside the source's own callback.
    CAbstractFactory::SetFrameRate(static_cast<tagTarnFrameRate>(frameRate));
    timeCodePresent_ = true;
    // Passed on with a frame tick of 0, the start of the frame; OnMidFrame sends the matching 1.
    CallTimeCode(0, tickLow, tickHigh, ltcLow, ltcHigh, vliLow, vliHigh, ltcSequence, ltcWord,
                 vliSequence, vliWord, frameNumber);
    return S_OK;
}

// Carries a position only, so the timecode fields are 0 and both words point at the constant zero
// instead of being null.
HRESULT CHostFactory::OnMidFrame(LONGLONG samplePosition, ULONG frameNumber) {
    const auto p = static_cast<ULONGLONG>(samplePosition);
    CallTimeCode(1, static_cast<ULONG>(p), static_cast<ULONG>(p >> 32), 0, 0, 0, 0, 0, &kZero, 0,
                 &kZero, frameNumber);
    return S_OK;
}

// Asking is what advances the count: each call hands out the present number and then raises it. A
// caller that only wants to look still uses one up, and FrameCallback draws from the same
// sequence.
HRESULT CHostFactory::GetHostInterruptCount(ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    std::lock_guard hold(factoryLock_);
    *count = handedOut_++;
    return S_OK;
}

HRESULT CHostFactory::GetHostSamplePosition(LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    *position = playback_->GetHostSamplePosition();
    return S_OK;
}

HRESULT CHostFactory::ResetHostSamplePosition() {
    if (!playback_) return E_FAIL;
    return StatusToResult(playback_->ResetHostSamplePosition());
}

// ---- packets --------------------------------------------------------------------------------

void* CHostFactory::AllocPacketMemory(ULONG bytes) {
    // Works only once Init has made the allocator. A handle of 0 means that the allocator is out
    // of memory; any other is mapped to a pointer, since packets are used through ordinary
    // addresses.
    if (!allocator_) return nullptr;
    const std::uint32_t handle = allocator_->Alloc(bytes);
    return handle != 0 ? allocator_->Map(handle, bytes) : nullptr;
}

void CHostFactory::FreePacketMemory(void* memory) {
    if (!allocator_ || memory == nullptr) return;
    // The caller has only the pointer, so it is translated back to the address the allocator
    // knows. Memory that has no such address is left alone.
    if (const auto address = dsp::ProcessCoreAddressSpace().ToCore(memory))
        allocator_->Free(*address);
}

// ---- tracks ---------------------------------------------------------------------------------

namespace {
// `value` is bound, not copied: it is read once the engine's call has written it.
template <class T>
HRESULT PutFlag(LONG status, const T& value, LONG* out, bool invert = false) {
    // The output is written on success only and may be null. With invert set an idle flag becomes
    // an enabled one: idle 1 gives 0, idle 0 gives 1. The reference matters because the compiler
    // may evaluate the arguments in either order, so a copy could be taken before the engine has
    // written the flag.
    if (status == 0 && out != nullptr) *out = ((value != 0) != invert) ? 1 : 0;
    return StatusToResult(status);
}
}  // namespace

// Holds the return statement, so it must be the last thing in a method, and checks on the
// arguments have to stand before it. The call is pasted after the arrow and is not evaluated when
// there is no playback.
#define TARN_HOST_PLAYBACK(call)           \
    if (!playback_) return E_FAIL;         \
    return StatusToResult(playback_->call)

// The pointer handed out leads to a member of the factory, so the caller must not free it, and the
// next call overwrites what it shows.
HRESULT CHostFactory::GetInterruptInfo(void** info) {
    if (info == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    *info = nullptr;
    std::lock_guard hold(interruptInfoLock_);
    if (playback_->GetInterruptInfo(&interruptInfo_) != 0) return E_FAIL;
    *info = &interruptInfo_;
    return S_OK;
}
HRESULT CHostFactory::QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    TARN_HOST_PLAYBACK(AddPlaybackPacket(packet));
}
HRESULT CHostFactory::QueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    TARN_HOST_PLAYBACK(AddRecordPacket(packet));
}
HRESULT CHostFactory::SetPlaybackTrackPosition(ULONG track, LONGLONG position) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackPosition(track, position));
}
HRESULT CHostFactory::AddRecordSegment(ULONG track, LONGLONG start, LONGLONG end, ULONG word) {
    // The engine takes the word as a yes-or-no flag and ahead of the range, so the arguments
    // change places here.
    TARN_HOST_PLAYBACK(AddRecordSegment(track, word != 0 ? TRUE : FALSE, start, end));
}
HRESULT CHostFactory::FlushPlaybackTrack(ULONG track) {
    TARN_HOST_PLAYBACK(FlushPlaybackTrack(track));
}
HRESULT CHostFactory::FlushRecordTrack(ULONG track) {
    TARN_HOST_PLAYBACK(FlushRecordTrack(track));
}
HRESULT CHostFactory::StopPlaybackProcessing() {
    TARN_HOST_PLAYBACK(StopPlaybackProcessing());
}
HRESULT CHostFactory::StartPlaybackProcessing() {
    TARN_HOST_PLAYBACK(StartPlaybackProcessing());
}
HRESULT CHostFactory::ApplyTrackFlushes() {
    TARN_HOST_PLAYBACK(ApplyTrackFlushes());
}
HRESULT CHostFactory::IsPlaybackTrackEnabled(ULONG track, LONG* enabled) {
    if (!playback_) return E_FAIL;
    // The engine reports whether the track is idle, which is the opposite of the question, so
    // PutFlag inverts it.
    BYTE idle = 0;
    return PutFlag(playback_->IsPlaybackTrackEnabled(track, &idle), idle, enabled, true);
}
// The studio asks for a track on (1) or off (0); the engine keeps whether it is idle.
HRESULT CHostFactory::SetPlaybackTrackState(ULONG track, LONG enable, LONGLONG start,
                                            LONGLONG end, LONG mode) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackState(track, enable == 0 ? TRUE : FALSE, start, end,
                                             mode != 0 ? TRUE : FALSE));
}
HRESULT CHostFactory::IsRecordTrackEnabled(ULONG track, LONG* enabled) {
    if (!playback_) return E_FAIL;
    BYTE idle = 0;
    return PutFlag(playback_->IsRecordTrackEnabled(track, &idle), idle, enabled, true);
}
HRESULT CHostFactory::SetRecordTrackState(ULONG track, LONG state, LONGLONG position) {
    // Inverted in the same way as for playback: state 0 tells the engine that the track is idle.
    TARN_HOST_PLAYBACK(SetRecordTrackState(track, state == 0 ? TRUE : FALSE, position));
}
HRESULT CHostFactory::SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay) {
    TARN_HOST_PLAYBACK(SetRecordTrackMaxAlignmentDelay(track, delay));
}
HRESULT CHostFactory::GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (delay == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    return StatusToResult(playback_->GetRecordTrackMaxAlignmentDelay(track, delay));
}
HRESULT CHostFactory::SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay) {
    TARN_HOST_PLAYBACK(SetRecordTrackAlignmentDelay(track, delay));
}
HRESULT CHostFactory::GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (delay == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    return StatusToResult(playback_->GetRecordTrackAlignmentDelay(track, delay));
}
HRESULT CHostFactory::IsPlaybackTrackVarispeedEnabled(ULONG track, LONG* enabled) {
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsPlaybackTrackVarispeedEnabled(track, &flag), flag, enabled);
}
HRESULT CHostFactory::EnablePlaybackTrackVarispeed(ULONG track, LONG enable) {
    TARN_HOST_PLAYBACK(EnablePlaybackTrackVarispeed(track, enable != 0 ? TRUE : FALSE));
}
HRESULT CHostFactory::IsPlaybackTrackVarispeedFilterEnabled(ULONG track, LONG* enabled) {
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsPlaybackTrackVarispeedFilterEnabled(track, &flag), flag, enabled);
}
HRESULT CHostFactory::EnablePlaybackTrackVarispeedFilter(ULONG track, LONG enable) {
    TARN_HOST_PLAYBACK(EnablePlaybackTrackVarispeedFilter(track, enable != 0 ? TRUE : FALSE));
}
HRESULT CHostFactory::GetPlaybackTrackSpeedRatio(ULONG track, DOUBLE* ratio) {
    if (ratio == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    float value = 0;
    const LONG status = playback_->GetPlaybackTrackSpeedRatio(track, &value);
    // The engine works with a float, which widens to a double without loss. The caller's value
    // stays as it was if the engine refuses.
    if (status == 0) *ratio = value;
    return StatusToResult(status);
}
HRESULT CHostFactory::SetPlaybackTrackSpeedRatio(ULONG track, DOUBLE ratio) {
    // Narrowed to the engine's float, so digits beyond its precision are lost: 1.1 arrives as
    // about 1.10000002.
    TARN_HOST_PLAYBACK(SetPlaybackTrackSpeedRatio(track, static_cast<float>(ratio)));
}
HRESULT CHostFactory::GetVarispeedLimit(DOUBLE* minimum, DOUBLE* maximum) {
    if (!playback_) return E_FAIL;
    ULONG limit = 0;
    const LONG status = playback_->GetVarispeedLimit(&limit);
    if (status == 0) {
        // The engine gives only an upper limit, and the lower one is fixed at 0. Either output may
        // be null, so a caller can ask for just one.
        if (minimum != nullptr) *minimum = 0.0;
        if (maximum != nullptr) *maximum = limit;
    }
    return StatusToResult(status);
}
HRESULT CHostFactory::SetPlaybackTrackScrubQuality(ULONG track, tagTarnScrubQuality quality) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackScrubQuality(track, static_cast<ULONG>(quality)));
}
HRESULT CHostFactory::SetScrubQuality(tagTarnScrubQuality quality) {
    TARN_HOST_PLAYBACK(SetScrubQuality(0, static_cast<ULONG>(quality)));
}
HRESULT CHostFactory::SetPlaybackTrackOffset(ULONG track, LONGLONG offset) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackOffset(track, offset));
}
HRESULT CHostFactory::ApplyPlaybackTrackOffsets() {
    TARN_HOST_PLAYBACK(ApplyPlaybackTrackOffsets());
}
HRESULT CHostFactory::SetPlaybackTrackPendingSwitch(ULONG track, LONG pending) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackPendingSwitch(track, pending != 0 ? 1 : 0));
}
HRESULT CHostFactory::CommitPlaybackTrackSwitches() {
    TARN_HOST_PLAYBACK(CommitPlaybackTrackSwitches());
}
HRESULT CHostFactory::GetPlaybackTrackStall(ULONG track, LONG* stalled) {
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->GetPlaybackTrackStall(track, &flag), flag, stalled);
}
HRESULT CHostFactory::GetRecordTrackStall(ULONG track, LONG* stalled) {
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->GetRecordTrackStall(track, &flag), flag, stalled);
}
HRESULT CHostFactory::ClearPlaybackTrackStall(ULONG track) {
    TARN_HOST_PLAYBACK(ClearPlaybackTrackStall(track));
}
HRESULT CHostFactory::ClearRecordTrackStall(ULONG track) {
    TARN_HOST_PLAYBACK(ClearRecordTrackStall(track));
}
HRESULT CHostFactory::SetPlaybackTrackCacheThreshold(ULONG track, ULONG samples) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackCacheThreshold(track, static_cast<LONG>(samples)));
}
HRESULT CHostFactory::SetPlaybackTrackStallThreshold(ULONG track, ULONG samples) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackStallThreshold(track, static_cast<LONG>(samples)));
}
HRESULT CHostFactory::SetPlaybackTrackReverse(ULONG track, LONG reverse) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackReverse(track, reverse != 0 ? TRUE : FALSE));
}
HRESULT CHostFactory::IsPlaybackTrackReversed(ULONG track, LONG* reversed) {
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsPlaybackTrackReversed(track, &flag), flag, reversed);
}

// Expands to one method for each length query. The name serves both this class and the playback,
// so they must match. The engine answers with a signed number, which is read into a local first so
// that a failed call leaves the caller's value alone.
#define TARN_HOST_LENGTH(name)                                       \
    HRESULT CHostFactory::name(ULONG track, ULONG* samples) {        \
        if (samples == nullptr) return E_INVALIDARG;                 \
        if (!playback_) return E_FAIL;                               \
        LONG value = 0;                                              \
        const LONG status = playback_->name(track, &value);          \
        if (status == 0) *samples = static_cast<ULONG>(value);       \
        return StatusToResult(status);                               \
    }
TARN_HOST_LENGTH(GetPlaybackTrackForwardLength)
TARN_HOST_LENGTH(GetPlaybackTrackBackwardLength)
TARN_HOST_LENGTH(GetRecordTrackAvailableLength)
#undef TARN_HOST_LENGTH

HRESULT CHostFactory::GetPlaybackTrackPosition(ULONG track, LONGLONG* position) {
    TARN_HOST_PLAYBACK(GetPlaybackTrackPosition(track, position));
}
HRESULT CHostFactory::GetRecordTrackPosition(ULONG track, LONGLONG* position) {
    TARN_HOST_PLAYBACK(GetRecordTrackPosition(track, position));
}
HRESULT CHostFactory::ComputePlaybackTrackPosition(ULONG track, LONGLONG value,
                                                   LONGLONG* position) {
    if (!playback_) return E_FAIL;
    const LONG status = playback_->ComputePlaybackTrackPosition(track, value, position);
    // Before the track started the position is 0, which is an answer.
    return status == 0 ? S_OK : status == -1 ? S_FALSE : E_FAIL;
}
HRESULT CHostFactory::PostPlaybackTrackPosition(ULONG track, LONGLONG position) {
    TARN_HOST_PLAYBACK(PostPlaybackTrackPosition(track, position));
}
HRESULT CHostFactory::PostPlaybackTrackEndPosition(ULONG track, LONGLONG position) {
    TARN_HOST_PLAYBACK(PostPlaybackTrackEndPosition(track, position));
}
HRESULT CHostFactory::GetPlaybackTrackPositions(ULONG track, LONGLONG* current,
                                                LONGLONG* posted) {
    TARN_HOST_PLAYBACK(GetPlaybackTrackPositions(track, current, posted));
}
HRESULT CHostFactory::LockPlaybackTracks() {
    TARN_HOST_PLAYBACK(LockPlaybackTracks());
}
HRESULT CHostFactory::UnlockPlaybackTracks() {
    TARN_HOST_PLAYBACK(UnlockPlaybackTracks());
}
HRESULT CHostFactory::EnablePlaybackTrackLoopPlay(ULONG track, LONG enable) {
    TARN_HOST_PLAYBACK(EnablePlaybackTrackLoopPlay(track, enable != 0 ? 1 : 0));
}
HRESULT CHostFactory::SetPlaybackTrackLoopStart(ULONG track, LONGLONG position) {
    TARN_HOST_PLAYBACK(SetPlaybackTrackLoopStart(track, position));
}
HRESULT CHostFactory::SetPlaybackTrackLoopPlayLength(ULONG track, LONGLONG length) {
    // The engine takes 32 bits. Without the check a length of 0x100000000 would be cut to 0, and
    // -1 would become 4294967295.
    if (length < 0 || length > 0xFFFFFFFFLL) return E_INVALIDARG;
    TARN_HOST_PLAYBACK(SetPlaybackTrackLoopPlayLength(track, static_cast<ULONG>(length)));
}
HRESULT CHostFactory::GetPlaybackTrackLoopCount(ULONG track, ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    // The engine counts in a byte, so the caller never sees more than 255 even though the output
    // is wider.
    BYTE value = 0;
    const LONG status = playback_->GetPlaybackTrackLoopCount(track, &value);
    if (status == 0) *count = value;
    return StatusToResult(status);
}
HRESULT CHostFactory::SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, LONG loops) {
    // A negative number is refused because the cast would turn -1 into 4294967295 loops.
    if (loops < 0) return E_INVALIDARG;
    TARN_HOST_PLAYBACK(SetPlaybackTrackLoopPlayNumberOfLoop(track, static_cast<ULONG>(loops)));
}
#undef TARN_HOST_PLAYBACK

// The factory returned has only its rate, mode and hooks. Until Init has run there is no control,
// module or playback, and track operations answer E_FAIL.
std::unique_ptr<CAbstractFactory> MakeHostFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode) {
    return std::make_unique<CHostFactory>(rate, mode);
}

// Registration happens when this is called, not through a static initialiser, so the program
// decides whether and when the native host becomes available.
FactoryMaker RegisterHostFactory() {
    return SetFactoryMaker(kPlatformNativeHost, &MakeHostFactory);
}

}  // namespace tarn::kernel
