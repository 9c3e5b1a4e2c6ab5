/*
 * Turns mouse, wheel and key input into a value on a horizontal (orientation 0) or vertical (1)
 * track, and works out the lines and rectangles to draw for it. A new value comes by two routes. A
 * drag, jump or middle click goes through MoveThumbTo, which stores the value silently, then
 * Publish, which tells the link group and the owner; EndDrag sends the closing message. The wheel,
 * keys and direct calls go through SetValue, which sends both messages itself. Owner code run by a
 * message may delete the slider, so a Life token is taken beforehand and tested before further
 * use.
 */
#include "tarn/ui/kit/model/slider.h"

#include <algorithm>

#include "tarn/ui/kit/model/mapping.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr int kCaptionInset = 4;
constexpr int kCaptionBottom = 18;
// No track has more pixels than this; a finer grid would only repeat ticks.
constexpr double kMaxTicks = 4096;

// Mouse button bits are ignored. Shift together with Ctrl fails both this test and OnlyControl,
// which leaves that pair free for the fine drag in DoMouseMove.
bool OnlyShift(UINT flags) {
    return (flags & (MK_SHIFT | MK_CONTROL)) == MK_SHIFT;
}

bool OnlyControl(UINT flags) {
    return (flags & (MK_SHIFT | MK_CONTROL)) == MK_CONTROL;
}

}  // namespace

// The thumb bitmap is borrowed and must outlive the slider; with null, GetThumbRect falls back to
// a fixed size.
CTarnUIAdvSlider::CTarnUIAdvSlider(int id, int left, int top, CMsgTarget* parent, float minimum,
                                   float maximum, float value, float step, COLORREF colour,
                                   const CBitmap* bitmap, const CBitmap* thumbBitmap, bool enabled)
    : CTarnUIAdvCustomPos(id, left, top, parent, minimum, maximum, value, step, colour, bitmap,
                          enabled, u"CTarnUIAdvSlider"),
      thumbBitmap_(thumbBitmap) {
    SetFocusable(true, false);
    SetKeyboardEnabled(true);
    SetStartMargin(kSliderMargin, false);
    SetEndMargin(kSliderMargin, false);
}

CTarnUIAdvSlider::~CTarnUIAdvSlider() = default;

void CTarnUIAdvSlider::SetBitmapAndSize(const CBitmap* bitmap, bool redraw) {
    if (bitmap == nullptr || bitmap == GetBitmap()) return;
    CTarnUIEffectAdvComponentBase::SetBitmap(bitmap, false, false);
    SetSize(bitmap->Width(), bitmap->Height());
    Redraw(redraw);
}

KitRect CTarnUIAdvSlider::GetThumbRect() const {
    const int along = GetStartMargin() + ThumbPosition();
    const int shift = thumbOffset_ + GetAxisOffset();
    const int bw = thumbBitmap_ != nullptr ? thumbBitmap_->Width() : 0;
    const int bh = thumbBitmap_ != nullptr ? thumbBitmap_->Height() : 0;
    if (GetOrientation() == 0) {
        const int y = GetHeight() / 2 + shift;
        // Right and bottom are exclusive, so the thumb without a bitmap is 9 by 13 pixels: at 50
        // along the track it runs from 46 to 55.
        if (thumbBitmap_ == nullptr) return {along - 4, y - 6, along + 5, y + 7};
        // Adding the full width after taking off half keeps odd sizes whole: a bitmap 11 wide at
        // 50 runs from 45 to 56.
        return {along - bw / 2, y - bh / 2, along - bw / 2 + bw, y - bh / 2 + bh};
    }
    if (GetOrientation() == 1) {
        const int x = GetWidth() / 2 + shift;
        if (thumbBitmap_ == nullptr) return {x - 4, along - 6, x + 5, along + 7};
        return {x - bw / 2, along - bh / 2, x - bw / 2 + bw, along - bh / 2 + bh};
    }
    return {};
}

void CTarnUIAdvSlider::SetThumbOffset(int pixels, bool redraw) {
    if (pixels == thumbOffset_) return;
    thumbOffset_ = pixels;
    Redraw(redraw);
}

void CTarnUIAdvSlider::SetThumbBitmap(const CBitmap* bitmap, bool redraw) {
    if (bitmap == nullptr || bitmap == thumbBitmap_) return;
    thumbBitmap_ = bitmap;
    Redraw(redraw);
}

