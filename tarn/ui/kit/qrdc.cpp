/*
 * Draws frames, lines, rounded plates, images and text on a borrowed QPainter, following GDI's
 * pixel rules. The colour-taking calls build one-pixel or given-width pens and hand over to their
 * pen-taking twins, which end in the platform's line function. That function leaves out a
 * segment's end pixel, so corner coordinates here are chosen to make the strokes meet. Plain
 * images are copied with raster operations, while keyed ones go through DrawKeyed. DrawToolCaption
 * combines all these groups and depends on its painting order, since later parts cover earlier
 * ones.
 */
#include "tarn/ui/kit/qrdc.h"

#include <algorithm>

#include "platform/ui/frame.h"

namespace tarn::ui {
namespace {

using namespace platform::ui;

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kMidGrey = 0x7F7F7F;
// The tool caption's own colours.
constexpr COLORREF kToolCaptionText = 0xC8F0FA;
constexpr COLORREF kToolFrameLight = 0xAABEC8;

// The brush is moved back by the painter's translation, which cancels it: with the painter moved
// by (10, 5) the tiles shift by (-10, -5). Adjacent areas filled by separate calls therefore
// continue one pattern without a seam.
void FillPattern(QPainter& painter, const QImage& pattern, const Rect& rect) {
    if (pattern.isNull() || rect.Width() <= 0 || rect.Height() <= 0) return;
    // The tiles start at the surface's origin, as a pattern brush's do.
    const PainterStateGuard saved(painter);
    QBrush brush(pattern);
    brush.setTransform(
        QTransform::fromTranslate(-painter.transform().dx(), -painter.transform().dy()));
    painter.fillRect(rect.ToQRect(), brush);
}

// A polyline in GDI's manner: each segment stops short, the next starts where it stopped.
void PolyLine(QPainter& painter, const Pen& pen, std::initializer_list<QPoint> points) {
    // Points into the list's own storage, which lives until the call returns. The first point only
    // sets the start, so a list of one point draws nothing.
    const QPoint* previous = nullptr;
    for (const QPoint& p : points) {
        if (previous != nullptr)
            platform::ui::DrawLine(painter, pen, previous->x(), previous->y(), p.x(), p.y());
        previous = &p;
    }
}

// The rounded rectangle's outline with pen and its body with brush, over the exclusive
// rectangle.
void RoundRect(QPainter& painter, const Rect& r, int corner, const Pen& pen, const QBrush& brush) {
    // Antialiasing is off so that the outline falls on whole pixels and keeps its exact colour. A
    // pen width of 0 is raised to 1.
    const PainterStateGuard saved(painter);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen outline(ToQColor(pen.colour), std::max(pen.width, 1));
    if (pen.style == PenStyle::Dot) outline.setStyle(Qt::DotLine);
    painter.setPen(outline);
    painter.setBrush(brush);
    // The corner value is a diameter, as in GDI, while Qt takes radii.
    const qreal radius = corner / 2.0;
    // Qt's outline reaches one pixel beyond the size it is given, so the size is reduced by one. A
    // rectangle from 0 to 10 is passed as 9 wide and its right edge lands on column 9, the last
    // one inside.
    painter.drawRoundedRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1), radius, radius);
}

}  // namespace

// Only Line uses the selected pen; the other calls take their colours or pens as arguments. A
// caller restores the old pen by passing the returned one back.
Pen CQRDC::SelectPen(const Pen& pen) {
    const Pen previous = pen_;
    pen_ = pen;
    return previous;
}

void CQRDC::Draw3DFrame(int style, COLORREF light, COLORREF dark, int left, int top, int right,
                        int bottom) {
    // These values stand for any style the switch does not name.
    COLORREF topLeft = dark;
    COLORREF bottomRight = dark;
    switch (style) {
        case 1:
            topLeft = dark;
            bottomRight = light;
            break;
        case 2:
        case 4:
            topLeft = light;
            bottomRight = dark;
            break;
        case 3:
            topLeft = bottomRight = InterpolateColor(dark, light, 75, 100);
            break;
        default:
            break;
    }
    // The inner pen is built for every style, but Draw3DRectPens uses it only for style 4.
    Draw3DRectPens(style, {topLeft, 1}, {bottomRight, 1},
                   {InterpolateColor(dark, kWhite, 30, 100), 1}, left, top, right, bottom);
}

