// The small positions of ITarnManager9 that read back what the host or the initialisation set,
// the board list and serial numbers, the timecode event names, the sync-source names and the
// control panel, the effect lists, the private value and ReWire.

#include <cstring>
#include <string>

#include "platform/com/task_memory.h"
#include "tarn/com/effect_lists.h"
#include "tarn/com/manager_cards.h"
#include "tarn/com/manager_effects.h"
#include "tarn/com/manager_platform.h"
#include "tarn/com/manager_state.h"
#include "tarn/com/manager_timecode.h"
#include "tarn/kernel/monitoring_window.h"

namespace tarn::com {

namespace {

using kernel::CKernelHandler;

// Declares the guard in the calling method's own scope, so it is held until that method returns.
// It needs m_state in reach, can be used once per scope, and expands to two statements, so it must
// not be the lone body of an if. The last semicolon comes from the place of use.
#define TARN_GUARD_OR_FAIL                    \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

// Gives the caller a copy in COM task memory, to be freed with CoTaskMemFree. The output pointer
// is written only on success. A text of 4 characters allocates 5, copies 4 and puts the terminator
// at index 4; an empty text still yields a valid string holding just the terminator.
HRESULT CopyToTaskMemory(const std::u16string& text, LPWSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    copy[text.size()] = 0;
    *out = copy;
    return S_OK;
}

// Positions 68 and 69: board 0 is always accepted (the main handler answers for an engine
// without boards); any other board must be below the board count.
CKernelHandler* SyncBoard(const CManagerState& state, ULONG board) {
    if (board == 0)
        return state.BoardHandler(0) != nullptr ? state.BoardHandler(0) : state.MainHandler();
    // No fallback here: a null handler reaches the caller, which answers E_FAIL.
    return state.BoardHandler(board);
}

}  // namespace

// ---- the platform facet ----

HRESULT CManagerPlatform::PreTranslateMessage(tagMSG* pMsg) {
    TARN_GUARD_OR_FAIL;
    // The factory may be absent and the message null; both count as not taken and give S_OK. Since
    // S_FALSE is also a success code, the host has to compare with it rather than use SUCCEEDED.
    kernel::IMonitoringWindowFactory* windows = kernel::MonitoringWindowFactory();
    // S_FALSE (1) tells the host a window took the message.
    return windows != nullptr && pMsg != nullptr && windows->PreTranslateMessage(pMsg) ? S_FALSE
                                                                                       : S_OK;
}

// Read without the call guard, so it also answers when a guarded method would be refused.
HRESULT CManagerPlatform::GetNumberOfBoard(ULONG* puNumberOfBoard) {
    if (puNumberOfBoard == nullptr) return E_INVALIDARG;
    *puNumberOfBoard = m_state.BoardCount();
    return S_OK;
}

HRESULT CManagerPlatform::GetSerialNumber(ULONG dwBoardID, ULONG* pdwSerialNumber) {
    // The board is checked before the pointer: with 2 boards, 0 and 1 pass and 2 gives E_FAIL even
    // when the pointer is null.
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

// The main handler answers for the manager as a whole; without one the call fails and the output
// stays unwritten.
HRESULT CManagerPlatform::IsControlPanelAvailable(LONG* pbAvailable) {
    TARN_GUARD_OR_FAIL;
    CKernelHandler* h = m_state.MainHandler();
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

// A fixed answer that depends on no state, yet it is guarded, so it can fail with E_FAIL where
// GetConstant78 cannot.
HRESULT CManagerPlatform::GetConstant86(LONG* pnValue) {
    TARN_GUARD_OR_FAIL;
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = 5120;
    return S_OK;
}

// The A and B parameters are only kept for reading back here: no range check, no guard, and no
// other state changes.
HRESULT CManagerPlatform::SetManagerParameterA(LONG nValue) {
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

// Unlike the private value, this one is written and read under the guard, so both can answer
// E_FAIL.
HRESULT CManagerPlatform::SetClientValue(LONG nValue) {
    TARN_GUARD_OR_FAIL;
    m_state.m_nClientValue = nValue;
    return S_OK;
}

HRESULT CManagerPlatform::GetClientValue(LONG* pnValue) {
    TARN_GUARD_OR_FAIL;
    // A null pointer gives a different code here than in the neighbouring getters:
    // ERROR_BAD_ARGUMENTS is 160, so the result is 0x800700A0, while E_INVALIDARG is 0x80070057.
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

// ---- the timecode facet ----

HRESULT CManagerTimeCode::GetTimeCodeEventName(LPWSTR* pwcsTimeCodeEventName) {
    // The caller owns the returned copy and frees it with CoTaskMemFree; a later change of the
    // stored name does not reach it.
    TARN_GUARD_OR_FAIL;
    return CopyToTaskMemory(m_state.m_strTimeCodeEventName, pwcsTimeCodeEventName);
}

HRESULT CManagerTimeCode::GetMidFrameTimeCodeEventName(LPWSTR* pwcsMidFrameTimeCodeEventName) {
    TARN_GUARD_OR_FAIL;
    return CopyToTaskMemory(m_state.m_strMidFrameTimeCodeEventName, pwcsMidFrameTimeCodeEventName);
}

HRESULT CManagerTimeCode::GetSyncSourceName(ULONG dwBoardID, tagTarnSyncSource nSyncSource,
                                            LPWSTR* pwcsName) {
    TARN_GUARD_OR_FAIL;
    CKernelHandler* h = SyncBoard(m_state, dwBoardID);
    if (h == nullptr) return E_FAIL;
    return h->GetSyncSourceName(nSyncSource, pwcsName);
}

HRESULT CManagerTimeCode::ListSyncSources(ULONG dwBoardID, tagTarnSyncSource** ppSources,
                                          ULONG* puCount) {
    TARN_GUARD_OR_FAIL;
    CKernelHandler* h = SyncBoard(m_state, dwBoardID);
    if (h == nullptr) return E_FAIL;
    return h->GetSupportedSyncSources(ppSources, puCount);
}

// ---- ITarnDCEx positions 28 to 31: the manager's own positions for board 0 ----

HRESULT CManagerCards::GetSyncSourceName(tagTarnSyncSource nSyncSource, LPWSTR* pwcsName) {
    // Takes no guard here because the timecode method takes it. Passing 0 also brings SyncBoard's
    // fallback to the main handler when there is no board.
    return m_facets.timeCode.GetSyncSourceName(0, nSyncSource, pwcsName);
}

HRESULT CManagerCards::GetSupportedSyncSources(tagTarnSyncSource** ppSources, ULONG* puCount) {
    return m_facets.timeCode.ListSyncSources(0, ppSources, puCount);
}

// The answer concerns the main handler and not board 0, since the platform method asks no board
// handler.
HRESULT CManagerCards::HasControlPanel(LONG* pbHasControlPanel) {
    return m_facets.platform.IsControlPanelAvailable(pbHasControlPanel);
}

HRESULT CManagerCards::ShowControlPanel(ULONG uParam1, ULONG uParam2) {
    return m_facets.platform.ShowControlPanel(uParam1, uParam2);
}

// ---- the effects facet ----

HRESULT CManagerEffects::ListEffects(tagTarnEffectDescription** ppEffectDescription,
                                     ULONG* puNbEffects) {
    TARN_GUARD_OR_FAIL;
    return ListEffectDescriptions(m_state.m_lstEffectFactories, ppEffectDescription, puNbEffects);
}

HRESULT CManagerEffects::ListEffectsEx(tagTarnEffectDescriptionEx** ppEffectDescription,
                                       ULONG* puNbEffects) {
    TARN_GUARD_OR_FAIL;
    return ListEffectDescriptionsEx(m_state.m_lstEffectFactories, ppEffectDescription, puNbEffects);
}

HRESULT CManagerEffects::SetReWireStudio(IUnknown* pStudio) {
    return m_state.m_rewire.SetStudio(pStudio);
}

HRESULT CManagerEffects::SetReWireTempoMap(IUnknown* pTempoMap) {
    return m_state.m_rewire.SetTempoSource(pTempoMap);
}

// The second argument is ignored. The answer goes out through the pointer, so S_OK only says that
// the question was asked.
HRESULT CManagerEffects::IsReWireCloseOK(LONG* pbCloseOK, LONG) {
    if (pbCloseOK == nullptr) return E_INVALIDARG;
    *pbCloseOK = m_state.m_rewire.IsCloseOK();
    return S_OK;
}

}  // namespace tarn::com