void CTarnUIAdvSlider::SetValue(float value, bool redraw, bool force, bool suppress, bool notify) {
    if (value == GetValue() && !force) return;
    const float before = GetValue();
    const int position = GetPosition();
    // Force is passed as true because the test for an unchanged value was already made above with
    // the caller's own flag.
    CTarnUIAdvCustomPos::SetValue(value, redraw, true, suppress, notify);
    // The caption may show the value where the thumb stayed.
    if (GetPosition() == position && GetValue() != before) Redraw(redraw);
    const auto life = Life();
    PropagateToLinkGroup(suppress);
    if (!notify || life.expired()) return;
    const LPARAM shown = TruncToInt(GetValue());
    Notify(kNotifySliderValue, static_cast<WPARAM>(GetId()), shown);
    if (!life.expired()) Notify(kNotifySliderDone, static_cast<WPARAM>(GetId()), shown);
}

void CTarnUIAdvSlider::SetDefault(float value, bool redraw) {
    const auto life = Life();
    CTarnUIAdvCustomPos::SetDefault(value, redraw);
    // With spring return the slider rests at its default, so a new default moves the value as
    // well.
    if (!life.expired() && GetSpringReturn()) ResetToDefault(redraw);
}

KitRect CTarnUIAdvSlider::GetCaptionRect() const {
    if (GetOrientation() != 0 && GetOrientation() != 1)
        return CTarnUIAdvCustomPos::GetCaptionRect();
    return {kCaptionInset, kCaptionInset, GetWidth() - kCaptionInset, kCaptionBottom};
}

void CTarnUIAdvSlider::CopyAppearance(const CTarnUIEffectAdvComponentBase& other, bool redraw) {
    CTarnUIAdvCustomPos::CopyAppearance(other, redraw);
    const auto* slider = dynamic_cast<const CTarnUIAdvSlider*>(&other);
    // Another kind of component shares just the base appearance. From a slider without a thumb
    // bitmap the current one stays, since SetThumbBitmap ignores null.
    if (slider == nullptr) return;
    SetThumbOffset(slider->thumbOffset_, redraw);
    SetThumbBitmap(slider->thumbBitmap_, redraw);
}

int CTarnUIAdvSlider::AxisCoordinate(int x, int y) const {
    return GetOrientation() == 1 ? y : x;
}

// The thumb's pixel is compared first, so a drag that stays on one pixel does not disturb a typed
// value lying between pixels. Snapping comes later and can lead back to the present value, hence
// the second test. Nobody is told of the change here; the caller does that with Publish.
bool CTarnUIAdvSlider::MoveThumbTo(int position, bool snap) {
    position = std::clamp(position, 0, std::max(0, GetTrackLength()));
    float v = std::clamp(PositionToValue(position), GetMin(), GetMax());
    if (GetStep() != 0.0f) v = Quantize(v);
    if (ValueToPosition(v) == ThumbPosition()) return false;
    if (snap) {
        v = std::clamp(SnapToGrid(v), GetMin(), GetMax());
        if (GetStep() != 0.0f) v = Quantize(v);
    }
    if (v == GetValue()) return false;
    StoreValue(v);
    StorePosition(ValueToPosition(v));
    return true;
}

void CTarnUIAdvSlider::Publish(UINT flags) {
    Redraw(false);
    const auto life = Life();
    if ((flags & MK_RBUTTON) != 0) {
        ReanchorGroup();
    } else {
        PropagateToLinkGroup(false);
    }
    if (life.expired()) return;
    Notify(kNotifySliderValue, static_cast<WPARAM>(GetId()), TruncToInt(GetValue()));
}

void CTarnUIAdvSlider::StartDrag(int coordinate) {
    dragStartCoordinate_ = coordinate;
    // This holds a track position in pixels, not a value; DoMouseMove adds the mouse's distance to
    // it.
    dragStartValue_ = static_cast<float>(ThumbPosition());
    CaptureMouse();
    SetDragging(true);
}

void CTarnUIAdvSlider::EndDrag() {
    if (!IsDragging()) return;
    // Cleared before the release and the message, so a nested EndDrag returns at the check above
    // and the done message goes out once.
    SetDragging(false);
    ReleaseMouse();
    const auto life = Life();
    Notify(kNotifySliderDone, static_cast<WPARAM>(GetId()), TruncToInt(GetValue()));
    if (!life.expired() && GetSpringReturn()) ResetToDefault(true);
}

// Low and high both at value, whichever side of the old range it lies.
void CTarnUIAdvSlider::CollapseRange(float value) {
    // The end on the value's side moves first, so low does not pass high between the two calls.
    // From a range of 2 to 5, value 8 sets high and then low; value 1 sets low and then high.
    if (value < GetRangeLow()) {
        SetRangeLow(value, false);
        SetRangeHigh(value, false);
    } else {
        SetRangeHigh(value, false);
        SetRangeLow(value, false);
    }
}

