// The timecode facet's sync source: the source each board follows, the lock status, the word
// clock, the sources' names and the names of the timecode events.

#include <cstring>
#include <string>

#include "platform/com/task_memory.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/timecode/manager_timecode.h"

namespace tarn::com {

namespace {

using kernel::CKernelHandler;

// Expands to a declaration followed by a test, so it must stand as a full statement at the top of
// a method. The guard then lives in the method's own scope and is held until the method returns,
// including during the handler call.
#define TARN_GUARD_OR_FAIL                    \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

// Makes a copy that the caller frees with CoTaskMemFree. On failure *out is left untouched.
HRESULT CopyToTaskMemory(const std::u16string& text, LPWSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    // One extra character leaves room for the terminator: a name of 10 characters takes 11 * 2 =
    // 22 bytes.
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
    return state.BoardHandler(board);
}

}  // namespace

HRESULT CManagerTimeCode::SetSyncSource(tagTarnSyncSource source) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (m_state.m_nRunningMode == TarnRM_RENDER) return E_FAIL;
    // Stays E_FAIL when the loop finds no handler, so an engine without boards reports failure.
    HRESULT result = E_FAIL;
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        kernel::CKernelHandler* h = m_state.BoardHandler(i);
        if (h == nullptr) continue;
        // The call's result is not checked, so the preset 0 makes a board that leaves the value
        // unwritten count as not being master.
        LONG master = 0;
        h->IsMasterSyncEnabled(&master);
        if (master != 0) {
            tagTarnDCInputSelection selection{};
            h->GetInputSelection(&selection);
            LONG supported = 0;
            // Support depends on the board's current input selection, which is why that is read
            // first. A refusal returns before m_nSyncSource is written, so GetSyncSource keeps
            // reporting the earlier source.
            if (FAILED(h->IsSyncSourceSupported(selection, source, &supported)) || supported == 0)
                return E_FAIL;
            result = h->SetSyncSource(source);
        } else {
            // A board without master sync never gets the requested external source itself. If
            // board 0 is master and takes an external source, board 1 is set to TarnSS_ZORMA; only
            // TarnSS_INTERNAL reaches both unchanged.
            result = h->SetSyncSource(source == TarnSS_INTERNAL ? TarnSS_INTERNAL : TarnSS_ZORMA);
        }
        // Compares with S_OK exactly, so another success code such as S_FALSE also ends the loop
        // and is returned.
        if (result != S_OK) break;
    }
    m_state.m_nSyncSource = source;
    return result;
}

HRESULT CManagerTimeCode::GetSyncSource(tagTarnSyncSource* source) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (source == nullptr) return E_INVALIDARG;
    *source = m_state.m_nSyncSource;
    return S_OK;
}

HRESULT CManagerTimeCode::GetSyncStatus(tagTarnInputSignal* signal, LONG* locked) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (signal == nullptr || locked == nullptr) return E_INVALIDARG;
    *signal = static_cast<tagTarnInputSignal>(0);
    *locked = 0;
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        kernel::CKernelHandler* h = m_state.BoardHandler(i);
        if (h == nullptr) continue;
        LONG master = 0;
        h->IsMasterSyncEnabled(&master);
        // Only the first master in board order is consulted; once one is found, each path below
        // returns.
        if (master == 0) continue;
        kernel::CKernelHandler* board0 = m_state.BoardHandler(0);
        // Here h is board 0 and known to be non-null, so one call can fill both results.
        if (i == 0) return board0->GetSyncStatus(signal, locked);
        LONG scratch = 0;
        // The master's own lock state goes into scratch and is dropped. With board 2 as master,
        // the signal comes from board 2 and the lock from board 0.
        const HRESULT hr = h->GetSyncStatus(signal, &scratch);
        if (FAILED(hr)) return hr;
        // Boards without a handler are skipped above, so a later master can be found while board 0
        // has none.
        if (board0 == nullptr) return E_FAIL;
        tagTarnInputSignal ignored{};
        return board0->GetSyncStatus(&ignored, locked);
    }
    // Reached when no board has master sync enabled; both outputs have been zeroed by then.
    return E_FAIL;
}

HRESULT CManagerTimeCode::EnableWorkClock2FS(LONG enable) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->EnableWorkClock2FS(enable);
}

HRESULT CManagerTimeCode::IsWorkClock2FSEnabled(LONG* enabled) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->IsWorkClock2FSEnabled(enabled);
}

HRESULT CManagerTimeCode::GetTimeCodeEventName(LPWSTR* pwcsTimeCodeEventName) {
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
    // Null for an unknown board, and for board 0 only when the main handler is missing as well.
    CKernelHandler* h = SyncBoard(m_state, dwBoardID);
    if (h == nullptr) return E_FAIL;
    return h->GetSyncSourceName(nSyncSource, pwcsName);
}

HRESULT CManagerTimeCode::ListSyncSources(ULONG dwBoardID, tagTarnSyncSource** ppSources,
                                          ULONG* puCount) {
    TARN_GUARD_OR_FAIL;
    CKernelHandler* h = SyncBoard(m_state, dwBoardID);
    if (h == nullptr) return E_FAIL;
    // The output pointers are passed on unchecked, so how null is treated is up to the handler.
    return h->GetSupportedSyncSources(ppSources, puCount);
}

#undef TARN_GUARD_OR_FAIL

}  // namespace tarn::com
