#pragma once
// The kit's device context: the drawing functions every control paints with, on a QPainter
// (a control's paint event, or an image for double-buffered painting). Each call leaves the
// painter's state as it found it; images are QImages and may be empty, which draws nothing.

#include <QBrush>
#include <QImage>
#include <QPainter>

#include <string_view>

#include "platform/ui/gdi.h"
#include "tarn/ui/kit/model/colour.h"

namespace tarn::ui {

using platform::ui::Pen;
using platform::ui::Rect;

// The band and frame of a small tool window: the system's small-caption metrics and the images
// it is drawn with (either may be empty, which leaves its part undrawn).
struct ToolCaptionLook {
    int captionHeight = 17;  // SM_CYSMCAPTION
    int edgeX = 2;           // SM_CXEDGE
    int edgeY = 2;           // SM_CYEDGE
    int buttonWidth = 15;    // SM_CXSMSIZE
    QImage pattern;          // tiles the band and the strips around the client area
    QImage icon;             // blue (0xFF0000) is its transparent key
    QFont font;
};

class CQRDC {
public:
    explicit CQRDC(QPainter& painter) : painter_(painter) {}

    QPainter& Painter() { return painter_; }
    // The pen Line draws with; returns the previous one.
    Pen SelectPen(const Pen& pen);

    // Styles: 1 sunken, 2 raised, 3 flat, 4 raised with an inner shadow; others both halves dark.
    void Draw3DFrame(int style, COLORREF light, COLORREF dark, int left, int top, int right,
                     int bottom);
    void Draw3DRectPens(int style, const Pen& topLeft, const Pen& bottomRight, const Pen& inner,
                        int left, int top, int right, int bottom);
    void DrawLine(COLORREF colour, int width, int x1, int y1, int x2, int y2);
    void DrawLinePen(const Pen& pen, int x1, int y1, int x2, int y2);
    void Line(int x1, int y1, int x2, int y2);
    // orientation 0: the second line one width lower; 1: one width to the right; else on top.
    void DrawDoubleLine(COLORREF first, COLORREF second, int width, int x1, int y1, int x2,
                        int y2, int orientation);
    void DrawDoubleLinePens(const Pen& first, const Pen& second, int width, int x1, int y1,
                            int x2, int y2, int orientation);
    void FillSolid(COLORREF colour, const Rect& rect);
    // The body in fill inset by a pixel, the edge outline at the rectangle, the shadow outline
    // one pixel lower right.
    void DrawRoundRect3D(COLORREF fill, COLORREF edge, COLORREF shadow, const Rect& rect,
                         int corner);
    // The same with the caller's brush for the body and pens for the body's outline (inner),
    // the shadow and the edge.
    void DrawRoundRect3DObjects(const QBrush& brush, const Pen& inner, const Pen& shadow,
                                const Pen& edge, const Rect& rect, int corner);
    void DrawFrameRect(COLORREF colour, const Rect& rect, bool dotted);

    bool DrawBitmap(const QImage& bitmap, int x, int y);
    // Frame index of a strip of count frames; false for a count of 0 or an empty bitmap.
    bool DrawBitmapFrame(const QImage& bitmap, int x, int y, int index, int count);
    // Whole copies from (left, top) while they start inside; false for an empty bitmap.
    bool TileBitmap(const QImage& bitmap, int left, int top, int right, int bottom);
    // Pixels of exactly the key colour leave the target unchanged.
    bool DrawTransparentBitmap(const QImage& bitmap, int x, int y, COLORREF key);
    bool DrawTransparentBitmapFrame(const QImage& bitmap, int x, int y, COLORREF key, int index,
                                    int count);
    void HatchRect(const Rect& rect, COLORREF colour);
    // Darkens the area with mid-grey (AND), then merges source from (0, 0) into it (OR).
    bool DarkenAndMerge(int x, int y, int width, int height, const QImage& source);

    // Text too wide for the rectangle starts at its left edge even when centred.
    void DrawTextInRect(std::u16string_view text, const QFont& font, COLORREF colour,
                        int backgroundMode, UINT format, const Rect& rect);
    void DrawTextClipped(int x, int y, std::u16string_view text, const QFont& font,
                         COLORREF colour, int backgroundMode, const Rect& clip);

    // The caption band, close box and frame of a tool window of width x height; the icon only
    // while active.
    void DrawToolCaption(int width, int height, bool active, std::u16string_view caption,
                         const ToolCaptionLook& look);
    // Where DrawToolCaption puts the close box, and the bottom of its band.
    static Rect ToolCloseBox(int width, const ToolCaptionLook& look);
    static int ToolCaptionBottom(const ToolCaptionLook& look);

private:
    bool DrawKeyed(const QImage& bitmap, int x, int y, COLORREF key, int sx, int width);

    QPainter& painter_;
    Pen pen_;
};

}  // namespace tarn::ui
