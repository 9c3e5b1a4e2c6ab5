#pragma once
// The library's window factory: makes the Qt-free window object of a kind, which asks the
// registered view factory for its view; registered in the window seam from the library's load
// to its unload (library_windows.cpp). A kind without a window object here makes no window.

#include "tarn/monitoring/monitoring_window.h"

namespace tarn::ui::windows {

monitoring::IMonitoringWindowFactory& LibraryWindowFactory();

}  // namespace tarn::ui::windows
