#pragma once
// The kit's scroll bar: the common scroll bar in the kit's colours over a 3 x 3 textured track.

#include <QImage>

#include "platform/ui/common_ui.h"

namespace tarn::ui {

inline constexpr COLORREF kScrollBarFace = 0x505050;
inline constexpr COLORREF kScrollBarHighlight = 0x707070;
inline constexpr COLORREF kScrollBarShadow = 0x202020;

class CTarnUIScrollBar : public platform::ui::CVNCommonUIScrollBar {
public:
    using CVNCommonUIScrollBar::CVNCommonUIScrollBar;

    COLORREF Get3DFaceColor() const override { return kScrollBarFace; }
    COLORREF Get3DHilightColor() const override { return kScrollBarHighlight; }
    COLORREF Get3DShadowColor() const override { return kScrollBarShadow; }
    // The tile repeated from the bar's top-left corner.
    void DrawBackground(QPainter& dc, const platform::ui::Rect& rect) override;

    // The face with (1, 0) lighter, (1, 1) and (2, 0) darker and (2, 1) darker still.
    static QImage BackgroundTile(COLORREF face);
};

}  // namespace tarn::ui
