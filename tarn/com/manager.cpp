#include "tarn/com/manager.h"

#include <log4cxx/logger.h>

#include "platform/registry/registry.h"
#include "platform/sync/affinity.h"

namespace tarn::com {
namespace {

log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
    return logger;
}

}  // namespace

CManager::CManager() {
    m_state.m_nProcessorCount = platform::UsableProcessorCount();
    CPlatformServices& services = PlatformServices();
    m_state.m_bPNXDriverPresent = services.CanOpenDevice(u"\\\\.\\PNX1300") ||
                                          services.CanOpenDevice(u"\\\\.\\PNX1500") ||
                                          services.CanOpenDevice(u"\\\\.\\PNX1700")
                                      ? 1
                                      : 0;
    auto key = platform::RegistryKey::CurrentUser().Open(u"SOFTWARE\\Corvane\\Tarn");
    if (key) {
        auto value = key.value.QueryDword(u"Preamp Simulation");
        m_state.m_bPreampSimulation = value && value.value != 0;
    }
}

CManager::~CManager() = default;

HRESULT CManager::FinalConstruct() {
    return CreateFreeThreadedMarshaler();
}

void CManager::FinalRelease() {
    m_state.m_guard.SetClosing();
    m_state.m_guard.EnterExclusive();
    // References taken and dropped from here on (a handler's, a sink's) cannot bring the
    // object back: the component runtime keeps its count far below zero while it is destroyed.
    m_platform.Uninit(false);
    m_state.m_guard.LeaveExclusive();
}

bool CManager::add_stream(CRTP_stream_info* stream, ULONGLONG* streamId) {
    return m_platform.AddStream(stream, streamId);
}

bool CManager::update_stream(ULONG streamIdLow, ULONG streamIdHigh, const char* name) {
    return m_platform.UpdateStream(streamIdLow, streamIdHigh, name);
}

// ---- gates ----

HRESULT CManager::GateGuardOnly() {
    CManagerCallGuard guard(m_state.m_guard);
    return guard.Entered() ? S_OK : E_FAIL;
}

HRESULT CManager::GatePlaybackInterrupt() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.m_pPlaybackInterrupt != nullptr ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateTessel() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.m_bTesselEngine ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateVarda() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (!m_state.MainPlatformIs(kernel::kPlatformDspCards) || m_state.m_nBoardCount == 0)
        return E_NOINTERFACE;
    LONG value = 0;
    if (FAILED(m_state.m_pBoardHandlers[0]->GetBoardParameter(33, &value))) return E_NOINTERFACE;
    return value >= 1 && value <= 4 ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateOndrel() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.MainPlatformIs(kernel::kPlatformDspCards) ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::DaughterCardGate(ULONG slot, ULONG code, bool mainOnly) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (!m_state.MainPlatformIs(kernel::kPlatformDspCards)) return E_NOINTERFACE;
    LONG& state = m_state.m_nDCInterfaceState[slot];
    if (state == 1) return S_OK;
    if (state == 0) return E_NOINTERFACE;
    auto present = [code](kernel::CKernelHandler* handler) {
        ULONG result = 0;
        return handler != nullptr && handler->SendDCCommand(0, code, &result) == S_OK &&
               result != 0;
    };
    bool found = false;
    if (mainOnly) {
        found = present(m_state.m_pMainHandler);
    } else {
        for (ULONG i = 0; i < m_state.m_nBoardCount && !found; ++i)
            found = present(m_state.m_pBoardHandlers[i].get());
    }
    state = found ? 1 : 0;
    LOG4CXX_DEBUG(Logger(), "daughter-card query " << code << (found ? " present" : " absent"));
    return found ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateBoardMonitoring() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i)
        if (m_state.m_pBoardHandlers[i]->IsBoardMonitoringAvailable() != 0) return S_OK;
    return E_NOINTERFACE;
}

HRESULT CManager::GateDSD() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const LONG mode = m_state.m_nAudioMode;
    return mode >= 1 && mode <= 4 ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::QueryIODevices(REFIID iid, void** out) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    constexpr LONG kIODevices = 8;
    if ((m_state.m_nPlateformType & kIODevices) == 0 || m_state.m_pIODevicesManager == nullptr)
        return E_NOINTERFACE;
    return m_state.m_pIODevicesManager->QueryInterface(iid, out);
}

// ---- ITarnManager9: detection, initialisation and the platform's settings ----

