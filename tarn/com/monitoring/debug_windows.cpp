/*
 * Opens the debug windows and tells whether they are open, passing each request to the object that
 * owns the window: a kernel handler, the host-insert pool or the library event logger. Each public
 * method first enters the manager's call guard and holds it until it returns, so the owner is
 * looked up and used under one guard.
 */
#include "tarn/com/monitoring/debug_windows.h"

#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/state/api_guard.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {

// Declares a local named guard that must live to the end of the calling method. Wrapping the macro
// in a block of its own would release the guard before the work starts.
#define TARN_GUARDED                          \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

// The caller must hold the guard, as the result is a bare pointer into the manager's state. With
// m_nBoardCount at 2, boards 0 and 1 reach the array, while 2 and -2 give null.
kernel::CKernelHandler* CManagerDebugWindows::Handler(LONG board) const {
    if (board == -1) return m_state.TesselHandler();
    if (board < 0 || static_cast<ULONG>(board) >= m_state.m_nBoardCount) return nullptr;
    return m_state.m_pBoardHandlers[board].get();
}

HRESULT CManagerDebugWindows::ShowCoreLoadWindow(LONG board, LONG show, HWND parent) {
    TARN_GUARDED;
    kernel::CKernelHandler* handler = Handler(board);
    if (handler == nullptr) return E_INVALIDARG;
    return handler->ShowDSPLoadWindow(show, parent);
}

HRESULT CManagerDebugWindows::IsCoreLoadWindowShown(LONG board, LONG* shown) {
    TARN_GUARDED;
    if (shown == nullptr) return E_POINTER;
    kernel::CKernelHandler* handler = Handler(board);
    if (handler == nullptr) return E_INVALIDARG;
    return handler->IsDSPLoadWindowShown(shown);
}

HRESULT CManagerDebugWindows::ShowHostInsertLoadWindow(LONG show, HWND parent) {
    TARN_GUARDED;
    if (m_state.m_pHostInsert == nullptr) return E_FAIL;
    return m_state.m_pHostInsert->ShowLoadWindow(show, parent);
}

// A missing pool is no error here: it reads as a closed window, with 0 and S_OK, whereas the Show
// method fails.
HRESULT CManagerDebugWindows::IsHostInsertLoadWindowShown(LONG* shown) {
    TARN_GUARDED;
    if (shown == nullptr) return E_POINTER;
    *shown = m_state.m_pHostInsert != nullptr && m_state.m_pHostInsert->IsLoadWindowShown() ? 1 : 0;
    return S_OK;
}

HRESULT CManagerDebugWindows::ShowEventLoggerWindow(LONG show, HWND parent) {
    TARN_GUARDED;
    if (!m_state.m_pLibraryEventLogger) return E_FAIL;
    m_state.m_pLibraryEventLogger->ShowLoggerWindow(show != 0, parent);
    // The show call's outcome is found by asking the logger whether its window is open. Only a
    // show request that leaves it closed fails; a close request ends in S_OK.
    BOOL open = FALSE;
    m_state.m_pLibraryEventLogger->IsWindowShown(&open);
    // Asked to show where no view can be made: nothing is drawn.
    return show != 0 && !open ? E_NOT_VALID_STATE : S_OK;
}

HRESULT CManagerDebugWindows::IsEventLoggerWindowShown(LONG* shown) {
    TARN_GUARDED;
    if (shown == nullptr) return E_POINTER;
    BOOL open = FALSE;
    if (m_state.m_pLibraryEventLogger) m_state.m_pLibraryEventLogger->IsWindowShown(&open);
    *shown = open ? 1 : 0;
    return S_OK;
}

#undef TARN_GUARDED

}  // namespace tarn::com
