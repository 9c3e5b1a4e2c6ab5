/*
 * Launches and ends Vorak, the Tessel engine's process, and carries the kernel's factory calls to
 * it through one controller. Init checks the run time, opens the drivers, starts Vorak and waits
 * for its ready event; only then does rtx_ stay set, and methods that need the engine test it for
 * null. StartCoreNetwork must come after Init, since it builds the start record from the memory
 * record Init read and registers this engine with the boards' cards. The board list and DMA layout
 * are shared under boardsLock_. Timecode runs beside this on its own thread, which copies a shared
 * block at each signal and delivers it. StopVorak undoes the whole, after a failed Init as well as
 * on destruction.
 */
#include "tarn/kernel/rtx/rtx_native_factory.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "iodevices/io_devices_types.h"
#include "kivo/tmcontrol/host_host_insert.h"
#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/named_event.h"
#include "platform/registry/registry.h"
#include "platform/rtx/properties.h"
#include "platform/rtx/rtss.h"
#include "platform/sync/priority.h"
#include "platform/sync/sleep.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/dspcard/tm_control.h"
#include "tarn/kernel/effect_code.h"
#include "vncommon/channel/engine_start_record.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vncommon/channel/timecode_commands.h"
#include "vncommon/channel/timecode_layout.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/time/rate_helpers.h"
#include "vncommon/vnal/vnal_dbgprintf.h"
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

// A time-out setting (ms) under the settings key; the default when absent or 0.
std::chrono::milliseconds TimeoutSetting(std::u16string_view name, std::chrono::milliseconds fallback) {
    const auto key = platform::RegistryKey::LocalMachine().Open(kSettingsKey);
    if (!key) return fallback;
    const auto value = key.value.QueryDword(name);
    // A stored 0 counts as no setting, so a time-out cannot be switched off this way.
    if (!value || value.value == 0) return fallback;
    return std::chrono::milliseconds(value.value);
}

std::chrono::milliseconds ReadyTimeout() {
    return TimeoutSetting(u"VorakReadyTimeout", CRTXNativeFactory::kDefaultReadyTimeout);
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
    // Callers append a file name directly, so "/opt/tarn" has to become "/opt/tarn/" first.
    if (folder.back() != '/') folder += '/';
    return folder;
}

// `*value` is written only when the answer is true; callers must look at the answer before they
// use the value.
bool ReadDebugValue(std::u16string_view name, DWORD* value) {
    const auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Debug");
    if (!key) return false;
    const auto read = key.value.QueryDword(name);
    if (!read) return false;
    *value = read.value;
    return true;
}

bool ReadSettingsFlag(std::u16string_view name) {
    const auto key = platform::RegistryKey::LocalMachine().Open(kSettingsKey);
    if (!key) return false;
    const auto read = key.value.QueryDword(name);
    return read && read.value != 0;
}

using platform::com::TaskString;
}  // namespace

CRTXNativeFactory::CRTXNativeFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode) {
    StoreSamplingRate(rate);
    StoreAudioMode(mode);
    // Without the link the timecode operations answer E_FAIL; the factory works on.
    (void)timeCode_.Create();
}

CRTXNativeFactory::~CRTXNativeFactory() {
    // The timecode thread waits on an event of timeCode_ and reads its block, so it is joined
    // before the link is closed.
    EndTimeCodeThread();
    StopVorak();
    timeCode_.Close();
}

// Checks in turn the version, the run time's properties and the processor set-up. The first that
// fails reports its own message and ends the check, so one failed start gives one report.
bool CRTXNativeFactory::CheckRunTime() {
    const ULONGLONG version = platform::rtx::VNRtxProp_GetRunTimeVersion64();
    // The version is one 64-bit number with the major part in the high half, so a plain comparison
    // orders it: 4.0 is 0x400000000 and lies above 3.9, 0x300000009. A version equal to the
    // constant is refused too.
    if (version == 0 || version <= kMinimumRunTimeVersion) {
        VNAL_DebugPrintf("RTX run time version %u.%u is not supported\n",
                         static_cast<unsigned>(version >> 32), static_cast<unsigned>(version));
        Report(messages::kWrongTesselRuntimeVersion);
        return false;
    }
    if (!platform::rtx::VNRtxProp_CheckRTXProperties(true)) {
        Report(messages::kTesselRuntimeReconfigured);
        return false;
    }
    platform::rtx::RtxSystemInfo info;
    // A failed query may have filled part of the record, so it is put back to its defaults before
    // anything is judged by it.
    if (!platform::rtx::VNRtxProp_GetSystemInfo(&info)) info = {};
    // With the setting on, hyper-threading is allowed as long as Windows has an even number of
    // cores: 6 passes and 7 is refused. With it off or absent, hyper-threading is refused whatever
    // the count.
    if (ReadSettingsFlag(u"DisableProcessorCheck")) {
        if (info.hyperThreading && info.windowsCores % 2 != 0) {
            Report(messages::kWrongHostCoreCount);
            return false;
        }
    } else if (info.hyperThreading) {
        Report(messages::kHyperThreadingUnsupported);
        return false;
    }
    return true;
}

