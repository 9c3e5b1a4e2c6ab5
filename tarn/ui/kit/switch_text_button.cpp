/*
 * Draws the button from the back to the front: face and frame, then the text, then the indicator
 * lamp.
 */
#include "tarn/ui/kit/switch_text_button.h"

#include "platform/ui/gdi.h"

namespace tarn::ui {

namespace {

// The text and lamp rectangles are relative to the button's corner, so they are moved by its
// position before drawing.
Rect Offset(const KitRect& r, int x, int y) {
    return {r.left + x, r.top + y, r.right + x, r.bottom + y};
}

}  // namespace

void CTarnUISwitchTextButton::Draw(CQRDC& dc) {
    using namespace platform::ui;
    const KitRect text = GetTextRect();
    if (text.right <= text.left || text.bottom <= text.top) return;
    const KitRect r = GetRect();
    const SwitchTextColours colours = GetColours();
    const COLORREF light = InterpolateColor(colours.face, 0xFFFFFF, 30, 100);
    const COLORREF dark = InterpolateColor(colours.face, 0, 60, 100);
    dc.FillSolid(colours.face, {r.left, r.top, r.right, r.bottom});
    dc.Draw3DFrame(2, light, dark, r.left, r.top, r.right, r.bottom);

    const QFont font = MakeFont(u"Arial", IsLarge() ? 12 : 11);
    dc.DrawTextInRect(GetText(), font, colours.text, TRANSPARENT,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                      Offset(text, r.left, r.top));

    const KitRect lamp = GetIndicatorRect();
    // Without a lamp rectangle the button is complete here.
    if (lamp.right <= lamp.left) return;
    const Rect box = Offset(lamp, r.left, r.top);
    dc.Draw3DFrame(1, light, dark, box.left, box.top, box.right, box.bottom);
    // The frame takes one pixel and the fill starts at two, so a ring of face colour stays between
    // them. A lamp 10 pixels wide gets a fill 6 wide.
    dc.FillSolid(IsOn() ? colours.lit : InterpolateColor(colours.face, 0, 30, 100),
                 {box.left + 2, box.top + 2, box.right - 2, box.bottom - 2});
}

}  // namespace tarn::ui
