#pragma once
// The drawing rules the kit was written for, on a QPainter: colours as 0x00BBGGRR, rectangles
// with exclusive right and bottom, lines that stop one pixel short of their end, raster
// operations of block copies, a checkerboard whose phase is the surface's, and the system's
// font faces. Every call leaves the painter's state as it found it.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <string_view>

#include "platform/core/types.h"

namespace platform::ui {

// Restores everything a call changed on the painter, whatever path it leaves by.
class PainterStateGuard {
public:
    explicit PainterStateGuard(QPainter& painter) : painter_(painter) { painter_.save(); }
    ~PainterStateGuard() { painter_.restore(); }
    PainterStateGuard(const PainterStateGuard&) = delete;
    PainterStateGuard& operator=(const PainterStateGuard&) = delete;

private:
    QPainter& painter_;
};

// The system's wide text as Qt's.
QString ToQString(std::u16string_view text);

QColor ToQColor(COLORREF colour);
COLORREF FromQColor(const QColor& colour);

struct Rect {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
};

// Raster operations of a block copy; each is one of QPainter's composition modes.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;   // source OR destination
inline constexpr DWORD SRCAND = 0x008800C6;     // source AND destination
inline constexpr DWORD SRCINVERT = 0x00660046;  // source XOR destination
// The mode of rop; false for an operation this layer does not know.
bool RasterOpMode(DWORD rop, QPainter::CompositionMode* mode);

enum class PenStyle { Solid, Dot };

struct Pen {
    COLORREF colour = 0;
    int width = 1;
    PenStyle style = PenStyle::Solid;
};

// From (x1, y1) toward (x2, y2), the end point left out. A one-pixel pen sets the pixels a
// line-drawing walk visits (every other one when dotted); a wider pen is centred on that walk.
void DrawLine(QPainter& painter, const Pen& pen, int x1, int y1, int x2, int y2);

// Copies w x h pixels of source from (sx, sy) to (x, y) with rop; false for an unknown rop or
// an empty source.
bool BitBlt(QPainter& painter, int x, int y, int w, int h, const QImage& source, int sx, int sy,
            DWORD rop);
// The same with a single colour as the source (a solid brush's pattern).
bool PatBlt(QPainter& painter, const QRect& area, COLORREF colour, DWORD rop);

// Paints the pixels of area whose x + y is even, counted from the surface's origin (not the
// painter's translated one), with colour; the others keep what they hold.
void FillChecker(QPainter& painter, const QRect& area, COLORREF colour);

// The system's faces with the ones installed here ("MS Sans Serif" and "Tahoma" are Liberation
// Sans); others pass unchanged.
QString MapFace(std::u16string_view face);
// height < 0: the characters' height in pixels; > 0: the cell's; 0: a default size.
QFont MakeFont(std::u16string_view face, int height, int weight = 400, bool italic = false);

// DrawText format flags.
inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_VCENTER = 0x4;
inline constexpr UINT DT_BOTTOM = 0x8;
inline constexpr UINT DT_WORDBREAK = 0x10;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_NOCLIP = 0x100;
inline constexpr UINT DT_NOPREFIX = 0x800;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

struct TextStyle {
    QFont font;
    COLORREF colour = 0;
    int backgroundMode = TRANSPARENT;
    COLORREF background = RGB(255, 255, 255);
};

// The width and height text takes in font.
QSize TextExtent(const QFont& font, std::u16string_view text);
// Text in rect by the flags (clipped to it unless DT_NOCLIP); an opaque background fills the
// text's own box.
void DrawText(QPainter& painter, const TextStyle& style, std::u16string_view text,
              const Rect& rect, UINT format);
// Text with its top left at (x, y), clipped to clip.
void DrawTextClipped(QPainter& painter, const TextStyle& style, int x, int y,
                     std::u16string_view text, const Rect& clip);

}  // namespace platform::ui
