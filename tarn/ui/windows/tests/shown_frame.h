#pragma once
// What the offscreen window tests look at: the frame that shows a window, and the events that
// end a closed one.

#include <QApplication>

#include "tarn/ui/windows/window_frame.h"

namespace tarn::ui::windows::testing {

// The visible frame that shows a window; null without one.
inline CWindowFrame* ShownFrame() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<CWindowFrame*>(w);
            frame != nullptr && frame->HasWindow() && frame->isVisible())
            return frame;
    return nullptr;
}

// Runs the queued events and the deletions they leave.
inline void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tarn::ui::windows::testing
