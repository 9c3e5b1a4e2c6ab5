#pragma once
// Where a window without a place of its own opens, as a window manager would put it: the first
// place, row by row from the top left of the work area, where it covers none of the strips kept
// clear (the other windows' titles, a menu bar, a window that stays on top, the windows opened
// with it) and its own title lies on no other window (which the window manager may raise over
// it); where there is none, the first of those that do the least of it, each strip counted by
// its weight (a host's menu bar above any title).

#include <algorithm>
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
    bool sibling = false;    // opened by the same call as the new window
};

// What covering each part of an open window costs. What the new window hides counts before
// what it merely lies over: a title (a host's title and menu most of all), a window opened with
// it, anything under a window that stays on top (which hides whatever lies under it; a title
// under it could not be reached at all) and, by its area, what lies on the host (which comes to
// the front whenever its menu is used). Having its own title on another window (which the
// window manager may raise over it) costs least.
struct PlaceCosts {
    int title = 1;
    int mainTitle = 100;
    int underOnTop = 50;
    int titleUnderOnTop = 1000;
    int sibling = 20;
    int titleOnWindow = 1;
    int titleUnderMain = 1000;
};

// The area of a window lying on the host that counts as one title hidden.
constexpr long kUnderMainUnit = 64L * 64L;

// What a place costs: what it hides, then how much of the windows opened with it it covers,
// then how far down it lies (so that titles gather at the top, leaving the rows below for
// windows too wide to pass them), then what it lies over; the lower the better.
struct PlaceCost {
    long hidden = 0;
    long offScreen = 0;  // rows past the bottom of the screen, of a cascade's last places
    long apart = 0;
    long over = 0;
    long row = 0;        // bands of four titles from the top
    bool operator<(const PlaceCost& other) const {
        if (hidden != other.hidden) return hidden < other.hidden;
        if (offScreen != other.offScreen) return offScreen < other.offScreen;
        if (apart != other.apart) return apart < other.apart;
        if (row != other.row) return row < other.row;
        return over < other.over;
    }
    bool Clear() const { return hidden == 0 && offScreen == 0 && apart == 0 && over == 0; }
};

namespace detail {

struct PlaceStrips {
    std::vector<KeepClear> hide;      // the window must not cover these
    std::vector<KeepClear> apart;     // nor these (the windows opened with it), after that
    std::vector<KeepClear> over;      // nor these, where it can help it
    std::vector<KeepClear> titleOn;   // its title must not lie on these
    std::vector<KeepClear> titleOver; // nor on these, where it can help it
    std::vector<POINT> cascade;       // a title band down and right of each ordinary window
    std::vector<RECT> under;          // what lies on these is hidden, counted by its area
};

inline PlaceCost CostAt(const RECT& here, const PlaceStrips& s) {
    PlaceCost cost;
    const RECT title{here.left, here.top, here.right, here.top + kTitleBand};
    for (const KeepClear& k : s.hide)
        if (Overlaps(here, k.rect)) cost.hidden += k.weight;
    for (const KeepClear& k : s.titleOn)
        if (Overlaps(title, k.rect)) cost.hidden += k.weight;
    for (const RECT& u : s.under) {
        const long w = std::min(here.right, u.right) - std::max(here.left, u.left);
        const long h = std::min(here.bottom, u.bottom) - std::max(here.top, u.top);
        if (w > 0 && h > 0) cost.hidden += (w * h + kUnderMainUnit - 1) / kUnderMainUnit;
    }
    for (const KeepClear& k : s.apart)
        if (Overlaps(here, k.rect)) cost.apart += k.weight;
    for (const KeepClear& k : s.over)
        if (Overlaps(here, k.rect)) cost.over += k.weight;
    for (const KeepClear& k : s.titleOver)
        if (Overlaps(title, k.rect)) cost.over += k.weight;
    return cost;
}

// The cheapest place for a window of `size` in `area`, tried every `step` pixels row by row
// from the top left, then at the cascade's places; the first of equals.
inline RECT Cheapest(SIZE size, const RECT& area, const PlaceStrips& s, LONG step,
                     PlaceCost* costOut) {
    const LONG width = size.cx < area.right - area.left ? size.cx : area.right - area.left;
    const LONG height = size.cy < area.bottom - area.top ? size.cy : area.bottom - area.top;
    RECT best{area.left, area.top, area.left + size.cx, area.top + size.cy};
    std::optional<PlaceCost> bestCost;
    constexpr LONG kRowBand = 4 * kTitleBand;
    const auto consider = [&](LONG left, LONG top) {
        const RECT here{left, top, left + size.cx, top + size.cy};
        PlaceCost cost = CostAt(here, s);
        if (here.bottom > area.bottom) cost.offScreen = here.bottom - area.bottom;
        cost.row = (top - area.top) / kRowBand;
        if (!bestCost || cost < *bestCost) {
            bestCost = cost;
            best = here;
        }
        return cost.Clear();
    };
    // Downwards a crowded screen's windows may run past the bottom, as a window manager's
    // cascade does, with their title and a quarter of them on the screen.
    const LONG onScreen = height / 4 > kTitleBand ? height / 4 : kTitleBand;
    bool clear = false;
    for (LONG top = area.top; !clear && top + onScreen <= area.bottom; top += step) {
        LONG left = area.left;
        for (; !clear && left + width <= area.right; left += step) clear = consider(left, top);
        // Flush with the right edge as well.
        if (!clear && left - step + width < area.right) clear = consider(area.right - width, top);
    }
    for (const POINT& p : s.cascade) {
        if (clear) break;
        // Kept on the screen sideways.
        LONG left = p.x;
        if (left + width > area.right) left = area.right - width;
        if (left < area.left) left = area.left;
        if (p.y < area.top || p.y + onScreen > area.bottom) continue;
        clear = consider(left, p.y);
    }
    if (costOut != nullptr) *costOut = bestCost.value_or(PlaceCost{});
    return best;
}

}  // namespace detail