HRESULT CRTXNativeFactory::Init(const FactoryInitArgs& args) {
    // rtx_ is null again after a failed Init, so this test bars a second Init only after one that
    // succeeded.
    if (rtx_ != nullptr) return E_FAIL;
    if (!CheckRunTime()) return E_FAIL;
    folder_ = RtxFolder();
    if (folder_.empty()) {
        Report(messages::kTesselRegistryPathError);
        return E_FAIL;
    }

    // An engine left from an earlier run is asked to quit through its own channel.
    {
        // The block ends the killer's life before the network driver is brought up and before this
        // factory makes its own controller.
        CRtxFullDuplexController_killer killer(0);
        killer.Start(false);
    }

    // Between the driver's commands 100 and 101 an engine this process started and left
    // running is ended (never a process found by name).
    if (BringUpTesselNic(nic_, [] { platform::rtx::VNRtxProp_KillVorakProcess(); }) != S_OK)
        return E_FAIL;

    // From here every failure releases what was opened (the network driver's channel, the
    // memory driver, Vorak).
    const auto fail = [this] {
        // Until rtx_ is set, StopVorak sends nothing to a controller and just releases what has
        // been opened so far.
        StopVorak();
        return E_FAIL;
    };
    StoreInitArgs(args);
    SetBoardNumber(args.boardIndex);
    // The event must exist before Vorak is launched. It is auto-reset and starts unsignalled, so a
    // signal given before the wait below begins is held for it, and the wait uses it up.
    ready_ = platform::NamedEvent::Create(channel::kReadyEventName, platform::ResetMode::Auto, false);
    if (!ready_) return fail();
    platform::NamedEvent* ready = ready_.get();

    auto control = std::make_unique<CHostRtxController>(args.frameSize);
    // A Vorak that stops answering (frozen, or too busy) fails the command after this long.
    control->SetExchangeTimeout(
        TimeoutSetting(u"VorakCommandTimeout", CRtxFullDuplexController::kDefaultExchangeTimeout));
    // Set before the launch, because StopVorak needs it on the failure paths that follow.
    stopTimeout_ = TimeoutSetting(u"VorakStopTimeout", CRtxFullDuplexController::kDiedTimeout);
    HRESULT versionResult = S_OK;
    // memoryRecord_ outlives this call: StartCoreNetwork takes the addresses and sizes for the
    // engine's start record from it.
    const TesselControlConfig config = ReadTesselMemoryConfig(memory_, &memoryRecord_, &versionResult);
    if (versionResult == RPC_E_VERSION_MISMATCH) {
        Report(messages::kWrongMemoryDriverVersion);
        return fail();
    }
    if (!control->Init(&config)) return fail();

    DWORD ask = 0;
    // Vorak is launched unless the debug value is set and the user answers No. After a No, `vorak`
    // stays null and Init still waits for the ready event, which a Vorak started by hand can
    // signal.
    const bool launch =
        !(ReadDebugValue(u"AskToLaunchTessel", &ask) && ask != 0) ||
        platform::ShowMessageBox(nullptr, u"Do you want to launch Tessel Process ?", u"Tarn",
                                 platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDNO;
    platform::Process* vorak = nullptr;
    if (launch) {
        vorak_ = platform::rtx::LaunchRtssProcess(folder_ + kVorakProgram, {});
        if (!vorak_) {
            VNAL_DebugPrintf("Vorak could not be started from %s\n", folder_.c_str());
            Report(messages::kTesselInitError);
            // rtx_ is not set yet, so fail() would not reach this controller; it is stopped here
            // directly.
            control->Stop();
            return fail();
        }
        vorak = vorak_.get();
        platform::rtx::RecordEngineProcess(vorak);
        // The check holds a plain pointer to the process that vorak_ owns. The controller must not
        // run it once StopVorak has reset vorak_, which is why StopVorak stops the controller
        // first.
        control->SetPeerCheck([vorak] { return !vorak->HasEnded(); });
    }

    // A Vorak started by other means is waited for as long as one we started; its end is not
    // ours to see.
    const auto deadline = std::chrono::steady_clock::now() + ReadyTimeout();
    bool isReady = false;
    const auto ended = [vorak] { return vorak != nullptr && vorak->HasEnded(); };
    // Waiting in short slices lets a Vorak that dies early be noticed after about 50 ms instead of
    // at the full time-out. The steady clock keeps the deadline fixed when the system time is
    // changed.
    while (!isReady && !ended() && std::chrono::steady_clock::now() < deadline)
        isReady = platform::WaitOne(*ready, kReadyPollSlice).status == platform::WaitStatus::Signaled;
    if (!isReady) {
        VNAL_DebugPrintf("Vorak %s\n", ended() ? "ended before it was ready" : "was not ready in time");
        Report(messages::kTesselInitError);
        // A Vorak that never got ready does not listen to the channel: it is ended first, so
        // that the channel's stop sees it gone at once.
        if (vorak != nullptr && !vorak->HasEnded()) {
            vorak->Terminate(1);
            vorak->Wait(CRtxFullDuplexController::kDiedTimeout);
        }
        // rtx_ is lent to StopVorak for this one call, so that it stops the controller as well. It
        // must be null again before the return, since `control` is destroyed there.
        rtx_ = control.get();
        fail();
        rtx_ = nullptr;
        return E_FAIL;
    }

    // Keeps a handle of our own on the channel's events, and below on its memory, until StopVorak
    // clears them. A name that does not open is left out and does not fail Init.
    for (const char16_t* name : {channel::kH2TGoEventName, channel::kH2TDoneEventName, channel::kT2HGoEventName,
                                 channel::kT2HDoneEventName})
        if (auto held = platform::NamedEvent::Open(name)) channelEvents_.push_back(std::move(held));
    for (const char16_t* name : {channel::kControllerMemoryName, channel::kAllocatorMemoryName,
                                 VNAL_DPRINTF_DEFAULT_NAME})
        if (auto held = platform::SharedMemory::Open(name)) channelMemory_.push_back(std::move(held));

    // The plain pointer is taken before the move, which empties `control`. From here SetControl's
    // owner keeps the object alive and rtx_ only refers to it.
    rtx_ = control.get();
    SetMemoryAllocator(rtx_);
    SetControl(std::move(control));

    // Each switch is applied only when its registry value exists; an absent one leaves the
    // controller as it was made. The print mode takes the number itself, the others only whether
    // it is 0.
    DWORD value = 0;
    if (ReadDebugValue(u"DebugEnableWritePortx378", &value)) rtx_->EnableParallelPortDebug(value != 0);
    if (ReadDebugValue(u"DebugEnableRTXUserEventLog", &value)) rtx_->EnableUserEventLog(value != 0);
    if (ReadDebugValue(u"DebugEnableRTXDbgPrintf2RTXServer", &value)) rtx_->SetDbgPrintfMode(value);
    if (ReadDebugValue(u"DebugEnableZAVIzaz2DuoPerfMonCounter", &value)) rtx_->EnablePerfMonCounters(value != 0);
    return S_OK;
}

// Takes down in order: the engine, the controller, the process, the boards, then the handles and
// drivers. It can run on a half-built factory, as each step copes with what was not opened.
void CRTXNativeFactory::StopVorak() {
    // StopEngine travels through the controller, so it must come before Stop. It is sent only if a
    // start was answered with S_OK.
    if (rtx_ != nullptr && engineStarted_) rtx_->StopEngine();
    engineStarted_ = false;
    if (rtx_ != nullptr) {
        const HRESULT stopped = rtx_->Stop();
        // A stop that was not confirmed is only logged; the process is dealt with below and the
        // rest must still be released.
        if (stopped != S_OK) VNAL_DebugPrintf("Vorak's stop was not seen (0x%08x)\n", static_cast<unsigned>(stopped));
    }
    if (vorak_) {
        // Vorak first gets stopTimeout_ to end by itself. Only then is it terminated, with a
        // second wait so that it is normally gone before its boards and memory are released.
        if (!vorak_->HasEnded() &&
            vorak_->Wait(stopTimeout_) != platform::WaitStatus::Signaled) {
            VNAL_DebugPrintf("Vorak did not end; it is terminated\n");
            vorak_->Terminate(1);
            vorak_->Wait(CRtxFullDuplexController::kDiedTimeout);
        }
        // The record is looked up by the process object, so it is forgotten while that object
        // still exists.
        platform::rtx::ForgetEngineProcess(vorak_.get());
        vorak_.reset();
    }
    // The boards are let go after the process has been waited for, not while Vorak is still being
    // asked to stop.
    ReleaseBoards();
    channelEvents_.clear();
    channelMemory_.clear();
    ready_.reset();
    memory_.Close();
    nic_.Close();
}

HRESULT CRTXNativeFactory::IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 0;
    // Without a controller the question counts as answered: S_OK, with the rate not supported.
    if (rtx_ == nullptr) return S_OK;
    const DWORD mask = iodevices::HzToRateMask(static_cast<DWORD>(SamplingRateToHz(rate)));
    BYTE input[4];
    std::memcpy(input, &mask, 4);
    // The answer starts as zeros, so bytes the engine does not fill read as not supported.
    BYTE answer[4] = {};
    const HRESULT asked = rtx_->SendIODeviceIOControl(
        channel::kIODeviceManager, channel::kIODeviceManager, channel::kIODeviceManager,
        channel::CONDUVA_IOCONTROL_SAMPLING_RATE, channel::kSamplingRateIsSupported, input, 4, answer, 4,
        channel::kIODeviceCommandTimeout);
    if (asked < 0) return E_FAIL;
    DWORD flag = 0;
    std::memcpy(&flag, answer, 4);
    *supported = flag != 0 ? 1 : 0;
    // A success code other than S_OK is passed on to the caller as it came.
    return asked;
}

