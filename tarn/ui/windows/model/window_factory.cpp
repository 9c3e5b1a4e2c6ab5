/*
 * Turns a window kind and a type-erased source into an opened monitoring window. The kind selects
 * both the window class and the source interface it reads; the source is cast to that interface
 * and its ownership passes to the new window, which is then opened under the given parent. A
 * caller gets null when the kind has no case or the window cannot open, while a source of the
 * wrong type still yields a window, built with a null source. The factory keeps no state between
 * calls, so one shared instance serves every caller.
 */
#include "tarn/ui/windows/model/window_factory.h"

#include <log4cxx/logger.h>

#include <utility>

#include "tarn/ui/windows/model/board_windows.h"
#include "tarn/ui/windows/model/debug_dialogs.h"
#include "tarn/ui/windows/model/debug_graph.h"
#include "tarn/ui/windows/model/debug_kivo.h"
#include "tarn/ui/windows/model/engine_monitoring.h"
#include "tarn/ui/windows/model/event_logger_window.h"
#include "tarn/ui/windows/model/input_check.h"
#include "tarn/ui/windows/model/io_devices_monitoring.h"
#include "tarn/ui/windows/model/io_status.h"
#include "tarn/ui/windows/model/load_windows.h"
#include "tarn/ui/windows/model/memory_windows.h"
#include "tarn/ui/windows/model/playback_stat_window.h"
#include "tarn/ui/windows/model/profiling_dialog.h"

