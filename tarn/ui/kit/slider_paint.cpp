/*
 * Paints the two straight value controls, the slider and the scroll bar, from geometry their
 * models compute. LinearValuePainter picks a shared painter by the control's dynamic type, and the
 * painters keep no state of their own. Both draw the background before the thumb, so that the
 * thumb lies on top.
 */
#include "tarn/ui/kit/model/scroll_bar.h"
#include "tarn/ui/kit/model/slider.h"
#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

using namespace paint;

namespace {


class CSliderPainter final : public CValuePainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        CValuePainter::DrawBackground(c, dc);
        // The casts in this class hold because LinearValuePainter returns this painter for sliders
        // alone.
        auto& slider = static_cast<CTarnUIAdvSlider&>(c);
        // A background bitmap replaces the drawn track unless the slider asks for its scale on top
        // of the bitmap.
        if (slider.GetBitmap() == nullptr || slider.GetScaleOverBitmap()) DrawTrack(slider, dc);
        DrawThumb(slider, dc);
    }
    void DrawScale(CTarnUIAdvCustomPos& c, CQRDC& dc) const override {
        for (const SliderTick& tick : static_cast<CTarnUIAdvSlider&>(c).Ticks()) {
            dc.DrawLine(c.GetTrackColor(), c.GetTickWidth(), tick.from.x, tick.from.y, tick.to.x,
                        tick.to.y);
        }
    }
    void DrawRange(CTarnUIAdvCustomPos& c, CQRDC& dc) const override {
        if (const auto bar = static_cast<CTarnUIAdvSlider&>(c).RangeBar())
            dc.FillSolid(c.GetFillColor(), ToRect(*bar));
    }

private:
    // A groove: a dark line over a black one over a light one, capped at both ends.
    static void DrawTrack(const CTarnUIAdvSlider& slider, CQRDC& dc) {
        const auto track = slider.TrackLine();
        if (!track) return;
        const COLORREF c1 = InterpolateColor(slider.GetDarkColor(), kWhite, 15, 100);
        const COLORREF c2 = InterpolateColor(slider.GetLightColor(), kWhite, 20, 100);
        const int a = track->across;
        // Coordinates along and across the axis to x and y.
        const auto point = [&](int along, int across) {
            return track->vertical ? KitPoint{across, along} : KitPoint{along, across};
        };
        // A line covers from up to to - 1, so the caps sit directly beyond its ends: for 10 to 50
        // the line fills 10 to 49 and the caps are pixels 9 and 50.
        for (const int end : {track->from - 1, track->to}) {
            const KitPoint p = point(end, a);
            dc.FillSolid(c1, {p.x, p.y, p.x + 1, p.y + 1});
        }
        const KitPoint from = point(track->from, a);
        const KitPoint to = point(track->to, a);
        // The orientation puts the light line below a horizontal track or to the right of a
        // vertical one. With a at 8, the dark line lies at 7, the black at 8 and the light at 9.
        dc.DrawDoubleLine(kBlack, c2, 1, from.x, from.y, to.x, to.y, track->vertical ? 1 : 0);
        const KitPoint shadowFrom = point(track->from, a - 1);
        const KitPoint shadowTo = point(track->to, a - 1);
        dc.DrawLine(c1, 1, shadowFrom.x, shadowFrom.y, shadowTo.x, shadowTo.y);
    }
    static void DrawThumb(const CTarnUIAdvSlider& slider, CQRDC& dc) {
        const KitRect r = slider.GetThumbRect();
        // A thumb bitmap is drawn even while the slider is disabled, since this test comes first.
        if (const QImage* image = ImageOf(slider.GetThumbBitmap())) {
            dc.DrawTransparentBitmap(*image, r.left, r.top, kMagenta);
            return;
        }
        // A disabled slider without a thumb bitmap shows no thumb.
        if (!slider.GetEnabled()) return;
        dc.FillSolid(kGripFill, ToRect(r));
        dc.Draw3DFrame(4, kGripLight, kGripDark, r.left, r.top, r.right, r.bottom);
    }
};

class CScrollBarPainter final : public CValuePainter {
protected:
    // The plain background: a scroll bar has no scale and no range bar.
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        // Calls the component's background directly and passes over the one in CValuePainter.
        CComponentPainter::DrawBackground(c, dc);
        const KitRect r = static_cast<CTarnUIAdvScrollBar&>(c).GetThumbRect();
        // An empty thumb rectangle means there is no thumb to show.
        if (r.right <= r.left) return;
        dc.FillSolid(InterpolateColor(c.GetColor(), kWhite, 20, 100), ToRect(r));
        dc.Draw3DFrame(2, c.GetLightColor(), c.GetDarkColor(), r.left, r.top, r.right, r.bottom);
    }
};

}  // namespace

// The returned painter is a static object that the caller must not delete; for any other control
// the result is null.
const CComponentPainter* LinearValuePainter(const CTarnUIEffectAdvComponentBase& control) {
    static const CSliderPainter slider;
    static const CScrollBarPainter scrollBar;
    if (dynamic_cast<const CTarnUIAdvSlider*>(&control) != nullptr) return &slider;
    if (dynamic_cast<const CTarnUIAdvScrollBar*>(&control) != nullptr) return &scrollBar;
    return nullptr;
}

}  // namespace tarn::ui