HRESULT CManager::IsPlateformPresent(tagTarnPlateformType a0, LONG* a1) {
    return m_platform.IsPlateformPresent(a0, a1);
}
HRESULT CManager::Init(tagTarnPlateformType a0, tagTarnRunningMode a1, void* a2) {
    return m_platform.Init(a0, a1, a2);
}
HRESULT CManager::InitEx(tagTarnManagerType a0, ULONG* a1, ULONG a2, void* a3, void* a4) {
    return m_platform.InitEx(a0, a1, a2, a3, a4);
}
HRESULT CManager::SetInitAdviseSink(ITarnInitAdviseSink* a0) {
    return m_platform.SetInitAdviseSink(a0);
}
HRESULT CManager::InitEx2(tagTarnManagerType a0, ULONG* a1, ULONG a2, void* a3, void* a4, HWND a5) {
    return m_platform.InitEx2(a0, a1, a2, a3, a4, a5);
}
HRESULT CManager::InitPlatforms(tagTarnManagerType a0, tagTarnPlateformType a1, ULONG* a2, ULONG a3,
                                void* a4, void* a5, HWND a6) {
    return m_platform.InitPlatforms(a0, a1, a2, a3, a4, a5, a6);
}
HRESULT CManager::InitPlatformsEx(tagTarnManagerType a0, tagTarnPlateformType a1, ULONG* a2,
                                  ULONG a3, void* a4, void* a5, HWND a6, ULONG a7) {
    return m_platform.InitPlatformsEx(a0, a1, a2, a3, a4, a5, a6, a7);
}
HRESULT CManager::IsSamplingRateSupported(tagTarnSamplingRate a0, LONG* a1) {
    return m_platform.IsSamplingRateSupported(a0, a1);
}
HRESULT CManager::SetSamplingRate(tagTarnSamplingRate a0) {
    return m_platform.SetSamplingRate(a0);
}
HRESULT CManager::GetSamplingRate(tagTarnSamplingRate* a0) {
    return m_platform.GetSamplingRate(a0);
}
HRESULT CManager::GetFrameSize(ULONG* a0) {
    return m_platform.GetFrameSize(a0);
}
HRESULT CManager::PreTranslateMessage(tagMSG* a0) {
    return m_platform.PreTranslateMessage(a0);
}
HRESULT CManager::GetRealSamplingRate(ULONG* a0) {
    return m_platform.GetRealSamplingRate(a0);
}
HRESULT CManager::SetVarispeedMode(tagTarnVarispeedMode a0) {
    return m_platform.SetVarispeedMode(a0);
}
HRESULT CManager::GetVarispeedMode(tagTarnVarispeedMode* a0) {
    return m_platform.GetVarispeedMode(a0);
}
HRESULT CManager::SetVarispeedRatio(FLOAT a0) {
    return m_platform.SetVarispeedRatio(a0);
}
HRESULT CManager::GetVarispeedRatio(FLOAT* a0) {
    return m_platform.GetVarispeedRatio(a0);
}
HRESULT CManager::GetNumberOfBoard(ULONG* a0) {
    return m_platform.GetNumberOfBoard(a0);
}
HRESULT CManager::GetSerialNumber(ULONG a0, ULONG* a1) {
    return m_platform.GetSerialNumber(a0, a1);
}
HRESULT CManager::SetAudioMode(tagTarnAudioMode a0) {
    return m_platform.SetAudioMode(a0);
}
HRESULT CManager::GetAudioMode(tagTarnAudioMode* a0) {
    return m_platform.GetAudioMode(a0);
}
HRESULT CManager::GetRunningMode(tagTarnRunningMode* a0) {
    return m_platform.GetRunningMode(a0);
}
HRESULT CManager::GetHardwareStatus(tagTarnHardwareStatus* a0) {
    return m_platform.GetHardwareStatus(a0);
}
HRESULT CManager::IsAudioModeSupported(tagTarnAudioMode a0, LONG* a1, LPWSTR* a2) {
    return m_platform.IsAudioModeSupported(a0, a1, a2);
}
HRESULT CManager::SetParentWindow(HWND a0) {
    return m_platform.SetParentWindow(a0);
}
HRESULT CManager::SetHardwareStatusLevel(LONG a0) {
    return m_platform.SetHardwareStatusLevel(a0);
}
HRESULT CManager::GetHardwareStatusLevel(LONG* a0) {
    return m_platform.GetHardwareStatusLevel(a0);
}
HRESULT CManager::IsControlPanelAvailable(LONG* a0) {
    return m_platform.IsControlPanelAvailable(a0);
}
HRESULT CManager::ShowControlPanel(ULONG a0, ULONG a1) {
    return m_platform.ShowControlPanel(a0, a1);
}
HRESULT CManager::Reserved73(ULONG a0) {
    return m_platform.Reserved73(a0);
}
HRESULT CManager::Reserved74(ULONG a0) {
    return m_platform.Reserved74(a0);
}
HRESULT CManager::Reserved75() {
    return m_platform.Reserved75();
}
HRESULT CManager::GetPlateformType(tagTarnPlateformType* a0) {
    return m_platform.GetPlateformType(a0);
}
HRESULT CManager::GetConstant78(LONG* a0) {
    return m_platform.GetConstant78(a0);
}
HRESULT CManager::ApplySamplingRateChange(tagTarnSamplingRate a0, tagTarnAudioMode a1) {
    return m_platform.ApplySamplingRateChange(a0, a1);
}
HRESULT CManager::GetConstant86(LONG* a0) {
    return m_platform.GetConstant86(a0);
}
HRESULT CManager::Reserved87(ULONG a0, ULONG a1, ULONG a2) {
    return m_platform.Reserved87(a0, a1, a2);
}
HRESULT CManager::SetManagerParameterA(LONG a0) {
    return m_platform.SetManagerParameterA(a0);
}
HRESULT CManager::GetManagerParameterA(LONG* a0) {
    return m_platform.GetManagerParameterA(a0);
}
HRESULT CManager::SetManagerParameterB(LONG a0) {
    return m_platform.SetManagerParameterB(a0);
}
HRESULT CManager::GetManagerParameterB(LONG* a0) {
    return m_platform.GetManagerParameterB(a0);
}
HRESULT CManager::SetManagerOption(LONG a0) {
    return m_platform.SetManagerOption(a0);
}
HRESULT CManager::GetManagerOption(LONG* a0) {
    return m_platform.GetManagerOption(a0);
}
HRESULT CManager::AdviseEngineEvents(IUnknown* a0, LONG a1) {
    return m_platform.AdviseEngineEvents(a0, a1);
}
HRESULT CManager::UnadviseEngineEvents(IUnknown* a0) {
    return m_platform.UnadviseEngineEvents(a0);
}
HRESULT CManager::BeginEngineSuspend() {
    return m_platform.BeginEngineSuspend();
}
HRESULT CManager::EndEngineSuspend() {
    return m_platform.EndEngineSuspend();
}
HRESULT CManager::SetClientValue(LONG a0) {
    return m_platform.SetClientValue(a0);
}
HRESULT CManager::GetClientValue(LONG* a0) {
    return m_platform.GetClientValue(a0);
}

