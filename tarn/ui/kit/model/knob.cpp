/*
 * Shows a value as a point on a dial and turns drags, wheel steps, keys and presses back into
 * values. SetValue clamps, quantizes, stores, propagates to the link group and then notifies; the
 * wheel and the keys go through it. A drag does the same work in DoMouseMove, but leaves the
 * closing notification to DoLButtonUp. Scale and Pointer only compute what a view has to draw,
 * both by way of GetPointPixel. Propagating and notifying can end the knob's life, so a Life token
 * is taken before and tested before members are touched again.
 */
#include "tarn/ui/kit/model/knob.h"

#include <algorithm>
#include <cmath>

#include "tarn/ui/kit/model/mapping.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr int kKnobSize = 44;
constexpr UINT kTextFormat = 37;  // centred on one line
constexpr double kMaxScaleDots = 4096;

}  // namespace

CTarnUIAdvKnob::CTarnUIAdvKnob(int id, int left, int top, CMsgTarget* parent, float minimum,
                               float maximum, float value, float step, COLORREF colour,
                               const CBitmap* bitmap, const CBitmap* pointerBitmap, bool enabled)
    : CTarnUIAdvCustomPos(id, left, top, parent, minimum, maximum, value, step, colour, bitmap,
                          enabled, u"CTarnUIAdvKnob"),
      pointerBitmap_(pointerBitmap) {
    SetFocusable(true, false);
    SetKeyboardEnabled(true);
    SetTextFormat(kTextFormat, false);
    if (bitmap == nullptr) ResizeTo(kKnobSize, kKnobSize, false);
    // Comes last because it reads the width, which ResizeTo may just have changed.
    UpdateTrack();
}

CTarnUIAdvKnob::~CTarnUIAdvKnob() = default;

// The height follows from the bitmap plus the caption strip: a 44 by 44 bitmap gives 44 by 60
// while the value is shown. Null or the current bitmap changes nothing, not even the size.
void CTarnUIAdvKnob::SetBitmapAndSize(const CBitmap* bitmap, bool redraw) {
    if (bitmap == nullptr || bitmap == GetBitmap()) return;
    CTarnUIEffectAdvComponentBase::SetBitmap(bitmap, false, false);
    SetSize(bitmap->Width(), bitmap->Height() + (GetShowValue() ? kKnobCaptionHeight : 0));
    Redraw(redraw);
}

// Taper 0 spreads the values evenly over the arc; taper 1 bends them by the power around the
// centre angle, so the centre angle offset matters to that taper alone. The pixel offsets are
// added after the mapping and shift the scale as well as the pointer, since both come from here.
std::optional<KitPoint> CTarnUIAdvKnob::GetPointPixel(float value, float radiusPercent) const {
    KitPoint point;
    const float length = static_cast<float>(GetTrackLength());
    switch (GetTaper()) {
        case 0:
            KnobPoint(value, radiusPercent, GetMin(), GetMax(), 0.0f, length, kKnobAngleRange,
                      kKnobStartAngle, point.x, point.y);
            break;
        case 1:
            KnobPointCurve(value, GetPower(), radiusPercent, GetMin(), GetMax(), GetCentre(), 0.0f,
                           length, kKnobMinAngle, kKnobStartAngle,
                           centreAngle_ + centreAngleOffset_, point.x, point.y);
            break;
        default:
            return std::nullopt;
    }
    point.x += pointerOffsetX_;
    point.y += pointerOffsetY_;
    return point;
}

// Null is ignored, so a pointer bitmap can be replaced but not removed. The knob keeps the bare
// pointer and does not delete it: the bitmap must outlive its use here.
void CTarnUIAdvKnob::SetPointerBitmap(const CBitmap* bitmap, bool redraw) {
    if (bitmap == nullptr || bitmap == pointerBitmap_) return;
    pointerBitmap_ = bitmap;
    Redraw(redraw);
}

void CTarnUIAdvKnob::SetScaleRadius(float percent, bool redraw) {
    if (percent == scaleRadius_) return;
    scaleRadius_ = percent;
    Redraw(redraw);
}

void CTarnUIAdvKnob::SetPointerRadius(float percent, bool redraw) {
    if (percent == pointerRadius_) return;
    pointerRadius_ = percent;
    Redraw(redraw);
}

