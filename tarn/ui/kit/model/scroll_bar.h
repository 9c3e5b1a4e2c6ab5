#pragma once
// The scroll bar: a thumb whose length stands for the visible part of a wider content and whose
// offset moves another control, its buddy, to scroll that content. Its value is the thumb's
// offset in pixels; its minimum and maximum are the content's range, the maximum being how far
// the content reaches beyond the scroll bar's own width.

#include <memory>

#include "tarn/ui/kit/model/custom_pos.h"

namespace tarn::ui {

// Each scroll step, jump or drag step; lParam the content offset in value units (0 or below).
inline constexpr UINT kNotifyScrollBarScrolled = 1225;
// The end of a thumb drag; lParam the thumb offset in pixels.
inline constexpr UINT kNotifyScrollBarDone = 1226;

class CTarnUIAdvScrollBar : public CTarnUIAdvCustomPos {
public:
    // The buddy is not owned; a buddy deleted first is left alone from then on.
    CTarnUIAdvScrollBar(int id, int left, int top, int width, int height, CMsgTarget* parent,
                        CTarnUIEffectAdvComponentBase* buddy, float minimum, float maximum,
                        float step, COLORREF colour, bool enabled);
    ~CTarnUIAdvScrollBar() override;

    virtual void StepForward();
    virtual void StepBack();
    // The thumb to where steps × step of the content start the view.
    virtual void ScrollTo(int steps);

    // Empty or reversed when the thumb has no room left (content far wider than the bar).
    KitRect GetThumbRect() const;
    // The pixels of the track the thumb cannot cover: the hidden part of the content, scaled.
    int HiddenLength() const;
    int GetThumbOffset() const;
    // Null when none was given or it is gone.
    CTarnUIEffectAdvComponentBase* GetBuddy() const;

    KitRect GetCaptionRect() const override;
    void DoLButtonDown(UINT flags, int x, int y) override;
    void DoLButtonUp(UINT flags, int x, int y) override;
    void DoMouseMove(UINT flags, int x, int y) override;
    void DoLButtonDblClk(UINT, int, int) override {}

private:
    // Pixels on the track for a distance in content units.
    int ContentToPixels(float units) const;
    // The thumb to offset, kept inside the track, then the buddy and the owner told.
    void MoveThumb(int offset);

    CTarnUIEffectAdvComponentBase* buddy_;
    std::weak_ptr<const void> buddyLife_;
};

}  // namespace tarn::ui
