/*
 * Routes posted messages into Qt's event loop and looks up the live widget behind a raw handle.
 */
#include "platform/ui/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace platform::ui {

void InstallEventLoopPoster() {
    // The static initialiser runs once, so later calls do nothing even if another poster was set
    // meanwhile.
    static const bool installed = [] {
        SetPoster([](std::function<void()> call) {
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr) return;  // no loop will ever run it
            QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
        });
        return true;
    }();
    (void)installed;
}

QWidget* WidgetFromHandle(void* handle) {
    if (handle == nullptr) return nullptr;
    // Only addresses are compared, as QWidget pointers, so a handle has to be made from a QWidget*
    // and not from another base such as CMsgTarget.
    for (QWidget* widget : QApplication::allWidgets())
        if (static_cast<void*>(widget) == handle) return widget;
    return nullptr;
}

}  // namespace platform::ui
