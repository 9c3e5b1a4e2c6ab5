// The platform facet: detection, initialisation and teardown of the platform, the engine
// reset, the kernel handlers, and the network node's stream operations.

#include "tarn/com/platform/manager_platform.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "tarn/com/platform/platform_listener.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/kernel/dc_commands.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"

// The VirtualASIO bridge, an outside component: it takes a channel count and is started.
class IVirtualASIOBridge : public IUnknown {
public:
    // The calls go through the vtable of an outside component, so the order and signatures of
    // these three methods are a binary contract and must not change.
    virtual HRESULT SetChannelCount(ULONG uChannels) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;

protected:
    // Protected and not virtual, so nobody can delete a bridge through this interface; its life
    // ends through Release.
    ~IVirtualASIOBridge() = default;
};

namespace tarn::com {
namespace {

// {9B2A72D4-DD0E-4efc-B4D0-5D2368F96062}
constexpr CLSID kClsidVirtualASIOBridge{
    0x9B2A72D4, 0xDD0E, 0x4efc, {0xB4, 0xD0, 0x5D, 0x23, 0x68, 0xF9, 0x60, 0x62}};
// {6BE11EA9-CEC2-496A-94BD-E3AED47D88CF}
constexpr IID kIidVirtualASIOBridge{
    0x6BE11EA9, 0xCEC2, 0x496A, {0x94, 0xBD, 0xE3, 0xAE, 0xD4, 0x7D, 0x88, 0xCF}};

// The effect factory that never loads on the DSP cards.
constexpr std::u16string_view kDspExcludedEffect = u"{8E5A7C59-F1E5-4616-9A0F-030B23243627}";

constexpr std::u16string_view kTarnKey = u"Software\\Corvane\\Tarn";
constexpr std::u16string_view kSettingsKey = u"Software\\Corvane\\Tarn\\Settings";
constexpr std::u16string_view kDebugKey = u"Software\\Corvane\\Tarn\\Debug";
constexpr std::u16string_view kRavennaKey = u"Software\\Corvane\\Tarn\\Ravenna";

// Five minutes, the longest PlateformPresent lets the network service take to start.
constexpr DWORD kNicServiceTimeoutMs = 300000;
constexpr int kAdapterRetries = 20;
constexpr DWORD kAdapterRetryPauseMs = 1000;
// Enough indexes for every engine a machine can run; the probe ends there.
constexpr int kMaxTimeCodeEventIndex = 1024;
constexpr size_t kMaxApplicationName = 259;
// Records in each event log.
constexpr DWORD kEventLogCapacity = 262144;

// Compares the whole high word with 2 rather than testing one bit: 0x20001 matches, while 0x30001
// and 0x00001 do not.
bool OnTessel(LONG type) {
    return (static_cast<ULONG>(type) & 0xFFFF0000u) == 0x20000u;
}
// Drops the flags in the high word so that the base platform can be compared exactly: 0x20004
// gives 4.
LONG Low16(LONG type) {
    return static_cast<LONG>(static_cast<ULONG>(type) & 0xFFFFu);
}

// The two numbers travel together into HandlerInitArgs, block as frameSize and depth as valueC.
struct Latency {
    ULONG block;
    ULONG depth;
};

// Maps the stored "Tessel Latency" code to its pair. Code 4 gives 48 and 8, while code 3 and
// unknown codes, negative ones included, fall to the default of 64 and 6, the one pair with a
// depth other than 8.
Latency LatencyFor(LONG code) {
    switch (code) {
        case 0:
            return {16, 8};
        case 1:
            return {32, 8};
        case 2:
            return {64, 8};
        case 4:
            return {48, 8};
        default:
            return {64, 6};
    }
}

// A closed key and a value that cannot be read both give nullopt, so callers can open a chain of
// keys and test just once at the end.
std::optional<DWORD> ReadDword(const platform::RegistryKey& key, std::u16string_view name) {
    if (!key.IsOpen()) return std::nullopt;
    auto r = key.QueryDword(name);
    if (!r) return std::nullopt;
    return r.value;
}

// For optional settings: a missing value and a closed key both yield the fallback. Settings that
// must exist are read with ReadDword instead, so that their absence can stop the initialisation.
DWORD ReadDwordOr(const platform::RegistryKey& key, std::u16string_view name, DWORD fallback) {
    return ReadDword(key, name).value_or(fallback);
}

// A closed root or a missing path gives a closed key, not an error, which lets calls be nested:
// the failure surfaces when a value is read from the last key.
platform::RegistryKey OpenKey(const platform::RegistryKey& root, std::u16string_view path) {
    if (!root.IsOpen()) return {};
    auto r = root.Open(path);
    return r ? std::move(r.value) : platform::RegistryKey();
}

platform::RegistryKey MachineKey(std::u16string_view path) {
    return OpenKey(platform::RegistryKey::LocalMachine(), path);
}

// Keyed by the DSP number, not by the position in the board table, because positions shift when a
// board is skipped.
std::u16string BoardFpgaKeyPath(ULONG dsp) {
    return platform::FormatW(u"Software\\Corvane\\Tarn\\TriMedia\\Board%d", static_cast<int>(dsp));
}

// The named event acts as the ownership mark of a board. Whoever creates it first owns the DSP,
// and others find it existing and leave the board alone, so the name must be the same in each
// process.
std::u16string BoardRunningEventName(ULONG dsp) {
    return platform::FormatW(u"TARN_ONDREL_RUNNING%d", static_cast<int>(dsp));
}

// Only a probe: the opened handle is dropped at once. Something else may create the event right
// after a false answer, so code that claims a board must still look at the existed flag of Create.
bool NamedEventExists(std::u16string_view name) {
    return platform::NamedEvent::Open(name) != nullptr;
}

// "ResetFPGA": missing or 1 while a board was left in use.
bool BoardNeedsReset(ULONG dsp) {
    // A missing value counts as needing a reset, so a board that this user has never run is
    // identified before its first start. SetBoardInUse writes the 1 at opening and the 0 at a
    // clean stop; a process that dies in between leaves the 1 behind for the next start.
    const platform::RegistryKey key =
        OpenKey(platform::RegistryKey::CurrentUser(), BoardFpgaKeyPath(dsp));
    const auto value = ReadDword(key, u"ResetFPGA");
    return !value || *value == 1;
}

// Best effort: when the key cannot be created nothing is written and the initialisation carries
// on.
void SetBoardInUse(ULONG dsp, DWORD inUse) {
    auto key = platform::RegistryKey::CurrentUser().Create(BoardFpgaKeyPath(dsp));
    if (key) key.value.SetDword(u"ResetFPGA", inUse);
}

// The daughter card's answer to the board's error query: its code and text.
std::u16string_view BoardErrorText(ULONG code) {
    switch (code) {
        case 0:
            return u"No error";
        case 10:
            return u"The revision of this Ondrel is not compatible with this daughtercard";
        case 11:
            return u"Low level running mode not supported";
        case 20:
            return u"FPGA Download failed";
        case 21:
            return u"IIC error";
        default:
            return u"Error unknown";
    }
}

// True when the board reports no hardware error; otherwise `text` says what it reported.
bool BoardHardwareOk(kernel::CKernelHandler& handler, std::u16string& text) {
    // Two steps: board parameter 66 is read first and its value becomes the argument of the error
    // query. A failure of either step counts as a hardware error.
    LONG property = 0;
    ULONG code = 0;
    if (FAILED(handler.GetBoardParameter(66, &property)) ||
        FAILED(handler.SendDCCommand(kernel::kDCCommandErrorCode, static_cast<ULONG>(property),
                                     &code))) {
        // No code was obtained, so an all-ones value is passed, which matches no case and gives
        // "Error unknown".
        text = BoardErrorText(~0u);
        return false;
    }
    text = BoardErrorText(code);
    return code == 0;
}

// The daughter card present on a board, asked in the order the cards are told apart.
void AskDaughterCardType(kernel::CKernelHandler& handler) {
    using namespace kernel;
    // Stops at the first card that answers with a nonzero value. The answer is not handed back to
    // the caller; the queries are sent for their effect on the handler or the board, so the order
    // of the list matters.
    for (ULONG card : {kDCPresenceTDIF, kDCPresenceADAT, kDCPresenceMADI, kDCPresenceMADI2,
                       kDCPresenceDUAL, kDCPresenceAESEBU, kDCPresenceSDIF, kDCPresenceAESEBU2}) {
        ULONG present = 0;
        if (SUCCEEDED(handler.SendDCCommand(kDCCommandIsPresent, card, &present)) && present != 0)
            return;
    }
}

std::u16string Decimal(ULONG value) {
    return platform::FormatW(u"%u", value);
}

}  // namespace

// ---- kernel handlers ----

HRESULT CManagerPlatform::AttachHandlers(
    std::vector<std::unique_ptr<kernel::CKernelHandler>> boards,
    std::unique_ptr<kernel::CRTXKernelHandler> tessel) {
    // Tested before the old handlers are released, so a call with too many boards leaves the
    // present set untouched.
    if (boards.size() > kMaxBoards) return E_INVALIDARG;
    // The tables are indexed by m_nBoardCount, so the old entries must go while the old count is
    // still in place.
    ReleaseHandlers();
    m_state.m_nBoardCount = static_cast<ULONG>(boards.size());
    // Takes ownership of each handler, and keeps a raw pointer to it in m_pHandlerList at the same
    // index. The entries of boards must not be null, because each one is used at once to read its
    // processing mode.
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        m_state.m_pBoardHandlers[i] = std::move(boards[i]);
        m_state.m_pHandlerList[i] = m_state.m_pBoardHandlers[i].get();
        m_state.m_nProcessingMode[i] = m_state.m_pBoardHandlers[i]->ProcessingMode();
    }
    m_state.m_pTesselHandler = std::move(tessel);
    m_state.m_bTesselEngine = m_state.m_pTesselHandler != nullptr;
    // The first board leads when there is one, otherwise the Tessel handler does. With neither,
    // the main handler is null, which users of m_pMainHandler must expect.
    m_state.m_pMainHandler = m_state.m_nBoardCount > 0 ? m_state.m_pBoardHandlers[0].get()
                                                       : m_state.m_pTesselHandler.get();
    // A second pass on purpose: each handler receives the list of all boards, so the list must be
    // complete before the first one sees it.
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        m_state.m_pBoardHandlers[i]->SetOwner(Owner());
        m_state.m_pBoardHandlers[i]->SetHandlerList(m_state.m_pHandlerList.data(),
                                                    m_state.m_nBoardCount);
    }
    if (m_state.m_pTesselHandler) m_state.m_pTesselHandler->SetOwner(Owner());
    m_state.m_nDCInterfaceState.fill(-1);
    return S_OK;
}