void CQRDC::Draw3DRectPens(int style, const Pen& topLeft, const Pen& bottomRight,
                           const Pen& inner, int left, int top, int right, int bottom) {
    // For a 10 x 10 rectangle at the origin this paints column 0 from row 9 up to row 1 and then
    // row 0 from column 0 to 8. The top right pixel is left to the second stroke.
    PolyLine(painter_, topLeft, {{left, bottom - 1}, {left, top}, {right - 1, top}});
    // The path runs on to left - 1 because the end pixel is not painted, so the bottom row does
    // include column left. Drawn second, this stroke owns both the top right and the bottom left
    // corner.
    PolyLine(painter_, bottomRight,
             {{right - 1, top}, {right - 1, bottom - 1}, {left - 1, bottom - 1}});
    if (style == 4)
        PolyLine(painter_, inner,
                 {{right - 2, top + 1}, {right - 2, bottom - 2}, {left, bottom - 2}});
}

void CQRDC::DrawLine(COLORREF colour, int width, int x1, int y1, int x2, int y2) {
    DrawLinePen({colour, width}, x1, y1, x2, y2);
}

void CQRDC::DrawLinePen(const Pen& pen, int x1, int y1, int x2, int y2) {
    platform::ui::DrawLine(painter_, pen, x1, y1, x2, y2);
}

void CQRDC::Line(int x1, int y1, int x2, int y2) {
    DrawLinePen(pen_, x1, y1, x2, y2);
}

void CQRDC::DrawDoubleLine(COLORREF first, COLORREF second, int width, int x1, int y1, int x2,
                           int y2, int orientation) {
    DrawDoubleLinePens({first, width}, {second, width}, width, x1, y1, x2, y2, orientation);
}

void CQRDC::DrawDoubleLinePens(const Pen& first, const Pen& second, int width, int x1, int y1,
                               int x2, int y2, int orientation) {
    DrawLinePen(first, x1, y1, x2, y2);
    // The offset comes from width and not from the pens' own widths, so a caller passing pens of
    // another width gets a gap or an overlap.
    const int dx = orientation == 1 ? width : 0;
    const int dy = orientation == 0 ? width : 0;
    DrawLinePen(second, x1 + dx, y1 + dy, x2 + dx, y2 + dy);
}

void CQRDC::FillSolid(COLORREF colour, const Rect& rect) {
    painter_.fillRect(rect.ToQRect(), ToQColor(colour));
}

void CQRDC::DrawRoundRect3D(COLORREF fill, COLORREF edge, COLORREF shadow, const Rect& rect,
                            int corner) {
    DrawRoundRect3DObjects(QBrush(ToQColor(fill)), {fill, 1}, {shadow, 1}, {edge, 1}, rect,
                           corner);
}

void CQRDC::DrawRoundRect3DObjects(const QBrush& brush, const Pen& inner, const Pen& shadow,
                                   const Pen& edge, const Rect& rect, int corner) {
    // For a rectangle from (0, 0) to (120, 24) the edge outline spans columns 0 to 118, the shadow
    // outline 1 to 119 and the body 1 to 118. Each later shape covers the middle of the one
    // before, which leaves the edge visible at the left and top and the shadow at the right and
    // bottom. The order must stay edge, shadow, body.
    Rect r{rect.left, rect.top, rect.right - 1, rect.bottom - 1};
    RoundRect(painter_, r, corner, edge, brush);
    r = {r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    RoundRect(painter_, r, corner, shadow, brush);
    r.right -= 1;
    r.bottom -= 1;
    RoundRect(painter_, r, corner, inner, brush);
}

void CQRDC::DrawFrameRect(COLORREF colour, const Rect& r, bool dotted) {
    if (!dotted) {
        const Pen pen{colour, 1};
        // Returning to the first point closes the frame: each side omits its last pixel and the
        // next side starts on it.
        PolyLine(painter_, pen,
                 {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1},
                  {r.left, r.bottom - 1}, {r.left, r.top}});
        return;
    }
    PolyLine(painter_, {colour, 1, PenStyle::Dot},
             {{r.left, r.bottom}, {r.left, r.top}, {r.right - 1, r.top},
              {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}});
}

