/*
 * Ties the parts of the manager object together and exposes them through one COM interface. The
 * constructor connects the parts with callbacks and pointers, and they share m_state. The gates
 * enter the state's guard and say whether an optional interface may be handed out. The interface
 * methods pass their arguments straight to the part that does the work, while
 * CollectHardwareStatus gathers bits from the preamps, the boards and the Tessel engine.
 * FinalRelease takes the engine down inside an exclusive hold of the guard, before the members are
 * destroyed.
 */
#include "tarn/com/manager.h"

#include <log4cxx/logger.h>

#include "platform/registry/registry.h"
#include "platform/sync/affinity.h"
#include "tarn/com/platform/platform_services.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/studio/studio.h"

namespace tarn::com {
// The callbacks set here capture this, and the parts keep raw pointers to one another, so the
// object has to stay at one address for its whole life, and each member that is pointed to must
// outlive its last use by the others.
CManager::CManager() {
    m_state.m_nProcessorCount = platform::UsableProcessorCount();
    CPlatformServices& services = PlatformServices();
    // One device that opens is enough: the chain stops at the first success, and the later names
    // are not tried.
    m_state.m_bPNXDriverPresent = services.CanOpenDevice(u"\\\\.\\PNX1300") ||
                                          services.CanOpenDevice(u"\\\\.\\PNX1500") ||
                                          services.CanOpenDevice(u"\\\\.\\PNX1700")
                                      ? 1
                                      : 0;
    // With the key but without the value the flag becomes false; without the key it is not touched
    // and keeps the state's initial value. A stored value of 2 counts as true, as does anything
    // else but 0.
    auto key = platform::RegistryKey::CurrentUser().Open(u"SOFTWARE\\Corvane\\Tarn");
    if (key) {
        auto value = key.value.QueryDword(u"Preamp Simulation");
        m_state.m_bPreampSimulation = value && value.value != 0;
    }
    // The change sink goes to the embedded I/O devices manager, which keeps its own reference.
    m_platform.SetIODevicesAdviser([this](IUnknown* sink) {
        // This is an unchecked downcast, and the sink interface answers QueryInterface with
        // E_NOTIMPL, so it cannot be asked for its type. The caller must pass a pointer that was
        // an IIODevicesManagerAdviseSink before it became an IUnknown.
        return m_state.m_IODevicesManager.SetAdviseSink(
            static_cast<IIODevicesManagerAdviseSink*>(sink));
    });
    // The readings and the timecode ask the platform's settings; both run inside the guard or
    // on the timecode thread, so they read the state directly.
    EngineReadingSources sources;
    // These sources let m_monitoring read values kept elsewhere without knowing the other parts.
    // Each is evaluated at the time of the call, so a later change of varispeed or sync source is
    // seen without setting the sources again.
    sources.varispeedFactor = [this] { return CManagerPlatform::VarispeedFactorOf(m_state); };
    sources.syncSource = [this] { return static_cast<LONG>(m_state.m_nSyncSource); };
    sources.hardwareStatusThreadRunning = [this] { return m_platform.IsHardwareStatusThreadRunning(); };
    sources.fireManagerOptionChanged = [this](LONG option) {
        m_state.m_PropertyPageSinks.FireManagerOptionChanged(option);
    };
    m_monitoring.SetReadingSources(std::move(sources));
    // Unlike the sources above, this reader captures nothing and is handed the state by its
    // caller.
    m_timeCode.SetVarispeedFactorReader(
        [](CManagerState& state) { return CManagerPlatform::VarispeedFactorOf(state); });
    // The HRESULT of the collection is dropped here: when the Tessel engine's reading fails, the
    // collector still returns whatever bits were gathered, starting from 0.
    m_platform.SetStatusCollector([this] {
        ULONG status = 0;
        CollectHardwareStatus(&status);
        return status;
    });
    m_platform.SetBusRouting(m_bus.MakeRouting());
    m_studios.SetStudioBus(&m_bus);
    // The state and m_monitoring get plain pointers to the same member, with no ownership. Both
    // see one pool manager, which stays in place across rebuilds while the pool inside it is
    // replaced, so neither pointer needs setting again after a refresh.
    m_state.m_pHostInsert = &m_hostInsert;
    m_monitoring.SetHostInsertWorkers(&m_hostInsert);
    // The split of a studio over the boards can depend on what each board holds, so m_studios asks
    // m_bus at the time of need instead of keeping figures that a new initialisation would make
    // stale.
    m_studios.SetCapacityReader(
        [this](ULONG board, bool inputs) { return m_bus.GetBoardCapacity(board, inputs); });
}

// The teardown that needs the guard is in FinalRelease, which the component runtime calls first,
// so only the members are left to destroy here.
CManager::~CManager() = default;

// With the free-threaded marshaler, other apartments of the process call this object directly and
// not through a proxy, so calls can arrive on several threads at once and the shared state needs
// its own locking.
HRESULT CManager::FinalConstruct() {
    return CreateFreeThreadedMarshaler();
}

// The order matters: closing is flagged before the exclusive entry is asked for, and everything up
// to LeaveExclusive runs inside that entry. Direct I/O ends while the platform is still up, and
// the sinks are cleared only after Uninit, so they are still registered while the engine goes
// down.
void CManager::FinalRelease() {
    m_state.m_guard.SetClosing();
    m_state.m_guard.EnterExclusive();
    m_directIO.EndDirectIO();
    // References taken and dropped from here on (a handler's, a sink's) cannot bring the
    // object back: the component runtime keeps its count far below zero while it is destroyed.
    m_platform.Uninit(false);
    m_state.DestroyEventLoggers();
    // The host's sinks still registered are let go with the engine.
    m_state.m_PropertyPageSinks.Clear();
    m_state.m_PreampSinks.Clear();
    m_state.m_guard.LeaveExclusive();
}

// ---- gates ----

HRESULT CManager::GateGuardOnly() {
    // The gates share one set of answers: E_FAIL when the guard is not entered, E_NOINTERFACE when
    // the feature is not there, S_OK otherwise. The guard lasts until the return, so S_OK
    // describes the moment of the call and does not hold the state as it was. This gate asks for
    // nothing beyond the entry.
    CManagerCallGuard guard(m_state.m_guard);
    return guard.Entered() ? S_OK : E_FAIL;
}

HRESULT CManager::GatePlaybackInterrupt() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // The answer follows the running state of the interrupts, so the same query can fail at one
    // time and succeed at another.
    return m_timeCode.PlaybackInterruptsRunning() ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateTessel() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.m_bTesselEngine ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateVarda() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // The count is tested here so that the access to board 0 below has a board to reach.
    if (!m_state.MainPlatformIs(kernel::kPlatformDspCards) || m_state.m_nBoardCount == 0)
        return E_NOINTERFACE;
    LONG value = 0;
    // Only the first board is asked, whatever the number of boards. A failed read is treated like
    // a value out of range, so the caller sees E_NOINTERFACE and not the board's own error.
    if (FAILED(m_state.m_pBoardHandlers[0]->GetBoardParameter(33, &value))) return E_NOINTERFACE;
    return value >= 1 && value <= 4 ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateOndrel() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // Only the main platform is compared; no board is asked, so this gate can answer S_OK where
    // GateVarda refuses.
    return m_state.MainPlatformIs(kernel::kPlatformDspCards) ? S_OK : E_NOINTERFACE;
}

