#pragma once
// Where a window without a place of its own opens, as a window manager would put it: the first
// place, row by row from the top left of the work area, where it covers none of the strips kept
// clear (the other windows' titles, a menu bar); where there is none, the top left.

#include <vector>

#include "platform/core/types.h"

namespace tarn::ui::windows {

inline bool Overlaps(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A window of `size` in `area` covering none of `keepClear`, tried every `step` pixels.
inline RECT PlaceClear(SIZE size, const RECT& area, const std::vector<RECT>& keepClear,
                       LONG step = 16) {
    const LONG width = size.cx < area.right - area.left ? size.cx : area.right - area.left;
    const LONG height = size.cy < area.bottom - area.top ? size.cy : area.bottom - area.top;
    for (LONG top = area.top; top + height <= area.bottom; top += step) {
        for (LONG left = area.left; left + width <= area.right; left += step) {
            const RECT here{left, top, left + size.cx, top + size.cy};
            bool clear = true;
            for (const RECT& strip : keepClear)
                if (Overlaps(here, strip)) {
                    clear = false;
                    // Past this strip at once.
                    left = strip.right - step > left ? strip.right - step : left;
                    break;
                }
            if (clear) return here;
        }
    }
    return RECT{area.left, area.top, area.left + size.cx, area.top + size.cy};
}

}  // namespace tarn::ui::windows