bool CQRDC::DrawBitmap(const QImage& bitmap, int x, int y) {
    return BitBlt(painter_, x, y, bitmap.width(), bitmap.height(), bitmap, 0, 0, SRCCOPY);
}

bool CQRDC::DrawBitmapFrame(const QImage& bitmap, int x, int y, int index, int count) {
    if (count <= 0 || bitmap.isNull()) return false;
    // The division drops a remainder, so a strip of 38 pixels with 3 frames has frames of 12 and
    // its last 2 columns are never shown. The index is not checked and must lie between 0 and
    // count - 1.
    const int frame = bitmap.width() / count;
    // More frames than pixels leaves nothing to draw, which still counts as success.
    if (frame == 0) return true;
    return BitBlt(painter_, x, y, frame, bitmap.height(), bitmap, index * frame, 0, SRCCOPY);
}

bool CQRDC::TileBitmap(const QImage& bitmap, int left, int top, int right, int bottom) {
    // An empty bitmap would advance by nothing, for ever.
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) return false;
    // The last row and column are not cut: a bitmap 10 wide tiled from 0 to 25 starts at 0, 10 and
    // 20 and reaches 30. A caller that needs a sharp border sets a clip first.
    for (int y = top; y < bottom; y += bitmap.height())
        for (int x = left; x < right; x += bitmap.width())
            BitBlt(painter_, x, y, bitmap.width(), bitmap.height(), bitmap, 0, 0, SRCCOPY);
    return true;
}

bool CQRDC::DrawKeyed(const QImage& bitmap, int x, int y, COLORREF key, int sx, int width) {
    // The null test comes before the width test, because a null bitmap also has width 0 and must
    // give false, not true.
    if (bitmap.isNull()) return false;
    if (width <= 0) return true;
    // Key pixels become transparent; the rest is copied as it is.
    QImage part = bitmap.copy(sx, 0, width, bitmap.height())
                      .convertToFormat(QImage::Format_ARGB32);
    const QRgb keyed = ToQColor(key).rgb();
    for (int row = 0; row < part.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(part.scanLine(row));
        for (int column = 0; column < part.width(); ++column) {
            // The source's own alpha is overridden: a pixel is either fully opaque or, when it
            // matches the key, fully transparent. The key from ToQColor has full alpha too, so the
            // comparison depends on colour alone.
            const QRgb opaque = line[column] | 0xFF000000u;
            line[column] = opaque == keyed ? 0u : opaque;
        }
    }
    const PainterStateGuard saved(painter_);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.drawImage(QPoint(x, y), part);
    return true;
}

bool CQRDC::DrawTransparentBitmap(const QImage& bitmap, int x, int y, COLORREF key) {
    return DrawKeyed(bitmap, x, y, key, 0, bitmap.width());
}

bool CQRDC::DrawTransparentBitmapFrame(const QImage& bitmap, int x, int y, COLORREF key,
                                       int index, int count) {
    if (count <= 0) return false;
    const int frame = bitmap.width() / count;
    return DrawKeyed(bitmap, x, y, key, index * frame, frame);
}

void CQRDC::HatchRect(const Rect& rect, COLORREF colour) {
    FillChecker(painter_, rect.ToQRect(), colour);
}