namespace tarn::ui::windows {
namespace {

// The logger is looked up on the first call and kept, so nothing is asked of log4cxx while the
// program's static objects are still being set up.
log4cxx::LoggerPtr Log() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.UI");
    return logger;
}

// The source as the window's kind reads it; null when it was made for another kind.
template <class Source>
std::unique_ptr<Source> SourceOf(monitoring::WindowSourcePtr& source) {
    // Casting a null source also gives null, so a missing source and one of another kind look the
    // same to the window.
    auto* typed = dynamic_cast<Source*>(source.get());
    if (typed == nullptr) return nullptr;
    // Ownership is let go only once the cast has succeeded, and the next line takes it up again.
    // On a mismatch the caller's pointer keeps the source, which is destroyed when that pointer
    // goes.
    source.release();
    return std::unique_ptr<Source>(typed);
}

// The window with its view, or null (the window is gone) when no view can be made here.
monitoring::IMonitoringWindow* Opened(CTarnBaseWnd* window, void* parent) {
    // After a failed Open the pointer must be neither used nor deleted, so it is dropped and null
    // is returned. On success the caller receives a plain pointer, and nothing here keeps track of
    // the window.
    return window->Open(parent) ? window : nullptr;
}

class CLibraryWindowFactory final : public monitoring::IMonitoringWindowFactory {
public:
    // The source is taken by value, so it is used up whatever the outcome: it moves into the
    // window, or is destroyed with the parameter after a mismatch or an unknown kind. The slot is
    // handed to the window's constructor as it came and is not touched here.
    monitoring::IMonitoringWindow* CreateMonitoringWindow(monitoring::WindowKind kind,
                                                          monitoring::WindowSourcePtr source,
                                                          void* parent,
                                                          monitoring::CWindowSlot* slot) override {
        // Each case must name the source interface its window's constructor takes. The compiler
        // checks that pairing, but not whether the caller's source suits the kind: that shows only
        // at run time, as a null source, and is not logged.
        switch (kind) {
            case monitoring::WindowKind::MemoryManager:
                return Opened(new CTarnMemoryManagerWnd(
                                  SourceOf<monitoring::IMemoryManagerSource>(source), slot),
                              parent);
            case monitoring::WindowKind::MemoryUsage:
                return Opened(
                    new CTarnMemoryUsageWnd(SourceOf<monitoring::IMemoryUsageSource>(source), slot),
                    parent);
            case monitoring::WindowKind::CoreLoad:
                return Opened(
                    new CTarnCoreLoadWnd(SourceOf<monitoring::ICoreLoadSource>(source), slot),
                    parent);
            case monitoring::WindowKind::HostInsertLoad:
                return Opened(new CTarnHostInsertLoadWnd(
                                  SourceOf<monitoring::IHostInsertLoadSource>(source), slot),
                              parent);
            case monitoring::WindowKind::BoardMonitoring:
                return Opened(new CTarnBoardMonitoringWnd(
                                  SourceOf<monitoring::IBoardSensorSource>(source), slot),
                              parent);
            // The source's name does not follow the kind's here, nor for board monitoring and the
            // debug log, so take the pairing from the case and not from the name.
            case monitoring::WindowKind::CommunicationMeter:
                return Opened(new CTarnCommunicationMeterWnd(
                                  SourceOf<monitoring::IPciMeterSource>(source), slot),
                              parent);
            case monitoring::WindowKind::DMALoad:
                return Opened(
                    new CTarnDMALoadWnd(SourceOf<monitoring::IDmaLoadSource>(source), slot),
                    parent);
            case monitoring::WindowKind::PlaybackStatistics:
                return Opened(new CTarnPlaybackStatWnd(
                                  SourceOf<monitoring::IPlaybackStatisticsSource>(source), slot),
                              parent);
            case monitoring::WindowKind::PlaybackProfiling:
                return Opened(new CTarnPlaybackProfilingWnd(
                                  SourceOf<monitoring::IPlaybackProfilingSource>(source), slot),
                              parent);
            case monitoring::WindowKind::DebugGraph:
                return Opened(
                    new CTarnDebugGraphWnd(SourceOf<monitoring::CDebugGraphSource>(source), slot),
                    parent);
            case monitoring::WindowKind::DebugLog:
                return Opened(
                    new CTarnDebugLogDlg(SourceOf<monitoring::IDebugDialogSource>(source), slot),
                    parent);
            case monitoring::WindowKind::DebugKivo:
                return Opened(
                    new CTarnDebugKivoDlg(SourceOf<monitoring::IDebugKivoSource>(source), slot),
                    parent);
            case monitoring::WindowKind::IOStatus:
                return Opened(
                    new CTarnIOStatWnd(SourceOf<monitoring::IIOStatusSource>(source), slot),
                    parent);
            // A kind of its own beside IOStatus, with a different source interface. A source
            // implementing only IIOStatusSource, passed with this kind, would open this window
            // with a null source.
            case monitoring::WindowKind::IODeviceIOStatus:
                return Opened(new CIODeviceIOStatusWnd(
                                  SourceOf<monitoring::IIODevicesStatusSource>(source), slot),
                              parent);
            case monitoring::WindowKind::InputCheck:
                return Opened(
                    new CTarnInputCheckWnd(SourceOf<monitoring::IInputCheckSource>(source), slot),
                    parent);
            case monitoring::WindowKind::EngineMonitoring:
                return Opened(new CTarnMonitoringWnd(
                                  SourceOf<monitoring::IEngineMonitoringSource>(source), slot),
                              parent);
            case monitoring::WindowKind::IODevicesMonitoring:
                return Opened(new CIODevicesMonitoringWnd(
                                  SourceOf<monitoring::IIODevicesMonitoringSource>(source), slot),
                              parent);
            // This source type is named without the monitoring namespace, unlike those of the
            // other cases, yet it must still derive from the common source type for the cast to
            // find it.
            case monitoring::WindowKind::EventLogger:
                return Opened(new CVNEventLoggerWnd(SourceOf<CEventLoggerSource>(source), slot),
                              parent);
            // A kind added to the enumeration without a case here ends up in this branch, and
            // because a default exists compilers generally give no warning about it. The only
            // trace is a debug-level line with the kind's number, and the caller must be ready for
            // null.
            default:
                LOG4CXX_DEBUG(Log(), "no window of kind " << static_cast<int>(kind));
                return nullptr;
        }
    }
};

}  // namespace

monitoring::IMonitoringWindowFactory& LibraryWindowFactory() {
    // Built on the first call, which the language makes safe against simultaneous first callers.
    // Every call returns the same object, so its address can be registered and later compared, and
    // callers must not delete it.
    static CLibraryWindowFactory factory;
    return factory;
}

}  // namespace tarn::ui::windows
