#pragma once
// Windows that receive the kit's messages: a receiver is a widget with a window procedure.

#include <QWidget>

#include "platform/core/types.h"
#include "platform/ui/messages.h"

namespace platform::ui {

class CWnd : public QWidget, public CMsgTarget {
public:
    using QWidget::QWidget;
};

// Posts from now on go through the running application's event loop (queued calls on its
// thread); a later call changes nothing.
void InstallEventLoopPoster();

}  // namespace platform::ui