HRESULT CRTXNativeFactory::SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                                           tagTarnAudioDataFormat input, tagTarnAudioDataFormat output) {
    if (rtx_ == nullptr) return E_FAIL;
    const LONG hz = SamplingRateToHz(rate);
    // SamplingRateToHz gives 0 for a rate that cannot be set; it is refused before the boards are
    // touched.
    if (hz == 0) return E_INVALIDARG;
    // The boards' DMA counters are disarmed before the engine changes rate. SetBoardDmaLayout arms
    // them again once it has sent a layout.
    RearmBoardDma(false);
    return rtx_->SetSamplingRate(static_cast<ULONG>(hz), mode, static_cast<ULONG>(input),
                                 static_cast<ULONG>(output)) == 0
               ? S_OK
               : E_FAIL;
}

HRESULT CRTXNativeFactory::IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported, LPWSTR* message) {
    if (supported == nullptr) return E_INVALIDARG;
    // Modes 0 to 4 are supported. The message is written only for a refused mode, so the caller
    // should set its pointer to null beforehand.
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

// ---- engine start record ----------------------------------------------------------------

std::vector<BYTE> BuildEngineStartRecord(const TesselMemoryRecord& memory, ULONG frameSize,
                                         ULONG virtualAsioChannels, const WCHAR* applicationName,
                                         const BYTE* networkConfig,
                                         const std::vector<ULONG>& boardDmaWords) {
    // The table holds as many boards as the I/O devices take, no more.
    if (boardDmaWords.size() > channel::kMaxDspBoards) return {};
    // Starting from zeros matters: the name's end, an absent network configuration and unused
    // entries are left as they are here.
    channel::EngineStartRecord start{};
    const auto word = [&memory](std::size_t index) { return static_cast<DWORD>(memory[index]); };
    // The driver's record: block b's core address, host address and size in words 1 + 3b,
    // 2 + 3b and 3 + 3b; the four regions' addresses from word 10, their sizes from word 14.
    constexpr std::size_t kCore = 1, kSize = 3, kNextBlock = 3;
    constexpr std::size_t kRegionAddresses = 10, kRegionSizes = 14;
    start.heapAddress = word(kCore);
    start.heapSize = word(kSize);
    // Block 1 is words 4 to 6, so its address is word 4 and its size word 6; block 2 gives words 7
    // and 9. The host addresses in words 2, 5 and 8 are not passed on.
    start.hostInsertAddress = word(kCore + kNextBlock);
    start.hostInsertSize = word(kSize + kNextBlock);
    start.thirdBlockAddress = word(kCore + 2 * kNextBlock);
    start.thirdBlockSize = word(kSize + 2 * kNextBlock);
    // Region 0 takes words 10 and 14, region 3 words 13 and 17.
    for (std::size_t i = 0; i < std::size(start.regionAddresses); ++i) {
        start.regionAddresses[i] = word(kRegionAddresses + i);
        start.regionSizes[i] = word(kRegionSizes + i);
    }
    start.frameSize = frameSize;
    start.virtualAsioChannels = virtualAsioChannels;
    if (applicationName != nullptr) {
        // The count stops one unit short of the array, so a longer name is cut and the last unit
        // stays zero.
        std::size_t units = 0;
        while (units + 1 < std::size(start.virtualAsioName) && applicationName[units] != 0) ++units;
        std::copy_n(applicationName, units, start.virtualAsioName);
    }
    // The caller's block must hold at least sizeof start.network bytes; its length is not passed
    // and cannot be checked here.
    if (networkConfig != nullptr) std::memcpy(&start.network, networkConfig, sizeof start.network);
    start.boardTable.count = static_cast<std::uint32_t>(boardDmaWords.size());
    for (std::size_t i = 0; i < boardDmaWords.size(); ++i)
        start.boards[i].dmaWord = boardDmaWords[i];
    // Only as many bytes as the board count calls for are copied from the front of the structure,
    // so a field the engine needs must lie within that prefix.
    std::vector<BYTE> record(channel::EngineStartRecordSize(boardDmaWords.size()));
    std::memcpy(record.data(), &start, record.size());
    return record;
}

namespace {
ULONG AskDspControl(CKernelHandler& board) { return BoardDmaWord(&board); }

// The reader is shared by all factories in the process. Being a static inside a function, it is
// set up at first use and does not depend on the order in which source files are initialised.
std::atomic<BoardDmaWordReader>& DmaWordReader() {
    static std::atomic<BoardDmaWordReader> reader{&AskDspControl};
    return reader;
}
}  // namespace

BoardDmaWordReader SetBoardDmaWordReader(BoardDmaWordReader reader) {
    // The previous reader is returned so that a caller can put it back; null restores the default.
    return DmaWordReader().exchange(reader != nullptr ? reader : &AskDspControl);
}

// Rate 0 becomes code 2, rate 5 becomes 7 and rate 6 becomes 1. A rate outside 0 to 6 gives -1,
// which SetFrameRate and IsFrameRateSupported both test for.
LONG FrameRateCode(LONG rate) {
    static constexpr LONG kCodes[] = {2, 3, 4, 5, 6, 7, 1};
    return rate >= 0 && rate < 7 ? kCodes[rate] : -1;
}

// Each bit is translated on its own, so drops add up: 5 reports the audio engine and virtual ASIO
// together. Bits above the lowest three are ignored.
ULONG DropBitsToHardwareStatus(DWORD dropBits) {
    ULONG status = 0;
    if (dropBits & 1) status |= TarnHS_MSC_AUDIO_ENGINE_DROP;
    if (dropBits & 2) status |= TarnHS_MSC_HOST_INSERT_DROP;
    if (dropBits & 4) status |= TarnHS_MSC_VIRTUAL_ASIO_DROP;
    return status;
}

bool IsTesselPlatformPresent() { return platform::rtx::VNRtxProp_IsRunTimePresent(); }

CRTXNativeFactory* RtxFactoryOf(CKernelHandler& handler) {
    // The result is null both when the handler has no factory and when it has one of another kind,
    // so callers need a single test.
    return dynamic_cast<CRTXNativeFactory*>(handler.Factory());
}

HRESULT CRTXNativeFactory::StartCoreNetwork(ULONG virtualAsioChannels, const WCHAR* applicationName,
                                            const BYTE* ioDevicesSettings,
                                            CKernelHandler* const* boards, ULONG boardCount) {
    if (rtx_ == nullptr) return E_FAIL;
    // A start needs something to run on: boards, network settings or both.
    if (boardCount == 0 && ioDevicesSettings == nullptr) return E_INVALIDARG;
    if (boardCount > channel::kMaxDspBoards || (boardCount != 0 && boards == nullptr))
        return E_INVALIDARG;
    // Every board is checked before anything is started or sent.
    for (ULONG i = 0; i < boardCount; ++i)
        if (boards[i] == nullptr) return E_INVALIDARG;

    std::vector<ULONG> words(boardCount, 0);
    // The reader is loaded once, so a change made meanwhile cannot have some boards asked by one
    // reader and some by another.
    const BoardDmaWordReader reader = DmaWordReader().load();
    for (ULONG i = 0; i < boardCount; ++i) words[i] = reader(*boards[i]);
    // The board count was checked above, so the builder's empty answer for too many boards cannot
    // occur here.
    std::vector<BYTE> record = BuildEngineStartRecord(memoryRecord_, rtx_->FrameSize(), virtualAsioChannels,
                                                      applicationName, ioDevicesSettings, words);

    if (ioDevicesSettings != nullptr) {
        // Registered as a file, never through a command line: the folder may hold any character.
        const std::string library = folder_ + kNetworkLibrary;
        if (!platform::rtx::IsRtDllRegistered(library) && !platform::rtx::RegisterRtDll(library))
            VNAL_DebugPrintf("the network library %s could not be registered\n", library.c_str());
        networkIo_ = true;
    }
    std::vector<CKernelHandler*> previous;
    {
        // The lock covers just the exchange of the lists. The calls into the cards below run
        // without it.
        std::lock_guard guard(boardsLock_);
        previous.swap(boards_);
        boards_.assign(boards, boards + boardCount);
    }
    // A board of an earlier start that is not used now must not keep pointing at this engine.
    for (CKernelHandler* old : previous)
        if (old != nullptr && std::find(boards, boards + boardCount, old) == boards + boardCount)
            if (auto* card = dynamic_cast<COndrelFactory*>(old->Factory())) card->UnregisterIoEngine(this);
    for (ULONG i = 0; i < boardCount; ++i)
        if (auto* card = dynamic_cast<COndrelFactory*>(boards[i]->Factory())) card->RegisterIoEngine(this, boards[i]);
    // Kept whether or not the start succeeds.
    lastStartRecord_ = record;
    const LONG started = rtx_->StartEngine(record.data(), static_cast<DWORD>(record.size()));
    // This flag decides whether StopVorak sends a StopEngine.
    if (started == S_OK) engineStarted_ = true;
    return started;
}

// Finds the effect's library, registers it if needed, has the engine load it and gives the handle
// back to the effect. The folder is the effect's own when it offers one and Vorak's otherwise.
// Both interfaces asked for here are released on each path.
HRESULT CRTXNativeFactory::LoadEffectCode(LONG dspIndex, IUnknown* effect) {
    if (effect == nullptr) return E_INVALIDARG;
    if (rtx_ == nullptr) return E_FAIL;
    std::string folder = folder_;
    ITarnEffectCodeFolder* folderFace = nullptr;
    if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectCodeFolder, reinterpret_cast<void**>(&folderFace))) &&
        folderFace != nullptr) {
        LPWSTR text = nullptr;
        if (SUCCEEDED(folderFace->GetCodeFolder(&text)) && text != nullptr) {
            std::string own = platform::Utf16ToUtf8(std::u16string_view(text));
            if (!own.empty() && own.back() != '/') own += '/';
            // An own folder replaces Vorak's even when it is empty. There is no falling back: the
            // path check below then refuses it.
            folder = own;
        }
        CoTaskMemFree(text);
        folderFace->Release();
    }
    ITarnEffectCode* code = nullptr;
    if (FAILED(effect->QueryInterface(IID_ITarnEffectCode, reinterpret_cast<void**>(&code))) || code == nullptr)
        return E_NOINTERFACE;
    LPWSTR module = nullptr;
    const HRESULT named = code->GetCodeFileName(&module);
    if (FAILED(named) || module == nullptr) {
        code->Release();
        // A success code with no name is turned into E_FAIL, so the caller does not take it for a
        // loaded effect.
        return FAILED(named) ? named : E_FAIL;
    }
    const std::filesystem::path modulePath(platform::Utf16ToUtf8(std::u16string_view(module)));
    CoTaskMemFree(module);
    // Directory and last extension are dropped: "fx/Reverb.dll" leaves "Reverb", and the library
    // becomes "RTXReverb.rtdll" in the chosen folder.
    const std::string base = modulePath.stem().string();
    // Only an absolute folder and a plain base name make the library's path: nothing the
    // effect answers can point it elsewhere.
    if (folder.empty() || folder.front() != '/' || base.empty() || base == "." || base == "..") {
        code->Release();
        return E_FAIL;
    }
    const std::string library = folder + "RTX" + base + ".rtdll";
    if (!platform::rtx::VNRtxProp_IsRTXDLLRegistered(library) && !platform::rtx::RegisterRtDll(library))
        VNAL_DebugPrintf("%s could not be registered\n", library.c_str());
    DWORD handle = 0;
    const std::u16string path = platform::Utf8ToUtf16(library);
    const LONG loaded = rtx_->LoadRtdll(path.c_str(), &handle);
    HRESULT result = E_FAIL;
    // The effect gets the handle only after a successful load, and its own answer then decides the
    // result.
    if (loaded == S_OK) result = code->SetCodeHandle(dspIndex, handle);
    code->Release();
    return SUCCEEDED(result) ? S_OK : E_FAIL;
}

