/*
 * Turns thumb movement into a position of the buddy control. Presses beside the thumb, drags and
 * step calls all end in MoveThumb, which limits the offset, stores it as the value, moves the
 * buddy and notifies the owner. HiddenLength gives both the thumb's length and its furthest
 * offset, so the two must keep using the same scale.
 */
#include "tarn/ui/kit/model/scroll_bar.h"

#include <algorithm>
#include <cmath>

#include "tarn/ui/kit/model/mapping.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr int kCaptionRight = 60;

}  // namespace

CTarnUIAdvScrollBar::CTarnUIAdvScrollBar(int id, int left, int top, int width, int height,
                                         CMsgTarget* parent, CTarnUIEffectAdvComponentBase* buddy,
                                         float minimum, float maximum, float step, COLORREF colour,
                                         bool enabled)
    : CTarnUIAdvCustomPos(id, left, top, parent, minimum, maximum, minimum, step, colour, nullptr,
                          enabled, u"CTarnUIAdvScrollBar"),
      buddy_(buddy) {
    if (buddy != nullptr) buddyLife_ = buddy->Life();
    SetDrawScale(false, false);
    SetFrameStyle(1, false);
    ResizeTo(width, height, false);
}

CTarnUIAdvScrollBar::~CTarnUIAdvScrollBar() = default;

// The raw pointer is handed out only while the buddy's life token exists. Without a buddy the
// token was never set and counts as expired too.
CTarnUIEffectAdvComponentBase* CTarnUIAdvScrollBar::GetBuddy() const {
    return buddyLife_.expired() ? nullptr : buddy_;
}

int CTarnUIAdvScrollBar::GetThumbOffset() const {
    return RoundToInt(GetValue());
}

// The whole content, width plus maximum, is mapped onto the track. With width, track and maximum
// all 200, the 200 hidden units take 100 pixels.
int CTarnUIAdvScrollBar::ContentToPixels(float units) const {
    const float content = static_cast<float>(GetWidth()) + GetMax();
    return RoundToInt(
        ValueToPositionLinear(units, 1, 0.0f, content, 0.0f, static_cast<float>(GetTrackLength())));
}

int CTarnUIAdvScrollBar::HiddenLength() const {
    return std::max(0, ContentToPixels(GetMax()));
}

KitRect CTarnUIAdvScrollBar::GetThumbRect() const {
    const int v = GetThumbOffset();
    return {v + 1, 1, v + GetTrackLength() - HiddenLength(), GetHeight() - 1};
}

KitRect CTarnUIAdvScrollBar::GetCaptionRect() const {
    return {1, 1, kCaptionRight, GetHeight() - 2};
}

void CTarnUIAdvScrollBar::StepForward() {
    MoveThumb(GetThumbOffset() + ContentToPixels(GetStep()));
}

void CTarnUIAdvScrollBar::StepBack() {
    MoveThumb(GetThumbOffset() - ContentToPixels(GetStep()));
}

void CTarnUIAdvScrollBar::ScrollTo(int steps) {
    MoveThumb(ContentToPixels(static_cast<float>(steps) * GetStep()));
}

// From the start of the content (offset 0) to where the thumb meets the end of the track; a
// content that fits has nowhere to scroll.
void CTarnUIAdvScrollBar::MoveThumb(int offset) {
    const int hidden = HiddenLength();
    // Below 2 hidden pixels there is no travel, and the test also keeps clamp from getting
    // reversed bounds. With 100 hidden pixels the offset runs from 0 to 99.
    offset = hidden < 2 ? 0 : std::clamp(offset, 0, hidden - 1);
    StoreValue(static_cast<float>(offset));
    const float content = static_cast<float>(GetWidth()) + GetMax();
    // Negative, because the content moves left as the thumb moves right.
    float c = -ValueToPositionLinear(static_cast<float>(offset), 1, 0.0f,
                                     static_cast<float>(GetTrackLength()), 0.0f, content);
    // Whole steps of the content; a step of 0 leaves the offset as it is.
    const float step = GetStep();
    // Half a step in the direction of c makes the truncation round to the nearest step: with step
    // 10, -47 becomes -52, then -5 steps, then -50.
    if (step != 0.0f) c = step * std::trunc((c + SignOf(c) * step / 2.0f) / step);
    Redraw(false);
    const auto life = Life();
    if (CTarnUIEffectAdvComponentBase* buddy = GetBuddy()) buddy->SetLeft(RoundToInt(c));
    // Moving the buddy may end in this bar being deleted, so no member is used before this test.
    if (life.expired()) return;
    Notify(kNotifyScrollBarScrolled, static_cast<WPARAM>(GetId()), TruncToInt(c));
}

void CTarnUIAdvScrollBar::DoLButtonDown(UINT flags, int x, int y) {
    (void)flags;
    (void)y;
    if (IsDragging()) return;
    const KitRect thumb = GetThumbRect();
    if (x < thumb.left) {
        StepBack();
    } else if (x >= thumb.right) {
        StepForward();
    } else {
        dragStartCoordinate_ = x;
        dragStartValue_ = static_cast<float>(GetThumbOffset());
        CaptureMouse();
        SetDragging(true);
    }
}

void CTarnUIAdvScrollBar::DoMouseMove(UINT flags, int x, int y) {
    (void)flags;
    (void)y;
    if (!IsDragging()) return;
    // Measured from the press and not from the last move, so overshooting the end of the track
    // does not shift the thumb against the mouse on the way back.
    MoveThumb(RoundToInt(dragStartValue_) + (x - dragStartCoordinate_));
}

void CTarnUIAdvScrollBar::DoLButtonUp(UINT flags, int x, int y) {
    (void)flags;
    (void)x;
    (void)y;
    if (!IsDragging()) return;
    SetDragging(false);
    ReleaseMouse();
    Notify(kNotifyScrollBarDone, static_cast<WPARAM>(GetId()), GetThumbOffset());
}

}  // namespace tarn::ui
