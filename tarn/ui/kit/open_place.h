#pragma once
// Where a window without a place of its own opens among the windows this application has open
// (tarn/ui/windows/model/place_clear.h decides).

#include "platform/core/types.h"

class QWidget;

namespace tarn::ui::windows {
struct PlaceCost;
}

namespace tarn::ui {

// The group of the windows opened now: those one call opens, before the event loop runs again,
// share it and keep clear of each other. Never 0.
int OpenGroup();
// Marks `window` as one of `group`.
void JoinOpenGroup(QWidget* window, int group);
// The group `window` opened with; 0 for none.
int OpenGroupOf(const QWidget* window);

// The window rectangle, in screen coordinates, for a window of `size` (with its frame); `self`
// is the window itself, left out of the open ones, `group` the group it opened with. A window
// with a `minHeight` (the lowest at which all it shows can be read) may get a smaller height,
// never below it. The size unchanged at the top left where there is no screen.
// `cost`, where given, receives what the place costs (place_clear.h).
RECT OpenPlace(SIZE size, const QWidget* self = nullptr, LONG minHeight = 0, int group = 0,
               windows::PlaceCost* cost = nullptr);

// Moves `window`, a top-level window about to show at its size, to its open place, as one of
// the group opened now.
void MoveToOpenPlace(QWidget* window);

}  // namespace tarn::ui