HRESULT CRTXNativeFactory::SyncSamplingRate(tagTarnSamplingRate rate) {
    if (rtx_ == nullptr) return E_FAIL;
    return rtx_->SyncSamplingRate(static_cast<ULONG>(SamplingRateToHz(rate))) == 0 ? S_OK : E_FAIL;
}

// ---- timecode ---------------------------------------------------------------------------

HRESULT CRTXNativeFactory::StartTimeCode() {
    if (rtx_ == nullptr || !timeCode_.IsCreated()) return E_FAIL;
    // A running thread means timecode was started already, so the engine is not asked twice.
    if (timeCodeThread_) return S_OK;
    const HRESULT started = rtx_->SendIODeviceIOControl(
        channel::kIODeviceManager, channel::kIODeviceManager, channel::kIODeviceManager,
        channel::CONDUVA_IOCONTROL_START_TIMECODE, 0, nullptr, 0, nullptr, 0, channel::kIODeviceCommandTimeout);
    if (started < 0) return E_FAIL;
    return StartTimeCodeThread();
}

HRESULT CRTXNativeFactory::StartTimeCodeThread() {
    if (!timeCode_.IsCreated()) return E_FAIL;
    if (timeCodeThread_) return S_OK;
    // The stop event may still be set from an earlier EndTimeCodeThread, and the new thread would
    // then end at its first wait.
    timeCodeStop_.Reset();
    auto thread = platform::Thread::Start([this] { return TimeCodeThread(); },
                                          platform::ThreadOptions().Suspended().Name("Tarn RTX timecode"));
    if (!thread) return E_FAIL;
    thread->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    thread->Resume();
    timeCodeThread_ = std::move(thread);
    return S_OK;
}

