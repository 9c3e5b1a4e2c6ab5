/*
 * Carries out GDI-style drawing on a QPainter: lines, block copies, solid and checkered fills, and
 * text. Colours enter through ToQColor and strings through ToQString; BitBlt and PatBlt both turn
 * their raster operation into a composition mode with RasterOpMode and draw nothing when it is
 * unknown. MakeFont passes its face through MapFace, and the text calls take their font from a
 * TextStyle. The drawing functions set up a PainterStateGuard before their first change to the
 * painter, so an early return needs no cleanup of its own.
 */
#include "platform/ui/gdi.h"

#include <QFontMetrics>

#include <cstdlib>

namespace platform::ui {
namespace {

// DT_CENTER wins when DT_RIGHT is set too. The vertical flags count only with DT_SINGLELINE:
// DT_CENTER | DT_VCENTER alone gives centred text at the top.
Qt::Alignment Alignment(UINT format) {
    Qt::Alignment a = Qt::AlignLeft;
    if (format & DT_CENTER) a = Qt::AlignHCenter;
    else if (format & DT_RIGHT) a = Qt::AlignRight;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) a |= Qt::AlignVCenter;
        else if (format & DT_BOTTOM) a |= Qt::AlignBottom;
        else a |= Qt::AlignTop;
    } else {
        a |= Qt::AlignTop;
    }
    return a;
}

}  // namespace

QString ToQString(std::u16string_view text) {
    // The explicit length lets the view lack a terminating null.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QColor ToQColor(COLORREF colour) {
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

COLORREF FromQColor(const QColor& colour) {
    return RGB(static_cast<BYTE>(colour.red()), static_cast<BYTE>(colour.green()),
               static_cast<BYTE>(colour.blue()));
}

// Writes *mode only when it answers true, so callers must test the result before using their
// uninitialised mode.
bool RasterOpMode(DWORD rop, QPainter::CompositionMode* mode) {
    switch (rop) {
        case SRCCOPY:
            *mode = QPainter::CompositionMode_Source;
            return true;
        case SRCPAINT:
            *mode = QPainter::RasterOp_SourceOrDestination;
            return true;
        case SRCAND:
            *mode = QPainter::RasterOp_SourceAndDestination;
            return true;
        case SRCINVERT:
            *mode = QPainter::RasterOp_SourceXorDestination;
            return true;
        default:
            return false;
    }
}

void DrawLine(QPainter& painter, const Pen& pen, int x1, int y1, int x2, int y2) {
    const PainterStateGuard saved(painter);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (pen.width > 1) {
        // The flat cap keeps a wide line from running half its width past either end.
        QPen wide(ToQColor(pen.colour), pen.width,
                  pen.style == PenStyle::Dot ? Qt::DotLine : Qt::SolidLine, Qt::FlatCap);
        painter.setPen(wide);
        painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
        return;
    }
    painter.setPen(Qt::NoPen);
    const QColor colour = ToQColor(pen.colour);
    // Bresenham's walk; the end point is where it stops, not drawn.
    const int dx = std::abs(x2 - x1);
    // dy is kept negative so one error term serves both axes. From (0,0) to (3,1), dx = 3, dy = -1
    // and error starts at 2; the walk paints (0,0), (1,0), (2,1) and stops on (3,1). Equal end
    // points paint nothing.
    const int dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    int error = dx + dy;
    int x = x1;
    int y = y1;
    for (int step = 0; x != x2 || y != y2; ++step) {
        if (pen.style == PenStyle::Solid || step % 2 == 0) painter.fillRect(x, y, 1, 1, colour);
        // Taken once before both tests: the first one changes error, and a diagonal step needs
        // both to judge the same value.
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += sx;
        }
        if (twice <= dx) {
            error += dx;
            y += sy;
        }
    }
}

bool BitBlt(QPainter& painter, int x, int y, int w, int h, const QImage& source, int sx, int sy,
            DWORD rop) {
    QPainter::CompositionMode mode;
    if (source.isNull() || !RasterOpMode(rop, &mode)) return false;
    // An empty size counts as success, but only after the source and rop have passed.
    if (w <= 0 || h <= 0) return true;
    const PainterStateGuard saved(painter);
    painter.setCompositionMode(mode);
    // Dropping alpha makes the copy act on plain colours; otherwise SRCCOPY would carry the
    // source's transparency onto the surface.
    const QImage opaque = source.hasAlphaChannel()
                              ? source.convertToFormat(QImage::Format_RGB32)
                              : source;
    painter.drawImage(QRect(x, y, w, h), opaque, QRect(sx, sy, w, h));
    return true;
}

