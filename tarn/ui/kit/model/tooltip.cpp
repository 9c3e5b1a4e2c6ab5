/*
 * Stores the lines of an extended tooltip, places its body next to the title box and maps a point
 * back to a tip. Tips can be added until the tooltip is marked as shown. LayOut sizes the body
 * from the measured line widths, picks a side from the rectangle the owner asks for and keeps the
 * result, which LineAt and TipAt then read. A hit test therefore answers for the latest layout, so
 * LayOut has to run again after tips are added.
 */
#include "tarn/ui/kit/model/tooltip.h"

#include <algorithm>

namespace tarn::ui {

namespace {

bool IsEmpty(const KitRect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// The side body asks for relative to title.
int PlacementOf(const KitRect& title, const KitRect& body) {
    // Without a wish from the owner the body goes below the title, with left edges aligned.
    if (IsEmpty(body)) return 0;
    int placement = 0;
    const bool beside = body.right <= title.left || body.left >= title.right;
    if (beside) placement |= kPlaceBeside;
    // Beside the title, the above flag only needs a body starting higher than the title; otherwise
    // the body must lie wholly above it.
    if (body.bottom <= title.top || (beside && body.top < title.top)) placement |= kPlaceAbove;
    if (beside ? body.right <= title.left : body.left < title.left) placement |= kPlaceLeft;
    return placement;
}

// The boxes share the edge where they meet, so their frames run into one another.
KitRect Place(const KitRect& title, int width, int height, int placement) {
    KitRect body;
    if (placement & kPlaceBeside) {
        // The 1 makes the shared edge: a 56 wide body left of a title at 100 spans 45 to 101.
        body.left = placement & kPlaceLeft ? title.left + 1 - width : title.right - 1;
        body.top = placement & kPlaceAbove ? title.bottom - height : title.top;
    } else {
        body.left = placement & kPlaceLeft ? title.right - width : title.left;
        body.top = placement & kPlaceAbove ? title.top + 1 - height : title.bottom - 1;
    }
    body.right = body.left + width;
    body.bottom = body.top + height;
    return body;
}

KitRect Bounds(const KitRect& a, const KitRect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

}  // namespace

const CTarnUIToolTipExTip* CTarnUIToolTipExTipList::GetAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return tips_[static_cast<size_t>(index)].get();
}

bool CToolTipExModel::AddTip(std::u16string_view text, UINT message, platform::ui::WPARAM wParam,
                             platform::ui::LPARAM lParam) {
    // Refusing empty text lets LayOut read the first character of each tip unchecked.
    if (shown_ || text.empty()) return false;
    tips_.AddTail(std::make_unique<CTarnUIToolTipExTip>(
        CTarnUIToolTipExTip{std::u16string(text), message, wParam, lParam}));
    return true;
}

bool CToolTipExModel::MarkShown() {
    if (shown_) return false;
    shown_ = true;
    return true;
}

const ToolTipExLayout& CToolTipExModel::LayOut(const KitRect& title, const KitRect& body,
                                               const std::vector<int>& lineWidths, int lineHeight,
                                               const KitRect& screen) {
    int widest = 0;
    for (int i = 0; i < tips_.GetCount(); ++i) {
        // A tip without a measured width counts as 0 wide.
        const int width = i < static_cast<int>(lineWidths.size()) ? lineWidths[i] : 0;
        const bool tab = tips_.GetAt(i)->text.front() == u'\t';
        widest = std::max(widest, width + (tab ? 12 : 0));
    }
    const int width = widest + 16;
    const int height = (tips_.GetCount() + 1) * (lineHeight + 1);

    int placement = PlacementOf(title, body);
    bool flippedVertically = false;
    bool flippedHorizontally = false;
    KitRect placed = Place(title, width, height, placement);
    for (;;) {
        bool again = false;
        // Each direction may flip once, so the loop ends after at most three placements, even when
        // the body fits on neither side.
        if (!flippedVertically && (placed.bottom > screen.bottom || placed.top < screen.top)) {
            placement ^= kPlaceAbove;
            flippedVertically = again = true;
        }
        if (!flippedHorizontally && (placed.right > screen.right || placed.left < screen.left)) {
            placement ^= kPlaceLeft;
            flippedHorizontally = again = true;
        }
        if (!again) break;
        placed = Place(title, width, height, placement);
    }
    layout_ = {placement, lineHeight, title, placed, Bounds(title, placed)};
    return layout_;
}

int CToolTipExModel::LineAt(KitPoint point) const {
    const KitRect& body = layout_.body;
    if (!body.Contains(point.x, point.y)) return -1;
    return (point.y - body.top) / (layout_.lineHeight + 1);
}

const CTarnUIToolTipExTip* CToolTipExModel::TipAt(KitPoint point) const {
    // The title goes first because the boxes overlap by one pixel, and that strip belongs to the
    // title.
    if (layout_.title.Contains(point.x, point.y)) return tips_.GetAt(0);
    const int line = LineAt(point);
    if (line < 0) return nullptr;
    return tips_.GetAt(line > 0 ? line - 1 : 0);
}

}  // namespace tarn::ui
