// The example UI host's main window: its "Windows" menu and its status line.
#pragma once

#include <QMainWindow>

namespace ui_host {

class HostWindow : public QMainWindow {
public:
    explicit HostWindow(const QString& platform);
};

}  // namespace ui_host