// Clears the raw pointers, main handler and list entries, before the objects behind them are
// destroyed, so that nothing is left pointing at a dead handler. Uninit comes before the reset for
// boards and Tessel alike. With no handlers attached it does nothing harmful and can be called
// twice.
void CManagerPlatform::ReleaseHandlers() {
    m_state.m_pMainHandler = nullptr;
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        m_state.m_pHandlerList[i] = nullptr;
        if (m_state.m_pBoardHandlers[i]) m_state.m_pBoardHandlers[i]->Uninit();
        m_state.m_pBoardHandlers[i].reset();
    }
    m_state.m_nBoardCount = 0;
    if (m_state.m_pTesselHandler) m_state.m_pTesselHandler->Uninit();
    m_state.m_pTesselHandler.reset();
    m_state.m_bTesselEngine = false;
}

// ---- helpers ----

void CManagerPlatform::Report(DWORD code, std::initializer_list<std::u16string_view> inserts) {
    // The span points into the initializer list, which lives until the calling expression ends.
    // Callers can therefore pass temporaries such as Decimal(...) directly, as long as Report is
    // done with them when it returns.
    CMessage::Instance().Report(
        m_state.m_hParentWnd, platform::EVENTLOG_ERROR_TYPE, code, TRUE,
        std::span<const std::u16string_view>(inserts.begin(), inserts.size()));
}

void CManagerPlatform::ReportInitStatus(std::u16string_view text) {
    // The lock is held through the callback, so another thread that calls SetInitAdviseSink waits
    // until the sink has returned and cannot swap it in the middle of a report.
    std::lock_guard lock(m_state.m_csInitAdviseSink);
    if (m_state.m_pInitAdviseSink == nullptr) return;
    // The sink takes a pointer to writable, terminated text. A string view promises neither, hence
    // the local copy, which is gone after the call.
    std::u16string copy(text);
    m_state.m_pInitAdviseSink->ReportStatus(copy.data());
}

HRESULT CManagerPlatform::SetInitAdviseSink(ITarnInitAdviseSink* pTarnInitAdviseSink) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // Two locks for two purposes: the call guard admits the API call, and this mutex orders the
    // change against ReportInitStatus. A null sink switches the progress texts off.
    std::lock_guard lock(m_state.m_csInitAdviseSink);
    m_state.m_pInitAdviseSink = pTarnInitAdviseSink;
    return S_OK;
}

// Counts only the loads that succeeded. The count doubles as the sign that the DSP manager may be
// asked for its boards: callers test it before GetDspCount.
bool CManagerPlatform::LoadDspManager() {
    if (!PlatformServices().LoadDspManager()) return false;
    ++m_state.m_nDspManagerLoads;
    return true;
}

void CManagerPlatform::UnloadDspManager() {
    // Gives back every counted load, however many initialisation steps took one, so a second call
    // finds zero and does nothing.
    while (m_state.m_nDspManagerLoads > 0) {
        PlatformServices().UnloadDspManager();
        --m_state.m_nDspManagerLoads;
    }
}

// Replaces one of the manager's keys, and the handle that points to it, by a fresh opening of the
// host's key. Null means no change, and so does the manager's own key, which comes in when
// FinishInit is handed m_hHomeRegistryKey; without that test the key would be opened again from
// itself.
void CManagerPlatform::SetRegistryKey(platform::RegistryKey& key, void*& handle, void* given) {
    if (given == nullptr || given == &key) return;
    // The host's handle is the address of an open key; the manager keeps a key of its own.
    const auto* hostKey = static_cast<const platform::RegistryKey*>(given);
    // An empty path opens the same key once more. Full access is tried first and read access
    // second, so a host without write rights still gets its settings read.
    auto copy = hostKey->Open(u"", platform::KEY_ALL_ACCESS);
    if (!copy) copy = hostKey->Open(u"", platform::KEY_READ);
    // On failure the previous key and handle stay as they were, and the initialisation goes on
    // with them.
    if (!copy) {
        LOG4CXX_WARN(ManagerLogger(), "a registry key given by the host cannot be opened again");
        return;
    }
    key = std::move(copy.value);
    // The handle is the address of the member, not of the host's object, so the host may close its
    // own key afterwards.
    handle = &key;
}

// ---- detection ----

HRESULT CManagerPlatform::PlateformPresent(LONG type, LONG* present) {
    *present = 0;
    // From here on, an early return leaves *present at 0. The answer starts at 1 and each
    // requested platform can only lower it, so a combined type is present when all of its parts
    // are.
    if (type == 0) return E_FAIL;
    CPlatformServices& services = PlatformServices();
    LONG answer = 1;
    if ((type & TarnPT_ONDREL) != 0) {
        // A negative value means not asked yet. The answer is kept after that, so boards are
        // probed once and a later change of the cards is not noticed through this path.
        if (m_state.m_nDspPlatformPresent < 0) {
            bool found = false;
            // This load is paired with the unload below and bypasses m_nDspManagerLoads, so a
            // probe does not disturb the loads held by an initialisation.
            if (m_state.m_bPNXDriverPresent != 0 && services.LoadDspManager()) {
                const ULONG count = services.GetDspCount();
                // One DSP whose driver can be opened is enough, and the search ends there.
                for (ULONG dsp = 0; dsp < count && !found; ++dsp)
                    found = services.CanOpenDevice(services.GetDspDriverName(dsp));
                services.UnloadDspManager();
            }
            m_state.m_nDspPlatformPresent = found ? 1 : 0;
        }
        if (m_state.m_nDspPlatformPresent == 0) answer = 0;
    }
    // Either stereo wave devices or at least one registered ASIO driver make the host platform
    // present; the registry is read only when the first test fails.
    if ((type & TarnPT_HOST) != 0) {
        bool host = services.HasStereoWaveDevices();
        if (!host) {
            const platform::RegistryKey asio = MachineKey(u"software\\asio");
            if (asio.IsOpen()) {
                auto drivers = asio.EnumKeys();
                host = drivers && !drivers.value.empty();
            }
        }
        if (!host) answer = 0;
    }
    if ((type & TarnPT_RTXNATIVE) != 0) {
        // When the service does not start within the 300000 ms, the call succeeds with the answer
        // 0: not present is a result here, not an error.
        if (!services.WaitOnTesselNICSrvStarted(kNicServiceTimeoutMs)) return S_OK;
        if (!services.IsRunTimePresent()) answer = 0;
    }
    if ((type & TarnPT_RAVENNA) != 0) {
        CNetworkInterfaceInfo adapter;
        if (!services.IsTesselNICPresent(adapter)) answer = 0;
    }
    // These two types are refused whatever the machine has, even when combined with a type that
    // was found.
    if ((type & (TarnPT_NATIVE | TarnPT_KERNEL)) != 0) answer = 0;
    *present = answer;
    return S_OK;
}

// Unlike the inner method, which initialisation calls directly, this entry point takes the call
// guard and checks the pointer.
HRESULT CManagerPlatform::IsPlateformPresent(tagTarnPlateformType nPlateformType, LONG* pbPresent) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        if (pbPresent == nullptr) return E_INVALIDARG;
        return PlateformPresent(nPlateformType, pbPresent);
    });
}

// ---- initialisation entry points ----

HRESULT CManagerPlatform::Init(tagTarnPlateformType nPlateformType, tagTarnRunningMode nRunningMode,
                               void* hHomeRegistryKey) {
    // Starts one plain platform through InitCore. Tessel types must use the InitPlatforms family,
    // because the engine needs settings that are read only there, and a real-time host type is
    // refused as well.
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        // One initialisation at a time: two would fill the same board tables.
        std::lock_guard initialising(m_state.m_csInit);
        if (OnTessel(nPlateformType) ||
            (nPlateformType == TarnPT_HOST && nRunningMode == TarnRM_REALTIME))
            return E_INVALIDARG;
        // The engine reset is the way to initialise again.
        if (m_state.m_bInitialised) return E_FAIL;
        // Clears the remains of a start that failed, since the checks above only prove that no
        // start has succeeded.
        ReleaseEngineObjects();
        m_facets.platformListener.OnInitialising();
        return InitCore(m_state.m_nManagerType, nPlateformType, nRunningMode, hHomeRegistryKey,
                        false);
    });
}

// InitEx, InitEx2 and InitPlatformsEx all end in InitPlatforms, which does the locking and the
// work; this one adds just a null parent window.
HRESULT CManagerPlatform::InitEx(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                                 void* hConfigurationRegistryKey, void* hHomeRegistryKey) {
    return InitEx2(nManagerType, pBoardID, uNbOfBoard, hConfigurationRegistryKey, hHomeRegistryKey,
                   nullptr);
}

// Fixes the platform to the DSP cards. The init options are not touched, so LoadEffectFactories is
// still governed by whatever m_dwInitOptions holds.
HRESULT CManagerPlatform::InitEx2(tagTarnManagerType nManagerType, ULONG* pBoardID,
                                  ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                                  void* hHomeRegistryKey, HWND hParentWnd) {
    return InitPlatforms(nManagerType, TarnPT_ONDREL, pBoardID, uNbOfBoard,
                         hConfigurationRegistryKey, hHomeRegistryKey, hParentWnd);
}

HRESULT CManagerPlatform::InitPlatformsEx(tagTarnManagerType nManagerType,
                                          tagTarnPlateformType nPlateformType, ULONG* pBoardID,
                                          ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                                          void* hHomeRegistryKey, HWND hParentWnd,
                                          ULONG dwOptions) {
    {
        // The guard covers only this store. Its scope closes before InitPlatforms, which enters
        // the guard for itself.
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        m_state.m_dwInitOptions = dwOptions;
    }
    return InitPlatforms(nManagerType, nPlateformType, pBoardID, uNbOfBoard,
                         hConfigurationRegistryKey, hHomeRegistryKey, hParentWnd);
}