// Answers from a state kept per slot and asks the hardware only when that state is neither 0
// (absent) nor 1 (present). With mainOnly the main handler alone is asked, otherwise the boards in
// turn. The slot must be a valid index into m_nDCInterfaceState, and each slot must be used with
// one code only, since the stored answer does not record which code it was for.
HRESULT CManager::DaughterCardGate(ULONG slot, ULONG code, bool mainOnly) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (!m_state.MainPlatformIs(kernel::kPlatformDspCards)) return E_NOINTERFACE;
    // Taken by reference, so the assignment after the search stores the answer for the next query.
    LONG& state = m_state.m_nDCInterfaceState[slot];
    if (state == 1) return S_OK;
    if (state == 0) return E_NOINTERFACE;
    // A card counts as present only when the command returns exactly S_OK and also writes a
    // nonzero result; S_FALSE with a result of 1 is still absent, and so is a null handler.
    auto present = [code](kernel::CKernelHandler* handler) {
        ULONG result = 0;
        return handler != nullptr &&
               handler->SendDCCommand(kernel::kDCCommandIsPresent, code, &result) == S_OK &&
               result != 0;
    };
    bool found = false;
    if (mainOnly) {
        found = present(m_state.m_pMainHandler);
    } else {
        // The search ends at the first board that has the card: with a card on board 1 of three,
        // board 2 is not asked.
        for (ULONG i = 0; i < m_state.m_nBoardCount && !found; ++i)
            found = present(m_state.m_pBoardHandlers[i].get());
    }
    // A command that failed is stored as absent just like a card that is not there, so later calls
    // answer E_NOINTERFACE without asking again for as long as the slot keeps its 0.
    state = found ? 1 : 0;
    LOG4CXX_DEBUG(ManagerLogger(),
                  "daughter-card query " << code << (found ? " present" : " absent"));
    return found ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateBoardMonitoring() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // One board that offers monitoring is enough. With no boards the loop does not run and the
    // answer is E_NOINTERFACE.
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i)
        if (m_state.m_pBoardHandlers[i]->IsBoardMonitoringAvailable() != 0) return S_OK;
    return E_NOINTERFACE;
}

