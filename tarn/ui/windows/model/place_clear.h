#pragma once
// Where a window without a place of its own opens, as a window manager would put it: the first
// place, row by row from the top left of the work area, where it covers none of the strips kept
// clear (the other windows' titles, a menu bar, a window that stays on top) and its own title
// lies on no other window (which the window manager may raise over it); where there is none,
// the first of those that do the least of it, each strip counted by its weight (a host's menu
// bar above any title).

#include <optional>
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
// few of `windows` as can be (each counted by its weight), tried every `step` pixels.
inline RECT PlaceClear(SIZE size, const RECT& area, const std::vector<KeepClear>& keep,
                       const std::vector<KeepClear>& windows = {}, LONG step = 16,
                       long* costOut = nullptr) {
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
            for (const KeepClear& window : windows)
                if (Overlaps(title, window.rect)) cost += window.weight;
            if (cost == 0) {
                if (costOut != nullptr) *costOut = 0;
                return here;
            }
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                best = here;
            }
        }
    }
    if (costOut != nullptr) *costOut = bestCost < 0 ? 0 : bestCost;
    return best;
}

// An open window as a new one is placed among them.
struct OpenWindow {
    RECT frame{0, 0, 0, 0};  // with its title band
    LONG titleBottom = 0;    // where its title and menu bar end; at least a title band down
    bool main = false;       // the host's own window
    bool onTop = false;      // stays above every window that does not
};

// What covering each part of an open window costs. A host's title and menu are hidden last, its
// body before them. A window that stays on top hides whatever lies under it, so all of it is
// kept clear, above any title; a title under it could not be reached at all.
struct PlaceCosts {
    int title = 1;
    int mainTitle = 100;
    int mainBody = 10;
    int underOnTop = 50;
    int titleUnderOnTop = 1000;
};

// `size` placed in `area` among `open`. A window that may be resized (`mayShrink`) and is too
// tall to open anywhere but over the host's title and menu or under a window that stays on top
// opens shorter, down to a third of its height, where it does neither (the tallest of the
// heights that cost the least); failing that, where at least its own title is not under a
// window that stays on top.
inline RECT PlaceAmong(SIZE size, const RECT& area, const std::vector<OpenWindow>& open,
                       const PlaceCosts& costs = {}, LONG step = 16, bool mayShrink = false) {
    std::vector<KeepClear> keep;
    std::vector<KeepClear> titleOn;
    std::vector<RECT> onTop;
    for (const OpenWindow& w : open) {
        LONG bottom = w.frame.top + kTitleBand;
        if (w.titleBottom > bottom) bottom = w.titleBottom;
        keep.push_back({RECT{w.frame.left, w.frame.top, w.frame.right, bottom},
                        w.main ? costs.mainTitle : costs.title});
        if (w.main) keep.push_back({w.frame, costs.mainBody});
        if (w.onTop) {
            keep.push_back({w.frame, costs.underOnTop});
            onTop.push_back(w.frame);
        }
        titleOn.push_back({w.frame, w.onTop ? costs.titleUnderOnTop : costs.title});
    }
    const auto under = [&onTop](const RECT& r) {
        for (const RECT& w : onTop)
            if (Overlaps(r, w)) return true;
        return false;
    };
    const auto titleOf = [](const RECT& r) {
        return RECT{r.left, r.top, r.right, r.top + kTitleBand};
    };
    // What no window should do while a shorter one would not.
    const long severe = costs.underOnTop < costs.mainTitle ? costs.underOnTop : costs.mainTitle;
    long cost = 0;
    const RECT full = PlaceClear(size, area, keep, titleOn, step, &cost);
    if (!mayShrink || cost < severe) return full;
    // The tallest of the heights that cost the least.
    std::optional<RECT> shorter;
    long shorterCost = severe;
    std::optional<RECT> titleClear;
    if (!under(titleOf(full))) titleClear = full;
    for (LONG height = size.cy - step; height >= size.cy / 3 && height > kTitleBand;
         height -= step) {
        const RECT r = PlaceClear(SIZE{size.cx, height}, area, keep, titleOn, step, &cost);
        if (cost < shorterCost) {
            shorter = r;
            shorterCost = cost;
            if (cost == 0) break;
        }
        if (!titleClear && !under(titleOf(r))) titleClear = r;
    }
    if (shorter) return *shorter;
    return titleClear.value_or(full);
}

}  // namespace tarn::ui::windows