// Must not be called from the timecode thread, and so not from what DeliverTimeCode calls: the
// thread would wait for its own end.
void CRTXNativeFactory::EndTimeCodeThread() {
    if (!timeCodeThread_) return;
    timeCodeStop_.Set();
    timeCodeThread_->Join();
    timeCodeThread_.reset();
    // Cleared after the join, when the thread can no longer set it back to true.
    timeCodePresent_ = false;
}

HRESULT CRTXNativeFactory::StopTimeCode() {
    // The local thread ends even when there is no controller to send the stop to.
    EndTimeCodeThread();
    if (rtx_ == nullptr) return E_FAIL;
    const HRESULT stopped = rtx_->SendIODeviceIOControl(
        channel::kIODeviceManager, channel::kIODeviceManager, channel::kIODeviceManager,
        channel::CONDUVA_IOCONTROL_STOP_TIMECODE, 0, nullptr, 0, nullptr, 0, channel::kIODeviceCommandTimeout);
    return stopped < 0 ? E_FAIL : S_OK;
}

DWORD CRTXNativeFactory::TimeCodeThread() {
    platform::NamedEvent* interrupt = timeCode_.InterruptEvent();
    if (interrupt == nullptr) return 1;
    // A late wake can find the block already rewritten for the next tick, whose own signal
    // then wakes the thread to the same copy again: a tick is delivered once.
    bool delivered = false;
    ULONGLONG lastPosition = 0;
    ULONG lastTick = 0;
    for (;;) {
        // 45 ms without a signal counts as no timecode. With two signals a frame at 24 frames a
        // second they come about 20.8 ms apart, so one missed signal does not yet clear the flag.
        const platform::WaitResult result = platform::WaitAny({&timeCodeStop_, interrupt}, 45ms);
        if (result.status == platform::WaitStatus::Timeout) {
            timeCodePresent_ = false;
            continue;
        }
        if (result.status != platform::WaitStatus::Signaled) {
            // A wait that fails may do so at once each time; the pause keeps this time-critical
            // thread from taking a whole core.
            platform::Sleep(1ms);
            continue;
        }
        // Index 0 is the stop event, the first in the list above.
        if (result.index == 0) return 0;
        timeCodePresent_ = true;
        // Vorak rewrites the block twice a frame: the callback sees one whole copy, and the
        // LTC words it is given point into that copy.
        channel::TimeCodeSharedBlock block;
        // A block that cannot be read costs just this tick; the loop waits for the next signal.
        if (!timeCode_.ReadBlock(&block)) continue;
        TimeCodeRecord record{};
        record.frameTick = block.ui32FrameTick;
        record.tickPosition = block.ui64TickSamplePosition;
        record.ltcPosition = block.LtcRecord.ui64SamplePosition;
        record.vliPosition = block.VliRecord.ui64SamplePosition;
        record.ltcSequence = block.LtcRecord.ui32Sequence;
        record.ltcWord = block.LtcRecord.ui64LtcWord;
        record.vliSequence = block.VliRecord.ui32Sequence;
        record.vliWord = block.VliRecord.ui64LtcWord;
        record.frameNumber = block.ui32FrameNumber;
        // Position and tick must both match for a repeat. `delivered` lets the first record
        // through even when both are 0, the values the comparison starts from.
        if (delivered && record.tickPosition == lastPosition && record.frameTick == lastTick) continue;
        delivered = true;
        lastPosition = record.tickPosition;
        lastTick = record.frameTick;
        DeliverTimeCode(record);
    }
}

