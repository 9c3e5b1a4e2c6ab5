#pragma once
// Windows that receive the kit's messages: a receiver is a widget with a window procedure, and
// messages are sent to it synchronously. Registered message names give one number per name for
// the process, from 0xC000 up, as the system's registration does.

#include <QWidget>

#include <cstdint>
#include <string_view>

#include "platform/core/types.h"

namespace platform::ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// The same number for the same name (compared without case) for the life of the process; 0 for
// an empty name or when the range is used up.
UINT RegisterWindowMessage(std::u16string_view name);

class CWnd : public QWidget {
public:
    using QWidget::QWidget;
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
        (void)message;
        (void)wParam;
        (void)lParam;
        return 0;
    }
};

// Calls the receiver's window procedure now; 0 for no receiver.
LRESULT SendMessage(CWnd* receiver, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::ui
