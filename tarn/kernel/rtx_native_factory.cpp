/*
 * Starts the Vorak process for the Tessel platform, keeps its control object and takes both down
 * again. Init reads the program folder from the registry, makes an engine of an earlier run quit,
 * brings up the network driver and the control, launches Vorak and waits for its ready event; only
 * then does it install the control as allocator and control. Once the network driver is up,
 * failures go through StopVorak, which the destructor runs too, so that function must cope with a
 * half-finished Init.
 */
#include "tarn/kernel/rtx_native_factory.h"

#include <cstring>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/eventlog.h"
#include "platform/ipc/named_event.h"
#include "platform/registry/registry.h"
#include "platform/rtx/rtss.h"
#include "platform/sync/wait.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/vnal/vnal_print.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;

constexpr std::u16string_view kRtxKey = u"Software\\Corvane\\Tarn\\RTX";
constexpr std::u16string_view kSettingsKey = u"Software\\Corvane\\Tarn\\Settings";
// How often the ready wait looks whether Vorak has ended.
constexpr std::chrono::milliseconds kReadyPollSlice = 50ms;

void Report(DWORD code) {
    CMessage::Instance().Report(nullptr, platform::EVENTLOG_ERROR_TYPE, code, TRUE);
}

// A missing key, a missing value and a stored 0 all give the default, so a zero cannot make the
// ready wait expire at once. The number is taken as milliseconds: 5000 waits five seconds.
std::chrono::milliseconds ReadyTimeout() {
    const auto key = platform::RegistryKey::LocalMachine().Open(kSettingsKey);
    if (!key) return CRTXNativeFactory::kDefaultReadyTimeout;
    const auto value = key.value.QueryDword(u"VorakReadyTimeout");
    if (!value || value.value == 0) return CRTXNativeFactory::kDefaultReadyTimeout;
    return std::chrono::milliseconds(value.value);
}

// Vorak's folder, always ending with a separator; empty when the setting is missing or not
// an absolute folder (a relative one would let the working directory choose the program).
std::string RtxFolder() {
    const auto key = platform::RegistryKey::LocalMachine().Open(kRtxKey);
    if (!key) return {};
    const auto value = key.value.QueryString(u"Path");
    if (!value) return {};
    std::string folder = platform::Utf16ToUtf8(value.value);
    if (folder.empty() || folder.front() != '/') return {};
    // "/opt/engine" becomes "/opt/engine/", because Init appends the program name to the folder
    // with nothing between.
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Copies into COM task memory, which the receiver frees with CoTaskMemFree. The view's length
// leaves out the terminator, so "RTX" takes four characters: three copied and a zero written after
// them. Null when the allocation fails.
LPWSTR TaskString(std::u16string_view text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    copy[text.size()] = 0;
    return copy;
}

}  // namespace

CRTXNativeFactory::CRTXNativeFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode) {
    StoreSamplingRate(rate);
    StoreAudioMode(mode);
}

CRTXNativeFactory::~CRTXNativeFactory() { StopVorak(); }