// ---- ITarnManager9: the host's sources and targets ----

HRESULT CManager::GetSources(ITarnSources** a0) {
    return m_resources.GetSources(a0);
}
HRESULT CManager::GetTargets(ITarnTargets** a0) {
    return m_resources.GetTargets(a0);
}
HRESULT CManager::GetFreeSources(ITarnSources** a0) {
    return m_resources.GetFreeSources(a0);
}
HRESULT CManager::GetFreeTargets(ITarnTargets** a0) {
    return m_resources.GetFreeTargets(a0);
}
HRESULT CManager::GetUsedSources(ITarnSources** a0) {
    return m_resources.GetUsedSources(a0);
}
HRESULT CManager::GetUsedTargets(ITarnTargets** a0) {
    return m_resources.GetUsedTargets(a0);
}
HRESULT CManager::AcquireSource(tagTarnSOURCE* a0, ULONG_PTR* a1) {
    return m_resources.AcquireSource(a0, a1);
}
HRESULT CManager::AcquireTarget(tagTarnTARGET* a0, ULONG_PTR* a1) {
    return m_resources.AcquireTarget(a0, a1);
}
HRESULT CManager::ReleaseSource(ULONG_PTR a0) {
    return m_resources.ReleaseSource(a0);
}
HRESULT CManager::ReleaseTarget(ULONG_PTR a0) {
    return m_resources.ReleaseTarget(a0);
}
HRESULT CManager::GetResourceAudioDataFormat(ULONG_PTR a0, tagTarnAudioDataFormat* a1) {
    return m_resources.GetResourceAudioDataFormat(a0, a1);
}

