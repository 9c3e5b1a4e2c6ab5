// The small positions of ITarnManager9 that read back what the host or the initialisation set:
// the board list and serial numbers, the control panel and the private value.

#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/monitoring/monitoring_window.h"

namespace tarn::com {

using kernel::CKernelHandler;

// Answers the host's small queries from m_state and stores the values it sets, while control panel
// and message calls go on to the main handler, the event logger or the monitoring windows. Methods
// using this macro return E_FAIL when the call guard is refused; the others answer without
// entering it. The macro declares a local named guard that lives until the method returns, so it
// belongs at the top of a body, once, and never under an unbraced if.
#define TARN_GUARD_OR_FAIL                    \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

HRESULT CManagerPlatform::PreTranslateMessage(tagMSG* pMsg) {
    TARN_GUARD_OR_FAIL;
    // The event logger sees the message first; one it takes does not reach the monitoring windows.
    if (pMsg != nullptr && m_state.m_pLibraryEventLogger &&
        m_state.m_pLibraryEventLogger->PreTranslateMessage(pMsg))
        return S_FALSE;
    monitoring::IMonitoringWindowFactory* windows = monitoring::MonitoringWindowFactory();
    // S_FALSE (1) tells the host a window took the message.
    return windows != nullptr && pMsg != nullptr && windows->PreTranslateMessage(pMsg) ? S_FALSE
                                                                                       : S_OK;
}

HRESULT CManagerPlatform::GetNumberOfBoard(ULONG* puNumberOfBoard) {
    if (puNumberOfBoard == nullptr) return E_INVALIDARG;
    *puNumberOfBoard = m_state.BoardCount();
    return S_OK;
}

HRESULT CManagerPlatform::GetSerialNumber(ULONG dwBoardID, ULONG* pdwSerialNumber) {
    // The board number is checked before the pointer. With two boards, 0 and 1 are valid and 2
    // gives E_FAIL even when the pointer is null; with no boards every number fails.
    if (dwBoardID >= m_state.BoardCount()) return E_FAIL;
    if (pdwSerialNumber == nullptr) return E_INVALIDARG;
    *pdwSerialNumber = m_state.BoardSerialNumber(dwBoardID);
    return S_OK;
}

HRESULT CManagerPlatform::GetRunningMode(tagTarnRunningMode* pnRunningMode) {
    if (pnRunningMode == nullptr) return E_INVALIDARG;
    *pnRunningMode = m_state.m_nRunningMode;
    return S_OK;
}

HRESULT CManagerPlatform::SetParentWindow(HWND hParentWnd) {
    m_state.m_hParentWnd = hParentWnd;
    return S_OK;
}

HRESULT CManagerPlatform::IsControlPanelAvailable(LONG* pbAvailable) {
    TARN_GUARD_OR_FAIL;
    CKernelHandler* h = m_state.MainHandler();
    // A missing main handler is a failure, not a "no": *pbAvailable is left unwritten.
    if (h == nullptr) return E_FAIL;
    return h->HasControlPanel(pbAvailable);
}

HRESULT CManagerPlatform::ShowControlPanel(ULONG uParam1, ULONG uParam2) {
    TARN_GUARD_OR_FAIL;
    CKernelHandler* h = m_state.MainHandler();
    if (h == nullptr) return E_FAIL;
    return h->ShowControlPanel(uParam1, uParam2);
}

HRESULT CManagerPlatform::Reserved73(ULONG) {
    TARN_GUARD_OR_FAIL;
    // The guard is entered even though nothing is done, so a refused guard gives E_FAIL and not
    // E_NOTIMPL.
    return E_NOTIMPL;
}

HRESULT CManagerPlatform::Reserved74(ULONG) {
    TARN_GUARD_OR_FAIL;
    return E_NOTIMPL;
}

HRESULT CManagerPlatform::GetPlateformType(tagTarnPlateformType* pnPlateformType) {
    if (pnPlateformType == nullptr) return E_INVALIDARG;
    *pnPlateformType = m_state.m_nPlateformType;
    return S_OK;
}

HRESULT CManagerPlatform::GetConstant78(LONG* pnValue) {
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = 0;
    return S_OK;
}

HRESULT CManagerPlatform::GetConstant86(LONG* pnValue) {
    TARN_GUARD_OR_FAIL;
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = 5120;
    return S_OK;
}

HRESULT CManagerPlatform::SetManagerParameterA(LONG nValue) {
    // Stored only: no handler is told, and no range is enforced.
    m_state.m_nManagerParameterA = nValue;
    return S_OK;
}

HRESULT CManagerPlatform::GetManagerParameterA(LONG* pnValue) {
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = m_state.m_nManagerParameterA;
    return S_OK;
}

HRESULT CManagerPlatform::SetManagerParameterB(LONG nValue) {
    m_state.m_nManagerParameterB = nValue;
    return S_OK;
}

HRESULT CManagerPlatform::GetManagerParameterB(LONG* pnValue) {
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = m_state.m_nManagerParameterB;
    return S_OK;
}

HRESULT CManagerPlatform::SetClientValue(LONG nValue) {
    TARN_GUARD_OR_FAIL;
    m_state.m_nClientValue = nValue;
    return S_OK;
}

// A null pointer gives 0x800700A0 here, where the other value getters give E_INVALIDARG.
HRESULT CManagerPlatform::GetClientValue(LONG* pnValue) {
    TARN_GUARD_OR_FAIL;
    // Bad arguments (160) as a failure: the bare 160 would pass as success with nothing written.
    if (pnValue == nullptr) return HRESULT_FROM_WIN32(ERROR_BAD_ARGUMENTS);
    *pnValue = m_state.m_nClientValue;
    return S_OK;
}

HRESULT CManagerPlatform::SetPrivateValue(LONG nValue) {
    m_state.m_nPrivateValue = nValue;
    return S_OK;
}

HRESULT CManagerPlatform::GetPrivateValue(LONG* pnValue) {
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = m_state.m_nPrivateValue;
    return S_OK;
}

#undef TARN_GUARD_OR_FAIL

}  // namespace tarn::com
