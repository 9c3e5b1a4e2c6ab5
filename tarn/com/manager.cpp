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
    m_nProcessingMode.fill(kernel::kProcessingFull);
    m_nDCInterfaceState.fill(-1);
    m_nProcessorCount = platform::UsableProcessorCount();
    CPlatformServices& services = PlatformServices();
    m_bPNXDriverPresent = services.CanOpenDevice(u"\\\\.\\PNX1300") ||
                                  services.CanOpenDevice(u"\\\\.\\PNX1500") ||
                                  services.CanOpenDevice(u"\\\\.\\PNX1700")
                              ? 1
                              : 0;
    auto key = platform::RegistryKey::CurrentUser().Open(u"SOFTWARE\\Corvane\\Tarn");
    if (key) {
        auto value = key.value.QueryDword(u"Preamp Simulation");
        m_bPreampSimulation = value && value.value != 0;
    }
}

CManager::~CManager() = default;

HRESULT CManager::FinalConstruct() {
    return CreateFreeThreadedMarshaler();
}

void CManager::FinalRelease() {
    m_guard.SetClosing();
    m_guard.EnterExclusive();
    // References taken and dropped from here on (a handler's, a sink's) cannot bring the
    // object back: the component runtime keeps its count far below zero while it is destroyed.
    Uninit(false);
    m_guard.LeaveExclusive();
}

HRESULT CManager::NotYet() {
    CManagerCallGuard guard(m_guard);
    return guard.Entered() ? E_NOTIMPL : E_FAIL;
}

HRESULT CManager::AttachHandlers(std::vector<std::unique_ptr<kernel::CKernelHandler>> boards,
                                 std::unique_ptr<kernel::CRTXKernelHandler> tessel) {
    if (boards.size() > kMaxBoards) return E_INVALIDARG;
    ReleaseHandlers();
    m_nBoardCount = static_cast<ULONG>(boards.size());
    for (ULONG i = 0; i < m_nBoardCount; ++i) {
        m_pBoardHandlers[i] = std::move(boards[i]);
        m_pHandlerList[i] = m_pBoardHandlers[i].get();
        m_nProcessingMode[i] = m_pBoardHandlers[i]->ProcessingMode();
    }
    m_pTesselHandler = std::move(tessel);
    m_bTesselEngine = m_pTesselHandler != nullptr;
    m_pMainHandler = m_nBoardCount > 0 ? m_pBoardHandlers[0].get() : m_pTesselHandler.get();
    for (ULONG i = 0; i < m_nBoardCount; ++i) {
        m_pBoardHandlers[i]->SetOwner(ControllingUnknown());
        m_pBoardHandlers[i]->SetHandlerList(m_pHandlerList.data(), m_nBoardCount);
    }
    if (m_pTesselHandler) m_pTesselHandler->SetOwner(ControllingUnknown());
    m_nDCInterfaceState.fill(-1);
    return S_OK;
}

void CManager::ReleaseHandlers() {
    m_pMainHandler = nullptr;
    for (ULONG i = 0; i < m_nBoardCount; ++i) {
        m_pHandlerList[i] = nullptr;
        if (m_pBoardHandlers[i]) m_pBoardHandlers[i]->Uninit();
        m_pBoardHandlers[i].reset();
    }
    m_nBoardCount = 0;
    if (m_pTesselHandler) m_pTesselHandler->Uninit();
    m_pTesselHandler.reset();
    m_bTesselEngine = false;
}

// ---- gates ----

HRESULT CManager::GateGuardOnly() {
    CManagerCallGuard guard(m_guard);
    return guard.Entered() ? S_OK : E_FAIL;
}

HRESULT CManager::GatePlaybackInterrupt() {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_pPlaybackInterrupt != nullptr ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateTessel() {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_bTesselEngine ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateVarda() {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (!MainPlatformIs(kernel::kPlatformDspCards) || m_nBoardCount == 0) return E_NOINTERFACE;
    LONG value = 0;
    if (FAILED(m_pBoardHandlers[0]->GetBoardParameter(33, &value))) return E_NOINTERFACE;
    return value >= 1 && value <= 4 ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateOndrel() {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    return MainPlatformIs(kernel::kPlatformDspCards) ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::DaughterCardGate(ULONG slot, ULONG code, bool mainOnly) {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (!MainPlatformIs(kernel::kPlatformDspCards)) return E_NOINTERFACE;
    LONG& state = m_nDCInterfaceState[slot];
    if (state == 1) return S_OK;
    if (state == 0) return E_NOINTERFACE;
    auto present = [code](kernel::CKernelHandler* handler) {
        ULONG result = 0;
        return handler != nullptr && handler->SendDCCommand(0, code, &result) == S_OK &&
               result != 0;
    };
    bool found = false;
    if (mainOnly) {
        found = present(m_pMainHandler);
    } else {
        for (ULONG i = 0; i < m_nBoardCount && !found; ++i) found = present(m_pBoardHandlers[i].get());
    }
    state = found ? 1 : 0;
    LOG4CXX_DEBUG(Logger(), "daughter-card query " << code << (found ? " present" : " absent"));
    return found ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::GateBoardMonitoring() {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    for (ULONG i = 0; i < m_nBoardCount; ++i)
        if (m_pBoardHandlers[i]->IsBoardMonitoringAvailable() != 0) return S_OK;
    return E_NOINTERFACE;
}

HRESULT CManager::GateDSD() {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    const LONG mode = m_nAudioMode;
    return mode >= 1 && mode <= 4 ? S_OK : E_NOINTERFACE;
}

HRESULT CManager::QueryIODevices(REFIID iid, void** out) {
    CManagerCallGuard guard(m_guard);
    if (!guard.Entered()) return E_FAIL;
    constexpr LONG kIODevices = 8;
    if ((m_nPlateformType & kIODevices) == 0 || m_pIODevicesManager == nullptr)
        return E_NOINTERFACE;
    return m_pIODevicesManager->QueryInterface(iid, out);
}

}  // namespace tarn::com