// ---- ITarnManager9: studios ----

HRESULT CManager::CreateStudio(ULONG a0, ULONG a1, ITarnStudio** a2) {
    return m_studios.CreateStudio(a0, a1, a2);
}
HRESULT CManager::RunStudio(ITarnStudio* a0) {
    return m_studios.RunStudio(a0);
}
HRESULT CManager::StopStudio(ITarnStudio* a0) {
    return m_studios.StopStudio(a0);
}
HRESULT CManager::CreateStudioEx(ULONG a0, ULONG a1, ULONG* a2, ULONG a3, ULONG a4, ULONG* a5,
                                 ITarnStudio** a6) {
    return m_studios.CreateStudioEx(a0, a1, a2, a3, a4, a5, a6);
}
HRESULT CManager::CreateStudioSingleBoard(ULONG a0, ULONG a1, ULONG* a2, ULONG a3, ULONG a4,
                                          ULONG* a5, ITarnStudio** a6) {
    return m_studios.CreateStudioSingleBoard(a0, a1, a2, a3, a4, a5, a6);
}
HRESULT CManager::CreateStudioWithStripOptions(ULONG a0, ULONG a1, ULONG* a2, ULONG a3, ULONG a4,
                                               ULONG* a5, ULONG a6, ULONG* a7, ITarnStudio** a8) {
    return m_studios.CreateStudioWithStripOptions(a0, a1, a2, a3, a4, a5, a6, a7, a8);
}
HRESULT CManager::GetMaxChannelCount(ULONG* a0, ULONG* a1) {
    return m_studios.GetMaxChannelCount(a0, a1);
}
HRESULT CManager::CreateStudioEx3(ULONG a0, ULONG a1, ULONG a2, ULONG* a3, ULONG a4, ULONG a5,
                                  ULONG* a6, ULONG a7, ULONG* a8, ULONG a9, ITarnStudio** a10) {
    return m_studios.CreateStudioEx3(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
}

// ---- ITarnManager9: sync sources and timecode events ----

HRESULT CManager::SetSyncSource(tagTarnSyncSource a0) {
    return m_timeCode.SetSyncSource(a0);
}
HRESULT CManager::GetSyncSource(tagTarnSyncSource* a0) {
    return m_timeCode.GetSyncSource(a0);
}
HRESULT CManager::GetSyncStatus(tagTarnInputSignal* a0, LONG* a1) {
    return m_timeCode.GetSyncStatus(a0, a1);
}
HRESULT CManager::GetTimeCodeEventName(LPWSTR* a0) {
    return m_timeCode.GetTimeCodeEventName(a0);
}
HRESULT CManager::EnableWorkClock2FS(LONG a0) {
    return m_timeCode.EnableWorkClock2FS(a0);
}
HRESULT CManager::IsWorkClock2FSEnabled(LONG* a0) {
    return m_timeCode.IsWorkClock2FSEnabled(a0);
}
HRESULT CManager::GetMidFrameTimeCodeEventName(LPWSTR* a0) {
    return m_timeCode.GetMidFrameTimeCodeEventName(a0);
}
HRESULT CManager::GetSyncSourceName(ULONG a0, tagTarnSyncSource a1, LPWSTR* a2) {
    return m_timeCode.GetSyncSourceName(a0, a1, a2);
}
HRESULT CManager::ListSyncSources(ULONG a0, tagTarnSyncSource** a1, ULONG* a2) {
    return m_timeCode.ListSyncSources(a0, a1, a2);
}

// ---- ITarnManager9: the cards of the boards ----

HRESULT CManager::IsAudioInterfacePresent(tagTarnAudioInterface a0, LONG* a1) {
    return m_cards.IsAudioInterfacePresent(a0, a1);
}
HRESULT CManager::ListITarnDCs(ITarnDC*** a0, ULONG* a1) {
    return m_cards.ListITarnDCs(a0, a1);
}
HRESULT CManager::IsAudioInterfacePresentEx(ULONG a0, tagTarnAudioInterface a1, LONG* a2) {
    return m_cards.IsAudioInterfacePresentEx(a0, a1, a2);
}
HRESULT CManager::GetDCType(ULONG a0, tagTarnDCType* a1) {
    return m_cards.GetDCType(a0, a1);
}
HRESULT CManager::GetBoardDSPIndex(ULONG a0, LONG* a1) {
    return m_cards.GetBoardDSPIndex(a0, a1);
}

// ---- ITarnManager9: loads and input signals ----

HRESULT CManager::GetPeakLoad(ULONG a0, LONG a1, FLOAT* a2) {
    return m_monitoring.GetPeakLoad(a0, a1, a2);
}
HRESULT CManager::IsInputSignalPresent(tagTarnInputSignal a0, LONG* a1) {
    return m_monitoring.IsInputSignalPresent(a0, a1);
}
HRESULT CManager::GetMonitoringRange(ULONG* a0, ULONG* a1) {
    return m_monitoring.GetMonitoringRange(a0, a1);
}
HRESULT CManager::IsInputSignalPresentEx(ULONG a0, tagTarnInputSignal a1, LONG* a2) {
    return m_monitoring.IsInputSignalPresentEx(a0, a1, a2);
}
HRESULT CManager::SuspendLoadMeasurement(LONG a0) {
    return m_monitoring.SuspendLoadMeasurement(a0);
}
HRESULT CManager::ResumeLoadMeasurement() {
    return m_monitoring.ResumeLoadMeasurement();
}
HRESULT CManager::GetSampleBudget(ULONG a0, LONG a1, tagTarnSamplingRate a2, ULONG* a3) {
    return m_monitoring.GetSampleBudget(a0, a1, a2, a3);
}

// ---- ITarnManager9: names and channel information of resources ----

HRESULT CManager::GetSourceName(tagTarnSOURCE* a0, LPWSTR* a1, LPWSTR* a2) {
    return m_storage.GetSourceName(a0, a1, a2);
}
HRESULT CManager::GetTargetName(tagTarnTARGET* a0, LPWSTR* a1, LPWSTR* a2) {
    return m_storage.GetTargetName(a0, a1, a2);
}
HRESULT CManager::UpdateResourcesName() {
    return m_storage.UpdateResourcesName();
}
HRESULT CManager::GetSourceChannelInfo(tagTarnSOURCE* a0, LONG* a1) {
    return m_storage.GetSourceChannelInfo(a0, a1);
}
HRESULT CManager::GetTargetChannelInfo(tagTarnTARGET* a0, LONG* a1) {
    return m_storage.GetTargetChannelInfo(a0, a1);
}
HRESULT CManager::UpdateChannelInfo() {
    return m_storage.UpdateChannelInfo();
}
HRESULT CManager::IsResourceUsedByStudios(ULONG_PTR a0, LONG* a1) {
    return m_storage.IsResourceUsedByStudios(a0, a1);
}
HRESULT CManager::IsResourceUsedByStudios2(ULONG_PTR a0, LONG* a1) {
    return m_storage.IsResourceUsedByStudios2(a0, a1);
}

// ---- ITarnManager9: effects and host insert ----

HRESULT CManager::ListEffects(tagTarnEffectDescription** a0, ULONG* a1) {
    return m_effects.ListEffects(a0, a1);
}
HRESULT CManager::CreateEffect(GUID a0, ITarnEffect** a1) {
    return m_effects.CreateEffect(a0, a1);
}
HRESULT CManager::GetExternalTransitProcessingDelay(ULONG* a0) {
    return m_effects.GetExternalTransitProcessingDelay(a0);
}
HRESULT CManager::GetInternalTransitProcessingDelay(ULONG* a0) {
    return m_effects.GetInternalTransitProcessingDelay(a0);
}
HRESULT CManager::ListEffectsEx(tagTarnEffectDescriptionEx** a0, ULONG* a1) {
    return m_effects.ListEffectsEx(a0, a1);
}
HRESULT CManager::IsHostInsertEnabled(LONG* a0) {
    return m_effects.IsHostInsertEnabled(a0);
}
HRESULT CManager::SetHostInsertBufferSize(ULONG a0) {
    return m_effects.SetHostInsertBufferSize(a0);
}
HRESULT CManager::GetHostInsertBufferSize(ULONG* a0) {
    return m_effects.GetHostInsertBufferSize(a0);
}
HRESULT CManager::GetHostInsertBufferSizeRange(ULONG* a0, ULONG* a1) {
    return m_effects.GetHostInsertBufferSizeRange(a0, a1);
}
HRESULT CManager::GetHostInsertLatency(LONG* a0) {
    return m_effects.GetHostInsertLatency(a0);
}

}  // namespace tarn::com
