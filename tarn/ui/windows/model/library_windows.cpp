// Linked into the library itself: its window factory is in the window seam from load to
// unload; only the windows' views come from the UI module.

#include "tarn/ui/windows/model/event_logger_window.h"
#include "tarn/ui/windows/model/window_factory.h"

namespace tarn::ui::windows {
namespace {

struct LibraryWindows {
    monitoring::IMonitoringWindowFactory* previous =
        monitoring::SetMonitoringWindowFactory(&LibraryWindowFactory());
    EventLoggerWindowMaker previousMaker = SetEventLoggerWindowMaker(&MakeEventLoggerWindow);
    ~LibraryWindows() {
        SetEventLoggerWindowMaker(previousMaker);
        monitoring::SetMonitoringWindowFactory(previous);
    }
};
LibraryWindows g_libraryWindows;

}  // namespace
}  // namespace tarn::ui::windows