HRESULT CManager::GateDSD() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const LONG mode = m_state.m_nAudioMode;
    // Copied once into a local, so both comparisons test the same value. Modes 1 to 4 pass; 0 and
    // 5 do not.
    return mode >= 1 && mode <= 4 ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::QueryIODevices(REFIID iid, void** out) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    constexpr LONG kIODevices = 8;
    // The platform type is a set of bits and only this one matters: a type of 9 passes, since it
    // contains 8, while 7 does not.
    if ((m_state.m_nPlateformType & kIODevices) == 0) return E_NOINTERFACE;
    // The question goes to the embedded I/O devices manager, so its answer decides which
    // interfaces exist here. The call is made inside the guard.
    return m_state.m_IODevicesManager.QueryInterface(iid, out);
}

// ---- ITarnManager9: detection, initialisation and the platform's settings ----

HRESULT CManager::IsPlateformPresent(tagTarnPlateformType nPlateformType, LONG* pbPresent) {
    // The interface methods from here on add no check or lock of their own: arguments and result
    // pass through unchanged, so the handling of null pointers and bad ranges belongs to the part
    // that is called. Work that needs the guard should not be added here without taking it.
    return m_platform.IsPlateformPresent(nPlateformType, pbPresent);
}
HRESULT CManager::Init(tagTarnPlateformType nPlateformType, tagTarnRunningMode nRunningMode,
                       void* hHomeRegistryKey) {
    return m_platform.Init(nPlateformType, nRunningMode, hHomeRegistryKey);
}
HRESULT CManager::InitEx(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                         void* hConfigurationRegistryKey, void* hHomeRegistryKey) {
    return m_platform.InitEx(nManagerType, pBoardID, uNbOfBoard, hConfigurationRegistryKey,
                             hHomeRegistryKey);
}
HRESULT CManager::SetInitAdviseSink(ITarnInitAdviseSink* pTarnInitAdviseSink) {
    return m_platform.SetInitAdviseSink(pTarnInitAdviseSink);
}
HRESULT CManager::InitEx2(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                          void* hConfigurationRegistryKey, void* hHomeRegistryKey,
                          HWND hParentWnd) {
    return m_platform.InitEx2(nManagerType, pBoardID, uNbOfBoard, hConfigurationRegistryKey,
                              hHomeRegistryKey, hParentWnd);
}
HRESULT CManager::InitPlatforms(tagTarnManagerType nManagerType,
                                tagTarnPlateformType nPlateformType, ULONG* pBoardID,
                                ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                                void* hHomeRegistryKey, HWND hParentWnd) {
    return m_platform.InitPlatforms(nManagerType, nPlateformType, pBoardID, uNbOfBoard,
                                    hConfigurationRegistryKey, hHomeRegistryKey, hParentWnd);
}
HRESULT CManager::InitPlatformsEx(tagTarnManagerType nManagerType,
                                  tagTarnPlateformType nPlateformType, ULONG* pBoardID,
                                  ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                                  void* hHomeRegistryKey, HWND hParentWnd, ULONG dwOptions) {
    return m_platform.InitPlatformsEx(nManagerType, nPlateformType, pBoardID, uNbOfBoard,
                                      hConfigurationRegistryKey, hHomeRegistryKey, hParentWnd,
                                      dwOptions);
}
HRESULT CManager::IsSamplingRateSupported(tagTarnSamplingRate nSR, LONG* pbSupported) {
    return m_platform.IsSamplingRateSupported(nSR, pbSupported);
}
HRESULT CManager::SetSamplingRate(tagTarnSamplingRate nSR) {
    return m_platform.SetSamplingRate(nSR);
}
HRESULT CManager::GetSamplingRate(tagTarnSamplingRate* pnSR) {
    return m_platform.GetSamplingRate(pnSR);
}
HRESULT CManager::GetFrameSize(ULONG* puFrameSize) {
    return m_platform.GetFrameSize(puFrameSize);
}
HRESULT CManager::PreTranslateMessage(tagMSG* pMsg) {
    return m_platform.PreTranslateMessage(pMsg);
}
// Goes to m_monitoring, while the rate given to SetSamplingRate is read back from m_platform; the
// two calls have different sources and cannot stand in for each other.
HRESULT CManager::GetRealSamplingRate(ULONG* puSamplingRate) {
    return m_monitoring.GetRealSamplingRate(puSamplingRate);
}
HRESULT CManager::SetVarispeedMode(tagTarnVarispeedMode nVarispeedMode) {
    return m_platform.SetVarispeedMode(nVarispeedMode);
}
HRESULT CManager::GetVarispeedMode(tagTarnVarispeedMode* pnVarispeedMode) {
    return m_platform.GetVarispeedMode(pnVarispeedMode);
}
HRESULT CManager::SetVarispeedRatio(FLOAT fRatio) {
    return m_platform.SetVarispeedRatio(fRatio);
}
// The ratio is set through m_platform but read through m_monitoring, which can reach the current
// factor by the varispeedFactor callback set in the constructor.
HRESULT CManager::GetVarispeedRatio(FLOAT* pfRatio) {
    return m_monitoring.GetVarispeedRatio(pfRatio);
}
HRESULT CManager::GetNumberOfBoard(ULONG* puNumberOfBoard) {
    return m_platform.GetNumberOfBoard(puNumberOfBoard);
}
HRESULT CManager::GetSerialNumber(ULONG dwBoardID, ULONG* pdwSerialNumber) {
    return m_platform.GetSerialNumber(dwBoardID, pdwSerialNumber);
}
HRESULT CManager::SetAudioMode(tagTarnAudioMode nAudioMode) {
    return m_platform.SetAudioMode(nAudioMode);
}
HRESULT CManager::GetAudioMode(tagTarnAudioMode* pnAudioMode) {
    return m_platform.GetAudioMode(pnAudioMode);
}
HRESULT CManager::GetRunningMode(tagTarnRunningMode* pnRunningMode) {
    return m_platform.GetRunningMode(pnRunningMode);
}
// Answered by m_monitoring, the part that CollectHardwareStatus feeds with the bits of each round.
HRESULT CManager::GetHardwareStatus(tagTarnHardwareStatus* pnHardwareStatus) {
    return m_monitoring.GetHardwareStatus(pnHardwareStatus);
}
HRESULT CManager::IsAudioModeSupported(tagTarnAudioMode nAudioMode, LONG* pbSupported,
                                       LPWSTR* pwcsReasonWhyNot) {
    return m_platform.IsAudioModeSupported(nAudioMode, pbSupported, pwcsReasonWhyNot);
}
HRESULT CManager::SetParentWindow(HWND hParentWnd) {
    return m_platform.SetParentWindow(hParentWnd);
}
HRESULT CManager::SetHardwareStatusLevel(LONG nLevel) {
    return m_monitoring.SetHardwareStatusLevel(nLevel);
}
HRESULT CManager::GetHardwareStatusLevel(LONG* pnLevel) {
    return m_monitoring.GetHardwareStatusLevel(pnLevel);
}
HRESULT CManager::IsControlPanelAvailable(LONG* pbAvailable) {
    return m_platform.IsControlPanelAvailable(pbAvailable);
}
HRESULT CManager::ShowControlPanel(ULONG uParam1, ULONG uParam2) {
    return m_platform.ShowControlPanel(uParam1, uParam2);
}
HRESULT CManager::Reserved73(ULONG uValue) {
    return m_platform.Reserved73(uValue);
}
HRESULT CManager::Reserved74(ULONG uValue) {
    return m_platform.Reserved74(uValue);
}
HRESULT CManager::Reserved75() {
    return m_platform.Reserved75();
}
HRESULT CManager::GetPlateformType(tagTarnPlateformType* pnPlateformType) {
    return m_platform.GetPlateformType(pnPlateformType);
}
HRESULT CManager::GetConstant78(LONG* pnValue) {
    return m_platform.GetConstant78(pnValue);
}
// Takes the rate and the audio mode together, so that m_platform sees both in one call, where
// SetSamplingRate and SetAudioMode would show it a state in between.
HRESULT CManager::ApplySamplingRateChange(tagTarnSamplingRate nSR, tagTarnAudioMode nAudioMode) {
    return m_platform.ApplySamplingRateChange(nSR, nAudioMode);
}
HRESULT CManager::GetConstant86(LONG* pnValue) {
    return m_platform.GetConstant86(pnValue);
}
HRESULT CManager::Reserved87(ULONG uValue1, ULONG uValue2, ULONG uValue3) {
    return m_platform.Reserved87(uValue1, uValue2, uValue3);
}
HRESULT CManager::SetManagerParameterA(LONG nValue) {
    return m_platform.SetManagerParameterA(nValue);
}
HRESULT CManager::GetManagerParameterA(LONG* pnValue) {
    return m_platform.GetManagerParameterA(pnValue);
}
HRESULT CManager::SetManagerParameterB(LONG nValue) {
    return m_platform.SetManagerParameterB(nValue);
}
HRESULT CManager::GetManagerParameterB(LONG* pnValue) {
    return m_platform.GetManagerParameterB(pnValue);
}
// The option belongs to m_monitoring and not to m_platform, where parameters A and B go. The
// constructor gave that part the callback that tells the property-page sinks of an option change.
HRESULT CManager::SetManagerOption(LONG nOption) {
    return m_monitoring.SetManagerOption(nOption);
}
HRESULT CManager::GetManagerOption(LONG* pnOption) {
    return m_monitoring.GetManagerOption(pnOption);
}
HRESULT CManager::AdviseEngineEvents(IUnknown* pSink, LONG bFirstGroup) {
    return m_platform.AdviseEngineEvents(pSink, bFirstGroup);
}
HRESULT CManager::UnadviseEngineEvents(IUnknown* pSink) {
    return m_platform.UnadviseEngineEvents(pSink);
}
// No count of open suspends is kept here, so matching each call with an EndEngineSuspend is left
// to the caller and m_platform.
HRESULT CManager::BeginEngineSuspend() {
    return m_platform.BeginEngineSuspend();
}
HRESULT CManager::EndEngineSuspend() {
    return m_platform.EndEngineSuspend();
}
HRESULT CManager::SetClientValue(LONG nValue) {
    return m_platform.SetClientValue(nValue);
}
HRESULT CManager::GetClientValue(LONG* pnValue) {
    return m_platform.GetClientValue(pnValue);
}

