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

log4cxx::LoggerPtr Log() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.UI");
    return logger;
}

// The source as the window's kind reads it; null when it was made for another kind.
template <class Source>
std::unique_ptr<Source> SourceOf(WindowSourcePtr& source) {
    auto* typed = dynamic_cast<Source*>(source.get());
    if (typed == nullptr) return nullptr;
    source.release();
    return std::unique_ptr<Source>(typed);
}

// The window with its view, or null (the window is gone) when no view can be made here.
IMonitoringWindow* Opened(CTarnBaseWnd* window, void* parent) {
    return window->Open(parent) ? window : nullptr;
}

class CLibraryWindowFactory final : public IMonitoringWindowFactory {
public:
    IMonitoringWindow* CreateMonitoringWindow(WindowKind kind, WindowSourcePtr source, void* parent,
                                              CWindowSlot* slot) override {
        switch (kind) {
            case WindowKind::MemoryManager:
                return Opened(
                    new CTarnMemoryManagerWnd(SourceOf<IMemoryManagerSource>(source), slot),
                    parent);
            case WindowKind::MemoryUsage:
                return Opened(new CTarnMemoryUsageWnd(SourceOf<IMemoryUsageSource>(source), slot),
                              parent);
            case WindowKind::CoreLoad:
                return Opened(new CTarnCoreLoadWnd(SourceOf<ICoreLoadSource>(source), slot),
                              parent);
            case WindowKind::HostInsertLoad:
                return Opened(
                    new CTarnHostInsertLoadWnd(SourceOf<IHostInsertLoadSource>(source), slot),
                    parent);
            case WindowKind::BoardMonitoring:
                return Opened(
                    new CTarnBoardMonitoringWnd(SourceOf<IBoardSensorSource>(source), slot),
                    parent);
            case WindowKind::CommunicationMeter:
                return Opened(
                    new CTarnCommunicationMeterWnd(SourceOf<IPciMeterSource>(source), slot),
                    parent);
            case WindowKind::DMALoad:
                return Opened(new CTarnDMALoadWnd(SourceOf<IDmaLoadSource>(source), slot), parent);
            case WindowKind::PlaybackStatistics:
                return Opened(new CTarnPlaybackStatWnd(
                                  SourceOf<IPlaybackStatisticsSource>(source), slot),
                              parent);
            case WindowKind::PlaybackProfiling:
                return Opened(new CTarnPlaybackProfilingWnd(
                                  SourceOf<IPlaybackProfilingSource>(source), slot),
                              parent);
            case WindowKind::DebugGraph:
                return Opened(new CTarnDebugGraphWnd(SourceOf<CDebugGraphSource>(source), slot),
                              parent);
            case WindowKind::DebugLog:
                return Opened(new CTarnDebugLogDlg(SourceOf<IDebugDialogSource>(source), slot),
                              parent);
            case WindowKind::DebugKivo:
                return Opened(new CTarnDebugKivoDlg(SourceOf<IDebugKivoSource>(source), slot),
                              parent);
            case WindowKind::IOStatus:
                return Opened(new CTarnIOStatWnd(SourceOf<IIOStatusSource>(source), slot), parent);
            case WindowKind::IODeviceIOStatus:
                return Opened(
                    new CIODeviceIOStatusWnd(SourceOf<IIODevicesStatusSource>(source), slot),
                    parent);
            case WindowKind::InputCheck:
                return Opened(new CTarnInputCheckWnd(SourceOf<IInputCheckSource>(source), slot),
                              parent);
            case WindowKind::EngineMonitoring:
                return Opened(
                    new CTarnMonitoringWnd(SourceOf<IEngineMonitoringSource>(source), slot),
                    parent);
            case WindowKind::IODevicesMonitoring:
                return Opened(
                    new CIODevicesMonitoringWnd(SourceOf<IIODevicesMonitoringSource>(source), slot),
                    parent);
            case WindowKind::EventLogger:
                return Opened(new CVNEventLoggerWnd(SourceOf<CEventLoggerSource>(source), slot),
                              parent);
            default:
                LOG4CXX_DEBUG(Log(), "no window of kind " << static_cast<int>(kind));
                return nullptr;
        }
    }
};

}  // namespace

IMonitoringWindowFactory& LibraryWindowFactory() {
    static CLibraryWindowFactory factory;
    return factory;
}

}  // namespace tarn::ui::windows
