#include <unistd.h>
#include <cstdlib>
#include <string>

#include "platform/ui/dialog_controls.h"
#include "tarn/ui/windows/model/event_logger_window.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// The Event Logger while it logs, with the trace path and both header paths filled in.
bool EventLogger(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    // The core's block under a name of this run's own.
    ::setenv("TARN_IPC_PREFIX", ("tarn-screens-log-" + std::to_string(::getpid())).c_str(), 1);
    bool ok = false;
    {
        CVNEventLogger logger(1024);
        CVNRTXHostEventLogger core(1024);
        logger.SetCoreLogger(&core);
        auto* window =
            new CVNEventLoggerWnd(std::make_unique<CEventLoggerSource>(&logger, &core), nullptr);
        ok = WindowShot(folder, "window-event-logger", window, [window] {
            platform::ui::CDialogControls& controls = *window->Controls();
            controls.SetWindowText(CVNEventLoggerWnd::kTraceEdit,
                                   u"/home/studio/traces/session.tdi");
            controls.SetWindowText(CVNEventLoggerWnd::kLibraryHeaderEdit,
                                   u"/home/studio/traces/win32_header.txt");
            controls.SetWindowText(CVNEventLoggerWnd::kCoreHeaderEdit,
                                   u"/home/studio/traces/rtx_header.txt");
            controls.UserCheck(CVNEventLoggerWnd::kStartStop, platform::ui::BST_CHECKED);
            window->OnControl(CVNEventLoggerWnd::kStartStop, platform::ui::BN_CLICKED);
            window->Drain();
        });
        // Left running by the window; stopped before the logs go.
        logger.Stop();
        core.Stop();
    }
    ::unsetenv("TARN_IPC_PREFIX");
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
