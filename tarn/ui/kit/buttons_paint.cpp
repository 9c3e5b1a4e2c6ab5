/*
 * Paints the kit's buttons, selectors and labels. ButtonFamilyPainter matches a control by its
 * dynamic type to one of three shared painters, which hold no state and read everything from the
 * control while drawing. The painters override single steps of CComponentPainter and fall back on
 * the base step where a style needs nothing special. They downcast with static_cast, so a painter
 * must be used just for the type it was chosen for.
 */
#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/label.h"
#include "tarn/ui/kit/model/selector.h"
#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

using namespace paint;

namespace {

constexpr int kRoundCorner = 10;

class CButtonPainter final : public CComponentPainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        const auto& button = static_cast<const CTarnUIAdvButton&>(c);
        const int w = c.GetWidth();
        const int h = c.GetHeight();
        if (button.GetKind() == 2) {
            dc.FillSolid(c.GetColor(), {0, 0, w, h});
            const QImage* strip = ImageOf(button.GetIndicatorBitmap());
            if (strip == nullptr) return;
            // The strip holds three frames side by side, so a third of its width is one frame.
            // With a 48 wide strip on a 100 wide button, a side other than 1 gives x = 100 - 16 =
            // 84, flush with the right edge.
            const int x = button.GetIndicatorSide() == 1 ? 0 : w - strip->width() / 3;
            dc.DrawTransparentBitmapFrame(*strip, x, 0, kMagenta, button.IndicatorFrame(), 3);
            return;
        }
        if (button.HasPressedLook()) {
            FillBackground(c, dc, InterpolateColor(c.GetColor(), kWhite, 10, 100));
            dc.Draw3DFrame(1, c.GetLightColor(), c.GetDarkColor(), 0, 0, w, h);
            return;
        }
        FillBackground(c, dc, c.GetColor());
        // A flat button shows its edge only while it is hovered or held.
        if (button.GetKind() == 1 || button.GetCheck() || button.IsHovered())
            dc.Draw3DFrame(2, c.GetLightColor(), c.GetDarkColor(), 0, 0, w, h);
    }
    void DrawFocus(CTarnUIEffectAdvComponentBase&, CQRDC& dc) const override {
        // The mark has a fixed place near the top left corner, whatever the size of the button.
        dc.HatchRect({3, 3, 6, 6}, kWhite);
    }
};

class CSelectorPainter final : public CComponentPainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        // The base background goes first because the cells are drawn over it.
        CComponentPainter::DrawBackground(c, dc);
        const auto& selector = static_cast<const CTarnUIAdvSelector&>(c);
        const QImage* strip = ImageOf(selector.GetCellBitmap());
        for (int cell = 0; cell < selector.GetCellCount(); ++cell) {
            const KitRect r = selector.GetCellRect(cell);
            if (strip != nullptr) {
                dc.DrawBitmapFrame(*strip, r.left, r.top, selector.CellFrame(cell), 3);
            } else {
                dc.FillSolid(selector.CellColor(cell), ToRect(r));
            }
        }
    }
};

class CLabelPainter final : public CComponentPainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        const int style = static_cast<const CTarnUIAdvLabel&>(c).GetLabelStyle();
        if (style == 0) {
            CComponentPainter::DrawBackground(c, dc);
            return;
        }
        // Any style but 0 and 1 gets no background here and no frame in DrawFrame, but DrawCaption
        // still draws its caption.
        if (style != 1) return;
        const int w = c.GetWidth();
        const int h = c.GetHeight();
        dc.FillSolid(c.GetColor(), {0, 0, w, h});
        const COLORREF g26 = InterpolateColor(kBlack, kWhite, 26, 100);
        const COLORREF g46 = InterpolateColor(kBlack, kWhite, 46, 100);
        // Styles 1 and 2 pass the same two greys in opposite order; an unknown frame style leaves
        // the plate without an edge.
        switch (c.GetFrameStyle()) {
            case 0:
                dc.DrawRoundRect3D(kBlack, kBlack, kBlack, {0, 0, w, h}, kRoundCorner);
                break;
            case 1:
                dc.DrawRoundRect3D(kBlack, g46, g26, {0, 0, w, h}, kRoundCorner);
                break;
            case 2:
                dc.DrawRoundRect3D(kBlack, g26, g46, {0, 0, w, h}, kRoundCorner);
                break;
            default:
                break;
        }
        // The text has to follow the fill and the edge, which would otherwise cover it.
        DrawText(c, dc, c.GetText());
    }
    // The rounded label drew its caption over its plate already.
    void DrawCaption(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        if (static_cast<const CTarnUIAdvLabel&>(c).GetLabelStyle() != 1)
            CComponentPainter::DrawCaption(c, dc);
    }
    void DrawFrame(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        if (static_cast<const CTarnUIAdvLabel&>(c).GetLabelStyle() == 0)
            CComponentPainter::DrawFrame(c, dc);
    }
};

}  // namespace

const CComponentPainter* ButtonFamilyPainter(const CTarnUIEffectAdvComponentBase& control) {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // pointer but must not delete it.
    static const CButtonPainter button;
    static const CSelectorPainter selector;
    static const CLabelPainter label;
    if (dynamic_cast<const CTarnUIAdvButton*>(&control) != nullptr) return &button;
    if (dynamic_cast<const CTarnUIAdvSelector*>(&control) != nullptr) return &selector;
    if (dynamic_cast<const CTarnUIAdvLabel*>(&control) != nullptr) return &label;
    // Null tells the caller that the control belongs to none of the three types.
    return nullptr;
}

}  // namespace tarn::ui
