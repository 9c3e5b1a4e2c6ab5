#pragma once
// The switch text button's state and layout, without a display: a text button its owner draws
// into its own painting, with a switch indicator at the right when its style asks for one. The
// view (CTarnUISwitchTextButton) draws it.

#include <string>
#include <string_view>

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

// Style bit: a switch indicator at the right.
inline constexpr UINT kSwitchTextIndicator = 0x1;

struct SwitchTextColours {
    COLORREF face = 0x505050;
    COLORREF text = 0xC0C0C0;
    COLORREF lit = 0x71B4EE;  // the indicator when on
};

class CSwitchTextButtonModel {
public:
    // rect in the owner's coordinates; on: the switch's state; large: a font of 12 for 11.
    CSwitchTextButtonModel(int id, const KitRect& rect, std::u16string_view text, UINT style,
                           const SwitchTextColours& colours, bool on, bool large);
    virtual ~CSwitchTextButtonModel() = default;

    virtual int GetId() const { return id_; }
    virtual KitRect GetRect() const { return rect_; }
    virtual void SetRect(const KitRect& rect);
    virtual std::u16string GetText() const { return text_; }
    virtual void SetText(std::u16string_view text) { text_ = text; }
    virtual UINT GetStyle() const { return style_; }
    virtual void SetStyle(UINT style);
    virtual SwitchTextColours GetColours() const { return colours_; }
    virtual void SetColours(const SwitchTextColours& colours) { colours_ = colours; }
    virtual bool IsOn() const { return on_; }
    virtual void SetOn(bool on) { on_ = on; }
    virtual bool IsLarge() const { return large_; }
    virtual void SetLarge(bool large) { large_ = large; }
    // From the button's top-left corner; empty when the button is too small for them.
    virtual KitRect GetTextRect() const { return textRect_; }
    virtual KitRect GetIndicatorRect() const { return indicatorRect_; }

protected:
    // The text and indicator rectangles from the rectangle and the style.
    virtual void Layout();

private:
    int id_;
    KitRect rect_;
    std::u16string text_;
    UINT style_;
    SwitchTextColours colours_;
    bool on_;
    bool large_;
    KitRect textRect_;
    KitRect indicatorRect_;
};

}  // namespace tarn::ui
