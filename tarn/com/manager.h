#pragma once
// CManager: the one object a host creates ("Tarn.Manager") and through which it drives the
// engine. A multi-threaded component with some forty interfaces; every public method runs
// under the API guard (api_guard.h). This file gives the object's shape, its QueryInterface
// rules with their gates, the state the manager's operations share, and its construction and
// teardown. Methods whose operations are not built yet answer E_NOTIMPL under the guard.

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/ipc/named_event.h"
#include "platform/registry/registry.h"
#include "platform/sync/critical_section.h"
#include "tarn/com/api_guard.h"
#include "tarn/com/effect_factories.h"
#include "tarn/com/manager_later_interfaces.h"
#include "tarn/com/platform_services.h"
#include "tarn/com/studio_data.h"
#include "tarn/kernel/kernel_handler.h"

// The 387-byte description of one network audio stream; its first 64 bytes are its name, a
// zero-terminated narrow text.
class CRTP_stream_info;
inline constexpr ULONG kRtpStreamInfoSize = 387;
inline constexpr ULONG kRtpStreamNameSize = 64;

// The RAVENNA node's callback bases, through which the node's device and its preamp manager
// call the manager back on the node's threads; plain classes, not reachable by QueryInterface.
namespace device {
class Ctessel_device_callback {
public:
    // Adds the stream to the engine and fills its 8-byte identifier; true on success.
    virtual bool add_stream(CRTP_stream_info* stream, ULONGLONG* streamId) = 0;
    // Renames an added stream; true on success.
    virtual bool update_stream(ULONG streamIdLow, ULONG streamIdHigh, const char* name) = 0;

protected:
    ~Ctessel_device_callback() = default;
};
}  // namespace device
class CPreamp_callback {
protected:
    ~CPreamp_callback() = default;
};