// Wraps InitPlatformsCore with the guard, the lock and the cleanup. On failure the remaining
// objects are not released here; the next attempt does that through ReleaseEngineObjects, and
// Uninit does it as well.
HRESULT CManagerPlatform::InitPlatforms(tagTarnManagerType nManagerType,
                                        tagTarnPlateformType nPlateformType, ULONG* pBoardID,
                                        ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                                        void* hHomeRegistryKey, HWND hParentWnd) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        // One initialisation at a time: two would fill the same board tables.
        std::lock_guard initialising(m_state.m_csInit);
        if (m_state.m_bInitialised) return E_FAIL;
        // What a failed initialisation left behind goes before a new one starts.
        ReleaseEngineObjects();
        m_facets.platformListener.OnInitialising();
        // The core clears this flag on the paths where a failure must leave the sampling rate
        // alone: when it hands over to InitCore, and when the I/O device settings cannot be read.
        bool setRateBack = true;
        const HRESULT hr =
            InitPlatformsCore(nManagerType, nPlateformType, pBoardID, uNbOfBoard,
                              hConfigurationRegistryKey, hHomeRegistryKey, hParentWnd, setRateBack);
        if (FAILED(hr) && setRateBack) SetSamplingRate(TarnSR_44100);
        return hr;
    });
}

// Looks for the first index at which both names are unused, since the two events are a pair. If
// TarnTimecodeEvent0 is free but the mid-frame event 0 exists, index 1 is tried next. Only the
// names are chosen here; FinishInit creates the events.
void CManagerPlatform::ChooseTimeCodeEventNames() {
    for (int index = 0; index < kMaxTimeCodeEventIndex; ++index) {
        const std::u16string tc = platform::FormatW(u"TarnTimecodeEvent%d", index);
        const std::u16string mid = platform::FormatW(u"TarnMidFrameTimecodeEvent%d", index);
        if (NamedEventExists(tc) || NamedEventExists(mid)) continue;
        m_state.m_strTimeCodeEventName = tc;
        m_state.m_strMidFrameTimeCodeEventName = mid;
        return;
    }
    LOG4CXX_WARN(ManagerLogger(), "no free timecode event index; the default names stay");
}

HRESULT CManagerPlatform::OnPlatformStart(tagTarnManagerType managerType, tagTarnPlateformType type,
                                          tagTarnRunningMode runningMode) {
    // The common first step of both initialisation routes. Idle threads are taken before any board
    // is known, and FinishInit gives them back when no board turns out to need them.
    HRESULT hr = S_OK;
    if ((type & TarnPT_ONDREL) != 0) TakeIdleThreads();
    // Only a real-time start outside the configuration manager asks the user, and only when the
    // process lacks the scheduling privilege.
    if (managerType != TarnMT_CONFIGURATION && runningMode == TarnRM_REALTIME &&
        !PlatformServices().HasSchedulingPrivilege()) {
        DWORD quiet = 0;
        const platform::RegistryKey key = OpenKey(platform::RegistryKey::CurrentUser(),
                                                  u"Software\\Corvane\\Tarn\\Application Specific");
        if (key.IsOpen()) {
            // The raw bytes are read whatever the type of the value, and any nonzero number in the
            // first four silences the question. Shorter data leaves quiet at 0.
            auto value = key.QueryValue(u"No Scheduling Priority Message");
            if (value && value.value.data.size() >= sizeof quiet)
                std::memcpy(&quiet, value.value.data.data(), sizeof quiet);
        }
        if (quiet == 0) {
            using messages::kNoPriorityPrivilege;
            CMessage::Instance().Report(m_state.m_hParentWnd, platform::EVENTLOG_ERROR_TYPE,
                                        kNoPriorityPrivilege, FALSE);
            const std::u16string text =
                FormatModuleMessage(kNoPriorityPrivilege, std::span<const std::u16string_view>()) +
                u"\n\tContinue?";
            constexpr UINT kYesNoWarning = 0x34;
            // Answering No makes the start fail, but the listener call and the ghost window below
            // still happen; the callers stop on the returned code.
            if (platform::ShowMessageBox(m_state.m_hParentWnd, text, u"Tarn Warning",
                                         kYesNoWarning) == platform::IDNO)
                hr = E_FAIL;
        }
    }
    if ((static_cast<ULONG>(type) >> 16) == 0x2) m_facets.platformListener.OnSystemStart();
    CreateGhostParentWindow();
    return hr;
}

// Builds and initialises a board handler without touching the manager's tables. The out parameter
// is filled on success only; a handler whose Init fails is destroyed here, so the caller can move
// on to the next board.
HRESULT CManagerPlatform::CreateBoardHandler(ULONG dsp, ULONG position, bool firstBoard,
                                             bool monitorJack, LONG configurationCode,
                                             LONG processingMode, tagTarnManagerType managerType,
                                             ULONG latencyDepth, ULONG latencyBlock,
                                             std::unique_ptr<kernel::CKernelHandler>& out) {
    auto handler = std::make_unique<kernel::CKernelHandler>();
    handler->SetOwner(Owner());
    kernel::HandlerInitArgs args;
    args.firstBoard = firstBoard ? 1 : 0;
    // The lastBoard field carries the monitor jack choice and not the place in the list: the board
    // with the jack may be any of them.
    args.lastBoard = monitorJack ? 1 : 0;
    args.platform = kernel::kPlatformDspCards;
    // Here boardIndex is the DSP number in the machine and position the place in the manager's
    // table. They differ when a board before this one was skipped.
    args.boardIndex = static_cast<LONG>(dsp);
    args.position = static_cast<LONG>(position);
    args.option = TarnRM_REALTIME;
    args.valueA = static_cast<ULONG>(configurationCode);
    args.studioType = processingMode;
    args.valueB = static_cast<ULONG>(managerType);
    args.valueC = latencyDepth;
    args.frameSize = latencyBlock;
    args.settingsKey = m_state.m_hConfigurationRegistryKey;
    const HRESULT hr = handler->Init(args);
    if (FAILED(hr)) return hr;
    handler->SetProcessingMode(processingMode);
    out = std::move(handler);
    return hr;
}

// ---- the full initialisation ----

HRESULT CManagerPlatform::InitPlatformsCore(tagTarnManagerType managerType,
                                            tagTarnPlateformType type, ULONG* boardIds,
                                            ULONG boardCount, void* configKey, void* homeKey,
                                            HWND parentWnd, bool& setRateBack) {
    CPlatformServices& services = PlatformServices();
    SetRegistryKey(m_state.m_configurationKey, m_state.m_hConfigurationRegistryKey, configKey);
    m_state.m_hParentWnd = parentWnd;

    // Must happen before FinishInit creates the events, because the names are read there.
    if (m_state.m_configurationKey.IsOpen() &&
        ReadDwordOr(m_state.m_configurationKey, u"NewTimeCodeEventName", 0) == 1)
        ChooseTimeCodeEventNames();

    const bool dspCards = (type & TarnPT_ONDREL) != 0;
    // The result is not needed: a failed load leaves the count unchanged, and with a count of zero
    // dspCount is 0.
    if (dspCards) LoadDspManager();
    const ULONG dspCount = m_state.m_nDspManagerLoads > 0 ? services.GetDspCount() : 0;

    // A pure host, or a standard manager on a machine with a single DSP, takes the simple route.
    // The manager is unloaded first because InitCoreDsp loads it again for itself, and the rate
    // flag is cleared because InitCore handles the rate on its own.
    if (type == TarnPT_HOST ||
        (managerType == TarnMT_STANDARD && !OnTessel(type) && dspCount == 1)) {
        UnloadDspManager();
        setRateBack = false;
        return InitCore(managerType, type, TarnRM_REALTIME, homeKey, false);
    }

    m_state.m_bInitRunning = true;
    if (FAILED(OnPlatformStart(managerType, type, TarnRM_REALTIME))) return E_FAIL;
    // The return code can be ignored: PlateformPresent stores 0 before it does anything else, so a
    // failure reads as not present.
    LONG present = 0;
    PlateformPresent(type, &present);
    if (present == 0) {
        LOG4CXX_ERROR(ManagerLogger(),
                      "InitPlatforms: platform 0x" << std::hex << type << " is not present");
        return E_FAIL;
    }

    const bool tessel = OnTessel(type);
    platform::RegistryKey platformKey;
    // Block 64 and depth 1 serve the cards alone; a Tessel type replaces both below.
    Latency latency{64, 1};
    // Without a configuration key the platform key stays closed, and the steps below receive a
    // null pointer and use their arguments or defaults. With one, the platform's subkey is
    // required.
    if (m_state.m_configurationKey.IsOpen()) {
        platformKey = OpenKey(m_state.m_configurationKey, tessel ? u"Tessel" : u"Ondrel");
        if (!platformKey.IsOpen()) {
            LOG4CXX_ERROR(ManagerLogger(), "InitPlatforms: the platform's settings key is missing");
            return E_ABORT;
        }
    }
    // The latency has no default, so a Tessel start needs an open configuration key: with a closed
    // one ReadDword gives nothing and the start ends with E_ABORT.
    if (tessel) {
        const auto code = ReadDword(platformKey, u"Tessel Latency");
        if (!code) {
            LOG4CXX_ERROR(ManagerLogger(), "InitPlatforms: \"Tessel Latency\" is missing");
            return E_ABORT;
        }
        m_state.m_nTesselLatency = static_cast<LONG>(*code);
        latency = LatencyFor(m_state.m_nTesselLatency);
    }

    HRESULT hr = S_OK;
    bool rateTaken = false;
    // Boards come before the engine, because InitTesselEngine uses their number and the handler
    // list, and makes itself the main handler only when no board has done so.
    if (dspCards) {
        hr = InitDspBoards(managerType, type, boardIds, boardCount,
                           platformKey.IsOpen() ? &platformKey : nullptr, latency.depth,
                           latency.block);
        if (FAILED(hr)) return hr;
    }
    if (tessel) {
        hr = InitTesselEngine(managerType, type, platformKey.IsOpen() ? &platformKey : nullptr,
                              latency.depth, latency.block, setRateBack, rateTaken);
        if (FAILED(hr)) return hr;
    }

    hr = CheckBoardsHardware();
    if (FAILED(hr)) return hr;

    // Role 0 goes to the first board, role 1 to the others, and role 2 to a board on its own. All
    // boards are tried even after a failure, so that each board at fault is reported with its
    // serial number before the start is given up.
    if (managerType == TarnMT_STANDARD && m_state.m_nBoardCount >= 2) {
        ReportInitStatus(u"Initializing Multi-boards system");
        // Every board that the card driver opens can serve the Tessel engine: none is refused.
        bool ok = true;
        if (FAILED(m_state.m_pBoardHandlers[0]->SetMultiBoardRole(0))) {
            Report(messages::kZormaMasterCannotAcquireBus);
            ok = false;
        }
        for (ULONG i = 1; i < m_state.m_nBoardCount; ++i) {
            if (FAILED(m_state.m_pBoardHandlers[i]->SetMultiBoardRole(1))) {
                Report(messages::kZormaSlaveNotFound, {Decimal(m_state.m_nBoardSerialNumber[i])});
                ok = false;
            }
        }
        if (!ok) return E_FAIL;
    } else if (m_state.m_nBoardCount == 1) {
        if (FAILED(m_state.m_pBoardHandlers[0]->SetMultiBoardRole(2))) {
            Report(messages::kZormaMasterAlreadyPresent);
            return E_FAIL;
        }
    }

    // Skipped when the engine's own rate was taken over, as this call would overwrite it with
    // 44100.
    if (!rateTaken) SetSamplingRate(TarnSR_44100);
    m_state.m_nPlateformType = type;
    m_state.m_nManagerType = managerType;
    m_state.m_nRunningMode = TarnRM_REALTIME;
    // The three state fields above must be set first, since FinishInit decides from them what to
    // start.
    hr = FinishInit(homeKey, false);
    if (SUCCEEDED(hr)) StartHardwareStatusThread();
    return hr;
}