void CTarnUIAdvKnob::SetPointerOffset(int x, int y, bool redraw) {
    if (x == pointerOffsetX_ && y == pointerOffsetY_) return;
    pointerOffsetX_ = x;
    pointerOffsetY_ = y;
    Redraw(redraw);
}

void CTarnUIAdvKnob::SetCentreAngleOffset(float radians, bool redraw) {
    if (radians == centreAngleOffset_) return;
    centreAngleOffset_ = radians;
    Redraw(redraw);
}

// A knob has no linear track.
int CTarnUIAdvKnob::ValueToPositionIn(float, int, float, float) const {
    return 0;
}
int CTarnUIAdvKnob::ValueToPosition(float) const {
    return 0;
}
float CTarnUIAdvKnob::PositionToValueIn(int, int, float, float) const {
    return 0.0f;
}
float CTarnUIAdvKnob::PositionToValue(int) const {
    return 0.0f;
}

// The width alone sets the track length, so the caption strip below the face does not enlarge the
// arc. The centre angle is cached and has to be refreshed by this call when the centre or the
// limits change.
void CTarnUIAdvKnob::UpdateTrack() {
    SetTrackLength(GetWidth());
    centreAngle_ = LinearAngle(GetCentre(), GetMin(), GetMax(), kKnobAngleRange, kKnobStartAngle);
}

// A dial has no orientation; the call is accepted and has no effect.
void CTarnUIAdvKnob::SetOrientation(int orientation) {
    (void)orientation;
}

void CTarnUIAdvKnob::SetDefault(float value, bool redraw) {
    const auto life = Life();
    CTarnUIAdvCustomPos::SetDefault(value, redraw);
    // With spring return the knob rests at its default, so the value has to follow a new default
    // at once.
    if (!life.expired() && GetSpringReturn()) ResetToDefault(redraw);
}

void CTarnUIAdvKnob::SetShowValue(bool on, bool redraw) {
    if (on == GetShowValue()) return;
    StoreShowValue(on);
    if (const CBitmap* bitmap = GetBitmap()) {
        SetSize(bitmap->Width(), bitmap->Height() + (on ? kKnobCaptionHeight : 0));
    } else {
        // Without a bitmap the height changes relative to the current one, 44 to 60 and back to
        // 44. The early return above is therefore needed: a second call with the same state would
        // add or take the 16 pixels again.
        SetSize(GetWidth(), GetHeight() + (on ? kKnobCaptionHeight : -kKnobCaptionHeight));
    }
    Redraw(redraw);
}

// The early return compares the value as passed, before clamping; force gets past it, for example
// to repeat the propagation and the notifications for an unchanged value.
void CTarnUIAdvKnob::SetValue(float value, bool redraw, bool force, bool suppress, bool notify) {
    if (value == GetValue() && !force) return;
    value = std::clamp(value, GetMin(), GetMax());
    if (GetStep() != 0.0f) value = Quantize(value);
    StoreValue(value);
    Redraw(redraw);
    // Propagation can run code that deletes this knob, so the token is tested before the id and
    // the value are read again.
    const auto alive = Life();
    PropagateToLinkGroup(suppress);
    if (!notify || alive.expired()) return;
    const auto life = Life();
    // Read once, so that both notifications carry the same number even if the first handler
    // changes the value. Only the whole part travels, 2.75 as 2; a handler that needs the fraction
    // has to ask the knob.
    const LPARAM shown = TruncToInt(GetValue());
    Notify(kNotifyKnobValue, static_cast<WPARAM>(GetId()), shown);
    if (!life.expired()) Notify(kNotifyKnobDone, static_cast<WPARAM>(GetId()), shown);
}

// The bottom 16 pixels, inset by one at each side: a knob of 44 by 60 gives 1, 44, 43, 60.
KitRect CTarnUIAdvKnob::GetCaptionRect() const {
    return {1, GetHeight() - kKnobCaptionHeight, GetWidth() - 1, GetHeight()};
}

void CTarnUIAdvKnob::CopyAppearance(const CTarnUIEffectAdvComponentBase& other, bool redraw) {
    CTarnUIAdvCustomPos::CopyAppearance(other, redraw);
    // Another kind of component passes on only what the base copies. From a knob the pointer
    // bitmap comes too, but not its radii, offsets or angle offset.
    if (const auto* knob = dynamic_cast<const CTarnUIAdvKnob*>(&other))
        SetPointerBitmap(knob->pointerBitmap_, redraw);
}