// ---- ITarnManager9: the host's sources and targets ----

HRESULT CManager::GetSources(ITarnSources** ppSources) {
    return m_resources.GetSources(ppSources);
}
HRESULT CManager::GetTargets(ITarnTargets** ppTargets) {
    return m_resources.GetTargets(ppTargets);
}
HRESULT CManager::GetFreeSources(ITarnSources** ppSources) {
    return m_resources.GetFreeSources(ppSources);
}
HRESULT CManager::GetFreeTargets(ITarnTargets** ppTargets) {
    return m_resources.GetFreeTargets(ppTargets);
}
HRESULT CManager::GetUsedSources(ITarnSources** ppSources) {
    return m_resources.GetUsedSources(ppSources);
}
HRESULT CManager::GetUsedTargets(ITarnTargets** ppTargets) {
    return m_resources.GetUsedTargets(ppTargets);
}
// The resource is described by the structure on the way in and known by the written handle
// afterwards; ReleaseSource takes a handle and not the structure.
HRESULT CManager::AcquireSource(tagTarnSOURCE* pSource, ULONG_PTR* pvsshSource) {
    return m_resources.AcquireSource(pSource, pvsshSource);
}
HRESULT CManager::AcquireTarget(tagTarnTARGET* pTarget, ULONG_PTR* pvsthTarget) {
    return m_resources.AcquireTarget(pTarget, pvsthTarget);
}
HRESULT CManager::ReleaseSource(ULONG_PTR vsshSource) {
    return m_resources.ReleaseSource(vsshSource);
}
HRESULT CManager::ReleaseTarget(ULONG_PTR vsthTarget) {
    return m_resources.ReleaseTarget(vsthTarget);
}
HRESULT CManager::GetResourceAudioDataFormat(ULONG_PTR vshResource,
                                             tagTarnAudioDataFormat* pnFormat) {
    return m_resources.GetResourceAudioDataFormat(vshResource, pnFormat);
}

