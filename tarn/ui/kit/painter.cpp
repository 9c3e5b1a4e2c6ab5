/*
 * Paints a control in layers, from background to highlight, through virtual steps that derived
 * painters replace one by one. PainterFor picks a shared painter from the control's dynamic type,
 * and Draw then runs Sequence on it, straight to the target or through an off-screen image. The
 * control supplies all the state, so nothing is kept between two paints except the control's own
 * painting flag, which is set for the length of the sequence.
 */
#include "tarn/ui/kit/painter.h"

#include "tarn/ui/kit/model/knob.h"

namespace tarn::ui {

using namespace paint;

namespace paint {

// A null bitmap also gives null, since dynamic_cast passes null through. The result points into
// the bitmap object and is good only as long as that object lives.
const QImage* ImageOf(const CBitmap* bitmap) {
    const auto* image = dynamic_cast<const CImageBitmap*>(bitmap);
    return image != nullptr ? &image->Image() : nullptr;
}

QFont FontOf(const CTarnUIEffectAdvComponentBase& control) {
    static const QFont defaultFont = platform::ui::MakeFont(u"MS Sans Serif", -11);
    const auto* font = dynamic_cast<const CQtFont*>(control.GetFont());
    return font != nullptr ? font->Font() : defaultFont;
}

}  // namespace paint

void CComponentPainter::Draw(CTarnUIEffectAdvComponentBase& control, QPainter& target) const {
    if (control.IsDrawingSuspended()) return;
    control.SetPainting(true);
    if (control.GetDoubleBuffered()) {
        // A new QImage has undefined pixels and this format has no transparency, so whatever no
        // step paints comes out arbitrary.
        QImage buffer(control.GetWidth(), control.GetHeight(), QImage::Format_RGB32);
        {
            // The inner scope ends this painter before the image is drawn to the target.
            QPainter painter(&buffer);
            CQRDC dc(painter);
            Sequence(control, dc);
        }
        target.drawImage(QPoint(0, 0), buffer);
    } else {
        CQRDC dc(target);
        Sequence(control, dc);
    }
    control.SetPainting(false);
}

// The order is the stacking order: each step paints over the ones before it, so the highlight's
// outline covers the frame and the focus rectangle where they meet.
void CComponentPainter::Sequence(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    DrawBackground(c, dc);
    DrawContent(c, dc);
    if (c.GetLinkMarker()) DrawLinkMarker(c, dc);
    if (c.GetDrawCaption()) DrawCaption(c, dc);
    if (c.IsLinkPopupOpen()) DrawPopupHighlight(c, dc);
    if (c.GetFrameStyle() != 0) DrawFrame(c, dc);
    if (c.GetFocusable() && c.GetHasFocus()) DrawFocus(c, dc);
    if (c.GetHighlight()) DrawHighlight(c, dc);
}

void CComponentPainter::DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    FillBackground(c, dc, c.GetColor());
}

void CComponentPainter::FillBackground(const CTarnUIEffectAdvComponentBase& c, CQRDC& dc,
                                       COLORREF colour) {
    const int w = c.GetWidth();
    const int h = c.GetHeight();
    // The colour goes down first, as a bitmap that is not tiled may leave part of the control
    // uncovered.
    dc.FillSolid(colour, {0, 0, w, h});
    const QImage* image = ImageOf(c.GetBitmap());
    if (image == nullptr) return;
    if (c.GetTileBitmap()) {
        dc.TileBitmap(*image, 0, 0, w, h);
    } else {
        const int d = std::max(0, (w - image->width()) / 2);
        dc.DrawBitmap(*image, d, d);
    }
}

void CComponentPainter::DrawLinkMarker(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    if (c.IsContainer() || c.GetLinkGroup() == 0 || c.GetLinkMode() == 0) return;
    const int h = c.GetHeight();
    // Two one-pixel bars form an L in the lower left corner. At height 20 the upright fills column
    // 1 from row 14 to 18 and the foot fills row 18 from column 1 to 5.
    dc.FillSolid(kYellow, {1, h - 6, 2, h - 1});
    dc.FillSolid(kYellow, {1, h - 2, 6, h - 1});
}

void CComponentPainter::DrawCaption(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    DrawText(c, dc, c.GetText());
}

void CComponentPainter::DrawText(const CTarnUIEffectAdvComponentBase& c, CQRDC& dc,
                                 const std::u16string& text) {
    if (text.empty()) return;
    dc.DrawTextInRect(text, FontOf(c), c.GetTextColor(), c.GetBkMode(), c.GetTextFormat(),
                      ToRect(c.GetCaptionRect()));
}

void CComponentPainter::DrawPopupHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    dc.HatchRect({0, 0, c.GetWidth(), c.GetHeight()}, kWhite);
}

