/*
 * Paints the scroll bar's track with a 3 x 3 tile built from the face colour on each call.
 */
#include "tarn/ui/kit/scroll_bar.h"

#include <QBrush>

namespace tarn::ui {

QImage CTarnUIScrollBar::BackgroundTile(COLORREF face) {
    using namespace platform::ui;
    QImage tile(3, 3, QImage::Format_RGB32);
    // Column 0 and row 2 keep this colour and separate the repeated marks.
    tile.fill(ToQColor(face));
    tile.setPixelColor(1, 0, ToQColor(VNCommonUILighter(face, 1.5)));
    tile.setPixelColor(1, 1, ToQColor(VNCommonUIDarker(face, 0.5)));
    tile.setPixelColor(2, 0, ToQColor(VNCommonUIDarker(face, 0.5)));
    tile.setPixelColor(2, 1, ToQColor(VNCommonUIDarker(face, 0.3)));
    return tile;
}

void CTarnUIScrollBar::DrawBackground(QPainter& dc, const platform::ui::Rect& rect) {
    dc.fillRect(rect.ToQRect(), QBrush(BackgroundTile(Get3DFaceColor())));
}

}  // namespace tarn::ui
