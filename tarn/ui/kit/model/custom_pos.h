#pragma once
// The value controls' shared model: one number between a minimum and a maximum, its default,
// step, taper and position on a track, the text that shows it, and the linking of values between
// the controls of one link group under the same owner window.

#include <string>
#include <string_view>

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

// Notifications of the value controls; wParam is the control id.
inline constexpr UINT kNotifyMinChanged = 1426;    // lParam the new minimum, truncated
inline constexpr UINT kNotifyMaxChanged = 1427;    // lParam the new maximum, truncated
inline constexpr UINT kNotifyRangeChanged = 1428;  // lParam 0

// Places shown for a step: 0 for a whole step (0 included), 1 to 10 by the size of its fraction,
// 0 again for a fraction below 1e-10, which shows no value at all.
int DecimalsOfStep(float step);
// The value as the controls show it: "%d" of the truncated value for a whole step, else the
// step's places; empty for a fraction below 1e-10.
std::u16string FormatStepValue(float value, float step);
// The caption of a control with text that shows value: the text used as a format when it holds
// one floating conversion (or only "%%"), the text as written when its "%" is anything else, the
// text with the value appended when it holds no "%". *label receives what an attached label shows.
std::u16string FormatValueCaption(std::u16string_view text, float value, float step,
                                  std::u16string* label = nullptr);

// Keys that value controls take before the host's accelerators: F2 and the navigation block
// (scan codes with the extended bit), never the keypad's.
bool IsKeyTakenBeforeHost(UINT scanCode);

class CTarnUIAdvCustomPos : public CTarnUIEffectAdvComponentBase {
public:
    CTarnUIAdvCustomPos(int id, int left, int top, CMsgTarget* parent, float minimum, float maximum,
                        float value, float step, COLORREF colour, const CBitmap* bitmap,
                        bool enabled, std::u16string_view componentName);
    ~CTarnUIAdvCustomPos() override;

    // Takes the value prompt's result; the rest goes to the base.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    virtual float GetValue() const { return value_; }
    virtual void SetValue(float value, bool redraw, bool force, bool suppress, bool notify);
    virtual float GetMin() const { return min_; }
    virtual void SetMin(float minimum, bool redraw);
    virtual float GetMax() const { return max_; }
    virtual void SetMax(float maximum, bool redraw);
    virtual float GetDefault() const { return default_; }
    virtual void SetDefault(float value, bool redraw);
    virtual float GetStep() const { return step_; }
    virtual void SetStep(float step) { step_ = step; }
    virtual int GetDecimals() const { return DecimalsOfStep(step_); }
    virtual float GetPower() const { return power_; }
    virtual void SetPower(float power, bool redraw);
    virtual void GetRange(float* minimum, float* maximum) const {
        *minimum = min_;
        *maximum = max_;
    }
    // A reversed range is refused; the value and the default are kept inside the new one.
    virtual void SetRange(float minimum, float maximum, bool redraw);
    virtual int GetCentreOffset() const { return centreOffset_; }
    virtual void SetCentreOffset(int pixels, bool redraw);
    virtual bool GetShowValue() const { return showValue_; }
    virtual void SetShowValue(bool on, bool redraw);
    virtual CTarnUIEffectAdvComponentBase* GetAttachedLabel() const { return label_; }
    virtual void SetAttachedLabel(CTarnUIEffectAdvComponentBase* label);
    virtual int GetStartMargin() const { return startMargin_; }
    virtual void SetStartMargin(int pixels, bool redraw);
    virtual int GetEndMargin() const { return endMargin_; }
    virtual void SetEndMargin(int pixels, bool redraw);
    virtual COLORREF GetTrackColor() const { return trackColour_; }
    virtual void SetTrackColor(COLORREF colour, bool redraw);
    virtual COLORREF GetFillColor() const { return fillColour_; }
    virtual void SetFillColor(COLORREF colour, bool redraw);
    virtual float GetGridStep() const { return gridStep_; }
    virtual void SetGridStep(float value, bool redraw);
    virtual int GetTickLength() const { return tickLength_; }
    virtual void SetTickLength(int pixels, bool redraw);
    virtual int GetTickWidth() const { return tickWidth_; }
    virtual void SetTickWidth(int pixels, bool redraw);
    virtual float GetRangeLow() const { return rangeLow_; }
    virtual void SetRangeLow(float value, bool redraw);
    virtual float GetRangeHigh() const { return rangeHigh_; }
    virtual void SetRangeHigh(float value, bool redraw);
    virtual bool GetShowRange() const { return showRange_; }
    virtual void SetShowRange(bool on, bool redraw);
    virtual bool GetSpringReturn() const { return springReturn_; }
    virtual void SetSpringReturn(bool on) { springReturn_ = on; }
    virtual bool GetScaleOverBitmap() const { return scaleOverBitmap_; }
    virtual void SetScaleOverBitmap(bool on, bool redraw);
    virtual int GetAxisOffset() const { return axisOffset_; }
    virtual void SetAxisOffset(int pixels, bool redraw);
    virtual bool GetDrawScale() const { return drawScale_; }
    virtual void SetDrawScale(bool on, bool redraw);
    virtual int GetOrientation() const { return orientation_; }
    virtual void SetOrientation(int orientation);
    virtual int GetTaper() const { return taper_; }
    virtual void SetTaper(int taper);
    virtual void ResetToDefault(bool redraw);
    virtual void SetEditOnClick(bool on) { editOnClick_ = on; }
    virtual void SetWidth(int width);
    virtual void SetHeight(int height);
    virtual void SetSize(int width, int height);
    virtual int ValueToPositionIn(float value, int trackLength, float minimum, float maximum) const;
    virtual int ValueToPosition(float value) const;
    virtual float PositionToValueIn(int position, int trackLength, float minimum,
                                    float maximum) const;
    virtual float PositionToValue(int position) const;
    virtual void UpdateTrack();
    virtual float Quantize(float value) const;
    // Without a grid (a grid step at or below 0) the value is its own grid point.
    virtual float SnapToGrid(float value) const;