void CComponentPainter::DrawFrame(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    dc.Draw3DFrame(c.GetFrameStyle(), c.GetLightColor(), c.GetDarkColor(), 0, 0, c.GetWidth(),
                   c.GetHeight());
}

void CComponentPainter::DrawFocus(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    Rect r{0, 0, c.GetWidth(), c.GetHeight()};
    // The focus rectangle moves inward to suit the frame: a control of 60 by 20 gets 2, 2, 59, 19
    // with style 1 and 1, 1, 58, 18 with style 2. Other styles use the full bounds.
    if (c.GetFrameStyle() == 1) r = {2, 2, r.right - 1, r.bottom - 1};
    if (c.GetFrameStyle() == 2) r = {1, 1, r.right - 2, r.bottom - 2};
    dc.DrawFrameRect(c.GetLightColor(), r, false);
}

void CComponentPainter::DrawHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    dc.DrawFrameRect(kYellow, {0, 0, c.GetWidth(), c.GetHeight()}, false);
}

void CValuePainter::DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    CComponentPainter::DrawBackground(c, dc);
    // The cast is unchecked, so this painter and those derived from it must only be chosen for
    // controls of this type.
    auto& value = static_cast<CTarnUIAdvCustomPos&>(c);
    // Equal limits make an empty range and draw no bar. The scale follows the range so that its
    // marks stay on top.
    if (value.GetShowRange() && value.GetRangeLow() != value.GetRangeHigh()) DrawRange(value, dc);
    if (value.ScaleShown()) DrawScale(value, dc);
}

void CValuePainter::DrawCaption(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
    DrawText(c, dc, static_cast<CTarnUIAdvCustomPos&>(c).CaptionText());
}

namespace {

class CKnobPainter final : public CValuePainter {
protected:
    // The pointer belongs to the background step: it covers the range and scale drawn by the call
    // below, and the caption later lands over it.
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        CValuePainter::DrawBackground(c, dc);
        auto& knob = static_cast<CTarnUIAdvKnob&>(c);
        const KnobPointer pointer = knob.Pointer();
        if (!pointer.point) return;
        const auto [x, y] = *pointer.point;
        if (const QImage* image = ImageOf(knob.GetPointerBitmap())) {
            // The bitmap is a strip of three frames side by side. A strip 96 wide has frames of
            // 32, so the drawn frame starts at x - 16 to be centred on the point.
            const int frameWidth = image->width() / 3;
            dc.DrawTransparentBitmapFrame(*image, x - frameWidth / 2, y - image->height() / 2,
                                          kMagenta, pointer.frame, 3);
            return;
        }
        // Without a bitmap the grip is a 6 by 6 square: for x = 50 it fills columns 47 to 52. A
        // disabled knob keeps the flat square without the raised edge.
        dc.FillSolid(kGripFill, {x - 3, y - 3, x + 3, y + 3});
        if (knob.GetEnabled()) dc.Draw3DFrame(4, kGripLight, kGripDark, x - 3, y - 3, x + 3, y + 3);
    }
    void DrawScale(CTarnUIAdvCustomPos& c, CQRDC& dc) const override {
        const KnobScale scale = static_cast<CTarnUIAdvKnob&>(c).Scale();
        for (const KitPoint& p : scale.dots)
            dc.FillSolid(c.GetTrackColor(), {p.x, p.y, p.x + 1, p.y + 1});
        if (!scale.defaultMark) return;
        const auto [x, y] = *scale.defaultMark;
        const COLORREF mark = InterpolateColor(c.GetTrackColor(), kWhite, 30, 100);
        // The two bars cross at the point and make a plus three pixels wide and three high.
        dc.FillSolid(mark, {x - 1, y, x + 2, y + 1});
        dc.FillSolid(mark, {x, y - 1, x + 1, y + 2});
    }
};

}  // namespace

const CComponentPainter& PainterFor(const CTarnUIEffectAdvComponentBase& control) {
    static const CComponentPainter base;
    static const CValuePainter value;
    static const CKnobPainter knob;
    // The families answer first and the first match wins. The knob test must stay ahead of the
    // CTarnUIAdvCustomPos test, because a knob is one too and would otherwise lose its pointer and
    // dots. The painters are statics, so the returned reference stays valid after the call.
    if (const CComponentPainter* p = ButtonFamilyPainter(control)) return *p;
    if (const CComponentPainter* p = PanelFamilyPainter(control)) return *p;
    if (const CComponentPainter* p = LinearValuePainter(control)) return *p;
    if (dynamic_cast<const CTarnUIAdvKnob*>(&control) != nullptr) return knob;
    if (dynamic_cast<const CTarnUIAdvCustomPos*>(&control) != nullptr) return value;
    return base;
}

}  // namespace tarn::ui