namespace tarn::com {

// The Tessel engine's I/O devices manager, as the manager sends it requests.
class IEngineIODevices {
public:
    // One command to the device at `address`; S_OK when the device answered in time.
    virtual HRESULT SendIODeviceIOControl(const BYTE (&address)[4], DWORD command,
                                          const void* input, ULONG inputSize, void* output,
                                          ULONG outputSize, DWORD timeoutMs) = 0;

protected:
    ~IEngineIODevices() = default;
};

// Which boards a studio operation may reach, by processing mode (1 to 6).
struct ModeSet {
    unsigned bits = 0;
    constexpr bool Has(LONG mode) const {
        return mode >= 0 && mode < 32 && ((bits >> mode) & 1u) != 0;
    }
};
constexpr ModeSet Modes(std::initializer_list<LONG> modes) {
    ModeSet set;
    for (LONG m : modes) set.bits |= 1u << m;
    return set;
}
inline constexpr ModeSet kMixerBoards = Modes({3, 4, 5, 6});
inline constexpr ModeSet kPostMixBoards = Modes({2, 5, 6});
inline constexpr ModeSet kPartitionBoards = Modes({2, 3, 4, 5, 6});
inline constexpr ModeSet kPlaybackBoards = Modes({1, 4, 6});
inline constexpr ModeSet kPreMixLevelBoards = Modes({1, 4, 6});
inline constexpr ModeSet kPostMixLevelBoards = Modes({2, 5, 6});
inline constexpr ModeSet kPreMixBoards = Modes({1, 4, 6});

// How a studio operation that takes the studio's kernel picks its board.
enum class KernelRule {
    Mix,          // the first mixer board holding the studio, any board for a single-board studio
    Post,         // the first post-mix board holding the studio
    PostWidened,  // as Post, any board for a single-board studio
    First,        // entry 0 for one engine or one board, else the first mixer board
    List,         // the first of the studio's own handlers whose mode is in the set
    Each,         // every board holding the studio, until one fails
    One,          // the first board holding the studio
};
// How a studio operation without a kernel picks its handlers.
enum class HandlerRule {
    All,     // every handler of the studio
    Entry0,  // the studio's first handler
    Main,    // the studio's engine, else the main handler
};
// How a track operation picks its board.
enum class StreamRule {
    Play,    // the board of the playback stream
    Rec,     // the board of the record stream
    Play0,   // the board of the playback stream, board 0 without one
    Boards,  // every board whose mode is in the set
    Every,   // every board, until one fails
};
// The two checks a studio operation may make before it looks the studio up.
struct DispatchChecks {
    // E_FAIL when there is neither an I/O-devices platform nor a board.
    bool entry = false;
    // Runs under the API guard.
    bool guard = false;
};

class CManager : public platform::com::ObjectRoot,
                 public ITarnManager9,
                 public ITarnPlaybackInterruptManager,
                 public ITarnTessel,
                 public ITarnManagerPrivate,
                 public ITarnSyncServer2,
                 public ITarnSyncClient,
                 public ITarnTimeCode3,
                 public ITarnTimeCodeGenerator,
                 public ITarnPrivateTimeCode,
                 public ITarnVardaEx,
                 public ITarnOndrel2,
                 public ITarnDirectIO,
                 public ITarnTimer,
                 public ITarnDebug,
                 public ITarnDCEx,
                 public ITarnDCPrivate,
                 public ITarnDC0,
                 public ITarnDC1,
                 public ITarnDC2Ex,
                 public ITarnDC3,
                 public ITarnDC5,
                 public ITarnDua,
                 public ITarnDC8,
                 public ITarnDebugKivo,
                 public ITarnCommunicationMeter,
                 public ITarnBoardMonitoring,
                 public ITarnMemoryUsage,
                 public ITarnDebugLog,
                 public ITarnDSPLoad,
                 public ITarnDMALoad,
                 public ITarnHostInsertLoad,
                 public ITarnInputCheck,
                 public ITarnIOStatus,
                 public ITarnDSD,
                 public ITarnStorage2,
                 public ITarnReWire,
                 public IPreamp,
                 public IPreampAdviseSink,
                 public IRavennaASIOAdviseSink,
                 public device::Ctessel_device_callback,
                 public CPreamp_callback,
                 public ITarnPropertyPages {
public:
    CManager();
    ~CManager();

    HRESULT FinalConstruct();
    // Closes the guard, waits for the calls inside and tears the engine down.
    void FinalRelease();

    // ---- the API guard ----
    CManagerApiGuard& ApiGuard() { return m_guard; }
    void EnterExclusive() { m_guard.EnterExclusive(); }
    void LeaveExclusive() { m_guard.LeaveExclusive(); }

    // ---- kernel handlers ----
    // Takes the boards' handlers (at most 16, in board order) and the Tessel engine's; the main
    // handler is the first board's, or the Tessel handler without boards. Each handler counts
    // its references on the manager. Replaces (and deletes) the handlers held before.
    HRESULT AttachHandlers(std::vector<std::unique_ptr<kernel::CKernelHandler>> boards,
                           std::unique_ptr<kernel::CRTXKernelHandler> tessel);
    // Uninitialises and deletes every handler.
    void ReleaseHandlers();
    ULONG BoardCount() const { return m_nBoardCount; }
    kernel::CKernelHandler* BoardHandler(ULONG board) const {
        return board < m_nBoardCount ? m_pBoardHandlers[board].get() : nullptr;
    }
    kernel::CKernelHandler* MainHandler() const { return m_pMainHandler; }
    kernel::CRTXKernelHandler* TesselHandler() const { return m_pTesselHandler.get(); }

    // ---- platform detection and initialisation ----
    // A registry key handle that the host gives (home key, configuration key) is the address
    // of an open platform::RegistryKey; the manager opens keys of its own from it, so the host
    // may close its handles as soon as the call returns.
    //
    // The core initialisation of one platform, also the engine reset's.
    HRESULT InitCore(tagTarnManagerType managerType, tagTarnPlateformType plateformType,
                     tagTarnRunningMode runningMode, void* homeKey, bool reinit);
    // What every platform ends with; sets the manager initialised.
    HRESULT FinishInit(void* homeKey, bool reinit);
    // Undoes the initialisation; with `reinit` only what the engine reset builds again.
    void Uninit(bool reinit);
    // Runs alone: the host platform's engine torn down and built again.
    HRESULT ResetEngine();
    bool IsInitialised() const { return m_bInitialised; }
    tagTarnManagerType ManagerType() const { return m_nManagerType; }
    tagTarnRunningMode RunningMode() const { return m_nRunningMode; }
    const std::u16string& TimeCodeEventName() const { return m_strTimeCodeEventName; }
    const std::u16string& MidFrameTimeCodeEventName() const {
        return m_strMidFrameTimeCodeEventName;
    }
    LONG ProcessingMode(ULONG board) const {
        return board < kMaxBoards ? m_nProcessingMode[board] : 0;
    }
    ULONG BoardSerialNumber(ULONG board) const {
        return board < kMaxBoards ? m_nBoardSerialNumber[board] : 0;
    }
    const CEffectFactoryExList& EffectFactories() const { return m_lstEffectFactories; }
    // The Tessel engine's I/O devices manager (null: none); the stream operations need it.
    void SetEngineIODevices(IEngineIODevices* devices) { m_pEngineIODevices = devices; }

    // device::Ctessel_device_callback (the node's threads; not guarded)
    bool add_stream(CRTP_stream_info* stream, ULONGLONG* streamId) override;
    bool update_stream(ULONG streamIdLow, ULONG streamIdHigh, const char* name) override;

    // ---- studios and their dispatch ----
    // Puts a studio's record in the list; its address is the studio's handle from now on.
    CStudioData* AddStudioData(std::unique_ptr<CStudioData> record);
    // Takes the record out of the list; every operation with its handle fails from then on.
    std::unique_ptr<CStudioData> RemoveStudioData(CStudioData* handle);
    ULONG StudioCount() const;
    // The record when the handle is in the list, else null; never reads the handle itself.
    CStudioData* GetStudioData(const CStudioData* handle) const;
    // True when there is neither an I/O-devices platform nor a board to ask.
    bool NothingToAsk() const;

    // The studio's kernel on the board that `rule` picks, with that board's handler; `call`
    // is HRESULT(CKernelHandler&, CStudioKernel*). Each reaches all picked boards, the others
    // one. E_FAIL for an unknown handle or no board, else the handler's answer unchanged.
    template <typename Call>
    HRESULT DispatchKernel(const CStudioData* handle, KernelRule rule, ModeSet set,
                           DispatchChecks checks, Call&& call);
    // `call` is HRESULT(CKernelHandler&).
    template <typename Call>
    HRESULT DispatchHandler(const CStudioData* handle, HandlerRule rule, DispatchChecks checks,
                            Call&& call);
    // Play, Rec and Play0 reach the stream's board, `call` being HRESULT(CKernelHandler&);
    // Boards and Every ignore `stream`. E_INVALIDARG for a stream outside the tables.
    template <typename Call>
    HRESULT DispatchStream(const CStudioData* handle, StreamRule rule, ModeSet set, ULONG stream,
                           DispatchChecks checks, Call&& call);

    bool IsPlaybackStreamValid(const CStudioData* handle, ULONG stream) const;
    bool IsRecordStreamValid(const CStudioData* handle, ULONG stream) const;
    HRESULT GetRecordStreamPreMixFlag(const CStudioData* handle, ULONG stream, LONG* preMix) const;
    const PlaybackStreamEntry& PlaybackStream(ULONG stream) const {
        return m_PlaybackStreamTable[stream];
    }
    const RecordStreamEntry& RecordStream(ULONG stream) const { return m_RecordStreamTable[stream]; }
    const RecordStreamEntry& SingleEngineRecordStream(ULONG stream) const {
        return m_SingleEngineRecordStreamTable[stream];
    }

    // ---- studio-level sources and targets (the studio holds the guard) ----
    HRESULT StudioAcquireSource(const CStudioData* studio, const tagTarnSOURCE* source,
                                ULONG_PTR* handle);
    HRESULT StudioAcquireTarget(const CStudioData* studio, const tagTarnTARGET* target,
                                ULONG_PTR* handle);
    HRESULT StudioReleaseResource(const CStudioData* studio, ULONG_PTR handle);
    HRESULT StudioPatch(const CStudioData* studio, ULONG_PTR source, ULONG_PTR target);
    HRESULT StudioUnPatch(const CStudioData* studio, ULONG_PTR source, ULONG_PTR target);
    HRESULT StudioPlaybackRecordPrePatch(const CStudioData* studio, ULONG_PTR a, ULONG_PTR b,
                                         LONG connect);
    HRESULT GetResourceState(const CStudioData* studio, ULONG_PTR handle, ULONG* state);
    HRESULT GetResourceState2(const CStudioData* studio, ULONG_PTR handle, ULONG* state);
    HRESULT StudioIsResourcePatched(const CStudioData* studio, ULONG_PTR handle, LONG* patched);
    HRESULT StudioIsResourcePatched2(const CStudioData* studio, ULONG_PTR handle,
                                     LONG* patched) {
        return StudioIsResourcePatched(studio, handle, patched);
    }
    ULONG AcquiredResourceCount() const;
    ULONG AcquiredStudioResourceCount() const;

    // ---- shared state read by several operations ----
    tagTarnAudioMode AudioMode() const { return m_nAudioMode; }
    void SetAudioModeState(tagTarnAudioMode mode) { m_nAudioMode = mode; }
    tagTarnPlateformType PlateformType() const { return m_nPlateformType; }
    void SetPlateformTypeState(tagTarnPlateformType type) { m_nPlateformType = type; }
    bool IsTesselEngine() const { return m_bTesselEngine; }
    bool IsPreampSimulation() const { return m_bPreampSimulation; }
    ULONG ProcessorCount() const { return m_nProcessorCount; }
    LONG DCInterfaceState(ULONG index) const { return m_nDCInterfaceState[index]; }

    // ---- QueryInterface gates: S_OK hands the interface out, S_FALSE goes on searching ----
    HRESULT GateGuardOnly();
    HRESULT GatePlaybackInterrupt();
    HRESULT GateTessel();
    HRESULT GateVarda();
    HRESULT GateOndrel();
    template <ULONG Slot, ULONG Code, bool MainOnly>
    HRESULT GateDaughterCard() {
        return DaughterCardGate(Slot, Code, MainOnly);
    }
    HRESULT GateBoardMonitoring();
    HRESULT GateDSD();
    HRESULT QueryIODevices(REFIID iid, void** out);

    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<ITarnManager9>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManagerEx>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager2>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager3>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager4>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager5>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager6>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager7>,
        platform::com::InterfaceEntry<ITarnManager9, IID_ITarnManager8>,
        platform::com::GatedEntry<&CManager::GatePlaybackInterrupt,
                                  platform::com::InterfaceEntry<ITarnPlaybackInterruptManager>>,
        platform::com::DelegatedEntry<IID_IODevicesManager, &CManager::QueryIODevices>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  platform::com::InterfaceEntry<ITarnTessel>>,
        platform::com::InterfaceEntry<ITarnManagerPrivate>,
        platform::com::InterfaceEntry<ITarnSyncServer2, IID_ITarnSyncServer>,
        platform::com::InterfaceEntry<ITarnSyncServer2>,
        platform::com::InterfaceEntry<ITarnSyncClient>,
        platform::com::InterfaceEntry<ITarnTimeCode3, IID_ITarnTimeCode>,
        platform::com::InterfaceEntry<ITarnTimeCode3, IID_ITarnTimeCode2>,
        platform::com::InterfaceEntry<ITarnTimeCode3>,
        platform::com::GatedEntry<&CManager::GateGuardOnly,
                                  platform::com::InterfaceEntry<ITarnTimeCodeGenerator>>,
        platform::com::InterfaceEntry<ITarnPrivateTimeCode>,
        platform::com::GatedEntry<&CManager::GateVarda,
                                  platform::com::InterfaceEntry<ITarnVardaEx, IID_ITarnVarda>>,
        platform::com::GatedEntry<&CManager::GateVarda,
                                  platform::com::InterfaceEntry<ITarnVardaEx>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  platform::com::InterfaceEntry<ITarnOndrel2, IID_ITarnOndrel>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  platform::com::InterfaceEntry<ITarnOndrel2>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  platform::com::InterfaceEntry<ITarnDirectIO>>,
        platform::com::GatedEntry<&CManager::GateOndrel, platform::com::InterfaceEntry<ITarnTimer>>,
        platform::com::GatedEntry<&CManager::GateOndrel, platform::com::InterfaceEntry<ITarnDebug>>,
        platform::com::InterfaceEntry<ITarnDCEx, IID_ITarnDC>,
        platform::com::InterfaceEntry<ITarnDCEx>,
        platform::com::InterfaceEntry<ITarnDCPrivate>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<0, 7, false>,
                                  platform::com::InterfaceEntry<ITarnDC0>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<1, 0, false>,
                                  platform::com::InterfaceEntry<ITarnDC1>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<2, 1, false>,
                                  platform::com::InterfaceEntry<ITarnDC2Ex, IID_ITarnDC2>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<3, 8, false>,
                                  platform::com::InterfaceEntry<ITarnDC2Ex>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<4, 5, false>,
                                  platform::com::InterfaceEntry<ITarnDC3>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<5, 4, false>,
                                  platform::com::InterfaceEntry<ITarnDC8, IID_ITarnDC4>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<6, 6, false>,
                                  platform::com::InterfaceEntry<ITarnDC5>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<7, 2, true>,
                                  platform::com::InterfaceEntry<ITarnDua>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<8, 9, false>,
                                  platform::com::InterfaceEntry<ITarnDC8>>,
        platform::com::InterfaceEntry<ITarnDebugKivo>,
        platform::com::InterfaceEntry<ITarnCommunicationMeter>,
        platform::com::GatedEntry<&CManager::GateBoardMonitoring,
                                  platform::com::InterfaceEntry<ITarnBoardMonitoring>>,
        platform::com::GatedEntry<&CManager::GateGuardOnly,
                                  platform::com::InterfaceEntry<ITarnMemoryUsage>>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  platform::com::InterfaceEntry<ITarnDebugLog>>,
        platform::com::InterfaceEntry<ITarnDSPLoad>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  platform::com::InterfaceEntry<ITarnDMALoad>>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  platform::com::InterfaceEntry<ITarnHostInsertLoad>>,
        platform::com::InterfaceEntry<ITarnInputCheck>,
        platform::com::InterfaceEntry<ITarnIOStatus>,
        platform::com::GatedEntry<&CManager::GateDSD, platform::com::InterfaceEntry<ITarnDSD>>,
        platform::com::InterfaceEntry<ITarnPropertyPages>,
        platform::com::InterfaceEntry<ITarnStorage2, IID_ITarnStorage>,
        platform::com::InterfaceEntry<ITarnStorage2>,
        platform::com::InterfaceEntry<ITarnReWire>,
        platform::com::InterfaceEntry<IPreamp>,
        platform::com::MarshalerEntry>;

    // ---- methods whose operations are not built yet ----
    // ITarnManager
    HRESULT IsPlateformPresent(tagTarnPlateformType nPlateformType, LONG* pbPresent) override;
    HRESULT Init(tagTarnPlateformType nPlateformType, tagTarnRunningMode nRunningMode,
                 void* hHomeRegistryKey) override;
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate, LONG*) override { return NotYet(); }
    HRESULT SetSamplingRate(tagTarnSamplingRate) override { return NotYet(); }
    HRESULT GetSamplingRate(tagTarnSamplingRate*) override { return NotYet(); }
    HRESULT GetFrameSize(ULONG*) override { return NotYet(); }
    HRESULT GetSources(ITarnSources** ppSources) override;
    HRESULT GetTargets(ITarnTargets** ppTargets) override;
    HRESULT GetFreeSources(ITarnSources** ppSources) override;
    HRESULT GetFreeTargets(ITarnTargets** ppTargets) override;
    HRESULT GetUsedSources(ITarnSources** ppSources) override;
    HRESULT GetUsedTargets(ITarnTargets** ppTargets) override;
    HRESULT AcquireSource(tagTarnSOURCE* pSource, ULONG_PTR* pvsshSource) override;
    HRESULT AcquireTarget(tagTarnTARGET* pTarget, ULONG_PTR* pvsthTarget) override;
    HRESULT ReleaseSource(ULONG_PTR vsshSource) override;
    HRESULT ReleaseTarget(ULONG_PTR vsthTarget) override;
    HRESULT ListEffects(tagTarnEffectDescription**, ULONG*) override { return NotYet(); }
    HRESULT CreateEffect(GUID, ITarnEffect**) override { return NotYet(); }
    HRESULT CreateStudio(ULONG, ULONG, ITarnStudio**) override { return NotYet(); }
    HRESULT RunStudio(ITarnStudio*) override { return NotYet(); }
    HRESULT StopStudio(ITarnStudio*) override { return NotYet(); }
    HRESULT GetPeakLoad(ULONG, LONG, FLOAT*) override { return NotYet(); }
    HRESULT IsInputSignalPresent(tagTarnInputSignal, LONG*) override { return NotYet(); }
    HRESULT SetSyncSource(tagTarnSyncSource) override { return NotYet(); }
    HRESULT GetSyncSource(tagTarnSyncSource*) override { return NotYet(); }
    HRESULT GetSyncStatus(tagTarnInputSignal*, LONG*) override { return NotYet(); }
    HRESULT IsAudioInterfacePresent(tagTarnAudioInterface, LONG*) override { return NotYet(); }
    HRESULT GetMonitoringRange(ULONG*, ULONG*) override { return NotYet(); }
    HRESULT PreTranslateMessage(tagMSG*) override { return NotYet(); }
    HRESULT GetRealSamplingRate(ULONG*) override { return NotYet(); }
    HRESULT SetVarispeedMode(tagTarnVarispeedMode) override { return NotYet(); }
    HRESULT GetVarispeedMode(tagTarnVarispeedMode*) override { return NotYet(); }
    HRESULT SetVarispeedRatio(FLOAT) override { return NotYet(); }
    HRESULT GetVarispeedRatio(FLOAT*) override { return NotYet(); }
    HRESULT GetNumberOfBoard(ULONG*) override { return NotYet(); }
    HRESULT GetSerialNumber(ULONG, ULONG*) override { return NotYet(); }
    HRESULT InitEx(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                   void* hConfigurationRegistryKey, void* hHomeRegistryKey) override;
    HRESULT GetTimeCodeEventName(LPWSTR*) override { return NotYet(); }
    HRESULT SetAudioMode(tagTarnAudioMode) override { return NotYet(); }
    HRESULT GetAudioMode(tagTarnAudioMode*) override { return NotYet(); }
    HRESULT CreateStudioEx(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ITarnStudio**) override { return NotYet(); }
    HRESULT GetRunningMode(tagTarnRunningMode*) override { return NotYet(); }
    HRESULT ListITarnDCs(ITarnDC***, ULONG*) override { return NotYet(); }
    HRESULT IsInputSignalPresentEx(ULONG, tagTarnInputSignal, LONG*) override { return NotYet(); }
    HRESULT IsAudioInterfacePresentEx(ULONG, tagTarnAudioInterface, LONG*) override { return NotYet(); }
    HRESULT GetExternalTransitProcessingDelay(ULONG*) override { return NotYet(); }
    HRESULT GetInternalTransitProcessingDelay(ULONG*) override { return NotYet(); }
    HRESULT GetSourceName(tagTarnSOURCE*, LPWSTR*, LPWSTR*) override { return NotYet(); }
    HRESULT GetTargetName(tagTarnTARGET*, LPWSTR*, LPWSTR*) override { return NotYet(); }
    HRESULT UpdateResourcesName() override { return NotYet(); }
    HRESULT EnableWorkClock2FS(LONG) override { return NotYet(); }
    HRESULT IsWorkClock2FSEnabled(LONG*) override { return NotYet(); }
    HRESULT GetHardwareStatus(tagTarnHardwareStatus*) override { return NotYet(); }
    HRESULT GetDCType(ULONG, tagTarnDCType*) override { return NotYet(); }
    HRESULT IsAudioModeSupported(tagTarnAudioMode, LONG*, LPWSTR*) override { return NotYet(); }
    HRESULT GetMidFrameTimeCodeEventName(LPWSTR*) override { return NotYet(); }
    HRESULT SetInitAdviseSink(ITarnInitAdviseSink* pTarnInitAdviseSink) override;
    // ITarnManager9
    HRESULT InitEx2(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                    void* hConfigurationRegistryKey, void* hHomeRegistryKey,
                    HWND hParentWnd) override;
    HRESULT SetParentWindow(HWND) override { return NotYet(); }
    HRESULT SetHardwareStatusLevel(LONG) override { return NotYet(); }
    HRESULT GetHardwareStatusLevel(LONG*) override { return NotYet(); }
    HRESULT CreateStudioSingleBoard(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ITarnStudio**) override { return NotYet(); }
    HRESULT CreateStudioWithStripOptions(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ULONG, ULONG*, ITarnStudio**) override { return NotYet(); }
    HRESULT GetMaxChannelCount(ULONG*, ULONG*) override { return NotYet(); }
    HRESULT GetResourceAudioDataFormat(ULONG_PTR vshResource,
                                       tagTarnAudioDataFormat* pnFormat) override;
    HRESULT GetSyncSourceName(ULONG, tagTarnSyncSource, LPWSTR*) override { return NotYet(); }
    HRESULT ListSyncSources(ULONG, tagTarnSyncSource**, ULONG*) override { return NotYet(); }
    HRESULT IsControlPanelAvailable(LONG*) override { return NotYet(); }
    HRESULT ShowControlPanel(ULONG, ULONG) override { return NotYet(); }
    HRESULT ListEffectsEx(tagTarnEffectDescriptionEx**, ULONG*) override { return NotYet(); }
    HRESULT Reserved73(ULONG) override { return NotYet(); }
    HRESULT Reserved74(ULONG) override { return NotYet(); }
    HRESULT Reserved75() override { return NotYet(); }
    HRESULT GetPlateformType(tagTarnPlateformType*) override { return NotYet(); }
    HRESULT GetBoardDSPIndex(ULONG, LONG*) override { return NotYet(); }
    HRESULT GetConstant78(LONG*) override { return NotYet(); }
    HRESULT ApplySamplingRateChange(tagTarnSamplingRate, tagTarnAudioMode) override { return NotYet(); }
    HRESULT InitPlatforms(tagTarnManagerType nManagerType, tagTarnPlateformType nPlateformType,
                          ULONG* pBoardID, ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                          void* hHomeRegistryKey, HWND hParentWnd) override;
    HRESULT IsHostInsertEnabled(LONG*) override { return NotYet(); }
    HRESULT SetHostInsertBufferSize(ULONG) override { return NotYet(); }
    HRESULT GetHostInsertBufferSize(ULONG*) override { return NotYet(); }
    HRESULT GetHostInsertBufferSizeRange(ULONG*, ULONG*) override { return NotYet(); }
    HRESULT GetHostInsertLatency(LONG*) override { return NotYet(); }
    HRESULT GetConstant86(LONG*) override { return NotYet(); }
    HRESULT Reserved87(ULONG, ULONG, ULONG) override { return NotYet(); }
    HRESULT CreateStudioEx3(ULONG, ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ULONG, ULONG*, ULONG, ITarnStudio**) override { return NotYet(); }
    HRESULT GetSourceChannelInfo(tagTarnSOURCE*, LONG*) override { return NotYet(); }
    HRESULT GetTargetChannelInfo(tagTarnTARGET*, LONG*) override { return NotYet(); }
    HRESULT UpdateChannelInfo() override { return NotYet(); }
    HRESULT SetManagerParameterA(LONG) override { return NotYet(); }
    HRESULT GetManagerParameterA(LONG*) override { return NotYet(); }
    HRESULT SetManagerParameterB(LONG) override { return NotYet(); }
    HRESULT GetManagerParameterB(LONG*) override { return NotYet(); }
    HRESULT IsResourceUsedByStudios(ULONG_PTR, LONG*) override { return NotYet(); }
    HRESULT IsResourceUsedByStudios2(ULONG_PTR, LONG*) override { return NotYet(); }
    HRESULT SuspendLoadMeasurement(LONG) override { return NotYet(); }
    HRESULT ResumeLoadMeasurement() override { return NotYet(); }
    HRESULT GetSampleBudget(ULONG, LONG, tagTarnSamplingRate, ULONG*) override { return NotYet(); }
    HRESULT InitPlatformsEx(tagTarnManagerType nManagerType, tagTarnPlateformType nPlateformType,
                            ULONG* pBoardID, ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                            void* hHomeRegistryKey, HWND hParentWnd, ULONG dwOptions) override;
    HRESULT SetManagerOption(LONG) override { return NotYet(); }
    HRESULT GetManagerOption(LONG*) override { return NotYet(); }
    HRESULT AdviseEngineEvents(IUnknown*, LONG) override { return NotYet(); }
    HRESULT UnadviseEngineEvents(IUnknown*) override { return NotYet(); }
    HRESULT BeginEngineSuspend() override { return NotYet(); }
    HRESULT EndEngineSuspend() override { return NotYet(); }
    HRESULT SetClientValue(LONG) override { return NotYet(); }
    HRESULT GetClientValue(LONG*) override { return NotYet(); }
    // ITarnTimeCode
    HRESULT Start() override { return NotYet(); }
    HRESULT Stop() override { return NotYet(); }
    HRESULT IsTimeCodePresent(LONG*) override { return NotYet(); }
    HRESULT SetFrameRate(tagTarnFrameRate) override { return NotYet(); }
    HRESULT GetFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT SetVideoFormat(tagTarnVideoFormat) override { return NotYet(); }
    HRESULT GetVideoFormat(tagTarnVideoFormat*) override { return NotYet(); }
    HRESULT SetReferenceSource(tagTarnReferenceSource) override { return NotYet(); }
    HRESULT GetReferenceSource(tagTarnReferenceSource*) override { return NotYet(); }
    HRESULT SetTimeCodeSource(tagTarnTimeCodeSource) override { return NotYet(); }
    HRESULT GetTimeCodeSource(tagTarnTimeCodeSource*) override { return NotYet(); }
    HRESULT GetRealTimeCodeSource(tagTarnTimeCodeSource*) override { return NotYet(); }
    HRESULT GetCurrentLTC(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentVITC(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentExternalTC(LONGLONG*) override { return NotYet(); }
    HRESULT GetRealCurrentTC(LONGLONG*) override { return NotYet(); }
    HRESULT SetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink*) override { return NotYet(); }
    HRESULT GetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink**) override { return NotYet(); }
    HRESULT GetCurrentLTCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentVITCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentExternalTCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetRealCurrentTCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentLTCFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetCurrentVITCFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetCurrentExternalTCFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetRealCurrentFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetCurrentLTCDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetCurrentVITCDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetCurrentExternalTCDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetRealCurrentDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetRealFrameRate(FLOAT*, LONG*) override { return NotYet(); }
    // ITarnSyncServer
    HRESULT RegisterClient(ITarnSyncClient*) override { return NotYet(); }
    HRESULT RevokeClient(ITarnSyncClient*) override { return NotYet(); }
    // ITarnSyncClient
    HRESULT OnSyncInterrupt(LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override { return NotYet(); }
    HRESULT OnIdle() override { return NotYet(); }
    // ITarnDC
    HRESULT SetInputSelection(tagTarnDCInputSelection) override { return NotYet(); }
    HRESULT GetInputSelection(tagTarnDCInputSelection*) override { return NotYet(); }
    HRESULT IsInputSupported(tagTarnDCInputSelection, LONG*) override { return NotYet(); }
    HRESULT GetInputRange(tagTarnDCInputSelection, ULONG*, ULONG*) override { return NotYet(); }
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) override { return NotYet(); }
    HRESULT SetOutputSelection(tagTarnDCOutputSelection) override { return NotYet(); }
    HRESULT GetOutputSelection(tagTarnDCOutputSelection*) override { return NotYet(); }
    HRESULT IsOutputSupported(tagTarnDCOutputSelection, LONG*) override { return NotYet(); }
    HRESULT GetOutputRange(tagTarnDCOutputSelection, ULONG*, ULONG*) override { return NotYet(); }
    HRESULT EnableMasterSync(LONG) override { return NotYet(); }
    HRESULT IsMasterSyncEnabled(LONG*) override { return NotYet(); }
    HRESULT ResetInputNames(LONG) override { return NotYet(); }
    HRESULT ResetOutputNames(LONG) override { return NotYet(); }
    HRESULT SetInputName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetInputName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetInputBankName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetInputBankName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetOutputName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetOutputName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetOutputBankName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetOutputBankName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetInputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat) override { return NotYet(); }
    HRESULT GetInputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat*) override { return NotYet(); }
    HRESULT SetOutputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat) override { return NotYet(); }
    HRESULT GetOutputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat*) override { return NotYet(); }
    // ITarnDCEx
    HRESULT GetSyncSourceName(tagTarnSyncSource, LPWSTR*) override { return NotYet(); }
    HRESULT GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) override { return NotYet(); }
    HRESULT HasControlPanel(LONG*) override { return NotYet(); }
    // IPreamp: the host's preamp sinks
    HRESULT AdvisePreampSink(IPreampAdviseSink*) override { return NotYet(); }
    HRESULT UnadvisePreampSink(IPreampAdviseSink*) override { return NotYet(); }
    // IPreampAdviseSink: the notification window passes them on (not guarded)
    HRESULT OnInputMode(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnGain(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnPhase(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnLowCut(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT On48V(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnPad(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnInsert(ULONG, ULONG) override { return E_NOTIMPL; }
    // IRavennaASIOAdviseSink (not guarded)
    HRESULT OnLiveIOChanged() override {
        m_bLiveIOChangedPending = true;
        return S_OK;
    }
    bool IsLiveIOChangedPending() const { return m_bLiveIOChangedPending; }

private:
    struct KernelTarget {
        kernel::CKernelHandler* handler = nullptr;
        kernel::CStudioKernel* kernel = nullptr;
    };
    struct KernelTargets {
        std::array<KernelTarget, kMaxBoards> items{};
        ULONG count = 0;
    };
    struct HandlerTargets {
        std::array<kernel::CKernelHandler*, kMaxBoards> items{};
        ULONG count = 0;
    };
    HRESULT ResolveKernelRule(const CStudioData& studio, KernelRule rule, ModeSet set,
                              KernelTargets& targets) const;
    HRESULT ResolveHandlerRule(const CStudioData& studio, HandlerRule rule,
                               HandlerTargets& targets) const;
    HRESULT ResolveStreamRule(const CStudioData& studio, StreamRule rule, ModeSet set,
                              ULONG stream, HandlerTargets& targets) const;

    // Platform detection and initialisation.
    HRESULT PlateformPresent(LONG type, LONG* present);
    HRESULT InitPlatformsCore(tagTarnManagerType managerType, tagTarnPlateformType type,
                              ULONG* boardIds, ULONG boardCount, void* configKey, void* homeKey,
                              HWND parentWnd, bool& setRateBack);
    HRESULT InitDspBoards(tagTarnManagerType managerType, tagTarnPlateformType type,
                          ULONG* boardIds, ULONG boardCount, const platform::RegistryKey* platformKey,
                          ULONG latencyDepth, ULONG latencyBlock);
    HRESULT InitTesselEngine(tagTarnManagerType managerType, tagTarnPlateformType type,
                             const platform::RegistryKey* platformKey, ULONG latencyDepth,
                             ULONG latencyBlock, bool& setRateBack);
    HRESULT InitCoreHost(tagTarnManagerType managerType, tagTarnRunningMode runningMode,
                         bool reinit);
    HRESULT InitCoreDsp(tagTarnManagerType managerType, tagTarnRunningMode runningMode);
    HRESULT CheckBoardsHardware();
    HRESULT OnPlatformStart(tagTarnManagerType managerType, tagTarnPlateformType type,
                            tagTarnRunningMode runningMode);
    void ChooseTimeCodeEventNames();
    void LoadEffectFactories();
    void AdvisePreamp();
    void UnadvisePreamp();
    void ReleaseEngineObjects();
    void ReportInitStatus(std::u16string_view text);
    void Report(DWORD code, std::initializer_list<std::u16string_view> inserts = {});
    bool LoadDspManager();
    void UnloadDspManager();
    // Stand in for the background threads until they exist.
    void StartHardwareStatusThread() {}
    void StopHardwareStatusThread() {}
    void StartPlaybackInterruptThread() {}
    void StopPlaybackInterruptThread() {}
    void ResetStreamTables();
    HRESULT CreateBoardHandler(ULONG dsp, ULONG position, bool firstBoard, bool monitorJack,
                               LONG configurationCode, LONG processingMode,
                               tagTarnManagerType managerType, ULONG latencyDepth,
                               ULONG latencyBlock, std::unique_ptr<kernel::CKernelHandler>& out);
    void SetRegistryKey(platform::RegistryKey& key, void*& handle, void* given);

    // Sources and targets.
    enum class Listing { All, Free, Used };
    HRESULT ListResourcesInto(Listing listing, bool sources, REFIID iid, void** out);
    HRESULT ReleaseResourceData(ULONG_PTR handle);
    ResourceData* FindResourceData(ULONG_PTR handle) const;
    ResourceStudioData* FindResourceStudioData(ULONG_PTR handle) const;
    struct Pairing {
        LONG board = 0;
        LONG sourceHandle = -1;
        LONG targetHandle = -1;
        kernel::CStudioKernel* sourceKernel = nullptr;
        kernel::CStudioKernel* targetKernel = nullptr;
        ResourceData* managerRecord = nullptr;
        ResourceStudioData* studioRecord = nullptr;
    };
    HRESULT Pair(ULONG_PTR a, ULONG_PTR b, Pairing& pairing) const;
    HRESULT StudioPatchOrUnPatch(const CStudioData* studio, ULONG_PTR a, ULONG_PTR b, bool patch);
    HRESULT StudioResourceState(const CStudioData* studio, ULONG_PTR handle, ULONG* state,
                                bool second);

    // E_NOTIMPL under the guard; E_FAIL when the guard refuses.
    HRESULT NotYet();
    HRESULT DaughterCardGate(ULONG slot, ULONG code, bool mainOnly);
    bool MainPlatformIs(LONG platform) const {
        return m_pMainHandler != nullptr && m_pMainHandler->PlatformType() == platform;
    }

    ITarnInitAdviseSink* m_pInitAdviseSink = nullptr;
    platform::CriticalSection m_csInitAdviseSink;
    std::u16string m_strTimeCodeEventName = u"SorrelTimecodeEvent";
    std::u16string m_strMidFrameTimeCodeEventName = u"SorrelMidFrameTimecodeEvent";
    tagTarnAudioMode m_nAudioMode = static_cast<tagTarnAudioMode>(0);
    std::atomic<LONG> m_nSuspendCount{0};
    bool m_bPreampSimulation = false;
    LONG m_bVirtualASIOEnabled = 0;
    platform::com::ComPtr<IUnknown> m_pVirtualASIOBridge;
    bool m_bVirtualASIOActive = false;
    bool m_bReWireActive = false;
    ULONG m_nProcessorCount = 1;
    // The host's keys, copied: the host may close its own handles whenever it likes.
    void* m_hHomeRegistryKey = nullptr;
    void* m_hConfigurationRegistryKey = nullptr;
    platform::RegistryKey m_homeKey;
    platform::RegistryKey m_configurationKey;
    HWND m_hParentWnd = nullptr;
    tagTarnPlateformType m_nPlateformType = static_cast<tagTarnPlateformType>(4);
    tagTarnRunningMode m_nRunningMode = static_cast<tagTarnRunningMode>(0);
    tagTarnManagerType m_nManagerType = static_cast<tagTarnManagerType>(1);
    tagTarnSamplingRate m_nSamplingRate = static_cast<tagTarnSamplingRate>(7);
    tagTarnVarispeedMode m_nVarispeedMode = static_cast<tagTarnVarispeedMode>(3);
    FLOAT m_fVarispeedRatio = 1.0f;
    LONG m_bPNXDriverPresent = 0;
    ULONG m_nBoardCount = 0;
    std::array<std::unique_ptr<kernel::CKernelHandler>, kMaxBoards> m_pBoardHandlers;
    std::array<kernel::CKernelHandler*, kMaxBoards> m_pHandlerList{};
    std::array<LONG, kMaxBoards> m_nProcessingMode;
    std::array<ULONG, kMaxBoards> m_nBoardSerialNumber{};
    std::array<std::unique_ptr<platform::NamedEvent>, kMaxBoards> m_hBoardRunningEvent;
    std::array<ULONG, kMaxBoards> m_nBoardDspNumber{};
    kernel::CKernelHandler* m_pMainHandler = nullptr;
    bool m_bTesselEngine = false;
    LONG m_nTesselLatency = 3;
    std::unique_ptr<kernel::CRTXKernelHandler> m_pTesselHandler;
    std::unique_ptr<IRavennaNode> m_pRavennaNode;
    IEngineIODevices* m_pEngineIODevices = nullptr;
    BYTE m_ioDevicesSettings[kernel::kIODevicesSettingsSize] = {};
    LONG m_nMonitorBoard = 0;
    bool m_bZormaMode = false;
    std::array<ULONG, 6> m_nRoutingOffset{};
    LONG m_nInputBusAllocation = -1;
    LONG m_nOutputBusAllocation = -1;
    ULONG m_dwInitOptions = 0;
    bool m_bInitRunning = false;
    // Cached answer of the DSP-card platform: -1 not asked yet.
    LONG m_nDspPlatformPresent = -1;
    LONG m_nDspManagerLoads = 0;
    LONG m_nHardwareStatusLevel = 2;
    bool m_bPreampAdvised = false;
    bool m_bRavennaASIOAdvised = false;
    bool m_bLiveIOChangedPending = false;
    std::unique_ptr<platform::NamedEvent> m_hTimeCodeEvent;
    std::unique_ptr<platform::NamedEvent> m_hMidFrameTimeCodeEvent;
    CEffectFactoryExList m_lstEffectFactories;

    // Studios: the list is read by every dispatch, changed only when a studio comes or goes.
    mutable std::shared_mutex m_lockStudioList;
    std::vector<std::unique_ptr<CStudioData>> m_lstStudios;
    // Acquired resources and the stream tables' writers.
    mutable platform::CriticalSection m_csResources;
    std::vector<std::unique_ptr<ResourceData>> m_lstResourceData;
    std::vector<std::unique_ptr<ResourceStudioData>> m_lstResourceStudioData;
    std::array<PlaybackStreamEntry, kPlaybackStreamCount> m_PlaybackStreamTable;
    std::array<RecordStreamEntry, kRecordStreamCount> m_RecordStreamTable;
    std::array<RecordStreamEntry, kRecordStreamCount> m_SingleEngineRecordStreamTable;
    // The playback-interrupt object and the embedded I/O devices manager; none until their
    // operations exist.
    IUnknown* m_pPlaybackInterrupt = nullptr;
    IUnknown* m_pIODevicesManager = nullptr;
    bool m_bInitialised = false;
    std::array<LONG, 9> m_nDCInterfaceState;
    platform::CriticalSection m_csInit;
    CManagerApiGuard m_guard;
};

template <typename Call>
HRESULT CManager::DispatchKernel(const CStudioData* handle, KernelRule rule, ModeSet set,
                                 DispatchChecks checks, Call&& call) {
    if (checks.entry && NothingToAsk()) return E_FAIL;
    std::optional<CManagerCallGuard> guard;
    if (checks.guard) {
        guard.emplace(m_guard);
        if (!guard->Entered()) return E_FAIL;
    }
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    KernelTargets targets;
    HRESULT hr = ResolveKernelRule(*studio, rule, set, targets);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < targets.count; ++i) {
        hr = call(*targets.items[i].handler, targets.items[i].kernel);
        if (rule == KernelRule::Each && hr < 0) break;
    }
    return hr;
}

template <typename Call>
HRESULT CManager::DispatchHandler(const CStudioData* handle, HandlerRule rule,
                                  DispatchChecks checks, Call&& call) {
    if (checks.entry && NothingToAsk()) return E_FAIL;
    std::optional<CManagerCallGuard> guard;
    if (checks.guard) {
        guard.emplace(m_guard);
        if (!guard->Entered()) return E_FAIL;
    }
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    HandlerTargets targets;
    HRESULT hr = ResolveHandlerRule(*studio, rule, targets);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < targets.count; ++i) hr = call(*targets.items[i]);
    return hr;
}

template <typename Call>
HRESULT CManager::DispatchStream(const CStudioData* handle, StreamRule rule, ModeSet set,
                                 ULONG stream, DispatchChecks checks, Call&& call) {
    if (checks.entry && NothingToAsk()) return E_FAIL;
    std::optional<CManagerCallGuard> guard;
    if (checks.guard) {
        guard.emplace(m_guard);
        if (!guard->Entered()) return E_FAIL;
    }
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    HandlerTargets targets;
    HRESULT hr = ResolveStreamRule(*studio, rule, set, stream, targets);
    if (FAILED(hr)) return hr;
    // Every board, with none at all, answers S_OK.
    hr = S_OK;
    for (ULONG i = 0; i < targets.count; ++i) {
        hr = call(*targets.items[i]);
        if (rule == StreamRule::Every && hr < 0) break;
    }
    return hr;
}

}  // namespace tarn::com
