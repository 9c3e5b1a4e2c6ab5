#pragma once
// The knob: a value shown by a pointer dot on an arc of 270 degrees through the top, changed by
// a horizontal drag, the wheel, keys or a typed number.

#include <optional>
#include <vector>

#include "tarn/ui/kit/model/custom_pos.h"

namespace tarn::ui {

// Each drag step that changes the value, and the first of the pair SetValue notifies.
inline constexpr UINT kNotifyKnobValue = 1925;
// The end of a drag, and the second of the pair.
inline constexpr UINT kNotifyKnobDone = 1926;

inline constexpr int kKnobCaptionHeight = 16;
inline constexpr float kKnobAngleRange = 4.712389f;    // 270 degrees
inline constexpr float kKnobStartAngle = -0.7853982f;  // the maximum, down right
inline constexpr float kKnobMinAngle = 3.9269907f;     // the minimum, down left

// What the knob's face shows, for its view to draw: the scale (empty when it is not drawn)...
struct KnobScale {
    std::vector<KitPoint> dots;           // one pixel each, in the track colour
    std::optional<KitPoint> defaultMark;  // a plus of five pixels
};

// ...and the pointer.
struct KnobPointer {
    std::optional<KitPoint> point;
    int frame = 0;  // of the pointer bitmap: 2 disabled, 1 at the default, 0 otherwise
};

class CTarnUIAdvKnob : public CTarnUIAdvCustomPos {
public:
    CTarnUIAdvKnob(int id, int left, int top, CMsgTarget* parent, float minimum, float maximum,
                   float value, float step, COLORREF colour, const CBitmap* bitmap,
                   const CBitmap* pointerBitmap, bool enabled);
    ~CTarnUIAdvKnob() override;

    virtual void SetBitmapAndSize(const CBitmap* bitmap, bool redraw);
    // The point of value on the arc at radius percent of half the width, pointer offsets added;
    // nothing for a taper that is neither linear nor curved.
    virtual std::optional<KitPoint> GetPointPixel(float value, float radiusPercent) const;

    void SetPointerBitmap(const CBitmap* bitmap, bool redraw);
    const CBitmap* GetPointerBitmap() const { return pointerBitmap_; }
    void SetScaleRadius(float percent, bool redraw);
    float GetScaleRadius() const { return scaleRadius_; }
    void SetPointerRadius(float percent, bool redraw);
    float GetPointerRadius() const { return pointerRadius_; }
    void SetPointerOffset(int x, int y, bool redraw);
    float GetCentreAngleOffset() const { return centreAngleOffset_; }
    void SetCentreAngleOffset(float radians, bool redraw);
    float GetCentreAngle() const { return centreAngle_; }

    int ValueToPositionIn(float value, int trackLength, float minimum,
                          float maximum) const override;
    int ValueToPosition(float value) const override;
    float PositionToValueIn(int position, int trackLength, float minimum,
                            float maximum) const override;
    float PositionToValue(int position) const override;
    void UpdateTrack() override;
    void SetOrientation(int orientation) override;
    void SetDefault(float value, bool redraw) override;
    void SetShowValue(bool on, bool redraw) override;
    void SetValue(float value, bool redraw, bool force, bool suppress, bool notify) override;
    KitRect GetCaptionRect() const override;
    void CopyAppearance(const CTarnUIEffectAdvComponentBase& other, bool redraw) override;
    void DoLButtonDown(UINT flags, int x, int y) override;
    void DoLButtonUp(UINT flags, int x, int y) override;
    void DoMouseMove(UINT flags, int x, int y) override;
    void DoMouseWheel(UINT flags, int delta, int x, int y) override;
    void DoLButtonDblClk(UINT flags, int x, int y) override;
    void DoKeyDown(UINT key, UINT repeat, UINT flags) override;

    // The drag's pixels-to-value factor for the range and the modifiers held.
    float DragSensitivity(UINT flags) const;
    KnobScale Scale() const;
    KnobPointer Pointer() const;

private:
    float scaleRadius_ = 90.0f;
    float pointerRadius_ = 80.0f;
    int pointerOffsetX_ = 0;
    int pointerOffsetY_ = 0;
    float centreAngle_ = 0.0f;
    float centreAngleOffset_ = 0.0f;
    const CBitmap* pointerBitmap_;
    // The drag maps through the curve when it did at the press, whatever is held later.
    bool dragCurved_ = false;
    float pressValue_ = 0.0f;  // the value itself at the press, kept from the curve's rounding
};

}  // namespace tarn::ui