// ---- ITarnManager9: studios ----

HRESULT CManager::CreateStudio(ULONG uInputSize, ULONG uBusSize, ITarnStudio** ppStudio) {
    // m_studios can reach the bus and the board capacities only through what the constructor gave
    // it, so that wiring has to be done before the first studio is made.
    return m_studios.CreateStudio(uInputSize, uBusSize, ppStudio);
}
HRESULT CManager::RunStudio(ITarnStudio* pStudios) {
    return m_studios.RunStudio(pStudios);
}
HRESULT CManager::StopStudio(ITarnStudio* pStudios) {
    return m_studios.StopStudio(pStudios);
}
HRESULT CManager::CreateStudioEx(ULONG uInputSize, ULONG uStripsCount, ULONG* puStripsDescription,
                                 ULONG uBusSize, ULONG uBusesCount, ULONG* puBusesDescription,
                                 ITarnStudio** ppStudio) {
    return m_studios.CreateStudioEx(uInputSize, uStripsCount, puStripsDescription, uBusSize,
                                    uBusesCount, puBusesDescription, ppStudio);
}
HRESULT CManager::CreateStudioSingleBoard(ULONG uInputSize, ULONG uStripsCount,
                                          ULONG* puStripsDescription, ULONG uBusSize,
                                          ULONG uBusesCount, ULONG* puBusesDescription,
                                          ITarnStudio** ppStudio) {
    return m_studios.CreateStudioSingleBoard(uInputSize, uStripsCount, puStripsDescription,
                                             uBusSize, uBusesCount, puBusesDescription, ppStudio);
}
HRESULT CManager::CreateStudioWithStripOptions(ULONG uInputSize, ULONG uStripsCount,
                                               ULONG* puStripsDescription, ULONG uBusSize,
                                               ULONG uBusesCount, ULONG* puBusesDescription,
                                               ULONG uStripsOption, ULONG* puInputOptions,
                                               ITarnStudio** ppStudio) {
    return m_studios.CreateStudioWithStripOptions(uInputSize, uStripsCount, puStripsDescription,
                                                  uBusSize, uBusesCount, puBusesDescription,
                                                  uStripsOption, puInputOptions, ppStudio);
}
HRESULT CManager::GetMaxChannelCount(ULONG* puInputs, ULONG* puOutputs) {
    return m_studios.GetMaxChannelCount(puInputs, puOutputs);
}
// Takes as parameters what the calls above offer as separate methods, the single-board choice and
// the strip options, and adds a block size.
HRESULT CManager::CreateStudioEx3(ULONG bSingleBoard, ULONG uInputSize, ULONG uStripsCount,
                                  ULONG* puStripsDescription, ULONG uBusSize, ULONG uBusesCount,
                                  ULONG* puBusesDescription, ULONG uStripsOption,
                                  ULONG* puInputOptions, ULONG uBlockSize, ITarnStudio** ppStudio) {
    return m_studios.CreateStudioEx3(bSingleBoard, uInputSize, uStripsCount, puStripsDescription,
                                     uBusSize, uBusesCount, puBusesDescription, uStripsOption,
                                     puInputOptions, uBlockSize, ppStudio);
}

