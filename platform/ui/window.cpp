#include "platform/ui/window.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace platform::ui {

void InstallEventLoopPoster() {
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

}  // namespace platform::ui