HRESULT CRTXNativeFactory::IsTimeCodePresent(LONG* present) {
    if (present == nullptr) return E_INVALIDARG;
    *present = timeCodePresent_.load() ? 1 : 0;
    return S_OK;
}

HRESULT CRTXNativeFactory::SetFrameRate(tagTarnFrameRate rate) {
    const LONG code = FrameRateCode(static_cast<LONG>(rate));
    if (code < 0) return E_INVALIDARG;
    if (rtx_ == nullptr) return S_OK;
    // The node takes the code as a 32-bit word: a shorter request is refused.
    const DWORD payload = static_cast<DWORD>(code);
    const HRESULT sent = rtx_->SendIODeviceIOControl(
        0, channel::kIODeviceEveryNode, channel::kIODeviceManager, channel::CONDUVA_IOCONTROL_NODE,
        channel::kNodeSetFrameRateCode, reinterpret_cast<const BYTE*>(&payload), sizeof payload,
        nullptr, 0, channel::kIODeviceCommandTimeout);
    if (sent < 0) return E_FAIL;
    // Stored only after the nodes' command went through, so GetFrameRate answers the last rate
    // that was accepted.
    frameRate_ = static_cast<LONG>(rate);
    return S_OK;
}

HRESULT CRTXNativeFactory::GetFrameRate(tagTarnFrameRate* rate) {
    if (rate == nullptr) return E_INVALIDARG;
    *rate = static_cast<tagTarnFrameRate>(frameRate_);
    return S_OK;
}

namespace {
bool ReadReference(const CRTXTimeCode& link, channel::TimeCodeSharedBlock* block) {
    return link.IsCreated() && link.ReadBlock(block);
}
}  // namespace

// This reads the flag for the selected source and GetCurrentReferenceSource a different one, so
// the two can answer differently at the same moment.
HRESULT CRTXNativeFactory::GetReferenceSource(tagTarnReferenceSource* source) {
    if (source == nullptr) return E_INVALIDARG;
    channel::TimeCodeSharedBlock block;
    if (!ReadReference(timeCode_, &block)) return E_FAIL;
    *source = static_cast<tagTarnReferenceSource>(block.header.bExternalReferenceSelected ? 2 : 0);
    return S_OK;
}

HRESULT CRTXNativeFactory::GetCurrentReferenceSource(tagTarnReferenceSource* source) {
    if (source == nullptr) return E_INVALIDARG;
    channel::TimeCodeSharedBlock block;
    if (!ReadReference(timeCode_, &block)) return E_FAIL;
    *source = static_cast<tagTarnReferenceSource>(block.header.bInternalReference ? 0 : 2);
    return S_OK;
}