// Works in three stages: collect the wanted boards from the settings or the arguments, identify
// those left in use, then claim and open them one by one. Boards opened before a failure stay in
// the tables with their events, and the next ReleaseEngineObjects takes them down.
HRESULT CManagerPlatform::InitDspBoards(tagTarnManagerType managerType, tagTarnPlateformType type,
                                        ULONG* boardIds, ULONG boardCount,
                                        const platform::RegistryKey* platformKey,
                                        ULONG latencyDepth, ULONG latencyBlock) {
    const bool tessel = OnTessel(type);
    const ULONG dspCount = m_state.m_nDspManagerLoads > 0 ? PlatformServices().GetDspCount() : 0;
    struct Board {
        ULONG dsp = 0;
        std::optional<ULONG> serial;
        LONG processingMode = kernel::kProcessingFull;
    };
    std::vector<Board> boards;
    // Stays true when the caller or the settings named a number of boards; then each of them must
    // open. For "all boards" one is enough.
    bool explicitCount = true;

    if (platformKey != nullptr) {
        const auto count = ReadDword(*platformKey, u"BoardCount");
        // An upper limit comes from the machine and another from the size of the tables. With two
        // DSPs, a count of 3 is refused and nothing is opened.
        if (!count || *count < 1 || *count > dspCount || *count > kMaxBoards) {
            LOG4CXX_ERROR(ManagerLogger(), "InitPlatforms: \"BoardCount\" is missing or out of range");
            return E_ABORT;
        }
        if (tessel) {
            // An index outside the configured boards falls back to board 0, so there is always a
            // valid choice.
            const DWORD monitor = ReadDwordOr(*platformKey, u"MonitorJack_Board", 0);
            m_state.m_nMonitorBoard = monitor < *count ? static_cast<LONG>(monitor) : 0;
        }
        if (*count >= 2 && !tessel)
            m_state.m_bZormaMode = ReadDwordOr(*platformKey, u"ZORMA_MB_Configuration", 0) == 1;
        // Caps each offset at 32; smaller ones stay as they are.
        for (ULONG& offset : m_state.m_nRoutingOffset) offset = std::min<ULONG>(offset, 32);
        for (ULONG n = 0; n < *count; ++n) {
            const platform::RegistryKey boardKey =
                OpenKey(*platformKey, platform::FormatW(u"Board%d", static_cast<int>(n)));
            const auto dsp = ReadDword(boardKey, u"TriMediaNumber");
            const auto serial = ReadDword(boardKey, u"SerialNumber");
            const auto dcType = ReadDword(boardKey, u"DaughterCardType");
            auto mode = ReadDword(boardKey, u"ProcessingMode");
            // All four values must be there, and the DSP must exist. One incomplete board ends the
            // whole start rather than running with fewer boards than configured.
            if (!dsp || !serial || !dcType || !mode || *dsp >= dspCount) {
                LOG4CXX_ERROR(ManagerLogger(),
                              "InitPlatforms: the settings of board " << n << " are incomplete");
                return E_ABORT;
            }
            // Splitting the processing makes sense only among several boards without the Tessel
            // engine, so the stored mode is overridden otherwise. It must still be present, as the
            // check above comes first.
            if (*count == 1 || tessel) mode = kernel::kProcessingFull;
            if (*mode < kernel::kProcessingPreMix || *mode > kernel::kProcessingFull)
                return E_ABORT;
            boards.push_back({*dsp, *serial, static_cast<LONG>(*mode)});
        }
    } else if (boardIds != nullptr && boardCount == 1) {
        // A list with one entry names the DSP directly. There is no serial number to compare, so
        // the board's own answer is recorded later.
        boards.push_back({boardIds[0], std::nullopt, kernel::kProcessingFull});
    } else if (boardIds != nullptr && boardCount != 0xFFFFFFFFu) {
        platform::ShowMessageBox(m_state.m_hParentWnd, u"We support only one board", u"Tarn Error",
                                 platform::MB_OK | platform::MB_ICONERROR);
        return E_FAIL;
    } else {
        // With no list, or with a count of 0xFFFFFFFF, the boards are simply DSP 0 up to n - 1.
        // For all boards on a machine with three DSPs, n is 3 unless kMaxBoards is lower.
        ULONG n = boardCount;
        if (boardCount == 0xFFFFFFFFu) {
            explicitCount = false;
            n = std::min(dspCount, kMaxBoards);
        } else if (n > kMaxBoards) {
            return E_INVALIDARG;
        }
        for (ULONG dsp = 0; dsp < n; ++dsp) boards.push_back({dsp, std::nullopt, 6});
    }
    // With one board there is nothing to route between boards, so the offsets are zeroed and both
    // bus allocations set to -1.
    if (boards.size() == 1) {
        m_state.m_nRoutingOffset.fill(0);
        m_state.m_nInputBusAllocation = m_state.m_nOutputBusAllocation = -1;
    }

    // Done for all boards before the first is opened. Boards with a running event are left out,
    // because their 1 in the registry comes from a live owner and not from an unfinished run.
    for (const Board& b : boards)
        if (b.dsp < dspCount && !NamedEventExists(BoardRunningEventName(b.dsp)) &&
            BoardNeedsReset(b.dsp))
            PlatformServices().IdentifyDSPBoard(b.dsp);

    const bool several = boards.size() >= 2;
    // The code tells the handler its setting: 3 for configuration; for one board 5 with Tessel and
    // 0 without; for several 4 with Tessel, otherwise 1 in Zorma mode and 2 outside it.
    // StartTesselHandler uses the same 3, 4 and 5.
    const LONG configurationCode =
        managerType == TarnMT_CONFIGURATION
            ? 3
            : (!several ? (tessel ? 5 : 0) : (tessel ? 4 : (m_state.m_bZormaMode ? 1 : 2)));
    for (ULONG n = 0; n < boards.size(); ++n) {
        const Board& b = boards[n];
        // A DSP the machine does not have cannot be opened.
        if (b.dsp >= dspCount) continue;
        bool existed = false;
        // Creating the event claims the board. The existed flag settles a race with another
        // process that passed the same probe a moment ago.
        auto event = platform::NamedEvent::Create(BoardRunningEventName(b.dsp),
                                                  platform::ResetMode::Auto, false, &existed);
        // Another process owns the board.
        if (!event || existed) continue;
        ReportInitStatus(platform::FormatW(u"Initializing board %d", static_cast<int>(n + 1)));
        std::unique_ptr<kernel::CKernelHandler> handler;
        // Counts opened boards, not wanted ones, so the tables have no gaps. If the second of
        // three boards is owned elsewhere, the first and third take positions 0 and 1. The monitor
        // board is compared with n because the setting counts the configured boards.
        const ULONG position = m_state.m_nBoardCount;
        const HRESULT hr = CreateBoardHandler(
            b.dsp, position, position == 0, static_cast<LONG>(n) == m_state.m_nMonitorBoard,
            configurationCode, b.processingMode, managerType, latencyDepth, latencyBlock, handler);
        if (FAILED(hr)) {
            LOG4CXX_WARN(ManagerLogger(), "InitPlatforms: board " << b.dsp << " does not open: 0x"
                                                           << std::hex << static_cast<ULONG>(hr));
            // An invalid argument ends the start at once. Other errors only skip the board, and
            // the count check at the end decides whether that is acceptable; the local event is
            // dropped with the iteration, which gives up the claim.
            if (hr == E_INVALIDARG) return E_ABORT;
            continue;
        }
        // The event must live as long as the handler, since it keeps other processes off the
        // board. ReleaseEngineObjects also takes its presence as the sign of a DSP board.
        m_state.m_hBoardRunningEvent[position] = std::move(event);
        m_state.m_pBoardHandlers[position] = std::move(handler);
        m_state.m_pHandlerList[position] = m_state.m_pBoardHandlers[position].get();
        m_state.m_nProcessingMode[position] = b.processingMode;
        m_state.m_nBoardDspNumber[position] = b.dsp;
        m_state.m_nBoardCount = position + 1;
        if (position == 0) m_state.m_pMainHandler = m_state.m_pBoardHandlers[0].get();
        kernel::CKernelHandler& opened = *m_state.m_pBoardHandlers[position];

        LONG number = 0;
        const bool answered = SUCCEEDED(opened.GetBoardNumber(&number));
        // Guards against cards that changed places: the configured serial number must be the one
        // the board reports, and a board that does not answer fails the test too.
        if (b.serial) {
            if (!answered || static_cast<ULONG>(number) != *b.serial) {
                LOG4CXX_ERROR(ManagerLogger(), "InitPlatforms: board " << b.dsp << " has serial number "
                                                                << number << ", not " << *b.serial);
                return E_ABORT;
            }
            m_state.m_nBoardSerialNumber[position] = *b.serial;
        } else if (answered) {
            m_state.m_nBoardSerialNumber[position] = static_cast<ULONG>(number);
        }
        if (managerType == TarnMT_STANDARD) AskDaughterCardType(opened);
        // Written only once the board is open and accepted. The flag returns to 0 in
        // ReleaseEngineObjects.
        SetBoardInUse(b.dsp, 1);
    }
    // Waits until all boards are open, because the count passed along must be the final one.
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i)
        m_state.m_pBoardHandlers[i]->SetHandlerList(m_state.m_pHandlerList.data(),
                                                    m_state.m_nBoardCount);

    // With an explicit count of 2 and one board opened, the start fails; for "all boards" the same
    // result would be accepted.
    if (m_state.m_nBoardCount == 0 || (explicitCount && m_state.m_nBoardCount != boards.size())) {
        Report(messages::kNoFreeOndrelCard);
        return E_FAIL;
    }
    return S_OK;
}