bool PatBlt(QPainter& painter, const QRect& area, COLORREF colour, DWORD rop) {
    QPainter::CompositionMode mode;
    if (!RasterOpMode(rop, &mode)) return false;
    const PainterStateGuard saved(painter);
    painter.setCompositionMode(mode);
    painter.fillRect(area, ToQColor(colour));
    return true;
}

void FillChecker(QPainter& painter, const QRect& area, COLORREF colour) {
    if (area.isEmpty()) return;
    const PainterStateGuard saved(painter);
    // The phase belongs to the surface: work in device pixels.
    const QRect device = painter.transform().mapRect(area);
    // Must follow mapRect, which needs the caller's transform; the guard puts it back.
    painter.resetTransform();
    QImage pattern(device.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the ones the loop skips must be transparent.
    pattern.fill(Qt::transparent);
    const QRgb pixel = ToQColor(colour).rgb();
    for (int row = 0; row < device.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(pattern.scanLine(row));
        // Picks the first column whose device x + y is even. With left 3, top 2 and row 0, 5 & 1
        // gives column 1, so x is 4 and 4 + 2 is even. The mask also works for negative origins,
        // where % could give -1.
        const int first = (device.left() + device.top() + row) & 1;
        for (int column = first; column < device.width(); column += 2) line[column] = pixel;
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(device.topLeft(), pattern);
}

QString MapFace(std::u16string_view face) {
    const QString name = ToQString(face);
    if (name.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0 ||
        name.compare(u"Tahoma", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    return name;
}

QFont MakeFont(std::u16string_view face, int height, int weight, bool italic) {
    QFont font(MapFace(face));
    // setPixelSize needs a value above zero, so a negative height is negated and 0 becomes 13.
    if (height < 0) font.setPixelSize(-height);
    else if (height > 0) font.setPixelSize(height);
    else font.setPixelSize(13);
    font.setWeight(QFont::Weight(weight <= 100 ? 100 : weight >= 900 ? 900 : weight));
    font.setItalic(italic);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QSize TextExtent(const QFont& font, std::u16string_view text) {
    const QFontMetrics metrics(font);
    // The width is the advance, not the inked extent; the height is the font's, even for empty
    // text.
    return QSize(metrics.horizontalAdvance(ToQString(text)), metrics.height());
}

void DrawText(QPainter& painter, const TextStyle& style, std::u16string_view text,
              const Rect& rect, UINT format) {
    const PainterStateGuard saved(painter);
    const QRect box = rect.ToQRect();
    // Intersecting keeps a clip the caller already set in force.
    if (!(format & DT_NOCLIP)) painter.setClipRect(box, Qt::IntersectClip);
    painter.setFont(style.font);
    int flags = static_cast<int>(Alignment(format));
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    if (!(format & DT_SINGLELINE)) flags |= Qt::TextExpandTabs;
    const QString string = ToQString(text);
    if (style.backgroundMode == OPAQUE) {
        // boundingRect measures with the painter's font, so setFont has to come first; the fill
        // precedes the text so as not to cover it.
        const QRect used = painter.boundingRect(box, flags, string);
        painter.fillRect(used, ToQColor(style.background));
    }
    painter.setPen(ToQColor(style.colour));
    painter.drawText(box, flags, string);
}

void DrawTextClipped(QPainter& painter, const TextStyle& style, int x, int y,
                     std::u16string_view text, const Rect& clip) {
    const PainterStateGuard saved(painter);
    painter.setClipRect(clip.ToQRect(), Qt::IntersectClip);
    painter.setFont(style.font);
    const QString string = ToQString(text);
    const QFontMetrics metrics(style.font);
    if (style.backgroundMode == OPAQUE)
        painter.fillRect(QRect(x, y, metrics.horizontalAdvance(string), metrics.height()),
                         ToQColor(style.background));
    painter.setPen(ToQColor(style.colour));
    // drawText takes the baseline, so the ascent is added to the top: y 10 with an ascent of 12
    // draws at 22.
    painter.drawText(QPoint(x, y + metrics.ascent()), string);
}

}  // namespace platform::ui