// ---- ITarnManager9: sync sources and timecode events ----

HRESULT CManager::SetSyncSource(tagTarnSyncSource nSyncSource) {
    // Setting and reading back go through m_timeCode, but m_monitoring takes the sync source
    // straight from m_state.m_nSyncSource, so the two agree only while that field is kept up to
    // date.
    return m_timeCode.SetSyncSource(nSyncSource);
}
HRESULT CManager::GetSyncSource(tagTarnSyncSource* pnSyncSource) {
    return m_timeCode.GetSyncSource(pnSyncSource);
}
HRESULT CManager::GetSyncStatus(tagTarnInputSignal* pnInputSignalToLock, LONG* pbLocked) {
    return m_timeCode.GetSyncStatus(pnInputSignalToLock, pbLocked);
}
HRESULT CManager::GetTimeCodeEventName(LPWSTR* pwcsTimeCodeEventName) {
    return m_timeCode.GetTimeCodeEventName(pwcsTimeCodeEventName);
}
HRESULT CManager::EnableWorkClock2FS(LONG bEnable) {
    return m_timeCode.EnableWorkClock2FS(bEnable);
}
HRESULT CManager::IsWorkClock2FSEnabled(LONG* pbEnable) {
    return m_timeCode.IsWorkClock2FSEnabled(pbEnable);
}
HRESULT CManager::GetMidFrameTimeCodeEventName(LPWSTR* pwcsMidFrameTimeCodeEventName) {
    return m_timeCode.GetMidFrameTimeCodeEventName(pwcsMidFrameTimeCodeEventName);
}
HRESULT CManager::GetSyncSourceName(ULONG dwBoardID, tagTarnSyncSource nSyncSource,
                                    LPWSTR* pwcsName) {
    return m_timeCode.GetSyncSourceName(dwBoardID, nSyncSource, pwcsName);
}
HRESULT CManager::ListSyncSources(ULONG dwBoardID, tagTarnSyncSource** ppSources, ULONG* puCount) {
    return m_timeCode.ListSyncSources(dwBoardID, ppSources, puCount);
}

// ---- ITarnManager9: the cards of the boards ----

