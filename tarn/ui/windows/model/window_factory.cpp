#include "tarn/ui/windows/model/window_factory.h"

#include <log4cxx/logger.h>

#include <utility>

namespace tarn::ui::windows {
namespace {

log4cxx::LoggerPtr Log() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.UI");
    return logger;
}

class CLibraryWindowFactory final : public IMonitoringWindowFactory {
public:
    IMonitoringWindow* CreateMonitoringWindow(WindowKind kind, WindowSourcePtr source, void* parent,
                                              CWindowSlot* slot) override {
        (void)source;
        (void)parent;
        (void)slot;
        switch (kind) {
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
