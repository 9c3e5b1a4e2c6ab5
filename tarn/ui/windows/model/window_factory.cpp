#include "tarn/ui/windows/model/window_factory.h"

#include <log4cxx/logger.h>

#include <utility>

#include "tarn/ui/windows/model/engine_monitoring.h"
#include "tarn/ui/windows/model/io_devices_monitoring.h"
#include "tarn/ui/windows/model/memory_windows.h"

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
            case WindowKind::EngineMonitoring:
                return Opened(
                    new CTarnMonitoringWnd(SourceOf<IEngineMonitoringSource>(source), slot),
                    parent);
            case WindowKind::IODevicesMonitoring:
                return Opened(
                    new CIODevicesMonitoringWnd(SourceOf<IIODevicesMonitoringSource>(source), slot),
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