float CTarnUIAdvKnob::DragSensitivity(UINT flags) const {
    // The step counts only for ranges from 30 to 1000; outside them the chain below replaces this
    // factor. Its upper bounds are tested from the largest down, so the first match is the right
    // one.
    float e = GetStep() > 1.0f ? 1.0f : 0.5f;
    const float distance = ValueDistance(GetMin(), GetMax());
    if (distance < 30.0f) {
        e = 0.1f;
    } else if (distance > 78000.0f) {
        e = 400.0f;
    } else if (distance > 58000.0f) {
        e = 300.0f;
    } else if (distance > 38000.0f) {
        e = 200.0f;
    } else if (distance > 18000.0f) {
        e = 100.0f;
    } else if (distance > 10000.0f) {
        e = 50.0f;
    } else if (distance > 1000.0f) {
        e = 10.0f;
    }
    const bool shift = (flags & MK_SHIFT) != 0;
    const bool control = (flags & MK_CONTROL) != 0;
    // A range of 0 to 127 with step 1 moves 0.5 per pixel, 5 with Shift and 0.05 with Ctrl and
    // Shift. Ctrl alone keeps the factor, as it makes DoMouseMove snap to the grid.
    if (shift && !control) e *= 10.0f;
    if (shift && control) e /= 10.0f;
    return e;
}

void CTarnUIAdvKnob::DoLButtonDown(UINT flags, int x, int y) {
    dragStartValue_ = pressValue_ = GetValue();
    dragStartCoordinate_ = x;
    if (GetShowValue() && GetCaptionRect().Contains(x, y)) {
        OpenValuePrompt();
        return;
    }
    // Only a press without Ctrl or Shift starts a curved drag. The value is then turned into its
    // place on a straight track running from minimum to maximum, so that pixels can be added in
    // value units and DoMouseMove can map the sum back through the curve.
    dragCurved_ = GetTaper() == 1 && (flags & (MK_CONTROL | MK_SHIFT)) == 0;
    if (dragCurved_) {
        dragStartValue_ =
            std::clamp(ValueToPositionCurve(GetValue(), GetPower(), 1, GetMin(), GetMax(),
                                            GetCentre(), GetMin(), GetMax(), GetCentre()),
                       GetMin(), GetMax());
    }
    SetDragging(true);
}

void CTarnUIAdvKnob::DoMouseMove(UINT flags, int x, int y) {
    (void)y;
    if (!IsDragging()) return;
    // Counted from the press and not from the last move, so rounding does not build up: from 50,
    // 20 pixels at 0.5 give 60. The factor for the keys held now applies to the whole distance.
    float v =
        dragStartValue_ + static_cast<float>(x - dragStartCoordinate_) * DragSensitivity(flags);
    v = std::clamp(v, GetMin(), GetMax());
    // Back at the starting column the saved value returns exactly, without a trip through the
    // curve.
    if (x == dragStartCoordinate_) {
        v = pressValue_;
    } else if (dragCurved_) {
        v = PositionToValueCurve(v, GetPower(), 1, GetMin(), GetMax(), GetCentre(), GetMin(),
                                 GetMax(), GetCentre());
    }
    // Ctrl snaps the value itself, also when the drag maps through the curve.
    if ((flags & (MK_CONTROL | MK_SHIFT)) == MK_CONTROL) v = SnapToGrid(v);
    // The curve and the grid snap come after the first clamp and may leave the range, hence the
    // second.
    v = std::clamp(v, GetMin(), GetMax());
    if (GetStep() != 0.0f) v = Quantize(v);
    // Moves too small to reach another quantized value end here, without redraw or notification.
    if (v == GetValue()) return;
    StoreValue(v);
    Redraw(true);
    const auto life = Life();
    // With the right button held too, the group is reanchored in place of the usual propagation.
    if ((flags & MK_RBUTTON) != 0) {
        ReanchorGroup();
    } else {
        PropagateToLinkGroup(false);
    }
    if (life.expired()) return;
    Notify(kNotifyKnobValue, static_cast<WPARAM>(GetId()), TruncToInt(GetValue()));
}

void CTarnUIAdvKnob::DoLButtonUp(UINT flags, int x, int y) {
    (void)flags;
    (void)x;
    (void)y;
    if (!IsDragging()) return;
    // Cleared before notifying, so a handler already finds the drag finished. A press on the
    // caption never set it and so sends nothing here.
    SetDragging(false);
    const auto life = Life();
    Notify(kNotifyKnobDone, static_cast<WPARAM>(GetId()), TruncToInt(GetValue()));
    if (life.expired()) return;
    // Springs back only after the notification, which thus reports the value at release.
    if (GetSpringReturn()) ResetToDefault(true);
}