HRESULT CManager::IsAudioInterfacePresent(tagTarnAudioInterface nAudioInterface, LONG* pbPresent) {
    return m_cards.IsAudioInterfacePresent(nAudioInterface, pbPresent);
}
HRESULT CManager::ListITarnDCs(ITarnDC*** ppITarnDC, ULONG* puNbDC) {
    return m_cards.ListITarnDCs(ppITarnDC, puNbDC);
}
HRESULT CManager::IsAudioInterfacePresentEx(ULONG dwBoardID, tagTarnAudioInterface nAudioInterface,
                                            LONG* pbPresent) {
    return m_cards.IsAudioInterfacePresentEx(dwBoardID, nAudioInterface, pbPresent);
}
HRESULT CManager::GetDCType(ULONG dwBoardID, tagTarnDCType* nDCType) {
    return m_cards.GetDCType(dwBoardID, nDCType);
}
HRESULT CManager::GetBoardDSPIndex(ULONG dwBoardID, LONG* pnDSPIndex) {
    return m_cards.GetBoardDSPIndex(dwBoardID, pnDSPIndex);
}

// ---- ITarnManager9: loads and input signals ----

HRESULT CManager::GetPeakLoad(ULONG uBoardID, LONG bResetPeak, FLOAT* pfLoad) {
    // m_monitoring also holds the host-insert workers as an IHostInsertWorkers, so it can read
    // their loads without access to the pool itself.
    return m_monitoring.GetPeakLoad(uBoardID, bResetPeak, pfLoad);
}
HRESULT CManager::IsInputSignalPresent(tagTarnInputSignal nInputSignal, LONG* pbPresent) {
    return m_monitoring.IsInputSignalPresent(nInputSignal, pbPresent);
}
HRESULT CManager::GetMonitoringRange(ULONG* puFirstID, ULONG* puLastID) {
    return m_monitoring.GetMonitoringRange(puFirstID, puLastID);
}
HRESULT CManager::IsInputSignalPresentEx(ULONG dwBoardID, tagTarnInputSignal nInputSignal,
                                         LONG* pbPresent) {
    return m_monitoring.IsInputSignalPresentEx(dwBoardID, nInputSignal, pbPresent);
}
HRESULT CManager::SuspendLoadMeasurement(LONG nIgnored) {
    return m_monitoring.SuspendLoadMeasurement(nIgnored);
}
HRESULT CManager::ResumeLoadMeasurement() {
    return m_monitoring.ResumeLoadMeasurement();
}
HRESULT CManager::GetSampleBudget(ULONG uChannels, LONG nIgnored, tagTarnSamplingRate nSR,
                                  ULONG* puSamples) {
    return m_monitoring.GetSampleBudget(uChannels, nIgnored, nSR, puSamples);
}

// ---- ITarnManager9: names and channel information of resources ----

HRESULT CManager::GetSourceName(tagTarnSOURCE* pSource, LPWSTR* pwcsSourceName,
                                LPWSTR* pwcsBankName) {
    // Names and channel information come from m_storage, although the sources and targets
    // themselves are listed and acquired through m_resources.
    return m_storage.GetSourceName(pSource, pwcsSourceName, pwcsBankName);
}
HRESULT CManager::GetTargetName(tagTarnTARGET* pTarget, LPWSTR* pwcsTargetName,
                                LPWSTR* pwcsBankName) {
    return m_storage.GetTargetName(pTarget, pwcsTargetName, pwcsBankName);
}
HRESULT CManager::UpdateResourcesName() {
    return m_storage.UpdateResourcesName();
}
HRESULT CManager::GetSourceChannelInfo(tagTarnSOURCE* pSource, LONG* pnValue) {
    return m_storage.GetSourceChannelInfo(pSource, pnValue);
}
HRESULT CManager::GetTargetChannelInfo(tagTarnTARGET* pTarget, LONG* pnValue) {
    return m_storage.GetTargetChannelInfo(pTarget, pnValue);
}
HRESULT CManager::UpdateChannelInfo() {
    return m_storage.UpdateChannelInfo();
}
// This and IsResourceUsedByStudios2 have the same signature but call different methods of
// m_storage, so neither can be replaced by the other here without comparing those two.
HRESULT CManager::IsResourceUsedByStudios(ULONG_PTR vshResource, LONG* pbUsed) {
    return m_storage.IsResourceUsedByStudios(vshResource, pbUsed);
}
HRESULT CManager::IsResourceUsedByStudios2(ULONG_PTR vshResource, LONG* pbUsed) {
    return m_storage.IsResourceUsedByStudios2(vshResource, pbUsed);
}

// ---- ITarnManager9: effects and host insert ----