// Brings the engine up in a fixed order: adapter, event logs, handler, I/O settings, network side,
// node. Errors that have their own message return at once; a general failure of the engine or its
// network is collected and reported at the end, after the engine has been dropped.
HRESULT CManagerPlatform::InitTesselEngine(tagTarnManagerType managerType,
                                           tagTarnPlateformType type,
                                           const platform::RegistryKey* platformKey,
                                           ULONG latencyDepth, ULONG latencyBlock,
                                           bool& setRateBack, bool& rateTaken) {
    if (!PlatformServices().IsTesselBootSelected()) {
        Report(messages::kTesselBootEntryNotChosen);
        return E_FAIL;
    }
    const bool ioDevices = (type & TarnPT_IODEVICES) != 0;
    const bool ravenna = (type & TarnPT_RAVENNA) != 0;
    const bool standard = managerType == TarnMT_STANDARD;
    // A node runs only for a standard manager whose type has both flags; the adapter is looked up
    // and the node started under this same condition.
    const bool node = ioDevices && ravenna && standard;

    CNetworkInterfaceInfo adapter;
    // Comes before the engine starts, because changing the bindings makes the adapter disappear
    // for a while and its MAC address is needed for the settings below.
    if (node && FAILED(FindTesselAdapter(adapter))) return E_FAIL;
    OpenEngineEventLogs();
    const HRESULT engine = StartTesselHandler(managerType, latencyDepth, latencyBlock);
    // E_ABORT means the engine is in use and gets its own message. Other failures go on and are
    // judged together with the network result.
    if (engine == E_ABORT) {
        Report(messages::kTesselInUse);
        return E_FAIL;
    }
    if (!ReadIODevicesSettings(ioDevices, ravenna, standard, adapter, platformKey)) {
        setRateBack = false;
        return E_FAIL;
    }
    ULONG virtualAsioChannels = 0;
    std::u16string applicationName;
    if (standard) ReadVirtualAsioSettings(platformKey, virtualAsioChannels, applicationName);

    if (m_state.m_nBoardCount == 0 && !ioDevices && latencyDepth != 2) {
        LOG4CXX_ERROR(ManagerLogger(),
                      "InitPlatforms: the engine has neither a board nor I/O devices");
        return E_ABORT;
    }
    const HRESULT network = m_state.m_pTesselHandler->StartCoreNetwork(
        m_state.m_bVirtualASIOEnabled != 0 ? virtualAsioChannels : 0, applicationName.c_str(),
        ioDevices ? reinterpret_cast<const BYTE*>(&m_state.m_ioDevicesSettings) : nullptr,
        m_state.m_pHandlerList.data(), m_state.m_nBoardCount);
    // S_FALSE counts as success for the SUCCEEDED macro, so it has to be caught here, before the
    // tests below would accept it.
    if (network == S_FALSE) return E_ABORT;
    // Without boards the engine's I/O devices start at a rate of their own: taken before the
    // node starts, so that the node and the studios see the rate that runs.
    if (ioDevices && m_state.m_nBoardCount == 0 && SUCCEEDED(engine) && SUCCEEDED(network))
        rateTaken = TakeEngineSamplingRate();
    if (node && FAILED(StartTesselNode(adapter))) return E_FAIL;

    // A network side that failed to start is as much a failed start as the engine's own.
    if (SUCCEEDED(engine) && SUCCEEDED(network)) {
        KeepTesselEngine(ioDevices);
        return S_OK;
    }
    DropTesselEngine();
    Report(messages::kTesselInitError);
    return E_FAIL;
}

// Leaves in adapter the data read after the binding change, not the first reading, since the
// details may differ once the adapter is back.
HRESULT CManagerPlatform::FindTesselAdapter(CNetworkInterfaceInfo& adapter) {
    CPlatformServices& services = PlatformServices();
    if (!services.IsTesselNICPresent(adapter)) {
        Report(messages::kNoTesselNetworkAdapter);
        return E_FAIL;
    }
    if (!adapter.HasAddress()) {
        Report(messages::kTesselNetworkAdapterDown);
        return E_FAIL;
    }
    // The adapter goes away while its bindings change: awaited back with its address.
    services.SetAdapterBindings(adapter, 0);
    // Twenty looks with a pause before each but the first: at most 19 pauses of 1000 ms, so about
    // 19 seconds plus the time of the queries.
    for (int attempt = 0; attempt < kAdapterRetries; ++attempt) {
        if (attempt > 0) services.Sleep(kAdapterRetryPauseMs);
        CNetworkInterfaceInfo again;
        if (services.IsTesselNICPresent(again) && again.HasAddress()) {
            adapter = again;
            return S_OK;
        }
    }
    Report(messages::kTesselNetworkAdapterDown);
    return E_FAIL;
}

void CManagerPlatform::OpenEngineEventLogs() {
    // Vorak looks for its log's block when the back-end switches the log on at its start.
    if (ReadDwordOr(OpenKey(platform::RegistryKey::LocalMachine(), kDebugKey),
                    u"DebugEnableRTXUserEventLog", 0) == 0 ||
        m_state.m_pEventLogger)
        return;
    // Created once and kept: a later initialisation returns above when the logger is there
    // already. The library logger is given a raw pointer to the core logger, so the core one must
    // outlive its use.
    m_state.m_pEventLogger = std::make_unique<CVNRTXHostEventLogger>(kEventLogCapacity);
    m_state.m_pLibraryEventLogger = std::make_shared<CVNEventLogger>(kEventLogCapacity);
    m_state.m_pLibraryEventLogger->SetCoreLogger(m_state.m_pEventLogger.get());
    PublishLibraryEventLogger(m_state.m_pLibraryEventLogger);
}

// Creates the handler and starts the engine on it. The result is returned even on failure while
// the handler stays in place, so that the caller can still start the network side and then drop
// both together.
HRESULT CManagerPlatform::StartTesselHandler(tagTarnManagerType managerType, ULONG latencyDepth,
                                             ULONG latencyBlock) {
    m_state.m_pTesselHandler = std::make_unique<kernel::CRTXKernelHandler>();
    m_state.m_pTesselHandler->SetOwner(Owner());
    kernel::HandlerInitArgs args;
    args.firstBoard = 1;
    args.boardIndex = 0;
    args.position = 0;
    args.option = TarnRM_REALTIME;
    // Must agree with the code given to the boards: 4 with two or more boards, 5 with one or none,
    // and 3 for configuration.
    args.valueA = static_cast<ULONG>(
        managerType == TarnMT_CONFIGURATION ? 3 : (m_state.m_nBoardCount >= 2 ? 4 : 5));
    args.studioType = 6;
    args.valueB = static_cast<ULONG>(managerType);
    args.valueC = latencyDepth;
    args.frameSize = latencyBlock;
    args.settingsKey = m_state.m_hConfigurationRegistryKey;
    const HRESULT engine = m_state.m_pTesselHandler->InitEngine(args);
    if (engine == E_ABORT) return engine;
    // A board that is already the main handler keeps that role; the engine takes it only when
    // there are no boards.
    if (m_state.m_pMainHandler == nullptr) m_state.m_pMainHandler = m_state.m_pTesselHandler.get();
    return engine;
}

// Fills the block that StartCoreNetwork receives as raw bytes. False means just one thing: nodes
// are wanted, but the IODevices key cannot be opened. A type without I/O devices and a manager
// that is not standard return true early.
bool CManagerPlatform::ReadIODevicesSettings(bool ioDevices, bool ravenna, bool standard,
                                             const CNetworkInterfaceInfo& adapter,
                                             const platform::RegistryKey* platformKey) {
    kernel::IODevicesSettings& settings = m_state.m_ioDevicesSettings;
    // Clears what an earlier start left, so unused node entries are zero.
    settings = {};
    settings.enabled = ioDevices ? 1 : 0;
    settings.mode = standard ? kernel::IODevicesMode::Nodes : kernel::IODevicesMode::None;
    if (!ioDevices || !standard) return true;
    if (ravenna) {
        settings.mode = kernel::IODevicesMode::Ravenna;
        settings.enabled = 1;
        settings.count = 1;
        // An address that does not parse is only logged; whatever the buffer then holds is copied
        // and the start continues.
        BYTE mac[6] = {};
        if (!ParseMacAddress(adapter.macAddress, mac))
            LOG4CXX_WARN(ManagerLogger(),
                         "InitPlatforms: the adapter's MAC address does not parse");
        std::memcpy(settings.macAddress, mac, sizeof mac);
        return true;
    }
    settings.mode = kernel::IODevicesMode::Nodes;
    const platform::RegistryKey devices =
        platformKey != nullptr ? OpenKey(*platformKey, u"IODevices") : platform::RegistryKey();
    if (!devices.IsOpen()) return false;
    // A missing count gives zero nodes, and a larger one is cut to the size of the nodeIds table.
    const ULONG count = std::min<ULONG>(ReadDwordOr(devices, u"IODevicesNodesCount", 0),
                                        kernel::kMaxIODevicesNodes);
    for (ULONG n = 0; n < count; ++n) {
        const platform::RegistryKey node =
            OpenKey(devices, platform::FormatW(u"IODevicesNode%d", static_cast<int>(n)));
        // A node without a key or an id keeps its place with id 0. Skipping it would move the
        // later nodes to other indexes.
        ULONGLONG id = 0;
        if (node.IsOpen()) {
            auto value = node.QueryQword(u"NodeID");
            if (value) id = value.value;
        }
        settings.nodeIds[n] = id;
    }
    settings.enabled = 1;
    settings.count = static_cast<BYTE>(count);
    return true;
}

// A missing key leaves the feature disabled with 0 channels. The application name comes from the
// configuration key itself, not from the platform's subkey, and is cut to 259 characters.
void CManagerPlatform::ReadVirtualAsioSettings(const platform::RegistryKey* platformKey,
                                               ULONG& channels, std::u16string& applicationName) {
    const platform::RegistryKey vasio =
        platformKey != nullptr ? OpenKey(*platformKey, u"VirtualASIO") : platform::RegistryKey();
    m_state.m_bVirtualASIOEnabled = static_cast<LONG>(ReadDwordOr(vasio, u"Enabled", 0));
    channels = ReadDwordOr(vasio, u"NbOfChannels", 0);
    if (m_state.m_configurationKey.IsOpen()) {
        auto name = m_state.m_configurationKey.QueryString(u"ApplicationName");
        if (name) applicationName = name.value.substr(0, kMaxApplicationName);
    }
}

