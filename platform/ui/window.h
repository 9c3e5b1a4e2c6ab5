#pragma once
// Windows that receive the kit's messages: a receiver is a widget with a window procedure.

#include <QWidget>

#include "platform/core/types.h"
#include "platform/ui/messages.h"

namespace platform::ui {

class CWnd : public QWidget, public CMsgTarget {
public:
    using QWidget::QWidget;
    // Where child windows go, at its coordinates: the window itself unless it draws a frame
    // around its client area.
    virtual QWidget* ClientArea() { return this; }
};

// Posts from now on go through the running application's event loop (queued calls on its
// thread); a later call changes nothing.
void InstallEventLoopPoster();

// The widget a window handle names: a live widget of this application, else null. A stale or
// foreign handle names none, so it is never followed as a pointer.
QWidget* WidgetFromHandle(void* handle);

}  // namespace platform::ui