// `size` placed in `area` among `open`: where it covers no window's title, no host's menu,
// no window opened with it and nothing under a window that stays on top or on the host, with
// its own title on no other window; higher up over other windows' bodies rather than clear far
// lower. A window that may be made shorter (`minHeight` above 0, the lowest height at which all
// it shows can still be read) and finds no such place at its height opens at the tallest height
// down to `minHeight` that has one. Where there is none, it opens at its height where every
// title stays in sight, over the cheapest window bodies (at a shorter height only where its own
// cannot); a crowded screen cascades, each window a title band down and right of one under it,
// the last of the cascade past the screen's bottom rather than on another window's title.
// Failing all that, where it costs the least: a window taller than the room above the host
// with its title in sight and the least of it on the host.
inline RECT PlaceAmong(SIZE size, const RECT& area, const std::vector<OpenWindow>& open,
                       const PlaceCosts& costs = {}, LONG step = 16, LONG minHeight = 0,
                       PlaceCost* costOut = nullptr) {
    PlaceCost ignored;
    PlaceCost& outCost = costOut != nullptr ? *costOut : ignored;
    detail::PlaceStrips s;
    for (const OpenWindow& w : open) {
        LONG bottom = w.frame.top + kTitleBand;
        if (w.titleBottom > bottom) bottom = w.titleBottom;
        // What stays on top shows its title over whatever covers it.
        if (!w.onTop)
            s.hide.push_back({RECT{w.frame.left, w.frame.top, w.frame.right, bottom},
                              w.main ? costs.mainTitle : costs.title});
        if (w.onTop) {
            s.hide.push_back({w.frame, costs.underOnTop});
            s.titleOn.push_back({w.frame, costs.titleUnderOnTop});
        } else if (w.main) {
            // The host comes to the front whenever it is used: what lies on it goes under it.
            s.under.push_back(w.frame);
            s.titleOn.push_back({w.frame, costs.titleUnderMain});
        } else {
            s.titleOver.push_back({w.frame, costs.titleOnWindow});
        }
        if (w.sibling && !w.main && !w.onTop) s.apart.push_back({w.frame, costs.sibling});
        if (!w.main && !w.onTop && !w.sibling)
            s.cascade.push_back(POINT{w.frame.left + kTitleBand, w.frame.top + kTitleBand});
    }
    PlaceCost& cost = outCost;
    const RECT full = detail::Cheapest(size, area, s, step, &cost);
    if (cost.Clear()) return full;
    const bool shorter = minHeight > kTitleBand && minHeight < size.cy;
    // Each rule in turn: at the window's height, else at the tallest down to minHeight.
    using Rule = bool (*)(const PlaceCost&);
    const Rule rules[] = {
        [](const PlaceCost& c) { return c.Clear(); },
        [](const PlaceCost& c) { return c.hidden == 0 && c.offScreen == 0 && c.apart == 0; },
        [](const PlaceCost& c) { return c.hidden == 0 && c.offScreen == 0; },
    };
    for (const Rule rule : rules) {
        if (rule(cost)) return full;
        if (!shorter) continue;
        for (LONG height = size.cy - step; height >= minHeight; height -= step) {
            PlaceCost c;
            const RECT r = detail::Cheapest(SIZE{size.cx, height}, area, s, step, &c);
            if (rule(c)) {
                cost = c;
                return r;
            }
        }
    }
    // Shorter only where it hides less.
    RECT best = full;
    if (shorter)
        for (LONG height = size.cy - step; height >= minHeight; height -= step) {
            PlaceCost c;
            const RECT r = detail::Cheapest(SIZE{size.cx, height}, area, s, step, &c);
            if (c.hidden < cost.hidden) {
                cost = c;
                best = r;
            }
        }
    return best;
}

}  // namespace tarn::ui::windows