HRESULT CRTXNativeFactory::Init(const FactoryInitArgs& args) {
    // rtx_ stays set only after a successful Init, so a second one is refused while a failed one
    // may be tried again.
    if (rtx_ != nullptr) return E_FAIL;
    folder_ = RtxFolder();
    if (folder_.empty()) {
        Report(messages::kTesselRegistryPathError);
        return E_FAIL;
    }

    // An engine left from an earlier run is asked to quit through its own channel.
    {
        CRtxFullDuplexController_killer killer(0);
        // With no old channel to open, Start fails and nothing is sent. Otherwise the exit command
        // goes out from the killer's destructor at the end of this scope, which therefore has to
        // close before the new control is set up.
        killer.Start(false);
    }

    // The network driver runs on for the machine; only an old engine is stopped around it,
    // and that was done above through the channel.
    if (BringUpTesselNic(nic_, {}) != S_OK) return E_FAIL;

    // From here every failure releases what was opened (the network driver's channel, the
    // memory driver, Vorak).
    const auto fail = [this] {
        StopVorak();
        return E_FAIL;
    };
    StoreInitArgs(args);
    SetBoardNumber(args.boardIndex);
    // Created before the launch: an auto-reset event stays set until a wait takes it, so a Vorak
    // that is ready early is not missed.
    auto ready = platform::NamedEvent::Create(channel::kReadyEventName, platform::ResetMode::Auto, false);
    if (!ready) return fail();

    auto control = std::make_unique<CHostRtxController>(args.frameSize);
    HRESULT versionResult = S_OK;
    const TesselControlConfig config = ReadTesselMemoryConfig(memory_, &memoryRecord_, &versionResult);
    if (versionResult == RPC_E_VERSION_MISMATCH) {
        Report(messages::kWrongMemoryDriverVersion);
        return fail();
    }
    if (!control->Init(&config)) return fail();

    vorak_ = platform::rtx::LaunchRtssProcess(folder_ + kVorakProgram, {});
    if (!vorak_) {
        VNAL_DebugPrintf("Vorak could not be started from %s\n", folder_.c_str());
        // rtx_ is still null here, so StopVorak would pass over the channel; the control is
        // stopped directly.
        control->Stop();
        return fail();
    }
    platform::Process* vorak = vorak_.get();
    // The check holds a bare pointer to the process, so the channel has to stop before vorak_ is
    // released; StopVorak keeps that order.
    control->SetPeerCheck([vorak] { return !vorak->HasEnded(); });

    const auto deadline = std::chrono::steady_clock::now() + ReadyTimeout();
    bool isReady = false;
    // The deadline is looked at between slices, so the wait can overrun by up to one: a limit of
    // 120 ms ends near 150 ms. A Vorak that dies is likewise noticed within a slice.
    while (!isReady && !vorak->HasEnded() && std::chrono::steady_clock::now() < deadline)
        isReady = platform::WaitOne(*ready, kReadyPollSlice).status == platform::WaitStatus::Signaled;
    if (!isReady) {
        VNAL_DebugPrintf("Vorak %s\n", vorak->HasEnded() ? "ended before it was ready" : "was not ready in time");
        Report(messages::kTesselInitError);
        // A Vorak that never got ready does not listen to the channel: it is ended first, so
        // that the channel's stop sees it gone at once.
        if (!vorak->HasEnded()) {
            vorak->Terminate(1);
            vorak->Wait(CRtxFullDuplexController::kDiedTimeout);
        }
        // Lent to StopVorak so that it stops this channel, then cleared, since the control is
        // destroyed on return and the destructor would otherwise use a dangling pointer.
        rtx_ = control.get();
        fail();
        rtx_ = nullptr;
        return E_FAIL;
    }

    // Taken before the move below empties `control`.
    rtx_ = control.get();
    SetMemoryAllocator(rtx_);
    SetControl(std::move(control));
    return S_OK;
}

// Null members are skipped, so this works from whichever stage Init reached. The channel's stop
// asks Vorak to exit, then the process gets up to kDiedTimeout to end before it is terminated, and
// the drivers are closed last.
void CRTXNativeFactory::StopVorak() {
    if (rtx_ != nullptr) {
        const HRESULT stopped = rtx_->Stop();
        if (stopped != S_OK) VNAL_DebugPrintf("Vorak's stop was not seen (0x%08x)\n", static_cast<unsigned>(stopped));
    }
    if (vorak_) {
        if (!vorak_->HasEnded() &&
            vorak_->Wait(CRtxFullDuplexController::kDiedTimeout) != platform::WaitStatus::Signaled) {
            VNAL_DebugPrintf("Vorak did not end; it is terminated\n");
            vorak_->Terminate(1);
            vorak_->Wait(CRtxFullDuplexController::kDiedTimeout);
        }
        vorak_.reset();
    }
    memory_.Close();
    nic_.Close();
}

HRESULT CRTXNativeFactory::IsSamplingRateSupported(tagTarnSamplingRate, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 0;
    return E_NOTIMPL;
}

// Modes 0 to 4 are accepted; 5 or -1 gives 0, E_INVALIDARG and, when asked for, a message the
// caller frees. On success `message` is not written, so the caller should set it to null
// beforehand.
HRESULT CRTXNativeFactory::IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported, LPWSTR* message) {
    if (supported == nullptr) return E_INVALIDARG;
    if (static_cast<LONG>(mode) >= 0 && static_cast<LONG>(mode) <= 4) {
        *supported = 1;
        return S_OK;
    }
    *supported = 0;
    if (message != nullptr) *message = TaskString(u"BAD ARGUMENT\n");
    return E_INVALIDARG;
}

HRESULT CRTXNativeFactory::GetDeviceLabel(LPWSTR* label) {
    if (label == nullptr) return E_INVALIDARG;
    *label = TaskString(u"RTX");
    return *label != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRTXNativeFactory::GetDCName(LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = TaskString(u"No DaughterCard");
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

std::unique_ptr<CAbstractFactory> MakeRtxNativeFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode) {
    return std::make_unique<CRTXNativeFactory>(rate, mode);
}

// Hands over the maker's address, not a factory: an object exists only once the maker is called
// with a rate and a mode.
FactoryMaker RegisterRtxNativeFactory() {
    return SetFactoryMaker(kPlatformTessel, &MakeRtxNativeFactory);
}

}  // namespace tarn::kernel
