#pragma once
// What the tooltips decide without a display: when a one-line tip closes, and for a tip with a
// title box and a body of clickable lines, its tips, where its body goes beside the title box,
// and which tip a click takes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/messages.h"
#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

// The one-line tip: its timer, and the colours of both tips' dark look.
inline constexpr UINT kToolTipTimerId = 600;
inline constexpr int kToolTipTimerMs = 100;
inline constexpr int kToolTipHeight = 18;
inline constexpr COLORREF kToolTipFrame = 0x202020;
inline constexpr COLORREF kToolTipFace = 0x505050;
inline constexpr COLORREF kToolTipText = 0xC0C0C0;

// The one-line tip is text width + 8 wide; it closes once the cursor is outside its hot
// rectangle (screen coordinates) at a tick.
inline int ToolTipWidth(int textWidth) {
    return textWidth + 8;
}
inline bool ToolTipCloses(const KitRect& hot, KitPoint cursor) {
    return !hot.Contains(cursor.x, cursor.y);
}

struct CTarnUIToolTipExTip {
    std::u16string text;
    UINT message = 0;  // 0 posts nothing
    platform::ui::WPARAM wParam = 0;
    platform::ui::LPARAM lParam = 0;
};

// Owns its tips, in the order they were added.
class CTarnUIToolTipExTipList {
public:
    void AddTail(std::unique_ptr<CTarnUIToolTipExTip> tip) { tips_.push_back(std::move(tip)); }
    int GetCount() const { return static_cast<int>(tips_.size()); }
    // Null for an index outside the list.
    const CTarnUIToolTipExTip* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CTarnUIToolTipExTip>> tips_;
};

// Placement of the body beside the title box: the bit of value 1 puts it beside the title box
// (else under or over it), 2 above (else below), 4 toward the left (else toward the right).
inline constexpr int kPlaceBeside = 1;
inline constexpr int kPlaceAbove = 2;
inline constexpr int kPlaceLeft = 4;

// Where the tip's parts are, in screen coordinates.
struct ToolTipExLayout {
    int placement = 0;
    int lineHeight = 0;
    KitRect title;
    KitRect body;
    // Both boxes' bounds: the window.
    KitRect window;
};

// The tip with a title and clickable lines: its tips until it shows, then where it goes and
// what a click takes. The view measures the texts.
class CToolTipExModel {
public:
    // False once shown, or for an empty text.
    bool AddTip(std::u16string_view text, UINT message, platform::ui::WPARAM wParam,
                platform::ui::LPARAM lParam);
    // Marks the tip shown; false when it was already.
    bool MarkShown();
    bool IsShown() const { return shown_; }
    const CTarnUIToolTipExTipList& Tips() const { return tips_; }

    // Lays the body out beside title: lineWidths are the tips' text widths, in order. The body
    // is the widest line + 16 (a line starting with a tab 12 wider) by (lines + 1) x
    // (line height + 1). Its side starts from where body lies relative to title (an empty
    // body: below, toward the right); it flips once vertically when it leaves screen at the
    // top or bottom and once horizontally at the left or right.
    const ToolTipExLayout& LayOut(const KitRect& title, const KitRect& body,
                                  const std::vector<int>& lineWidths, int lineHeight,
                                  const KitRect& screen);
    const ToolTipExLayout& Layout() const { return layout_; }

    // The body's line under a point (screen coordinates), -1 outside the body.
    int LineAt(KitPoint point) const;
    // The tip a click at point takes: in the title box or on line 0 the first, on line k the
    // k-th from 1; null when that tip does not exist.
    const CTarnUIToolTipExTip* TipAt(KitPoint point) const;

private:
    CTarnUIToolTipExTipList tips_;
    bool shown_ = false;
    ToolTipExLayout layout_;
};

}  // namespace tarn::ui