// The web application path has no default, and its absence fails the start. The port is optional
// and falls back to 8080.
HRESULT CManagerPlatform::StartTesselNode(const CNetworkInterfaceInfo& adapter) {
    const platform::RegistryKey ravennaKey = MachineKey(kRavennaKey);
    // A closed key is turned into the same failed result as a missing value, so one test below
    // covers both.
    auto webAppPath = ravennaKey.IsOpen()
                          ? ravennaKey.QueryString(u"WebAppPath")
                          : platform::RegResult<std::u16string>{ERROR_FILE_NOT_FOUND, {}};
    if (!webAppPath) return E_FAIL;
    std::u16string port = u"8080";
    if (ravennaKey.IsOpen()) {
        auto value = ravennaKey.QueryString(u"HTTPRTSPPort");
        if (value) port = value.value;
    }
    return PlatformServices().StartRavennaNode(&m_facets.streamCallback, &m_facets.preampCallback,
                                               adapter, webAppPath.value, port,
                                               &m_state.m_pRavennaNode);
}

// The last step of a successful engine start. Setting m_bTesselEngine matters beyond this point:
// LoadEffectFactories stops loading effects onto the boards once it is true.
void CManagerPlatform::KeepTesselEngine(bool ioDevices) {
    m_state.m_bTesselEngine = true;
    // The engine always carries its host-insert block.
    m_facets.platformListener.OnHostInsertBlock(true);
    // The engine runs on without its I/O devices when the transport fails, and the warning is
    // logged only if the platform type asked for them.
    const HRESULT devices =
        m_state.m_IODevicesManager.SetTransport(m_state.m_pTesselHandler->GetIODevicesManager());
    if (FAILED(devices) && ioDevices)
        LOG4CXX_WARN(ManagerLogger(), "InitPlatforms: the engine's I/O devices do not answer: 0x"
                                          << std::hex << static_cast<ULONG>(devices));
    AdviseIODevices();
}

// Undoes a failed start: the node goes first, then the handler. The main handler pointer is
// cleared only if it was the engine's; when a board leads, it stays valid.
void CManagerPlatform::DropTesselEngine() {
    m_state.m_pRavennaNode.reset();
    if (m_state.m_pMainHandler == m_state.m_pTesselHandler.get()) m_state.m_pMainHandler = nullptr;
    m_state.m_pTesselHandler->Uninit();
    m_state.m_pTesselHandler.reset();
    m_state.m_bTesselEngine = false;
}

// Goes through all boards instead of stopping at the first bad one, so the user sees one report
// per faulty board.
HRESULT CManagerPlatform::CheckBoardsHardware() {
    bool ok = true;
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        std::u16string text;
        if (!BoardHardwareOk(*m_state.m_pBoardHandlers[i], text)) {
            Report(messages::kBoardHardwareError, {Decimal(m_state.m_nBoardSerialNumber[i]), text});
            ok = false;
        }
    }
    return ok ? S_OK : E_FAIL;
}

// ---- the core initialisation ----

HRESULT CManagerPlatform::InitCore(tagTarnManagerType managerType, tagTarnPlateformType type,
                                   tagTarnRunningMode runningMode, void* homeKey, bool reinit) {
    // Marks the simple route; InitPlatformsCore sets the same flag to true for the full one.
    m_state.m_bInitRunning = false;
    if (FAILED(OnPlatformStart(managerType, type, runningMode))) return E_FAIL;
    m_state.m_nPlateformType = type;
    m_state.m_nRunningMode = runningMode;
    m_state.m_nManagerType = managerType;
    LONG present = 0;
    PlateformPresent(type, &present);
    // Offline rendering may go on without the platform being present; other modes may not.
    if (present == 0 && runningMode != TarnRM_RENDER) return E_FAIL;
    // During an engine reset the home key is still open, because Uninit(true) does not close it.
    if (!reinit) SetRegistryKey(m_state.m_homeKey, m_state.m_hHomeRegistryKey, homeKey);

    // Decides on the low word, so flags in the high word do not change the route. A type whose low
    // word is neither of the two cases has no handler to build here and goes straight to the
    // common ending.
    switch (Low16(type)) {
        case TarnPT_HOST: {
            const HRESULT hr = InitCoreHost(managerType, runningMode, reinit);
            if (FAILED(hr)) return hr;
            return FinishInit(m_state.m_hHomeRegistryKey, reinit);
        }
        case TarnPT_ONDREL:
            return InitCoreDsp(managerType, runningMode);
        default:
            return FinishInit(m_state.m_hHomeRegistryKey, reinit);
    }
}

// Serves both the first start, which builds a new handler, and the engine reset, which calls
// Reinit on the one that is kept. Either way board slot 0 holds the handler and the board count is
// 1 afterwards.
HRESULT CManagerPlatform::InitCoreHost(tagTarnManagerType managerType,
                                       tagTarnRunningMode runningMode, bool reinit) {
    kernel::HandlerInitArgs args;
    args.firstBoard = 1;
    args.platform = kernel::kPlatformNativeHost;
    args.option = runningMode;
    args.valueA = 0;
    args.studioType = 6;
    args.valueB = 1;
    args.valueC = 1;
    args.frameSize = 64;
    args.settingsKey = m_state.m_hConfigurationRegistryKey;
    if (reinit) {
        // The status thread must not poll the handler while it is initialised again; it is started
        // once more at the end.
        if (runningMode != TarnRM_RENDER) StopHardwareStatusThread();
        if (!m_state.m_pBoardHandlers[0]) return E_FAIL;
        HRESULT hr = m_state.m_pBoardHandlers[0]->Reinit(args);
        // E_ABORT is not a failure here. It says that the device has a rate of its own, so the
        // manager adopts that rate and continues.
        if (hr == E_ABORT) {
            // The live device runs at another rate: the engine follows it.
            tagTarnSamplingRate rate = m_state.m_nSamplingRate;
            tagTarnAudioMode mode = m_state.m_nAudioMode;
            if (SUCCEEDED(m_state.m_pBoardHandlers[0]->GetDeviceSamplingRate(&rate, &mode)))
                ApplySamplingRateChange(rate, mode);
        } else if (FAILED(hr)) {
            return hr;
        }
    } else {
        if (managerType == TarnMT_STANDARD && runningMode == TarnRM_REALTIME)
            m_state.m_bVirtualASIOEnabled = static_cast<LONG>(ReadDwordOr(
                OpenKey(m_state.m_configurationKey, u"ASIO\\VirtualASIO"), u"Enabled", 0));
        // Held in a local until Init has succeeded, so a failed start leaves slot 0 empty.
        auto handler = std::make_unique<kernel::CKernelHandler>();
        handler->SetOwner(Owner());
        const HRESULT hr = handler->Init(args);
        if (FAILED(hr)) {
            LOG4CXX_ERROR(ManagerLogger(), "Init: the host engine does not start: 0x"
                                        << std::hex << static_cast<ULONG>(hr));
            return hr;
        }
        handler->SetProcessingMode(kernel::kProcessingFull);
        m_state.m_pBoardHandlers[0] = std::move(handler);
        m_state.m_pHandlerList[0] = m_state.m_pBoardHandlers[0].get();
    }
    // Needs slot 0 filled, since it takes the preamp interface from there. After a reset it
    // advises again, because Uninit cleared the advised flags.
    AdvisePreamp();
    m_state.m_pMainHandler = m_state.m_pBoardHandlers[0].get();
    m_state.m_nBoardCount = 1;
    m_state.m_nProcessingMode[0] = kernel::kProcessingFull;
    kernel::CAbstractFactory* factory = m_state.m_pMainHandler->Factory();
    // Without a factory the default rate is set. With one, the manager's rate is set again only if
    // the engine runs at another, which avoids a needless change.
    if (factory == nullptr)
        SetSamplingRate(TarnSR_44100);
    else if (factory->GetSamplingRate() != m_state.m_nSamplingRate)
        SetSamplingRate(m_state.m_nSamplingRate);
    if (runningMode != TarnRM_RENDER) StartHardwareStatusThread();
    return S_OK;
}

// Opens the first free DSP that starts and ignores the rest. Used by Init, and by InitPlatforms
// for a standard manager on a machine with one DSP.
HRESULT CManagerPlatform::InitCoreDsp(tagTarnManagerType managerType, tagTarnRunningMode) {
    StartHardwareStatusThread();
    LoadDspManager();
    const ULONG dspCount =
        std::min(m_state.m_nDspManagerLoads > 0 ? PlatformServices().GetDspCount() : 0, kMaxBoards);
    for (ULONG dsp = 0; dsp < dspCount && m_state.m_nBoardCount == 0; ++dsp) {
        const std::u16string name = BoardRunningEventName(dsp);
        // The cheap probe avoids identifying a board that is in use elsewhere; the Create below
        // still decides who owns it.
        if (NamedEventExists(name)) continue;
        if (BoardNeedsReset(dsp)) PlatformServices().IdentifyDSPBoard(dsp);
        ReportInitStatus(u"Initializing the board");
        bool existed = false;
        auto event = platform::NamedEvent::Create(name, platform::ResetMode::Auto, false, &existed);
        if (!event || existed) continue;
        std::unique_ptr<kernel::CKernelHandler> handler;
        // Position 0, first board, block 64 and depth 1: the same values that the full route uses
        // for a single board without Tessel.
        const HRESULT hr = CreateBoardHandler(dsp, 0, true, m_state.m_nMonitorBoard == 0,
                                              managerType == TarnMT_CONFIGURATION ? 3 : 0, 6,
                                              managerType, 1, 64, handler);
        if (FAILED(hr)) {
            platform::ShowMessageBox(m_state.m_hParentWnd,
                                     platform::FormatW(u"Failed to initialize KernelHandler [0x%x]",
                                                       static_cast<ULONG>(hr)),
                                     u"Tarn Error", platform::MB_OK | platform::MB_ICONERROR);
            // The event goes out of scope with this iteration, so a board that failed to open is
            // not left claimed.
            continue;
        }
        m_state.m_hBoardRunningEvent[0] = std::move(event);
        m_state.m_pBoardHandlers[0] = std::move(handler);
        m_state.m_pHandlerList[0] = m_state.m_pBoardHandlers[0].get();
        m_state.m_nProcessingMode[0] = kernel::kProcessingFull;
        m_state.m_nBoardDspNumber[0] = dsp;
        m_state.m_nBoardCount = 1;
        LONG number = 0;
        if (SUCCEEDED(m_state.m_pBoardHandlers[0]->GetBoardNumber(&number)))
            m_state.m_nBoardSerialNumber[0] = static_cast<ULONG>(number);
        SetBoardInUse(dsp, 1);
    }
    if (m_state.m_nBoardCount == 0) {
        Report(messages::kNoFreeOndrelCard);
        return E_FAIL;
    }
    m_state.m_pBoardHandlers[0]->SetHandlerList(m_state.m_pHandlerList.data(),
                                                m_state.m_nBoardCount);
    if (FAILED(CheckBoardsHardware())) {
        SetSamplingRate(TarnSR_44100);
        return E_FAIL;
    }
    // Role 2 is the one for a board on its own, as in InitPlatformsCore.
    if (FAILED(m_state.m_pBoardHandlers[0]->SetMultiBoardRole(2))) {
        Report(messages::kZormaMasterAlreadyPresent);
        return E_FAIL;
    }
    m_state.m_pMainHandler = m_state.m_pBoardHandlers[0].get();
    SetSamplingRate(TarnSR_44100);
    m_state.m_nInputBusAllocation = m_state.m_nOutputBusAllocation = -1;
    return FinishInit(m_state.m_hHomeRegistryKey, false);
}

