#pragma once
// Where a window without a place of its own opens among the windows this application has open
// (tarn/ui/windows/model/place_clear.h decides).

#include "platform/core/types.h"

class QWidget;

namespace tarn::ui {

// The window rectangle, in screen coordinates, for a window of `size` (with its frame); `self`
// is the window itself, left out of the open ones. A window that may be resized (`mayShrink`)
// may get a smaller height. The size unchanged at the top left where there is no screen.
RECT OpenPlace(SIZE size, const QWidget* self = nullptr, bool mayShrink = false);

// Moves `window`, a top-level window about to show at its size, to its open place.
void MoveToOpenPlace(QWidget* window);

}  // namespace tarn::ui