void CTarnUIAdvSlider::DoLButtonDown(UINT flags, int x, int y) {
    if (IsDragging()) return;
    if (GetShowValue() && GetEditOnClick() && GetCaptionRect().Contains(x, y)) {
        OpenValuePrompt();
        return;
    }
    const int coordinate = AxisCoordinate(x, y);
    // A plain press leaves the thumb alone and drags it from where it stands, wherever on the
    // track the press lands. After a jump the drag starts from the new position.
    if (OnlyShift(flags) && MoveThumbTo(coordinate - GetStartMargin(), false)) {
        const auto life = Life();
        Publish(flags);
        if (life.expired()) return;
    }
    StartDrag(coordinate);
}

// A middle click starts a new range where it lands; the drag then stretches it.
void CTarnUIAdvSlider::DoMButtonDown(UINT flags, int x, int y) {
    if (!GetShowRange() || IsDragging()) return;
    const int coordinate = AxisCoordinate(x, y);
    const bool moved = MoveThumbTo(coordinate - GetStartMargin(), false);
    // Done even when the thumb did not move, and before Publish, so that an owner reading the
    // range in its handler finds the new one.
    CollapseRange(GetValue());
    const auto life = Life();
    if (moved) {
        Publish(flags);
    } else {
        Redraw(false);
    }
    if (!life.expired()) StartDrag(coordinate);
}

void CTarnUIAdvSlider::DoMouseMove(UINT flags, int x, int y) {
    if (!IsDragging()) return;
    // The whole distance since the press is scaled, not the latest movement. With the thumb at 40
    // and the mouse 30 pixels further on, the target is 70, or 43 with Shift and Ctrl held.
    const float scale = (flags & (MK_SHIFT | MK_CONTROL)) == (MK_SHIFT | MK_CONTROL) ? 0.1f : 1.0f;
    const float moved =
        static_cast<float>(AxisCoordinate(x, y) - dragStartCoordinate_) * scale + dragStartValue_;
    const float length = static_cast<float>(std::max(0, GetTrackLength()));
    if (!MoveThumbTo(RoundToInt(std::clamp(moved, 0.0f, length)), OnlyControl(flags))) return;
    if ((flags & MK_MBUTTON) != 0 && GetShowRange()) {
        // From a range collapsed at 5 by the middle click, a move to 8 makes it 5 to 8, and a move
        // to 3 makes it 3 to 5.
        if (GetValue() < GetRangeLow()) {
            SetRangeLow(GetValue(), false);
        } else {
            SetRangeHigh(GetValue(), false);
        }
    }
    Publish(flags);
}

void CTarnUIAdvSlider::DoLButtonUp(UINT flags, int x, int y) {
    (void)flags;
    (void)x;
    (void)y;
    EndDrag();
}

void CTarnUIAdvSlider::DoMButtonUp(UINT flags, int x, int y) {
    (void)flags;
    (void)x;
    (void)y;
    EndDrag();
}

void CTarnUIAdvSlider::DoLButtonDblClk(UINT flags, int x, int y) {
    (void)flags;
    // The press before this may have opened the value prompt, so a double click on the caption
    // must not reset the value.
    if (GetShowValue() && GetCaptionRect().Contains(x, y)) return;
    ResetToDefault(true);
}

void CTarnUIAdvSlider::DoMouseWheel(UINT flags, int delta, int x, int y) {
    (void)x;
    (void)y;
    // Only the direction of delta counts: 120 and 240 move the value by the same amount.
    const float sign = delta > 0 ? 1.0f : -1.0f;
    float v = GetValue();
    if (OnlyControl(flags)) {
        v = SnapToGrid(v + sign * (GetGridStep() / 2.0f + 1.0f));
    } else if (OnlyShift(flags)) {
        v += sign * 10.0f * GetStep();
    } else {
        v += sign * GetStep();  // Ctrl with Shift as well: one whole step
    }
    const auto life = Life();
    SetValue(v, true, false, false, true);
    if (!life.expired()) Redraw(false);
}