// ---- what every platform ends with ----

HRESULT CManagerPlatform::FinishInit(void* homeKey, bool reinit) {
    const bool standard = m_state.m_nManagerType == TarnMT_STANDARD;
    const bool realTime = m_state.m_nRunningMode == TarnRM_REALTIME;
    const bool tessel = OnTessel(m_state.m_nPlateformType);
    const bool host = Low16(m_state.m_nPlateformType) == TarnPT_HOST;

    m_facets.platformListener.OnHandlersListed();
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i)
        m_state.m_pBoardHandlers[i]->SetHandlerList(m_state.m_pHandlerList.data(),
                                                    m_state.m_nBoardCount);

    // The enabled value selects the helper: 3 starts the bridge and 2 starts ReWire, so at most
    // one of them is started here.
    const platform::RegistryKey vasio =
        OpenKey(m_state.m_configurationKey, tessel ? u"Tessel\\VirtualASIO" : u"ASIO\\VirtualASIO");
    const DWORD vasioMode = ReadDwordOr(vasio, u"Enabled", 0);
    // The bridge survives an engine reset, because only ReleaseEngineObjects stops it; this test
    // keeps a reset from creating a second one.
    if (!m_state.m_pVirtualASIOBridge && realTime && standard && (tessel || host) &&
        vasioMode == 3) {
        void* p = nullptr;
        if (SUCCEEDED(PlatformServices().CreateInstance(kClsidVirtualASIOBridge,
                                                        kIidVirtualASIOBridge, &p)) &&
            p != nullptr) {
            auto* bridge = static_cast<IVirtualASIOBridge*>(p);
            m_state.m_pVirtualASIOBridge.Attach(bridge);
            bridge->SetChannelCount(ReadDwordOr(vasio, u"NbOfChannels", 8));
            // A bridge that was created but did not start is still held, with the active flag
            // false. It is not tried again, and ReleaseEngineObjects releases it.
            m_state.m_bVirtualASIOActive = SUCCEEDED(bridge->Start());
        } else {
            LOG4CXX_WARN(ManagerLogger(), "the VirtualASIO bridge cannot be created; it stays off");
        }
    }
    // The flag stays true across a reset, so ReWire is not opened twice.
    if (!m_state.m_bReWireActive && realTime && standard && (tessel || host) && vasioMode == 2)
        StartReWire();

    // Balances the use taken in OnPlatformStart when none of the boards needs the idle threads. It
    // can be decided only now that the boards are open.
    if (!reinit && (m_state.m_nPlateformType & TarnPT_ONDREL) != 0 && !AnyBoardHasVarda())
        ReleaseIdleThreads();
    // Manual-reset events stay signalled until they are reset. A failure to create them is only
    // logged, so code that uses them must allow for an empty pointer.
    if (!reinit && m_state.m_nRunningMode != TarnRM_RENDER) {
        m_state.m_hTimeCodeEvent = platform::NamedEvent::Create(m_state.m_strTimeCodeEventName,
                                                                platform::ResetMode::Manual, false);
        m_state.m_hMidFrameTimeCodeEvent = platform::NamedEvent::Create(
            m_state.m_strMidFrameTimeCodeEventName, platform::ResetMode::Manual, false);
        if (!m_state.m_hTimeCodeEvent || !m_state.m_hMidFrameTimeCodeEvent)
            LOG4CXX_WARN(ManagerLogger(), "the timecode events cannot be opened");
    }
    if (m_state.m_nRunningMode != TarnRM_RENDER && m_state.m_configurationKey.IsOpen() &&
        ReadDwordOr(m_state.m_configurationKey, u"PlaybackInterruptEnabled", 0) == 1)
        m_facets.platformListener.OnPlaybackInterruptWanted();

    m_facets.platformListener.ApplySavedRouting(Owner(), m_state.m_hParentWnd, m_RoutingTables);

    // The tables were handed to ApplySavedRouting just above, so applying them has to come after
    // that call.
    if (standard) {
        ApplyRoutingTables(true, true);
        m_facets.platformListener.OnStandardRoutingApplied(Owner());
    }

    // On the simple route InitCore has already opened the key, and this call receives its own
    // handle and changes nothing. On the full route this is where the host's home key is first
    // opened, and it must be done before the effects are read from it.
    if (!reinit) SetRegistryKey(m_state.m_homeKey, m_state.m_hHomeRegistryKey, homeKey);

    // Bit 0 of the init options turns the loading of effects off. After a reset they are loaded
    // again, because Uninit emptied the list.
    if (standard && (m_state.m_dwInitOptions & 1u) == 0) LoadEffectFactories();

    m_state.m_nHardwareStatusLevel =
        static_cast<LONG>(ReadDwordOr(MachineKey(kSettingsKey), u"HardwareStatusThreadLevel", 2));

    // Simulated preamps tell the host's sinks through the dispatcher on every platform.
    if ((realTime || m_state.m_bPreampSimulation) && !m_bAttachedToDispatcher)
        m_bAttachedToDispatcher = CNotificationDispatcher::Instance().Attach(this);

    // Set last: from here on Init and InitPlatforms refuse to run, so a start that fails earlier
    // can be repeated.
    m_state.m_bInitialised = true;
    return S_OK;
}

// Each value in the TarnEffects key is one effect: its name is the class id and its text describes
// it or disables it. An effect that fails at any step is skipped without stopping the others.
void CManagerPlatform::LoadEffectFactories() {
    ReportInitStatus(u"Load Effects");
    // The host's home key has priority. The machine-wide list is used only when the home key has
    // no such subkey; the two are not merged.
    platform::RegistryKey key = OpenKey(m_state.m_homeKey, u"TarnEffects");
    if (!key.IsOpen()) key = MachineKey(std::u16string(kTarnKey) + u"\\TarnEffects");
    if (!key.IsOpen()) return;
    auto values = key.EnumValues();
    if (!values) return;
    const bool dspCards = (m_state.m_nPlateformType & TarnPT_ONDREL) != 0;
    for (const platform::RegValue& v : values.value) {
        if (v.name.empty()) continue;
        std::u16string data;
        // Values of other types leave the text empty, and an empty text does not disable the
        // effect.
        if (v.type == platform::REG_SZ || v.type == platform::REG_EXPAND_SZ) {
            auto text = key.QueryString(v.name);
            if (text) data = text.value;
        }
        // Only the first 3 or 8 characters are compared, without regard to case, so "Disabled by
        // user" is skipped just like "disabled".
        if (!data.empty() && (platform::CompareNoCaseN(data, u"off", 3) == 0 ||
                              platform::CompareNoCaseN(data, u"disabled", 8) == 0))
            continue;
        if (dspCards && platform::EqualsNoCase(v.name, kDspExcludedEffect)) continue;
        ReportInitStatus(platform::FormatW(u"Load Effects - %s", data.c_str()));
        const auto clsid = platform::ParseGuid(v.name);
        if (!clsid) continue;
        void* p = nullptr;
        if (FAILED(PlatformServices().CreateInstance(*clsid, IID_ITarnEffectFactoryEx, &p)) ||
            p == nullptr)
            continue;
        auto* factory = static_cast<ITarnEffectFactoryEx*>(p);
        bool loaded = true;
        // With the Tessel engine the effects run there, and the boards receive no code. Without it
        // each board must accept the effect, except those in mix mode, and the loop ends at the
        // first refusal.
        if (!m_state.m_bTesselEngine) {
            for (ULONG i = 0; i < m_state.m_nBoardCount && loaded; ++i)
                if (m_state.m_nProcessingMode[i] != kernel::kProcessingMix)
                    loaded = SUCCEEDED(m_state.m_pBoardHandlers[i]->LoadEffectCode(factory));
        }
        if (loaded && m_state.m_pTesselHandler)
            loaded = SUCCEEDED(m_state.m_pTesselHandler->LoadEffectCode(factory));
        if (!loaded) {
            // Gives back the reference from CreateInstance, as the factory does not enter the
            // list.
            factory->Release();
            continue;
        }
        // The reference is not released here; the factory stays in the list until Uninit empties
        // it.
        m_state.m_lstEffectFactories.AddSorted(factory);
    }
}

// ---- the host's preamps ----

void CManagerPlatform::AdvisePreamp() {
    kernel::CKernelHandler* handler = m_state.m_pBoardHandlers[0].get();
    void* p = nullptr;
    if (handler == nullptr || FAILED(handler->GetPreampInterface(&p)) || p == nullptr) return;
    auto* preamp = static_cast<IPreamp*>(p);
    // The preamp object holds the manager from now on; its reference must not keep the
    // manager alive, so the manager gives one back.
    if (!m_state.m_bPreampAdvised && SUCCEEDED(preamp->AdvisePreampSink(
                                         m_facets.platformListener.PreampSink()))) {
        m_state.m_bPreampAdvised = true;
        Owner()->Release();
    }
    void* q = nullptr;
    if (SUCCEEDED(preamp->QueryInterface(IID_IRavennaASIO, &q)) && q != nullptr) {
        auto* ravenna = static_cast<IRavennaASIO*>(q);
        if (!m_state.m_bRavennaASIOAdvised &&
            SUCCEEDED(ravenna->AdviseRavennaASIOSink(
                m_facets.platformListener.RavennaASIOSink()))) {
            m_state.m_bRavennaASIOAdvised = true;
            Owner()->Release();
        }
        // Balances the QueryInterface above, whether or not the sink was advised.
        ravenna->Release();
    }
}

