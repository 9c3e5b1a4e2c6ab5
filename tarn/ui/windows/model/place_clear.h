#pragma once
// Where a window without a place of its own opens, as a window manager would put it: the first
// place, row by row from the top left of the work area, where it covers none of the strips kept
// clear (the other windows' titles, a menu bar) and its own title lies on no other window (which
// the window manager may raise over it); where there is none, the first of those that do the
// least of it, each strip counted by its weight (a host's menu bar above any title).

#include <vector>

#include "platform/core/types.h"

namespace tarn::ui::windows {

inline bool Overlaps(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A strip a new window should leave visible, and what covering it costs.
struct KeepClear {
    RECT rect{0, 0, 0, 0};
    int weight = 1;
};

// The height of a window's title band.
constexpr LONG kTitleBand = 32;

// A window of `size` in `area` covering as little of `keep` as can be, with its own title on as
// few of `windows` as can be, tried every `step` pixels.
inline RECT PlaceClear(SIZE size, const RECT& area, const std::vector<KeepClear>& keep,
                       const std::vector<RECT>& windows = {}, LONG step = 16) {
    const LONG width = size.cx < area.right - area.left ? size.cx : area.right - area.left;
    const LONG height = size.cy < area.bottom - area.top ? size.cy : area.bottom - area.top;
    RECT best{area.left, area.top, area.left + size.cx, area.top + size.cy};
    long bestCost = -1;
    for (LONG top = area.top; top + height <= area.bottom; top += step) {
        for (LONG left = area.left; left + width <= area.right; left += step) {
            const RECT here{left, top, left + size.cx, top + size.cy};
            long cost = 0;
            for (const KeepClear& strip : keep)
                if (Overlaps(here, strip.rect)) cost += strip.weight;
            const RECT title{left, top, left + size.cx, top + kTitleBand};
            for (const RECT& window : windows)
                if (Overlaps(title, window)) ++cost;
            if (cost == 0) return here;
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                best = here;
            }
        }
    }
    return best;
}

}  // namespace tarn::ui::windows
