// The monitoring facet's questions to the handlers: whether an input signal is present, on the
// main board or a given one, and the range of the monitor outputs.

#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/state/manager_state.h"

namespace tarn::com {

#define TARN_ENTER_GUARD()                    \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

// The guard is tested before the pointer, so a refused call returns E_FAIL even for a null
// pointer. Without a main handler the flag is cleared as well as the call failing, so it never
// holds a stale value.
HRESULT CManagerMonitoring::IsInputSignalPresent(tagTarnInputSignal signal, LONG* present) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (present == nullptr) return E_INVALIDARG;
    if (m_state.m_pMainHandler == nullptr) {
        *present = 0;
        return E_FAIL;
    }
    return m_state.m_pMainHandler->IsInputSignalPresent(signal, present);
}

// CIOStatusSource::ReadBoard asks this 22 times per board, for 6 named signals and 16 card bits,
// while its caller holds the guard.
HRESULT CManagerMonitoring::IsInputSignalPresentEx(ULONG board, tagTarnInputSignal signal,
                                                   LONG* present) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (present == nullptr) return E_INVALIDARG;
    kernel::CKernelHandler* h = m_state.BoardHandler(board);
    if (h == nullptr) {
        *present = 0;
        return E_FAIL;
    }
    return h->IsInputSignalPresent(signal, present);
}

HRESULT CManagerMonitoring::GetMonitoringRange(ULONG* puFirstID, ULONG* puLastID) {
    TARN_ENTER_GUARD();
    if (puFirstID == nullptr || puLastID == nullptr) return E_INVALIDARG;
    kernel::CKernelHandler* main = m_state.MainHandler();
    // The range comes from the real-time handler on a Tessel engine and from the main board
    // otherwise.
    kernel::CKernelHandler* ranger = m_state.IsTesselEngine() ? m_state.TesselHandler() : main;
    if (ranger == nullptr) return E_FAIL;
    // This test looks at the main board even when the range would come from the real-time handler,
    // and is skipped without a main board. On refusal both IDs become 4294967295, the unsigned
    // form of -1.
    if (m_state.m_nAudioMode == TarnAM_DSD64 && main != nullptr &&
        main->IsBoardMonitoringAvailable() == 0) {
        *puFirstID = *puLastID = static_cast<ULONG>(-1);
        return E_ACCESSDENIED;
    }
    return ranger->GetMonitoringRange(puFirstID, puLastID);
}

#undef TARN_ENTER_GUARD

}  // namespace tarn::com
