/*
 * Draws a level meter into its owner's painting in two layers. Draw repaints the background image
 * only when a setting it shows has changed, copies it into image_, paints the lamps over it and
 * puts the result at the meter's position. Layout, colours to show and lamp states come from the
 * CMiniMeterModel base. Meters built with useFonts share one set of fonts, the others use the font
 * of the painter they are drawn with.
 */
#include "tarn/ui/kit/mini_meter.h"

#include <QFont>

#include "platform/ui/common_ui.h"
#include "platform/ui/gdi.h"
#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

using paint::ToRect;

struct CTarnUIMiniMeter::Fonts {
    QFont scale = platform::ui::MakeFont(u"Arial", platform::ui::PointsToHeight(7));
    QFont caption = platform::ui::MakeFont(u"Arial", -9);
};

// Holds the fonts weakly, so the static does not keep them alive: they go with the last meter's
// fonts_, and the next meter that needs them makes a new set.
std::weak_ptr<const CTarnUIMiniMeter::Fonts>& CTarnUIMiniMeter::SharedFonts() {
    static std::weak_ptr<const Fonts> fonts;
    return fonts;
}

CTarnUIMiniMeter::CTarnUIMiniMeter(bool useFonts, int x, int y, int scaleSide, int option)
    : CMiniMeterModel(useFonts, x, y, scaleSide, option),
      image_(GetWidth(), GetHeight(), QImage::Format_RGB32) {
    if (!useFonts) return;
    fonts_ = SharedFonts().lock();
    if (fonts_ == nullptr) {
        fonts_ = std::make_shared<const Fonts>();
        SharedFonts() = fonts_;
    }
}

CTarnUIMiniMeter::~CTarnUIMiniMeter() = default;

int CTarnUIMiniMeter::SharedFontUsers() {
    // Counts the shared owners, one for each living meter built with useFonts; the weak reference
    // adds none.
    return static_cast<int>(SharedFonts().use_count());
}

void CTarnUIMiniMeter::Draw(CQRDC& dc) {
    const QFont font = dc.Painter().font();
    // The caller's font matters only to a meter without shared fonts; otherwise a change of it
    // would force needless repaints. A setting newly used in PaintBackground must be compared here
    // and recorded below, or the old picture stays.
    const bool stale = background_.isNull() || drawnDisabled_ != IsDisabled() ||
                       drawnCaption_ != GetCaption() || drawnHasCaption_ != HasCaption() ||
                       (fonts_ == nullptr && drawnFont_ != font);
    if (stale) {
        background_ = QImage(GetWidth(), GetHeight(), QImage::Format_RGB32);
        QPainter painter(&background_);
        painter.setFont(font);
        PaintBackground(painter);
        drawnDisabled_ = IsDisabled();
        drawnCaption_ = GetCaption();
        drawnHasCaption_ = HasCaption();
        drawnFont_ = font;
    }
    {
        // The inner scope ends this painter before image_ is read by DrawBitmap.
        QPainter painter(&image_);
        painter.drawImage(0, 0, background_);
        PaintLamps(painter);
    }
    const KitPoint at = GetPosition();
    dc.DrawBitmap(image_, at.x, at.y);
}

void CTarnUIMiniMeter::PaintBackground(QPainter& painter) const {
    using namespace platform::ui;
    CQRDC dc(painter);
    dc.FillSolid(kMeterFace, {0, 0, GetWidth(), GetHeight()});
    const COLORREF frame = IsDisabled() ? kMeterFrameDisabled : kMeterFrame;
    VNCommonUIDrawRoundRect(painter, ToRect(BodyRect()), frame, kMeterUnlit, kMeterUnlit, 2);
    // Without shared fonts this is the caller's font, which Draw has set on the background's
    // painter.
    const QFont scaleFont = fonts_ != nullptr ? fonts_->scale : painter.font();
    if (GetScaleSide() != 0) {
        for (int i = 0; i < kScaleTexts; ++i) {
            dc.DrawTextInRect(ScaleText(i), scaleFont, kMeterScaleText, TRANSPARENT,
                              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                              ToRect(ScaleBox(i)));
        }
    }
    if (HasCaption()) {
        const QFont captionFont = fonts_ != nullptr ? fonts_->caption : painter.font();
        dc.DrawTextInRect(GetCaption(), captionFont, IsDisabled() ? frame : kMeterScaleText,
                          TRANSPARENT, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                          ToRect(CaptionRect()));
    }
}

void CTarnUIMiniMeter::PaintLamps(QPainter& painter) const {
    CQRDC dc(painter);
    // One lamp serves both conditions and lights when either holds.
    const bool lamp = LampLit() || PeakLamp();
    dc.FillSolid(lamp ? kMeterLampLit : kMeterUnlit, ToRect(LampRect()));
    const int peak = PeakSegment();
    for (int i = 0; i < kMeterSegments; ++i) {
        // The peak segment is lit even when the level itself does not reach it. A peak that equals
        // no index adds nothing.
        const bool lit = SegmentLit(i) || i == peak;
        dc.FillSolid(lit ? kMeterSegmentLit : kMeterUnlit, ToRect(SegmentRect(i)));
    }
}

}  // namespace tarn::ui
