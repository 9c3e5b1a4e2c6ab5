#pragma once
// The slider: a value shown as a thumb on a horizontal or vertical track, with a scale of ticks
// and an optional range bar, changed by dragging the thumb, a Shift-click jump, the wheel, keys
// or a typed number; the middle button drags out the range.

#include <optional>
#include <vector>

#include "tarn/ui/kit/model/custom_pos.h"

namespace tarn::ui {

// Each drag step, jump or middle click that moves the thumb, and the first of the pair SetValue
// notifies.
inline constexpr UINT kNotifySliderValue = 1525;
// The end of a drag, and the second of the pair.
inline constexpr UINT kNotifySliderDone = 1526;

inline constexpr int kSliderMargin = 12;

// The track line along the axis: from `from` up to `to` (not drawn) at `across`.
struct SliderTrack {
    bool vertical = false;
    int across = 0;
    int from = 0;
    int to = 0;
};

// One scale tick, a line from `from` up to `to`, in the track colour at the tick width.
struct SliderTick {
    KitPoint from;
    KitPoint to;
    bool operator==(const SliderTick&) const = default;
};

class CTarnUIAdvSlider : public CTarnUIAdvCustomPos {
public:
    CTarnUIAdvSlider(int id, int left, int top, CMsgTarget* parent, float minimum, float maximum,
                     float value, float step, COLORREF colour, const CBitmap* bitmap,
                     const CBitmap* thumbBitmap, bool enabled);
    ~CTarnUIAdvSlider() override;

    virtual void SetBitmapAndSize(const CBitmap* bitmap, bool redraw);
    // Empty for an orientation that is neither horizontal nor vertical.
    virtual KitRect GetThumbRect() const;

    int GetThumbOffset() const { return thumbOffset_; }
    void SetThumbOffset(int pixels, bool redraw);
    const CBitmap* GetThumbBitmap() const { return thumbBitmap_; }
    void SetThumbBitmap(const CBitmap* bitmap, bool redraw);

    void SetValue(float value, bool redraw, bool force, bool suppress, bool notify) override;
    void SetDefault(float value, bool redraw) override;
    KitRect GetCaptionRect() const override;
    void CopyAppearance(const CTarnUIEffectAdvComponentBase& other, bool redraw) override;
    void DoLButtonDown(UINT flags, int x, int y) override;
    void DoMButtonDown(UINT flags, int x, int y) override;
    void DoLButtonUp(UINT flags, int x, int y) override;
    void DoMButtonUp(UINT flags, int x, int y) override;
    void DoMouseMove(UINT flags, int x, int y) override;
    void DoMouseWheel(UINT flags, int delta, int x, int y) override;
    void DoLButtonDblClk(UINT flags, int x, int y) override;
    void DoKeyDown(UINT key, UINT repeat, UINT flags) override;

    // Where the thumb stands: the position of the value on the track, whatever moved it last.
    int ThumbPosition() const { return ValueToPosition(GetValue()); }
    // What the slider's view draws; nothing for other orientations.
    std::optional<SliderTrack> TrackLine() const;
    // Empty while the scale is not drawn.
    std::vector<SliderTick> Ticks() const;
    // Nothing while the range is not shown or is empty.
    std::optional<KitRect> RangeBar() const;

private:
    // The mouse's coordinate along the track.
    int AxisCoordinate(int x, int y) const;
    // The thumb to the track position as a drag steps it: the value there, stepped and clamped;
    // false, and nothing changed, when the thumb would stay where it is.
    bool MoveThumbTo(int position, bool snap);
    // Tells the link group (or re-anchors it with the right button held) and the owner.
    void Publish(UINT flags);
    void StartDrag(int coordinate);
    void EndDrag();
    void CollapseRange(float value);

    const CBitmap* thumbBitmap_;
    int thumbOffset_ = 0;
};

}  // namespace tarn::ui