    void OnSizeChanged(int width, int height) override;
    void UpdateLinkState() override;
    void PropagateToLinkGroup(bool suppress) override;
    void HighlightLinkGroup(bool on) override;
    bool IsLinkGroupFree(int group) const override;
    void UpdateColors() override;
    void CopyAppearance(const CTarnUIEffectAdvComponentBase& other, bool redraw) override;
    // Springs back to the default, unless a drag holds the value.
    void DoKeyUp(UINT key, UINT repeat, UINT flags) override;
    // True when the key message is the control's before the host's accelerators.
    bool PreTranslateMessage(UINT message, WPARAM wParam, LPARAM lParam) const;

    void AnchorLink() { linkAnchor_ = value_; }
    float GetLinkAnchor() const { return linkAnchor_; }

    float GetCentre() const { return centre_; }
    int GetDirection() const { return direction_; }
    int GetPosition() const { return position_; }
    int GetTrackLength() const { return trackLength_; }
    int GetCentrePosition() const { return centrePosition_; }
    bool GetEditOnClick() const { return editOnClick_; }
    bool IsDragging() const { return dragging_; }
    bool IsValuePromptOpen() const { return promptOpen_; }
    // The caption as drawn: the value text when it is shown (the attached label is told), else
    // the control's text.
    std::u16string CaptionText();
    // The scale is drawn: on, and no bitmap or drawn over it.
    bool ScaleShown() const;

    // Using the overloads of the base beside those of this class.
    using CTarnUIEffectAdvComponentBase::SetHeight;
    using CTarnUIEffectAdvComponentBase::SetSize;
    using CTarnUIEffectAdvComponentBase::SetWidth;

protected:
    // The other members of the link group in mode 2, this control left out.
    std::vector<CTarnUIAdvCustomPos*> GroupPartners() const;
    // Anchors this control and every partner at their current values.
    void ReanchorGroup();
    void StoreValue(float value) { value_ = value; }
    void StorePosition(int position) { position_ = position; }
    void SetDragging(bool on) { dragging_ = on; }
    void SetTrackLength(int length) { trackLength_ = length; }
    void SetCentrePosition(int position) { centrePosition_ = position; }
    void SetDirection(int direction) { direction_ = direction; }
    void StoreOrientation(int orientation) { orientation_ = orientation; }
    void StoreShowValue(bool on) { showValue_ = on; }
    void RecomputePosition() { position_ = ValueToPosition(value_); }
    // The in-place prompt over the caption, a pixel wider at either side; an accepted number
    // comes back through SetValue with notify. Nothing while one is open or without a window.
    void OpenValuePrompt();

    // Drag state of the knob, slider and scroll bar.
    int dragStartCoordinate_ = 0;
    float dragStartValue_ = 0.0f;

private:
    void OnValuePromptDone(WPARAM accepted, LPARAM bits);

    COLORREF trackColour_ = 0;
    COLORREF fillColour_ = 0;
    bool dragging_ = false;
    bool showValue_ = false;
    bool drawScale_ = true;
    bool springReturn_ = false;
    bool scaleOverBitmap_ = false;
    bool showRange_ = false;
    bool editOnClick_ = true;
    bool promptOpen_ = false;
    int tickLength_ = 0;
    int tickWidth_ = 1;
    int axisOffset_ = 0;
    float gridStep_ = 10.0f;
    float rangeLow_ = 0.0f;
    float rangeHigh_ = 0.0f;
    float value_;
    float max_;
    float min_;
    float default_;
    float centre_;
    float step_;
    int direction_ = 1;
    float power_ = 1.8f;
    int centrePosition_ = 0;
    int centreOffset_ = 0;
    float linkAnchor_;
    int position_ = 0;
    int trackLength_ = 0;
    int startMargin_ = 0;
    int endMargin_ = 0;
    int orientation_ = 0;
    int taper_ = 0;
    CTarnUIEffectAdvComponentBase* label_ = nullptr;
};

}  // namespace tarn::ui