HRESULT CManager::ListEffects(tagTarnEffectDescription** ppEffectDescription, ULONG* puNbEffects) {
    return m_effects.ListEffects(ppEffectDescription, puNbEffects);
}
HRESULT CManager::CreateEffect(GUID uidEffectUID, ITarnEffect** ppEffect) {
    return m_effects.CreateEffect(uidEffectUID, ppEffect);
}
HRESULT CManager::GetExternalTransitProcessingDelay(ULONG* puExternalTransitProcessingDelay) {
    return m_monitoring.GetExternalTransitProcessingDelay(puExternalTransitProcessingDelay);
}
HRESULT CManager::GetInternalTransitProcessingDelay(ULONG* puInternalTransitProcessingDelay) {
    return m_monitoring.GetInternalTransitProcessingDelay(puInternalTransitProcessingDelay);
}
HRESULT CManager::ListEffectsEx(tagTarnEffectDescriptionEx** ppEffectDescription,
                                ULONG* puNbEffects) {
    return m_effects.ListEffectsEx(ppEffectDescription, puNbEffects);
}
HRESULT CManager::IsHostInsertEnabled(LONG* pbEnabled) {
    return m_monitoring.IsHostInsertEnabled(pbEnabled);
}
// The size goes to m_monitoring and not to m_hostInsert, whose class has no call for a buffer
// size.
HRESULT CManager::SetHostInsertBufferSize(ULONG uSamples) {
    return m_monitoring.SetHostInsertBufferSize(uSamples);
}
HRESULT CManager::GetHostInsertBufferSize(ULONG* puSamples) {
    return m_monitoring.GetHostInsertBufferSize(puSamples);
}
HRESULT CManager::GetHostInsertBufferSizeRange(ULONG* puMinimum, ULONG* puMaximum) {
    return m_monitoring.GetHostInsertBufferSizeRange(puMinimum, puMaximum);
}
HRESULT CManager::GetHostInsertLatency(LONG* pnLatency) {
    return m_monitoring.GetHostInsertLatency(pnLatency);
}

// ---- hardware status: the live I/O change once no studio plays, then every board's bits ----

HRESULT CManager::CollectHardwareStatus(ULONG* status) {
    // Refused before anything is read, so a null pointer does not use up a pending live I/O
    // change.
    if (status == nullptr) return E_INVALIDARG;
    *status = 0;
    HRESULT hr = S_OK;
    // This first test only looks. The flag is taken further down, after the studios have been
    // checked, so a change that arrives while one plays stays pending for a later call. The take
    // is tested again because another caller may have had it in between.
    if (m_preamps.IsLiveIOChangedPending()) {
        bool anyBusy = false;
        {
            // Keeps the list steady while it is walked. The block ends before the flag is taken
            // and the boards are asked, so the lock is not held over the handlers' calls.
            std::shared_lock lock(m_state.m_lockStudioList);
            for (const auto& record : m_state.m_lstStudios) {
                // The address of the record serves as the studio's handle, the key by which its
                // object is looked up.
                const auto handle = reinterpret_cast<ULONG_PTR>(record.get());
                // Starts as an error so that a reading which leaves it untouched counts as busy:
                // the change is then held back and not reported while a studio may be playing.
                tagTarnSyncMode mode = TarnSM_ERROR;
                // A reader that has been set replaces the lookup altogether; its return value is
                // not used, only the mode it writes.
                if (m_studioModeReader) {
                    m_studioModeReader(handle, &mode);
                } else {
                    studio::CStudio* object = m_studios.FindStudioObject(handle);
                    // A record without an object has no transport to ask, so it does not hold the
                    // change back.
                    if (object == nullptr) continue;
                    object->Transport().GetMode(&mode);
                }
                // Every mode other than stop counts as busy, a pause or an error included, and the
                // first such studio settles the question.
                if (mode != TarnSM_STOP) {
                    anyBusy = true;
                    break;
                }
            }
        }
        // Reported once, and only once nothing plays: the host rebuilds its I/O then.
        if (!anyBusy && m_preamps.TakeLiveIOChangedPending()) *status |= TarnHS_LIVEIOCHANGED;
    }
    // The boards' bits are merged, so the caller cannot tell which board set one: 0x1 from one and
    // 0x4 from another give 0x5. A board's HRESULT is dropped and the round goes on, so one
    // failing board does not hide the others.
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        kernel::CKernelHandler* handler = m_state.m_pBoardHandlers[i].get();
        if (handler == nullptr) continue;
        ULONG bits = 0;
        handler->GetHardwareStatus(&bits);
        *status |= bits;
    }
    // Only this handler's result becomes the return value; without a Tessel handler the call
    // returns S_OK. Bits it wrote are merged even when it reports a failure, so the status is
    // worth reading in either case.
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler()) {
        ULONG bits = 0;
        hr = tessel->GetHardwareStatus(&bits);
        *status |= bits;
    }
    // Comes last so that the sticky status gets the complete set, the live I/O change included,
    // and it is reached even when hr is a failure.
    m_monitoring.AddStickyHardwareStatus(*status);
    return hr;
}

}  // namespace tarn::com
