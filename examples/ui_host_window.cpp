#include "examples/ui_host_window.h"

#include <QStatusBar>

namespace ui_host {

HostWindow::HostWindow(const QString& platform) {
    setWindowTitle("Tarn example host - " + platform);
    statusBar()->showMessage("starting");
}

}  // namespace ui_host
