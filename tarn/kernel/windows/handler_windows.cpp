// The kernel handler's monitoring and debug windows, made through the registered window
// factory and kept one per kind, each with the source of what it reads of the handler.

#include <log4cxx/logger.h>

#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/windows/board_window_sources.h"
#include "tarn/kernel/windows/debug_dialog_sources.h"
#include "tarn/kernel/windows/input_check_source.h"
#include "tarn/kernel/windows/memory_usage_source.h"

namespace tarn::kernel {

// Shows or closes the one window of a kind: 0 closes it and any other value opens it. The kind
// indexes windows_ directly, so its values must stay within that array's size.
HRESULT CKernelHandler::ShowHandlerWindow(WindowKind kind, LONG show, void* parent) {
    const auto index = static_cast<size_t>(kind);
    if (index >= windows_.size()) return E_INVALIDARG;
    CWindowSlot& slot = windows_[index];
    // Closing comes before the availability check, so a board monitoring window can be closed even
    // when the board no longer offers it.
    if (show == 0) {
        slot.Close();
        return S_OK;
    }
    // An unavailable board monitor is no error: the caller gets S_OK with no window opened, and
    // can tell only by asking IsHandlerWindowShown.
    if (kind == WindowKind::BoardMonitoring && IsBoardMonitoringAvailable() == 0) return S_OK;
    // The two dialogs come to the front again on every request.
    const bool dialog = kind == WindowKind::DebugKivo || kind == WindowKind::DebugLog;
    // A new source is made for each show request, before the slot decides what to do with it.
    if (slot.Open(kind, WindowSource(kind), parent, false, dialog)) return S_OK;
    static const log4cxx::LoggerPtr log = log4cxx::Logger::getLogger("Tarn.KernelHandler");
    LOG4CXX_WARN(log, "window " << static_cast<int>(kind) << " not shown: no view here");
    return E_NOT_VALID_STATE;
}

// Each source keeps a reference to this handler, not a share in it, so the handler must outlive
// every window holding one. A new window kind needs its case here.
monitoring::WindowSourcePtr CKernelHandler::WindowSource(WindowKind kind) {
    switch (kind) {
        case WindowKind::MemoryUsage:
            return std::make_unique<CHandlerMemoryUsageSource>(*this);
        case WindowKind::CoreLoad:
            return std::make_unique<CHandlerCoreLoadSource>(*this);
        case WindowKind::BoardMonitoring:
            return std::make_unique<CHandlerBoardSensorSource>(*this);
        case WindowKind::CommunicationMeter:
            return std::make_unique<CHandlerPciMeterSource>(*this);
        case WindowKind::DMALoad:
            return std::make_unique<CHandlerDmaLoadSource>(*this);
        case WindowKind::DebugLog:
            return std::make_unique<CHandlerDebugLogSource>(*this);
        case WindowKind::DebugKivo:
            return std::make_unique<CHandlerDebugKivoSource>(*this);
        case WindowKind::InputCheck:
            return std::make_unique<CHandlerInputCheckSource>(*this);
        // A kind without a case has no source; the null goes on to the slot's Open.
        default:
            return nullptr;
    }
}

// The kind is checked before the pointer, so a bad kind with a null pointer answers E_INVALIDARG.
// On either error nothing is written.
HRESULT CKernelHandler::IsHandlerWindowShown(WindowKind kind, LONG* shown) {
    const auto index = static_cast<size_t>(kind);
    if (index >= windows_.size()) return E_INVALIDARG;
    if (shown == nullptr) return E_POINTER;
    *shown = windows_[index].IsOpen() ? 1 : 0;
    return S_OK;
}

// Defines one show and query pair of handler methods, both bound to the same WindowKind so that
// they act on the same slot. The kind is given as a bare enumerator name, since the macro puts
// WindowKind:: before it.
#define TARN_HANDLER_WINDOW(show, query, kind)                  \
    HRESULT CKernelHandler::show(LONG on, void* parent) {       \
        return ShowHandlerWindow(WindowKind::kind, on, parent); \
    }                                                           \
    HRESULT CKernelHandler::query(LONG* shown) {                \
        return IsHandlerWindowShown(WindowKind::kind, shown);   \
    }

// The method names do not always match the kind: ShowDSPLoadWindow and IsDSPLoadWindowShown work
// on WindowKind::CoreLoad.
TARN_HANDLER_WINDOW(ShowDebugKivoDialog, IsDebugKivoDialogShown, DebugKivo)
TARN_HANDLER_WINDOW(ShowCommunicationMeterWindow, IsCommunicationMeterWindowShown,
                    CommunicationMeter)
TARN_HANDLER_WINDOW(ShowDSPLoadWindow, IsDSPLoadWindowShown, CoreLoad)
TARN_HANDLER_WINDOW(ShowDMALoadWindow, IsDMALoadWindowShown, DMALoad)
TARN_HANDLER_WINDOW(ShowMemoryUsageWindow, IsMemoryUsageWindowShown, MemoryUsage)
TARN_HANDLER_WINDOW(ShowDebugLogDialog, IsDebugLogDialogShown, DebugLog)
TARN_HANDLER_WINDOW(ShowInputCheckWindow, IsInputCheckWindowShown, InputCheck)
TARN_HANDLER_WINDOW(ShowBoardMonitoringWindow, IsBoardMonitoringWindowShown, BoardMonitoring)
#undef TARN_HANDLER_WINDOW

}  // namespace tarn::kernel