void CTarnUIAdvKnob::DoLButtonDblClk(UINT flags, int x, int y) {
    (void)flags;
    if (GetShowValue() && GetCaptionRect().Contains(x, y)) return;
    ResetToDefault(true);
}

void CTarnUIAdvKnob::DoMouseWheel(UINT flags, int delta, int x, int y) {
    (void)x;
    (void)y;
    const float sign = delta > 0 ? 1.0f : -1.0f;
    const bool shift = (flags & MK_SHIFT) != 0;
    const bool control = (flags & MK_CONTROL) != 0;
    float v = GetValue();
    if (control && !shift) {
        // Half a grid step plus one carries the value past the midway point before the snap: with
        // a grid of 10, 50 becomes 56 on the way up.
        v = SnapToGrid(v + sign * (GetGridStep() / 2.0f + 1.0f));
    } else if (control && shift) {
        v += sign * GetStep() / 10.0f;
    } else if (shift) {
        v += sign * 10.0f * GetStep();
    } else {
        v += sign * GetStep();
    }
    const auto life = Life();
    SetValue(v, true, false, false, true);
    if (!life.expired()) Redraw(false);
}

void CTarnUIAdvKnob::DoKeyDown(UINT key, UINT repeat, UINT flags) {
    (void)repeat;
    (void)flags;
    // A drag computes from its press value, so a key's change would be lost at the next move.
    if (IsDragging()) return;
    const float value = GetValue();
    float v = value;
    switch (key) {
        case VK_PRIOR:
            v = value + 10.0f * GetStep();
            break;
        case VK_NEXT:
            v = value - 10.0f * GetStep();
            break;
        case VK_END:
            // End and Home stop at the default on the way: with 0 to 100 and default 50, End takes
            // 20 to 50 and then to 100. A key not listed leaves the value as it is, and SetValue
            // returns at once.
            v = value < GetDefault() ? GetDefault() : GetMax();
            break;
        case VK_HOME:
            v = value > GetDefault() ? GetDefault() : GetMin();
            break;
        case VK_LEFT:
            v = value - GetStep();
            break;
        case VK_RIGHT:
            v = value + GetStep();
            break;
        default:
            break;
    }
    SetValue(v, true, false, false, true);
}

KnobScale CTarnUIAdvKnob::Scale() const {
    KnobScale scale;
    if (!ScaleShown()) return scale;
    const float grid = GetGridStep();
    const float low = GetMin();
    const float high = GetMax();
    const float origin = GetDefault();
    auto dot = [&](float v) {
        if (auto p = GetPointPixel(v, scaleRadius_)) scale.dots.push_back(*p);
    };
    // Without a grid there are no grid dots; the minimum and the default are marked still.
    // Counted steps: a grid below a float's resolution at the value would never move on, and no
    // knob's arc has more pixels than kMaxScaleDots.
    const double g = grid;
    if (grid > 0.0f) {
        if (origin - grid >= low) {
            // Dots run outwards from the default, which gets the plus mark instead of a dot. The
            // slack of one lets a dot on the limit pass the strict test: with 0 to 100, default 50
            // and grid 25, this side gives 25 and 0. Multiplying by the count keeps rounding
            // errors from adding up.
            for (double k = 1, v = origin - g; v > low - 1.0 && k <= kMaxScaleDots;
                 ++k, v = origin - k * g)
                dot(static_cast<float>(v));
        }
        if (origin + grid <= high) {
            for (double k = 1, v = origin + g; v < high + 1.0 && k <= kMaxScaleDots;
                 ++k, v = origin + k * g)
                dot(static_cast<float>(v));
        }
    }
    // The minimum gets a dot even where the grid misses it; the maximum has one only if the grid
    // reaches it.
    dot(low);
    scale.defaultMark = GetPointPixel(origin, scaleRadius_);
    return scale;
}

KnobPointer CTarnUIAdvKnob::Pointer() const {
    // Disabled wins over the default frame. The comparison is exact, so a value slightly off the
    // default shows frame 0.
    return {GetPointPixel(GetValue(), pointerRadius_),
            !GetEnabled() ? 2 : (GetValue() == GetDefault() ? 1 : 0)};
}

}  // namespace tarn::ui
