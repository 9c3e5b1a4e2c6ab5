#pragma once
// The one application object of a UI test program, made on first use on the offscreen platform
// unless the environment names another. Never part of a product: hosts make their own.

#include <QApplication>
#include <QByteArray>

namespace platform::ui {

inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "tarn-ui-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: widgets of static objects may outlive main.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace platform::ui
