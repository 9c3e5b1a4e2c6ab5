/*
 * Registers the view factory through an atomic pointer and brings window rectangles that lie off
 * every screen back to the primary one.
 */
#include "tarn/monitoring/window_view.h"

#include <atomic>

namespace tarn::monitoring {

namespace {
std::atomic<IWindowViewFactory*> g_views{nullptr};

bool Meets(const RECT& a, const RECT& b) {
    // Strict comparisons: rectangles sharing just an edge do not meet, so a window starting at x
    // 1920 misses a screen ending there.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
}  // namespace

IWindowViewFactory* SetWindowViewFactory(IWindowViewFactory* factory) {
    return g_views.exchange(factory, std::memory_order_acq_rel);
}

IWindowViewFactory* WindowViewFactory() {
    return g_views.load(std::memory_order_acquire);
}

RECT PlaceOnScreens(const RECT& placement, const std::vector<RECT>& screens, const RECT& primary) {
    for (const RECT& screen : screens)
        if (Meets(placement, screen)) return placement;
    LONG width = placement.right - placement.left;
    LONG height = placement.bottom - placement.top;
    // Caps the size to the primary screen: 2500 wide on 1920 becomes 1920.
    if (width > primary.right - primary.left) width = primary.right - primary.left;
    if (height > primary.bottom - primary.top) height = primary.bottom - primary.top;
    return RECT{primary.left, primary.top, primary.left + width, primary.top + height};
}

}  // namespace tarn::monitoring
