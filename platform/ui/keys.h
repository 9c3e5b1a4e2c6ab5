#pragma once
// The one table of Qt keys to the system's virtual keys and scan codes, for every view that
// feeds key messages to a model (kit controls and pages alike).

#include <Qt>

#include "platform/ui/messages.h"

namespace platform::ui {

struct KeyStroke {
    UINT virtualKey = 0;
    UINT scanCode = 0;  // 0x100 set for an extended key
};

// Keypad keys (Qt's keypad modifier) have the keypad's own codes, not the navigation block's;
// a key the table does not know gives 0 for both.
KeyStroke KeyFromQt(int key, Qt::KeyboardModifiers modifiers);

// The mouse messages' key flags for Qt's buttons and modifiers.
UINT MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

}  // namespace platform::ui
