#pragma once
// The button: a push button, or a switch button that toggles and may be linked into exclusive,
// grouped and ranged sets with the other buttons under the same owner window. Drawn flat,
// raised or with an indicator bitmap; the multi panel's tabs are switch buttons too.

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

// A push button released over itself after a press on it; lParam 0.
inline constexpr UINT kNotifyButtonPushed = 1725;
// A switch button changed; lParam the new state (0 or 1).
inline constexpr UINT kNotifyButtonSwitched = 1726;

// The component name of the multi panel, whose tab buttons no range mode switches off.
inline constexpr char16_t kMultiPanelName[] = u"CTarnUIAdvMultiPanel";

class CTarnUIAdvButton : public CTarnUIEffectAdvComponentBase {
public:
    // kind 0 flat, 1 raised, 2 indicator bitmap; switchMode 1 toggles, anything else pushes.
    // The indicator bitmap is a strip of three frames (off, on, disabled), not owned.
    CTarnUIAdvButton(int id, int left, int top, CMsgTarget* parent, int kind, int switchMode,
                     int linkMode, int linkGroup, COLORREF colour, const CBitmap* indicatorBitmap,
                     bool enabled);
    ~CTarnUIAdvButton() override;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool GetCheck() const { return checked_; }
    // Switch buttons only: notify sends 1726, suppress keeps the change from the link group.
    void SetCheck(bool state, bool suppress, bool redraw, bool notify);
    void Toggle(bool suppress, bool redraw, bool notify);
    int GetIndicatorSide() const { return indicatorSide_; }
    // 1 at the left, 0 at the right.
    void SetIndicatorSide(int side, bool redraw);
    int GetKind() const { return kind_; }
    void SetKind(int kind, bool redraw);
    int GetSwitchMode() const { return switchMode_; }
    void SetSwitchMode(int mode, bool redraw);
    bool GetRadio() const { return radio_; }
    // A momentary (link mode 4) button is never a radio button.
    void SetRadio(bool on);
    const CBitmap* GetIndicatorBitmap() const { return indicatorBitmap_; }
    void SetIndicatorBitmap(const CBitmap* bitmap, bool resize, bool redraw);

    bool IsHovered() const { return hover_; }
    bool IsCaptured() const { return captured_; }
    // Checked and either hovered or a switch: drawn pressed.
    bool HasPressedLook() const { return checked_ && (hover_ || switchMode_ == 1); }
    // The width of one frame of the indicator strip; 0 without a strip.
    int IndicatorFrameWidth() const;
    // The frame of the indicator strip the button shows: 2 disabled, 1 pressed, 0 otherwise.
    int IndicatorFrame() const;

    void PropagateToLinkGroup(bool suppress) override;
    void HighlightLinkGroup(bool on) override;
    bool IsLinkGroupFree(int group) const override;
    KitRect GetCaptionRect() const override;
    void DoLButtonDown(UINT flags, int x, int y) override;
    void DoLButtonUp(UINT flags, int x, int y) override;
    void DoMouseMove(UINT flags, int x, int y) override;
    void DoLButtonDblClk(UINT flags, int x, int y) override;

private:
    void OnMouseLeave();

    bool captured_ = false;
    bool checked_ = false;
    bool hover_ = false;
    bool radio_ = false;
    int indicatorSide_ = 1;
    int kind_;
    int switchMode_;
    const CBitmap* indicatorBitmap_;
};

}  // namespace tarn::ui