bool CQRDC::DarkenAndMerge(int x, int y, int width, int height, const QImage& source) {
    if (source.isNull()) return false;
    // The AND clears the top bit of each channel, so 0xC8 becomes 0x48. Where source is black the
    // OR leaves that darkened value, and elsewhere it adds the source's bits. The result reports
    // the second step only.
    PatBlt(painter_, QRect(x, y, width, height), kMidGrey, SRCAND);
    return BitBlt(painter_, x, y, width, height, source, 0, 0, SRCPAINT);
}

void CQRDC::DrawTextInRect(std::u16string_view text, const QFont& font, COLORREF colour,
                           int backgroundMode, UINT format, const Rect& rect) {
    const QSize extent = TextExtent(font, text);
    // Left alignment is the absence of the flag, as DT_LEFT is 0. Without this, centring would
    // push the start of a long text out of the rectangle.
    if ((format & DT_CENTER) && rect.Width() < extent.width()) format &= ~DT_CENTER;
    platform::ui::DrawText(painter_, {font, colour, backgroundMode}, text, rect, format);
}

void CQRDC::DrawTextClipped(int x, int y, std::u16string_view text, const QFont& font,
                            COLORREF colour, int backgroundMode, const Rect& clip) {
    platform::ui::DrawTextClipped(painter_, {font, colour, backgroundMode}, x, y, text, clip);
}

int CQRDC::ToolCaptionBottom(const ToolCaptionLook& look) {
    // With the default metrics this is 17 + 2 + 1 = 20.
    return look.captionHeight + look.edgeY + 1;
}

Rect CQRDC::ToolCloseBox(int width, const ToolCaptionLook& look) {
    const int bottom = ToolCaptionBottom(look);
    // For a width of 100 and the default metrics the box runs from (82, 5) to (95, 17), so it is
    // 13 x 12 pixels.
    return {width - look.edgeX - 1 - look.buttonWidth, look.edgeY + 3, width - look.edgeX - 3,
            bottom - 3};
}

void CQRDC::DrawToolCaption(int width, int height, bool active, std::u16string_view caption,
                            const ToolCaptionLook& look) {
    const int w = width;
    const int h = height;
    const int ex = look.edgeX;
    const int ey = look.edgeY;
    const int b = ToolCaptionBottom(look);
    // With edges of 2 the band starts at (1, 1) and ends one pixel before the right side, leaving
    // the outermost ring to the frame drawn last. The three fills after it cover the left, right
    // and bottom strips around the client area.
    const Rect band{ex - 1, ey - 1, w - ex + 1, b};
    FillPattern(painter_, look.pattern, band);
    FillPattern(painter_, look.pattern, {ex - 1, b, 3, h - 3});
    FillPattern(painter_, look.pattern, {w - 3, b, w - ex + 1, h - 3});
    FillPattern(painter_, look.pattern, {ex - 1, h - 3, w - ex + 1, h - 1});
    const Rect close = ToolCloseBox(w, look);
    if (active && !look.icon.isNull()) {
        // Centres the icon in the band and moves it one pixel down: a band of 19 rows from 1 and
        // an icon 13 high give 1 + 3 + 1 = 5.
        const int y = band.top + (band.Height() - look.icon.height()) / 2 + 1;
        DrawTransparentBitmap(look.icon, close.left - 4 - look.icon.width(), y, kBlueKey);
    }
    DrawTextInRect(caption, look.font, kToolCaptionText, TRANSPARENT, DT_SINGLELINE | DT_VCENTER,
                   {band.left + 3, band.top, band.right + 3, band.bottom});
    // Filled after the text, so a caption long enough to reach the close box is covered by it.
    FillSolid(GetSysColor(COLOR_BTNFACE), close);
    Draw3DFrame(4, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW), close.left,
                close.top, close.right, close.bottom);
    // With the default metrics this is row 18, just below the close box, whose last row is 16.
    DrawLine(kBlack, 1, 3, b - 2, w - 3, b - 2);
    Draw3DFrame(2, kToolFrameLight, kBlack, 0, 0, w, h);
}

}  // namespace tarn::ui
