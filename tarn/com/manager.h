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
#include "tarn/com/dispatch_rules.h"
#include "tarn/com/manager_cards.h"
#include "tarn/com/manager_effects.h"
#include "tarn/com/manager_later_interfaces.h"
#include "tarn/com/manager_monitoring.h"
#include "tarn/com/manager_platform.h"
#include "tarn/com/manager_preamps.h"
#include "tarn/com/manager_storage.h"
#include "tarn/com/manager_studios.h"
#include "tarn/com/manager_timecode.h"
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

class CManager : public platform::com::ObjectRoot,
                 public ITarnManager9,
                 public device::Ctessel_device_callback,
                 public CPreamp_callback {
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

    // ---- the facets: each family of interfaces is a member object (manager_<family>.h) ----
    CManagerPlatform& Platform() { return m_platform; }
    CManagerStudios& Studios() { return m_studios; }
    CManagerTimeCode& TimeCode() { return m_timeCode; }
    CManagerCards& Cards() { return m_cards; }
    CManagerMonitoring& Monitoring() { return m_monitoring; }
    CManagerStorage& Storage() { return m_storage; }
    CManagerEffects& Effects() { return m_effects; }
    CManagerPreamps& Preamps() { return m_preamps; }

private:
    CManagerPlatform m_platform{*this, *this};
    CManagerStudios m_studios{*this, *this};
    CManagerTimeCode m_timeCode{*this, *this};
    CManagerCards m_cards{*this, *this};
    CManagerMonitoring m_monitoring{*this, *this};
    CManagerStorage m_storage{*this, *this};
    CManagerEffects m_effects{*this, *this};
    CManagerPreamps m_preamps{*this, *this};

    // Hands out a facet's interface; the facet counts its references on the manager.
    template <auto Facet, typename Interface>
    HRESULT QueryFacet(REFIID, void** out) {
        Interface* p = &(this->*Facet);
        p->AddRef();
        *out = p;
        return S_OK;
    }
    template <auto Facet, typename Interface, const IID& Iid = InterfaceId<Interface>::value>
    using FacetEntry = platform::com::DelegatedEntry<Iid, &CManager::QueryFacet<Facet, Interface>>;

public:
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
                                  FacetEntry<&CManager::m_platform, ITarnPlaybackInterruptManager>>,
        platform::com::DelegatedEntry<IID_IODevicesManager, &CManager::QueryIODevices>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  FacetEntry<&CManager::m_platform, ITarnTessel>>,
        FacetEntry<&CManager::m_platform, ITarnManagerPrivate>,
        FacetEntry<&CManager::m_timeCode, ITarnSyncServer2, IID_ITarnSyncServer>,
        FacetEntry<&CManager::m_timeCode, ITarnSyncServer2>,
        FacetEntry<&CManager::m_timeCode, ITarnSyncClient>,
        FacetEntry<&CManager::m_timeCode, ITarnTimeCode3, IID_ITarnTimeCode>,
        FacetEntry<&CManager::m_timeCode, ITarnTimeCode3, IID_ITarnTimeCode2>,
        FacetEntry<&CManager::m_timeCode, ITarnTimeCode3>,
        platform::com::GatedEntry<&CManager::GateGuardOnly,
                                  FacetEntry<&CManager::m_timeCode, ITarnTimeCodeGenerator>>,
        FacetEntry<&CManager::m_timeCode, ITarnPrivateTimeCode>,
        platform::com::GatedEntry<&CManager::GateVarda,
                                  FacetEntry<&CManager::m_cards, ITarnVardaEx, IID_ITarnVarda>>,
        platform::com::GatedEntry<&CManager::GateVarda,
                                  FacetEntry<&CManager::m_cards, ITarnVardaEx>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  FacetEntry<&CManager::m_cards, ITarnOndrel2, IID_ITarnOndrel>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  FacetEntry<&CManager::m_cards, ITarnOndrel2>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  FacetEntry<&CManager::m_cards, ITarnDirectIO>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  FacetEntry<&CManager::m_cards, ITarnTimer>>,
        platform::com::GatedEntry<&CManager::GateOndrel,
                                  FacetEntry<&CManager::m_cards, ITarnDebug>>,
        FacetEntry<&CManager::m_cards, ITarnDCEx, IID_ITarnDC>,
        FacetEntry<&CManager::m_cards, ITarnDCEx>, FacetEntry<&CManager::m_cards, ITarnDCPrivate>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<0, 7, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC0>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<1, 0, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC1>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<2, 1, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC2Ex, IID_ITarnDC2>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<3, 8, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC2Ex>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<4, 5, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC3>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<5, 4, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC8, IID_ITarnDC4>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<6, 6, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC5>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<7, 2, true>,
                                  FacetEntry<&CManager::m_cards, ITarnDua>>,
        platform::com::GatedEntry<&CManager::GateDaughterCard<8, 9, false>,
                                  FacetEntry<&CManager::m_cards, ITarnDC8>>,
        FacetEntry<&CManager::m_monitoring, ITarnDebugKivo>,
        FacetEntry<&CManager::m_monitoring, ITarnCommunicationMeter>,
        platform::com::GatedEntry<&CManager::GateBoardMonitoring,
                                  FacetEntry<&CManager::m_monitoring, ITarnBoardMonitoring>>,
        platform::com::GatedEntry<&CManager::GateGuardOnly,
                                  FacetEntry<&CManager::m_monitoring, ITarnMemoryUsage>>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  FacetEntry<&CManager::m_monitoring, ITarnDebugLog>>,
        FacetEntry<&CManager::m_monitoring, ITarnDSPLoad>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  FacetEntry<&CManager::m_monitoring, ITarnDMALoad>>,
        platform::com::GatedEntry<&CManager::GateTessel,
                                  FacetEntry<&CManager::m_effects, ITarnHostInsertLoad>>,
        FacetEntry<&CManager::m_monitoring, ITarnInputCheck>,
        FacetEntry<&CManager::m_monitoring, ITarnIOStatus>,
        platform::com::GatedEntry<&CManager::GateDSD, FacetEntry<&CManager::m_platform, ITarnDSD>>,
        FacetEntry<&CManager::m_monitoring, ITarnPropertyPages>,
        FacetEntry<&CManager::m_storage, ITarnStorage2, IID_ITarnStorage>,
        FacetEntry<&CManager::m_storage, ITarnStorage2>,
        FacetEntry<&CManager::m_effects, ITarnReWire>, FacetEntry<&CManager::m_preamps, IPreamp>,
        platform::com::MarshalerEntry>;

    // ---- ITarnManager9: what the manager does itself ----
    HRESULT IsPlateformPresent(tagTarnPlateformType nPlateformType, LONG* pbPresent) override;
    HRESULT Init(tagTarnPlateformType nPlateformType, tagTarnRunningMode nRunningMode,
                 void* hHomeRegistryKey) override;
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
    HRESULT InitEx(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                   void* hConfigurationRegistryKey, void* hHomeRegistryKey) override;
    HRESULT SetInitAdviseSink(ITarnInitAdviseSink* pTarnInitAdviseSink) override;
    // ITarnManager9
    HRESULT InitEx2(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                    void* hConfigurationRegistryKey, void* hHomeRegistryKey,
                    HWND hParentWnd) override;
    HRESULT GetResourceAudioDataFormat(ULONG_PTR vshResource,
                                       tagTarnAudioDataFormat* pnFormat) override;
    HRESULT InitPlatforms(tagTarnManagerType nManagerType, tagTarnPlateformType nPlateformType,
                          ULONG* pBoardID, ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                          void* hHomeRegistryKey, HWND hParentWnd) override;
    HRESULT InitPlatformsEx(tagTarnManagerType nManagerType, tagTarnPlateformType nPlateformType,
                            ULONG* pBoardID, ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                            void* hHomeRegistryKey, HWND hParentWnd, ULONG dwOptions) override;
    // ITarnManager9 operations of the facets, each answered by its family's facet.
    // the platform's settings
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate a0, LONG* a1) override {
        return m_platform.IsSamplingRateSupported(a0, a1);
    }
    HRESULT SetSamplingRate(tagTarnSamplingRate a0) override {
        return m_platform.SetSamplingRate(a0);
    }
    HRESULT GetSamplingRate(tagTarnSamplingRate* a0) override {
        return m_platform.GetSamplingRate(a0);
    }
    HRESULT GetFrameSize(ULONG* a0) override { return m_platform.GetFrameSize(a0); }
    HRESULT PreTranslateMessage(tagMSG* a0) override { return m_platform.PreTranslateMessage(a0); }
    HRESULT GetRealSamplingRate(ULONG* a0) override { return m_platform.GetRealSamplingRate(a0); }
    HRESULT SetVarispeedMode(tagTarnVarispeedMode a0) override {
        return m_platform.SetVarispeedMode(a0);
    }
    HRESULT GetVarispeedMode(tagTarnVarispeedMode* a0) override {
        return m_platform.GetVarispeedMode(a0);
    }
    HRESULT SetVarispeedRatio(FLOAT a0) override { return m_platform.SetVarispeedRatio(a0); }
    HRESULT GetVarispeedRatio(FLOAT* a0) override { return m_platform.GetVarispeedRatio(a0); }
    HRESULT GetNumberOfBoard(ULONG* a0) override { return m_platform.GetNumberOfBoard(a0); }
    HRESULT GetSerialNumber(ULONG a0, ULONG* a1) override {
        return m_platform.GetSerialNumber(a0, a1);
    }
    HRESULT SetAudioMode(tagTarnAudioMode a0) override { return m_platform.SetAudioMode(a0); }
    HRESULT GetAudioMode(tagTarnAudioMode* a0) override { return m_platform.GetAudioMode(a0); }
    HRESULT GetRunningMode(tagTarnRunningMode* a0) override {
        return m_platform.GetRunningMode(a0);
    }
    HRESULT GetHardwareStatus(tagTarnHardwareStatus* a0) override {
        return m_platform.GetHardwareStatus(a0);
    }
    HRESULT IsAudioModeSupported(tagTarnAudioMode a0, LONG* a1, LPWSTR* a2) override {
        return m_platform.IsAudioModeSupported(a0, a1, a2);
    }
    HRESULT SetParentWindow(HWND a0) override { return m_platform.SetParentWindow(a0); }
    HRESULT SetHardwareStatusLevel(LONG a0) override {
        return m_platform.SetHardwareStatusLevel(a0);
    }
    HRESULT GetHardwareStatusLevel(LONG* a0) override {
        return m_platform.GetHardwareStatusLevel(a0);
    }
    HRESULT IsControlPanelAvailable(LONG* a0) override {
        return m_platform.IsControlPanelAvailable(a0);
    }
    HRESULT ShowControlPanel(ULONG a0, ULONG a1) override {
        return m_platform.ShowControlPanel(a0, a1);
    }
    HRESULT Reserved73(ULONG a0) override { return m_platform.Reserved73(a0); }
    HRESULT Reserved74(ULONG a0) override { return m_platform.Reserved74(a0); }
    HRESULT Reserved75() override { return m_platform.Reserved75(); }
    HRESULT GetPlateformType(tagTarnPlateformType* a0) override {
        return m_platform.GetPlateformType(a0);
    }
    HRESULT GetConstant78(LONG* a0) override { return m_platform.GetConstant78(a0); }
    HRESULT ApplySamplingRateChange(tagTarnSamplingRate a0, tagTarnAudioMode a1) override {
        return m_platform.ApplySamplingRateChange(a0, a1);
    }
    HRESULT GetConstant86(LONG* a0) override { return m_platform.GetConstant86(a0); }
    HRESULT Reserved87(ULONG a0, ULONG a1, ULONG a2) override {
        return m_platform.Reserved87(a0, a1, a2);
    }
    HRESULT SetManagerParameterA(LONG a0) override { return m_platform.SetManagerParameterA(a0); }
    HRESULT GetManagerParameterA(LONG* a0) override { return m_platform.GetManagerParameterA(a0); }
    HRESULT SetManagerParameterB(LONG a0) override { return m_platform.SetManagerParameterB(a0); }
    HRESULT GetManagerParameterB(LONG* a0) override { return m_platform.GetManagerParameterB(a0); }
    HRESULT SetManagerOption(LONG a0) override { return m_platform.SetManagerOption(a0); }
    HRESULT GetManagerOption(LONG* a0) override { return m_platform.GetManagerOption(a0); }
    HRESULT AdviseEngineEvents(IUnknown* a0, LONG a1) override {
        return m_platform.AdviseEngineEvents(a0, a1);
    }
    HRESULT UnadviseEngineEvents(IUnknown* a0) override {
        return m_platform.UnadviseEngineEvents(a0);
    }
    HRESULT BeginEngineSuspend() override { return m_platform.BeginEngineSuspend(); }
    HRESULT EndEngineSuspend() override { return m_platform.EndEngineSuspend(); }
    HRESULT SetClientValue(LONG a0) override { return m_platform.SetClientValue(a0); }
    HRESULT GetClientValue(LONG* a0) override { return m_platform.GetClientValue(a0); }
    // studios
    HRESULT CreateStudio(ULONG a0, ULONG a1, ITarnStudio** a2) override {
        return m_studios.CreateStudio(a0, a1, a2);
    }
    HRESULT RunStudio(ITarnStudio* a0) override { return m_studios.RunStudio(a0); }
    HRESULT StopStudio(ITarnStudio* a0) override { return m_studios.StopStudio(a0); }
    HRESULT CreateStudioEx(ULONG a0, ULONG a1, ULONG* a2, ULONG a3, ULONG a4, ULONG* a5,
                           ITarnStudio** a6) override {
        return m_studios.CreateStudioEx(a0, a1, a2, a3, a4, a5, a6);
    }
    HRESULT CreateStudioSingleBoard(ULONG a0, ULONG a1, ULONG* a2, ULONG a3, ULONG a4, ULONG* a5,
                                    ITarnStudio** a6) override {
        return m_studios.CreateStudioSingleBoard(a0, a1, a2, a3, a4, a5, a6);
    }
    HRESULT CreateStudioWithStripOptions(ULONG a0, ULONG a1, ULONG* a2, ULONG a3, ULONG a4,
                                         ULONG* a5, ULONG a6, ULONG* a7,
                                         ITarnStudio** a8) override {
        return m_studios.CreateStudioWithStripOptions(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    }
    HRESULT GetMaxChannelCount(ULONG* a0, ULONG* a1) override {
        return m_studios.GetMaxChannelCount(a0, a1);
    }
    HRESULT CreateStudioEx3(ULONG a0, ULONG a1, ULONG a2, ULONG* a3, ULONG a4, ULONG a5, ULONG* a6,
                            ULONG a7, ULONG* a8, ULONG a9, ITarnStudio** a10) override {
        return m_studios.CreateStudioEx3(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
    }
    // sync sources and timecode events
    HRESULT SetSyncSource(tagTarnSyncSource a0) override { return m_timeCode.SetSyncSource(a0); }
    HRESULT GetSyncSource(tagTarnSyncSource* a0) override { return m_timeCode.GetSyncSource(a0); }
    HRESULT GetSyncStatus(tagTarnInputSignal* a0, LONG* a1) override {
        return m_timeCode.GetSyncStatus(a0, a1);
    }
    HRESULT GetTimeCodeEventName(LPWSTR* a0) override {
        return m_timeCode.GetTimeCodeEventName(a0);
    }
    HRESULT EnableWorkClock2FS(LONG a0) override { return m_timeCode.EnableWorkClock2FS(a0); }
    HRESULT IsWorkClock2FSEnabled(LONG* a0) override {
        return m_timeCode.IsWorkClock2FSEnabled(a0);
    }
    HRESULT GetMidFrameTimeCodeEventName(LPWSTR* a0) override {
        return m_timeCode.GetMidFrameTimeCodeEventName(a0);
    }
    HRESULT GetSyncSourceName(ULONG a0, tagTarnSyncSource a1, LPWSTR* a2) override {
        return m_timeCode.GetSyncSourceName(a0, a1, a2);
    }
    HRESULT ListSyncSources(ULONG a0, tagTarnSyncSource** a1, ULONG* a2) override {
        return m_timeCode.ListSyncSources(a0, a1, a2);
    }
    // the cards of the boards
    HRESULT IsAudioInterfacePresent(tagTarnAudioInterface a0, LONG* a1) override {
        return m_cards.IsAudioInterfacePresent(a0, a1);
    }
    HRESULT ListITarnDCs(ITarnDC*** a0, ULONG* a1) override { return m_cards.ListITarnDCs(a0, a1); }
    HRESULT IsAudioInterfacePresentEx(ULONG a0, tagTarnAudioInterface a1, LONG* a2) override {
        return m_cards.IsAudioInterfacePresentEx(a0, a1, a2);
    }
    HRESULT GetDCType(ULONG a0, tagTarnDCType* a1) override { return m_cards.GetDCType(a0, a1); }
    HRESULT GetBoardDSPIndex(ULONG a0, LONG* a1) override {
        return m_cards.GetBoardDSPIndex(a0, a1);
    }
    // loads and input signals
    HRESULT GetPeakLoad(ULONG a0, LONG a1, FLOAT* a2) override {
        return m_monitoring.GetPeakLoad(a0, a1, a2);
    }
    HRESULT IsInputSignalPresent(tagTarnInputSignal a0, LONG* a1) override {
        return m_monitoring.IsInputSignalPresent(a0, a1);
    }
    HRESULT GetMonitoringRange(ULONG* a0, ULONG* a1) override {
        return m_monitoring.GetMonitoringRange(a0, a1);
    }
    HRESULT IsInputSignalPresentEx(ULONG a0, tagTarnInputSignal a1, LONG* a2) override {
        return m_monitoring.IsInputSignalPresentEx(a0, a1, a2);
    }
    HRESULT SuspendLoadMeasurement(LONG a0) override {
        return m_monitoring.SuspendLoadMeasurement(a0);
    }
    HRESULT ResumeLoadMeasurement() override { return m_monitoring.ResumeLoadMeasurement(); }
    HRESULT GetSampleBudget(ULONG a0, LONG a1, tagTarnSamplingRate a2, ULONG* a3) override {
        return m_monitoring.GetSampleBudget(a0, a1, a2, a3);
    }
    // names and channel information of resources
    HRESULT GetSourceName(tagTarnSOURCE* a0, LPWSTR* a1, LPWSTR* a2) override {
        return m_storage.GetSourceName(a0, a1, a2);
    }
    HRESULT GetTargetName(tagTarnTARGET* a0, LPWSTR* a1, LPWSTR* a2) override {
        return m_storage.GetTargetName(a0, a1, a2);
    }
    HRESULT UpdateResourcesName() override { return m_storage.UpdateResourcesName(); }
    HRESULT GetSourceChannelInfo(tagTarnSOURCE* a0, LONG* a1) override {
        return m_storage.GetSourceChannelInfo(a0, a1);
    }
    HRESULT GetTargetChannelInfo(tagTarnTARGET* a0, LONG* a1) override {
        return m_storage.GetTargetChannelInfo(a0, a1);
    }
    HRESULT UpdateChannelInfo() override { return m_storage.UpdateChannelInfo(); }
    HRESULT IsResourceUsedByStudios(ULONG_PTR a0, LONG* a1) override {
        return m_storage.IsResourceUsedByStudios(a0, a1);
    }
    HRESULT IsResourceUsedByStudios2(ULONG_PTR a0, LONG* a1) override {
        return m_storage.IsResourceUsedByStudios2(a0, a1);
    }
    // effects and host insert
    HRESULT ListEffects(tagTarnEffectDescription** a0, ULONG* a1) override {
        return m_effects.ListEffects(a0, a1);
    }
    HRESULT CreateEffect(GUID a0, ITarnEffect** a1) override {
        return m_effects.CreateEffect(a0, a1);
    }
    HRESULT GetExternalTransitProcessingDelay(ULONG* a0) override {
        return m_effects.GetExternalTransitProcessingDelay(a0);
    }
    HRESULT GetInternalTransitProcessingDelay(ULONG* a0) override {
        return m_effects.GetInternalTransitProcessingDelay(a0);
    }
    HRESULT ListEffectsEx(tagTarnEffectDescriptionEx** a0, ULONG* a1) override {
        return m_effects.ListEffectsEx(a0, a1);
    }
    HRESULT IsHostInsertEnabled(LONG* a0) override { return m_effects.IsHostInsertEnabled(a0); }
    HRESULT SetHostInsertBufferSize(ULONG a0) override {
        return m_effects.SetHostInsertBufferSize(a0);
    }
    HRESULT GetHostInsertBufferSize(ULONG* a0) override {
        return m_effects.GetHostInsertBufferSize(a0);
    }
    HRESULT GetHostInsertBufferSizeRange(ULONG* a0, ULONG* a1) override {
        return m_effects.GetHostInsertBufferSizeRange(a0, a1);
    }
    HRESULT GetHostInsertLatency(LONG* a0) override { return m_effects.GetHostInsertLatency(a0); }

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
    friend class ManagerFacetBase;
    HRESULT NotYet();
    HRESULT DaughterCardGate(ULONG slot, ULONG code, bool mainOnly);
    bool MainPlatformIs(LONG platform) const {
        return m_pMainHandler != nullptr && m_pMainHandler->PlatformType() == platform;
    }

    ITarnInitAdviseSink* m_pInitAdviseSink = nullptr;
    platform::CriticalSection m_csInitAdviseSink;
    std::u16string m_strTimeCodeEventName = u"SorrelTimecodeEvent";
    std::u16string m_strMidFrameTimeCodeEventName = u"SorrelMidFrameTimecodeEvent";
    tagTarnAudioMode m_nAudioMode = TarnAM_PCM;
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
    tagTarnPlateformType m_nPlateformType = TarnPT_ONDREL;
    tagTarnRunningMode m_nRunningMode = TarnRM_REALTIME;
    tagTarnManagerType m_nManagerType = TarnMT_STANDARD;
    tagTarnSamplingRate m_nSamplingRate = TarnSR_44100;
    tagTarnVarispeedMode m_nVarispeedMode = TarnVM_NOMINALSPEED;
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
    kernel::IODevicesSettings m_ioDevicesSettings{};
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

}  // namespace tarn::com