HRESULT CRTXNativeFactory::GetReferenceSourceName(LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    channel::TimeCodeSharedBlock block;
    if (!ReadReference(timeCode_, &block)) return E_FAIL;
    const TimeCodeReferenceStatus status = ReadReferenceStatus(block);
    *name = TaskString(platform::Utf8ToUtf16(std::string(status.nameInUse)));
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRTXNativeFactory::GetReferenceStatus(LONG* locked, LPWSTR* text) {
    if (locked == nullptr) return E_INVALIDARG;
    channel::TimeCodeSharedBlock block;
    if (!ReadReference(timeCode_, &block)) return E_FAIL;
    const TimeCodeReferenceStatus status = ReadReferenceStatus(block);
    *locked = status.locked ? 1 : 0;
    // The text is optional. `*locked` is already written when allocating the text fails, though
    // the call then answers E_OUTOFMEMORY.
    if (text != nullptr) {
        *text = TaskString(platform::Utf8ToUtf16(std::string(status.statusText)));
        if (*text == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CRTXNativeFactory::OutputLTCTimeCode(const BYTE* record) {
    if (record == nullptr) return E_INVALIDARG;
    ULONGLONG word = 0;
    // The first eight bytes of `record` are the LTC word. They are copied because a byte pointer
    // need not be aligned for a 64-bit read.
    std::memcpy(&word, record, sizeof word);
    return timeCode_.WriteLtcOutputWord(word) ? S_OK : E_FAIL;
}

HRESULT CRTXNativeFactory::IsFrameRateSupported(tagTarnFrameRate rate, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = FrameRateCode(static_cast<LONG>(rate)) >= 0 ? 1 : 0;
    return S_OK;
}

HRESULT CRTXNativeFactory::IsReferenceSourceSupported(tagTarnReferenceSource, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 0;
    return S_OK;
}

HRESULT CRTXNativeFactory::IsTimeCodeSourceSupported(tagTarnTimeCodeSource, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 1;
    return S_OK;
}

HRESULT CRTXNativeFactory::GetTimeCodeSourceName(LONG source, LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    if (source != 0) return E_FAIL;
    *name = TaskString(u"Internal");
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRTXNativeFactory::GetTimeCodeStatus(BYTE** record, LONG* present) {
    if (record == nullptr || present == nullptr) return E_INVALIDARG;
    *record = static_cast<BYTE*>(CoTaskMemAlloc(44));
    if (*record == nullptr) return E_OUTOFMEMORY;
    std::memset(*record, 0, 44);
    *present = 1;
    return S_OK;
}

// ---- status, load, heap -----------------------------------------------------------------

HRESULT CRTXNativeFactory::GetHardwareStatus(ULONG* status) {
    if (status == nullptr) return E_INVALIDARG;
    *status = 0;
    if (rtx_ == nullptr) return E_FAIL;
    DWORD drops = 0;
    if (rtx_->GetHardwareStatus(&drops) != 0) return E_FAIL;
    *status = DropBitsToHardwareStatus(drops);
    return S_OK;
}

HRESULT CRTXNativeFactory::GetCoreLoad(ULONG core, FLOAT* load, FLOAT* load2) {
    return GetReaderCoreLoad(kCoreLoadReader, core, load, load2);
}

HRESULT CRTXNativeFactory::GetReaderCoreLoad(ULONG reader, ULONG core, FLOAT* load,
                                             FLOAT* load2) {
    // Without a controller the loads read 0 with S_FALSE, and either pointer may be null.
    if (rtx_ == nullptr) {
        if (load != nullptr) *load = 0.0f;
        if (load2 != nullptr) *load2 = 0.0f;
        return S_FALSE;
    }
    return rtx_->GetReaderLoad(reader, core, load, load2);
}

HRESULT CRTXNativeFactory::GetEngineLoadFigure(FLOAT* figure) {
    if (figure == nullptr) return E_FAIL;
    // Unlike GetReaderCoreLoad, this S_FALSE leaves the figure unwritten.
    if (rtx_ == nullptr) return S_FALSE;
    return rtx_->GetEngineLoadFigure(figure);
}

HRESULT CRTXNativeFactory::GetCoreCount(ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    if (rtx_ == nullptr) {
        *count = 0;
        return S_FALSE;
    }
    return rtx_->GetCoreCount(count);
}

HRESULT CRTXNativeFactory::GetSharedMemoryUsed(ULONG* bytes) {
    if (bytes == nullptr) return E_INVALIDARG;
    *bytes = rtx_ != nullptr ? rtx_->Heap().UsedBytes() : 0;
    // `*bytes` is set to 0 even when the answer is E_FAIL.
    return rtx_ != nullptr ? S_OK : E_FAIL;
}

HRESULT CRTXNativeFactory::GetSharedMemorySize(ULONG* bytes) {
    if (bytes == nullptr) return E_INVALIDARG;
    *bytes = rtx_ != nullptr ? rtx_->Heap().Capacity() : 0;
    return rtx_ != nullptr ? S_OK : E_FAIL;
}

HRESULT CRTXNativeFactory::SetDebugOption(ULONG option) {
    if (rtx_ == nullptr) return E_FAIL;
    // The option packs two bytes: 0x0203 is sent as 2 and 3. Bits above the low sixteen are
    // dropped.
    return rtx_->SetDebugOption(static_cast<BYTE>(option >> 8), static_cast<BYTE>(option));
}

HRESULT CRTXNativeFactory::LogEvent(LONG a, LONG b, LONG c, LONG d) {
    return rtx_ != nullptr ? rtx_->LogEvent(a, b, c, d) : E_FAIL;
}

HRESULT CRTXNativeFactory::LogEventValue(LONG a, LONG value) {
    return rtx_ != nullptr ? rtx_->LogEventValue(a, value) : E_FAIL;
}

HRESULT CRTXNativeFactory::GetChannelAudioDataFormat(ULONG_PTR resource, tagTarnAudioDataFormat* format) {
    if (format == nullptr) return E_INVALIDARG;
    if (rtx_ == nullptr) return E_FAIL;
    DWORD answer = 0;
    const LONG result = rtx_->GetChannelAudioDataFormat(static_cast<ULONG>(resource), &answer);
    // `*format` changes only on a 0 answer; any other result is passed on with the caller's value
    // untouched.
    if (result == 0) *format = static_cast<tagTarnAudioDataFormat>(answer);
    return result;
}

HRESULT CRTXNativeFactory::GetCurrentRecordStreamAudioDataFormat(ULONG track, tagTarnAudioDataFormat* format) {
    return GetChannelAudioDataFormat(track, format);
}

bool CRTXNativeFactory::CheckCommunicationOverload() {
    BYTE flag = 0;
    // A failed query answers false as well, so false does not distinguish it from no overload.
    return rtx_ != nullptr && rtx_->GetCommunicationOverload(&flag) == 0 && flag != 0;
}

// ---- packets ----------------------------------------------------------------------------

HRESULT CRTXNativeFactory::GetInterruptInfo(void** info) {
    return rtx_ != nullptr ? rtx_->GetPlaybackInterruptInfo(info) : E_FAIL;
}
// The rings answer -1 (null, outside the heap, full) or 160 (no such track): both are E_FAIL,
// never a status word that reads as success.
HRESULT CRTXNativeFactory::QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    return rtx_ != nullptr && rtx_->QueuePlaybackPacket(packet) == 0 ? S_OK : E_FAIL;
}
HRESULT CRTXNativeFactory::QueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    return rtx_ != nullptr && rtx_->QueueRecordPacket(packet) == 0 ? S_OK : E_FAIL;
}
// This and the packet calls below pass the controller's own result through, where the two queue
// calls above fold theirs into S_OK or E_FAIL.
HRESULT CRTXNativeFactory::AllocKernelAudioPacket(__tagTarnKernelAudioPacket** packet, ULONG sampleBytes) {
    return rtx_ != nullptr ? rtx_->AllocPacket(packet, sampleBytes) : E_FAIL;
}
HRESULT CRTXNativeFactory::FreeKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    return rtx_ != nullptr ? rtx_->FreePacket(packet) : E_FAIL;
}
HRESULT CRTXNativeFactory::ResetKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    return rtx_ != nullptr ? rtx_->ResetPacket(packet) : E_FAIL;
}
HRESULT CRTXNativeFactory::WaitKernelAudioPacket(__tagTarnKernelAudioPacket* packet, ULONG milliseconds,
                                                 DWORD* result) {
    return rtx_ != nullptr ? rtx_->WaitPacket(packet, milliseconds, result) : E_FAIL;
}
HRESULT CRTXNativeFactory::StopPlaybackProcessing() {
    return rtx_ != nullptr ? rtx_->StopPlaybackProcessing() : E_FAIL;
}
HRESULT CRTXNativeFactory::StartPlaybackProcessing() {
    return rtx_ != nullptr ? rtx_->StartPlaybackProcessing() : E_FAIL;
}
HRESULT CRTXNativeFactory::ApplyTrackFlushes() {
    return rtx_ != nullptr ? rtx_->ApplyTrackFlushes() : E_FAIL;
}

// ---- the Tessel handler's own operations ------------------------------------------------

HRESULT CRTXNativeFactory::SetCoreCallback(void* context, void* callback) {
    if (rtx_ == nullptr || rtx_->HostInsert() == nullptr) return E_FAIL;
    // The cast from a plain pointer checks nothing: `callback` must really be a
    // HostInsertProcessCallback.
    return rtx_->HostInsert()->SetProcessCallback(context,
                                                  reinterpret_cast<kivo::HostInsertProcessCallback>(callback));
}

HRESULT CRTXNativeFactory::SetCoreDirectIOBlockSize(ULONG size) {
    if (rtx_ == nullptr) return E_FAIL;
    return rtx_->SetDirectIOBlockSize(size) == 0 ? S_OK : E_FAIL;
}
// Sets the host insert's buffer size; GetCoreOption39 reads the same setting back.
HRESULT CRTXNativeFactory::SetCoreOption38(ULONG value) {
    if (rtx_ == nullptr) return E_FAIL;
    return rtx_->SetHostInsertBufferSize(value) == 0 ? S_OK : E_FAIL;
}
HRESULT CRTXNativeFactory::GetCoreOption39(ULONG* value) {
    if (value == nullptr) return E_INVALIDARG;
    if (rtx_ == nullptr) return E_FAIL;
    DWORD answer = 0;
    if (rtx_->GetHostInsertBufferSize(&answer) != 0) return E_FAIL;
    *value = answer;
    return S_OK;
}
// Sets the virtual ASIO buffer size, which GetCoreBufferSetting reads back.
HRESULT CRTXNativeFactory::SetCoreBufferSetting(ULONG value) {
    if (rtx_ == nullptr) return E_FAIL;
    return rtx_->SetVirtualASIOBufferSize(value) == 0 ? S_OK : E_FAIL;
}
HRESULT CRTXNativeFactory::GetCoreBufferSetting(ULONG* value) {
    if (value == nullptr) return E_INVALIDARG;
    if (rtx_ == nullptr) return E_FAIL;
    DWORD answer = 0;
    if (rtx_->GetVirtualASIOBufferSize(&answer) != 0) return E_FAIL;
    *value = answer;
    return S_OK;
}

HRESULT CRTXNativeFactory::SetBoardDmaLayout(ULONG count, const BYTE* entries) {
    if (count > channel::kMaxDspBoards || (count != 0 && entries == nullptr)) return E_INVALIDARG;
    if (rtx_ == nullptr) return E_FAIL;
    // The message is a four-byte count followed by the entries, so three boards take 4 + 3 *
    // kBoardDmaEntrySize bytes.
    std::vector<BYTE> layout(4 + count * kBoardDmaEntrySize);
    const DWORD n = count;
    std::memcpy(layout.data(), &n, 4);
    if (count != 0) std::memcpy(layout.data() + 4, entries, count * kBoardDmaEntrySize);
    // The counters are disarmed with the old layout, before the engine hears of the new one. If
    // the send fails they stay disarmed and the old layout is kept.
    RearmBoardDma(false);
    const LONG sent = rtx_->SetBoardDmaLayout(layout.data(), static_cast<DWORD>(layout.size()));
    if (sent != 0) return E_FAIL;
    {
        // The block ends before RearmBoardDma, which takes the same lock itself.
        std::lock_guard guard(boardsLock_);
        // Stored without the count word, so entry i begins at i * kBoardDmaEntrySize, as
        // RearmBoardDma expects.
        boardDmaLayout_.assign(layout.begin() + 4, layout.end());
    }
    RearmBoardDma(true);
    return S_OK;
}

// Reads three words and the flag byte at offset 12, so an entry needs at least 13 bytes. A null
// entry or a period of 0 returns the counts as constructed.
BoardDmaCounts ComputeBoardDmaCounts(const BYTE* entry, ULONG periodLength) {
    BoardDmaCounts counts;
    if (entry == nullptr || periodLength == 0) return counts;
    ULONG words[3];
    std::memcpy(words, entry, sizeof words);
    const bool extended = entry[12] != 0;
    if (words[0] != 0) {
        counts.playback = true;
        // 4096 with a period of 1024 is 4 periods, and the count is 3.
        counts.playbackCount = static_cast<LONG>(words[0] / periodLength) - 1;
    }
    // Added in 64 bits, because two words of 0x80000000 would wrap to 0 in 32 bits and look like
    // no recording.
    const ULONGLONG recordBytes = ULONGLONG{words[1]} + (extended ? words[2] : 0);
    if (recordBytes != 0) {
        counts.record = true;
        // With a period of 1024 and words[1] at 4096 the count is 3, or 5 for an extended entry.
        // words[2] only helps decide whether there is recording at all.
        counts.recordCount = static_cast<LONG>(words[1] / periodLength) + (extended ? 1 : -1);
    }
    return counts;
}

void CRTXNativeFactory::RearmBoardDma(bool armed) {
    // Held for the whole loop, so ForgetBoard cannot return while a board it removes is still
    // being used here.
    std::lock_guard guard(boardsLock_);
    for (std::size_t i = 0; i < boards_.size(); ++i) {
        // Entry i must lie wholly within the stored layout. Before the first SetBoardDmaLayout the
        // layout is empty and no board is touched.
        if (boards_[i] == nullptr || (i + 1) * kBoardDmaEntrySize > boardDmaLayout_.size()) continue;
        auto* card = dynamic_cast<COndrelFactory*>(boards_[i]->Factory());
        if (card == nullptr) continue;
        const ULONG period = card->PeriodLength();
        if (period == 0) {
            // Nothing to divide by: the board keeps its counters.
            VNAL_DebugPrintf("board %u has no period length; its DMA counters are not re-armed\n",
                             static_cast<unsigned>(i));
            continue;
        }
        const BoardDmaCounts counts = ComputeBoardDmaCounts(boardDmaLayout_.data() + i * kBoardDmaEntrySize, period);
        if (counts.playback) card->SetPlaybackDmaCounter(counts.playbackCount, armed);
        if (counts.record) card->SetRecordDmaCounter(counts.recordCount, armed);
    }
}

void CRTXNativeFactory::ReleaseBoards() {
    // Must come first: once the list is swapped out, RearmBoardDma would find no boards to disarm.
    RearmBoardDma(false);
    std::vector<CKernelHandler*> boards;
    {
        std::lock_guard guard(boardsLock_);
        boards.swap(boards_);
    }
    for (CKernelHandler* board : boards)
        if (board != nullptr)
            if (auto* card = dynamic_cast<COndrelFactory*>(board->Factory())) card->UnregisterIoEngine(this);
}

void CRTXNativeFactory::ForgetBoard(CKernelHandler* board) {
    std::lock_guard guard(boardsLock_);
    // The slot becomes null instead of being removed, because layout entries are matched to boards
    // by position and a shorter list would shift the later ones.
    std::replace(boards_.begin(), boards_.end(), board, static_cast<CKernelHandler*>(nullptr));
}

std::vector<CKernelHandler*> CRTXNativeFactory::IoBoards() const {
    std::lock_guard guard(boardsLock_);
    // A copy of plain pointers: slots may be null, and the copy does not keep a board alive.
    return boards_;
}

std::unique_ptr<CAbstractFactory> MakeRtxNativeFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode) {
    return std::make_unique<CRTXNativeFactory>(rate, mode);
}

FactoryMaker RegisterRtxNativeFactory() {
    return SetFactoryMaker(kPlatformTessel, &MakeRtxNativeFactory);
}

}  // namespace tarn::kernel
