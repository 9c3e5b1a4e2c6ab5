#pragma once
// CManager: the one object a host creates ("Tarn.Manager") and through which it drives the
// engine. A multi-threaded component with some forty interfaces; every public method runs
// under the API guard (api_guard.h). This file gives the object's shape, its QueryInterface
// rules with their gates, the state the manager's operations share, and its construction and
// teardown. Methods whose operations are not built yet answer E_NOTIMPL under the guard.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/sync/critical_section.h"
#include "tarn/com/api_guard.h"
#include "tarn/com/manager_interfaces.h"
#include "tarn/kernel/kernel_handler.h"

// The RAVENNA node's callback bases, through which the node's device and its preamp manager
// call the manager back; plain classes, not reachable by QueryInterface.
namespace device {
class Ctessel_device_callback {
protected:
    ~Ctessel_device_callback() = default;
};
}  // namespace device
class CPreamp_callback {
protected:
    ~CPreamp_callback() = default;
};
class CTessel_Tolan;

namespace tarn::com {

inline constexpr ULONG kMaxBoards = 16;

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
    HRESULT IsPlateformPresent(tagTarnPlateformType, LONG*) override { return NotYet(); }
    HRESULT Init(tagTarnPlateformType, tagTarnRunningMode, void*) override { return NotYet(); }
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate, LONG*) override { return NotYet(); }
    HRESULT SetSamplingRate(tagTarnSamplingRate) override { return NotYet(); }
    HRESULT GetSamplingRate(tagTarnSamplingRate*) override { return NotYet(); }
    HRESULT GetFrameSize(ULONG*) override { return NotYet(); }
    HRESULT GetSources(ITarnSources**) override { return NotYet(); }
    HRESULT GetTargets(ITarnTargets**) override { return NotYet(); }
    HRESULT GetFreeSources(ITarnSources**) override { return NotYet(); }
    HRESULT GetFreeTargets(ITarnTargets**) override { return NotYet(); }
    HRESULT GetUsedSources(ITarnSources**) override { return NotYet(); }
    HRESULT GetUsedTargets(ITarnTargets**) override { return NotYet(); }
    HRESULT AcquireSource(tagTarnSOURCE*, ULONG_PTR*) override { return NotYet(); }
    HRESULT AcquireTarget(tagTarnTARGET*, ULONG_PTR*) override { return NotYet(); }
    HRESULT ReleaseSource(ULONG_PTR) override { return NotYet(); }
    HRESULT ReleaseTarget(ULONG_PTR) override { return NotYet(); }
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
    HRESULT InitEx(tagTarnManagerType, ULONG*, ULONG, void*, void*) override { return NotYet(); }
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
    HRESULT SetInitAdviseSink(ITarnInitAdviseSink*) override { return NotYet(); }
    // ITarnManager9
    HRESULT InitEx2(tagTarnManagerType, ULONG*, ULONG, void*, void*, HWND) override { return NotYet(); }
    HRESULT SetParentWindow(HWND) override { return NotYet(); }
    HRESULT SetHardwareStatusLevel(LONG) override { return NotYet(); }
    HRESULT GetHardwareStatusLevel(LONG*) override { return NotYet(); }
    HRESULT CreateStudioSingleBoard(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ITarnStudio**) override { return NotYet(); }
    HRESULT CreateStudioWithStripOptions(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ULONG, ULONG*, ITarnStudio**) override { return NotYet(); }
    HRESULT GetMaxChannelCount(ULONG*, ULONG*) override { return NotYet(); }
    HRESULT GetResourceAudioDataFormat(ULONG_PTR, tagTarnAudioDataFormat*) override { return NotYet(); }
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
    HRESULT InitPlatforms(tagTarnManagerType, tagTarnPlateformType, ULONG*, ULONG, void*, void*, HWND) override { return NotYet(); }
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
    HRESULT InitPlatformsEx(tagTarnManagerType, tagTarnPlateformType, ULONG*, ULONG, void*, void*, HWND, ULONG) override { return NotYet(); }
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

private:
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
    ULONG m_nProcessorCount = 1;
    void* m_hHomeRegistryKey = nullptr;
    void* m_hConfigurationRegistryKey = nullptr;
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
    kernel::CKernelHandler* m_pMainHandler = nullptr;
    bool m_bTesselEngine = false;
    LONG m_nTesselLatency = 3;
    std::unique_ptr<kernel::CRTXKernelHandler> m_pTesselHandler;
    CTessel_Tolan* m_pRavennaNode = nullptr;
    // The playback-interrupt object and the embedded I/O devices manager; none until their
    // operations exist.
    IUnknown* m_pPlaybackInterrupt = nullptr;
    IUnknown* m_pIODevicesManager = nullptr;
    bool m_bInitialised = false;
    std::array<LONG, 9> m_nDCInterfaceState;
    CManagerApiGuard m_guard;
};

}  // namespace tarn::com