void CTarnUIAdvSlider::DoKeyDown(UINT key, UINT repeat, UINT flags) {
    (void)repeat;
    (void)flags;
    if (IsDragging()) return;
    const float value = GetValue();
    const float step = GetStep();
    const bool vertical = GetOrientation() == 1;
    // Vertically the maximum is at the top: End goes down to the minimum, Home up to the
    // maximum. Either stops at the default when it lies on the way.
    const float endLimit = vertical ? GetMin() : GetMax();
    const float homeLimit = vertical ? GetMax() : GetMin();
    const bool defaultTowardEnd = vertical ? GetDefault() < value : GetDefault() > value;
    const bool defaultTowardHome = vertical ? GetDefault() > value : GetDefault() < value;
    // A key without a case, or an arrow across the track, leaves v at the present value, and
    // SetValue without force then returns without telling anyone.
    float v = value;
    switch (key) {
        case VK_PRIOR:
            v = value + 10.0f * step;
            break;
        case VK_NEXT:
            v = value - 10.0f * step;
            break;
        case VK_END:
            // Horizontally from 0 to 10 with default 4 and value 2, End stops at 4 and a second
            // End goes on to 10.
            v = defaultTowardEnd ? GetDefault() : endLimit;
            break;
        case VK_HOME:
            v = defaultTowardHome ? GetDefault() : homeLimit;
            break;
        case VK_LEFT:
            if (!vertical) v = value - step;
            break;
        case VK_RIGHT:
            if (!vertical) v = value + step;
            break;
        case VK_UP:
            if (vertical) v = value + step;
            break;
        case VK_DOWN:
            if (vertical) v = value - step;
            break;
        default:
            break;
    }
    SetValue(v, true, false, false, true);
}

std::optional<SliderTrack> CTarnUIAdvSlider::TrackLine() const {
    const int o = GetAxisOffset();
    if (GetOrientation() == 0)
        return SliderTrack{false, GetHeight() / 2 + o, GetStartMargin(),
                           GetWidth() - GetEndMargin()};
    if (GetOrientation() == 1)
        return SliderTrack{true, GetWidth() / 2 + o, GetStartMargin(),
                           GetHeight() - GetEndMargin()};
    return std::nullopt;
}

std::vector<SliderTick> CTarnUIAdvSlider::Ticks() const {
    std::vector<SliderTick> ticks;
    const int orientation = GetOrientation();
    if (!ScaleShown() || (orientation != 0 && orientation != 1)) return ticks;
    const int m1 = GetStartMargin();
    const int length = GetTickLength();
    const int halfWidth = GetTickWidth() / 2;
    // Horizontal ticks hang below the track, vertical ones stand left of it.
    const auto tick = [&](float value, int extra, int shift) {
        const int along = m1 + ValueToPosition(value) - shift;
        if (orientation == 0) {
            const int y = GetHeight() / 2 + GetAxisOffset() + 5;
            ticks.push_back({{along, y}, {along, y + length + extra}});
        } else {
            const int x = GetWidth() / 2 + GetAxisOffset() - 3;
            ticks.push_back({{x - length - extra, along}, {x, along}});
        }
    };
    // The scale grows outward from the default, not from the minimum. For a range of 0 to 10,
    // default 4 and grid 3, the ticks come as 4, 1, 7, 10.
    const double origin = GetDefault();
    tick(GetDefault(), 6, 0);
    const double grid = GetGridStep();
    // A step of zero, below zero or NaN leaves just the default's tick; with zero the loops would
    // pile ticks on the default until the cap.
    if (!(grid > 0.0)) return ticks;
    // Each value is computed from k instead of by repeated subtraction, so rounding errors do not
    // add up along the scale.
    for (double k = 1, v = origin - grid; v >= GetMin() && k <= kMaxTicks;
         ++k, v = origin - k * grid)
        tick(static_cast<float>(v), 2, halfWidth);
    for (double k = 1, v = origin + grid; v <= GetMax() && k <= kMaxTicks;
         ++k, v = origin + k * grid)
        tick(static_cast<float>(v), 2, halfWidth);
    return ticks;
}

std::optional<KitRect> CTarnUIAdvSlider::RangeBar() const {
    if (!GetShowRange() || GetRangeLow() == GetRangeHigh()) return std::nullopt;
    const int m1 = GetStartMargin();
    const int low = m1 + ValueToPosition(GetRangeLow());
    const int high = m1 + ValueToPosition(GetRangeHigh());
    const int o = GetAxisOffset();
    if (GetOrientation() == 0) {
        const int y = GetHeight() / 2 + o;
        return KitRect{std::min(low, high), y - 7, std::max(low, high), y - 4};
    }
    if (GetOrientation() == 1) {
        const int x = GetWidth() / 2 + o;
        // Vertically the higher value lies nearer the top and has the smaller coordinate, so min
        // and max keep the rectangle upright. The bar stands right of the track, clear of the
        // ticks on the left.
        return KitRect{x + 5, std::min(low, high), x + 8, std::max(low, high)};
    }
    return std::nullopt;
}

}  // namespace tarn::ui
