// The platform start's own steps: the idle threads of the DSP cards and the hidden window that
// parents the manager's windows.

#include "platform/registry/registry.h"
#include "tarn/com/platform/idle_threads.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/state/manager_state.h"

namespace tarn::com {

// Holds this manager's share of the process-wide idle threads, looks for a board by its parameter
// and makes the hidden parent window. Taking and releasing pair up through
// m_bIdleThreadsReferenced, so repeated calls count once and a release without a take does
// nothing. A missing registry key or value counts as disabled, yet the use is still added.
void CManagerPlatform::TakeIdleThreads() {
    if (m_bIdleThreadsReferenced) return;
    DWORD enabled = 0;
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Settings");
    if (key) {
        auto value = key.value.QueryDword(u"IdleThread");
        if (value) enabled = value.value;
    }
    m_bIdleThreadsReferenced = true;
    CIdleThreads::Instance().AddUse(enabled != 0);
}

void CManagerPlatform::ReleaseIdleThreads() {
    if (!m_bIdleThreadsReferenced) return;
    m_bIdleThreadsReferenced = false;
    CIdleThreads::Instance().ReleaseUse();
}

bool CManagerPlatform::AnyBoardHasVarda() const {
    constexpr ULONG kVardaBoardParameter = 33;
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        kernel::CKernelHandler* handler = m_state.m_pBoardHandlers[i].get();
        if (handler == nullptr) continue;
        LONG value = 0;
        // The first board that answers 1, 2 or 3 ends the search; a failed read or another value
        // moves on to the next.
        if (SUCCEEDED(handler->GetBoardParameter(kVardaBoardParameter, &value)) && value >= 1 &&
            value <= 3)
            return true;
    }
    return false;
}

void CManagerPlatform::CreateGhostParentWindow() {
    if (m_ghostParentWnd.window != nullptr) return;
    monitoring::IMonitoringWindowFactory* factory = monitoring::MonitoringWindowFactory();
    if (factory == nullptr) return;
    monitoring::IMonitoringWindow* window = factory->CreateMonitoringWindow(
        monitoring::WindowKind::GhostParent, nullptr, nullptr, nullptr);
    if (window == nullptr) return;
    // A window that fails its setup is destroyed and not stored, so a later call can try again.
    if (!window->SetUp()) {
        window->Destroy();
        return;
    }
    m_ghostParentWnd.window = window;
}

}  // namespace tarn::com