// The mirror of AdvisePreamp. It needs the handler to reach the preamp object, so Uninit calls it
// before ReleaseEngineObjects destroys the handlers.
void CManagerPlatform::UnadvisePreamp() {
    if (!m_state.m_bPreampAdvised && !m_state.m_bRavennaASIOAdvised) return;
    kernel::CKernelHandler* handler = m_state.m_pMainHandler != nullptr
                                          ? m_state.m_pMainHandler
                                          : m_state.m_pBoardHandlers[0].get();
    void* p = nullptr;
    // The preamp object can no longer be reached, so there is nobody to unadvise; only the flags
    // are cleared, which lets a later start advise afresh.
    if (handler == nullptr || FAILED(handler->GetPreampInterface(&p)) || p == nullptr) {
        m_state.m_bPreampAdvised = m_state.m_bRavennaASIOAdvised = false;
        return;
    }
    auto* preamp = static_cast<IPreamp*>(p);
    // The reference the preamp object drops when it lets the sink go. During the final
    // teardown both are taken and dropped on an object being destroyed, which is harmless.
    if (m_state.m_bPreampAdvised) {
        // Taken before the call because the preamp drops a reference during it, which could
        // otherwise be the last. If the call fails nothing was dropped, and the extra one is given
        // back.
        Owner()->AddRef();
        if (FAILED(
                preamp->UnadvisePreampSink(m_facets.platformListener.PreampSink())))
            Owner()->Release();
        m_state.m_bPreampAdvised = false;
    }
    if (m_state.m_bRavennaASIOAdvised) {
        void* q = nullptr;
        if (SUCCEEDED(preamp->QueryInterface(IID_IRavennaASIO, &q)) && q != nullptr) {
            auto* ravenna = static_cast<IRavennaASIO*>(q);
            // The same exchange of references for the second sink, which was advised on its own
            // and has its own count to restore.
            Owner()->AddRef();
            if (FAILED(ravenna->UnadviseRavennaASIOSink(
                    m_facets.platformListener.RavennaASIOSink())))
                Owner()->Release();
            ravenna->Release();
        }
        m_state.m_bRavennaASIOAdvised = false;
    }
}

// ---- ReWire ----

void CManagerPlatform::StartReWire() {
    CRewire& rewire = m_state.m_rewire;
    // The native host's client whatever flags ride along with the host type.
    const LONG type = m_state.m_nPlateformType;
    HRESULT hr = rewire.Open(OnTessel(type) ? type : static_cast<LONG>(TarnPT_HOST));
    if (SUCCEEDED(hr)) hr = rewire.OpenReWire();
    if (FAILED(hr)) {
        rewire.Close();
        LOG4CXX_WARN(ManagerLogger(), "ReWire cannot be opened; it stays off");
        return;
    }
    m_state.m_bReWireActive = true;
    // A track enabled plays from its start; disabled, the transport stopped.
    m_facets.platformListener.SetReWireTransport(
        [](void* context, LONG enable, LONGLONG start, LONGLONG) {
            // The flag is turned round: enable 0 becomes 1 and any other value becomes 0. The
            // listener keeps the address of the client, so StopReWire must take the callback away
            // before the client is closed.
            static_cast<CRewire*>(context)->UpdateTransport(enable == 0 ? 1 : 0, 0, 0, start);
        },
        &rewire);
}

void CManagerPlatform::StopReWire() {
    if (!m_state.m_bReWireActive) return;
    m_state.m_bReWireActive = false;
    // First the callback goes, then the client: no transport change can then be passed to a closed
    // client through a new lookup of the callback.
    m_facets.platformListener.SetReWireTransport(nullptr, nullptr);
    m_state.m_rewire.Close();
    m_state.m_rewire.CloseReWire();
}

// ---- teardown ----

void CManagerPlatform::ReleaseEngineObjects() {
    m_facets.platformListener.OnEngineReleasing();
    if (m_state.m_pVirtualASIOBridge) {
        static_cast<IVirtualASIOBridge*>(m_state.m_pVirtualASIOBridge.Get())->Stop();
        m_state.m_pVirtualASIOBridge.Reset();
    }
    m_state.m_bVirtualASIOActive = false;
    StopReWire();
    // The pool lets go of the studios' slots while the records and the engine are there.
    m_facets.platformListener.OnHostInsertBlock(false);
    {
        // Each list is emptied under its own lock, and each lock is dropped before the next is
        // taken.
        std::unique_lock lock(m_state.m_lockStudioList);
        m_state.m_lstStudios.clear();
    }
    {
        std::lock_guard lock(m_state.m_csResources);
        m_state.m_lstResourceData.clear();
        m_state.m_lstResourceStudioData.clear();
    }
    // The node goes before the engine handler, the same order as in DropTesselEngine.
    m_state.m_pRavennaNode.reset();
    m_state.m_IODevicesManager.RemoveAllNodes();
    m_state.m_IODevicesManager.SetAdviseSink(nullptr);
    if (m_state.m_pMainHandler == m_state.m_pTesselHandler.get()) m_state.m_pMainHandler = nullptr;
    if (m_state.m_pTesselHandler) m_state.m_pTesselHandler->Uninit();
    m_state.m_pTesselHandler.reset();
    m_state.m_bTesselEngine = false;
    m_state.m_pMainHandler = nullptr;
    // Runs from the last board to the first. The test comes before the decrement takes effect,
    // which suits an unsigned index: a count of 3 visits 2, 1 and 0, and a count of 0 visits none.
    for (ULONG n = m_state.m_nBoardCount; n-- > 0;) {
        // Only DSP boards hold a running event: a clean stop marks them clean.
        if (m_state.m_hBoardRunningEvent[n]) SetBoardInUse(m_state.m_nBoardDspNumber[n], 0);
        m_state.m_pHandlerList[n] = nullptr;
        if (m_state.m_pBoardHandlers[n]) m_state.m_pBoardHandlers[n]->Uninit();
        m_state.m_pBoardHandlers[n].reset();
        // Let go only after the handler is gone, since another process may claim the DSP as soon
        // as the event no longer exists.
        m_state.m_hBoardRunningEvent[n].reset();
    }
    // A host handler that failed before it was counted is gone as well.
    if (m_state.m_pBoardHandlers[0]) {
        m_state.m_pBoardHandlers[0]->Uninit();
        m_state.m_pBoardHandlers[0].reset();
    }
    m_state.m_nBoardCount = 0;
    m_state.m_nDCInterfaceState.fill(-1);
}

// With reinit true only the parts that InitCore builds again are undone: the handlers, keys,
// studios and time code events stay. With false everything is released and the manager can be
// initialised from the beginning.
void CManagerPlatform::Uninit(bool reinit) {
    // An engine reset attaches again when it finishes; the thread stays for it meanwhile (the
    // reset may be running on it).
    if (m_bAttachedToDispatcher) {
        CNotificationDispatcher::Instance().Detach(this, !reinit);
        m_bAttachedToDispatcher = false;
    }
    // Cleared early, before the objects are taken apart, so the manager no longer counts as
    // initialised during the teardown.
    m_state.m_bInitialised = false;
    if (!reinit) DetachIODevicesSink();
    // Must come while the handlers exist. It also runs for a reset, where the same handler is kept
    // and advised again by InitCoreHost.
    if (Low16(m_state.m_nPlateformType) == TarnPT_HOST) UnadvisePreamp();
    m_facets.platformListener.OnPlaybackInterruptEnded();
    if (!reinit) {
        // The status thread polls the boards, so it is stopped before ReleaseEngineObjects
        // destroys them.
        StopHardwareStatusThread();
        m_engineEvents.Clear();
        m_state.m_hTimeCodeEvent.reset();
    }
    m_state.m_lstEffectFactories.RemoveAll();
    if (reinit) {
        for (ULONG n = m_state.m_nBoardCount; n-- > 0;) m_state.m_hBoardRunningEvent[n].reset();
    } else {
        ReleaseEngineObjects();
        m_state.m_homeKey.Close();
        m_state.m_configurationKey.Close();
        m_state.m_hHomeRegistryKey = m_state.m_hConfigurationRegistryKey = nullptr;
    }
    if ((m_state.m_nPlateformType & TarnPT_ONDREL) != 0) UnloadDspManager();
    if (reinit) return;
    // Also covers loads taken under a type without the card flag. After the call above the count
    // is zero and nothing happens.
    UnloadDspManager();
    ReleaseIdleThreads();
    m_state.m_hMidFrameTimeCodeEvent.reset();
}

// ---- the engine reset ----

HRESULT CManagerPlatform::ResetEngine() {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        BeginEngineSuspend();
        HRESULT hr = E_FAIL;
        auto nothingInUse = [this] {
            return m_facets.platformListener.StudioCount() == 0 &&
                   !m_facets.platformListener.HoldsAcquisitions();
        };
        if (Low16(m_state.m_nPlateformType) == TarnPT_HOST && nothingInUse()) {
            // Remembered before the stop, so that time code runs afterwards only if it was running
            // before.
            const bool timeCode =
                m_state.m_pMainHandler != nullptr && m_state.m_pMainHandler->IsTimeCodeRunning();
            if (timeCode) m_facets.platformListener.StopTimeCode();
            {
                struct Exclusive {
                    // Leaves exclusive mode in its destructor, so the guard is given back however
                    // the block ends, before EndEngineSuspend is called.
                    CManagerApiGuard& g;
                    explicit Exclusive(CManagerApiGuard& guard) : g(guard) { g.EnterExclusive(); }
                    ~Exclusive() { g.LeaveExclusive(); }
                } exclusive(m_state.m_guard);
                // A call that was inside while this one waited to run alone may have made a
                // studio or acquired a resource on the engine about to be built again.
                if (nothingInUse()) {
                    // The type, mode and home key passed on are the ones stored by the first
                    // start; Uninit(true) does not clear them.
                    Uninit(true);
                    hr = InitCore(m_state.m_nManagerType, m_state.m_nPlateformType,
                                  m_state.m_nRunningMode, m_state.m_hHomeRegistryKey, true);
                }
                // Outside the inner test on purpose: time code was stopped above and has to run
                // again even when the reset was given up or failed.
                if (timeCode) m_facets.platformListener.StartTimeCode();
            }
        }
        EndEngineSuspend();
        return hr;
    });
}

}  // namespace tarn::com
