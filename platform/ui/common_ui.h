#pragma once
// The maker's common UI library as far as the kit and the monitoring windows use it: colour
// helpers, a gradient and the standard caption buttons, the non-client handler that paints a
// frame's border and caption band through overridable operations, and the mini frame built on
// it. All geometry is in window coordinates (the whole window, origin at its top left).

#include <QFont>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>

#include <string>

#include "platform/core/types.h"
#include "platform/ui/frame.h"
#include "platform/ui/gdi.h"

namespace platform::ui {

// Each channel multiplied by factor, kept to 0..255.
COLORREF VNCommonUIDarker(COLORREF colour, double factor);
COLORREF VNCommonUILighter(COLORREF colour, double factor);

// A gradient from `from` to `to` over rect: direction 0 left to right, 1 top to bottom.
void VNCommonUIDrawGradientRectEx(QPainter& dc, const Rect& rect, COLORREF from, COLORREF to,
                                  int direction);

// A rounded rectangle over rect with corners of radius: a one-pixel frame, a one-pixel edge of
// face inside it and the inside filled with fill. Its pixels are exactly RoundRectRegion's.
void VNCommonUIDrawRoundRect(QPainter& dc, const Rect& rect, COLORREF frame, COLORREF face,
                             COLORREF fill, int radius = 4);
QRegion VNCommonUIRoundRectRegion(const Rect& rect, int radius = 4);

// Kinds of the caption buttons.
inline constexpr int kNcButtonClose = 0;
inline constexpr int kNcButtonMaximize = 1;
inline constexpr int kNcButtonMinimize = 2;
inline constexpr int kNcButtonRestore = 3;

// A caption button: face, a one-pixel frame and the kind's glyph in the image colour.
void VNCommonUIDrawStdButton(QPainter& dc, const Rect& rect, int kind, COLORREF image,
                             COLORREF frame, COLORREF face);

// A font as asked for: the system's face name, height in pixels (negative: of the characters),
// weight. Drawing maps the face to an installed one (MakeFont).
struct FontRequest {
    std::u16string face;
    int height = 0;
    int weight = 400;
    QFont ToQFont() const { return MakeFont(face, height, weight); }
};
// The character height of a point size on the system's 96 dots an inch, as a font asks for it.
int PointsToHeight(int points);

// Paints a frame's border and caption band and answers its non-client messages. A frame derives
// from its window class and from the handler, attaches itself and passes its messages through
// NcHandleMessage first.
class CVNCommonUINcHandler {
public:
    // options: kept for the derived classes; the handler itself does not read it.
    CVNCommonUINcHandler(int captionHeight, int frameWidth, int options);
    virtual ~CVNCommonUINcHandler() = default;
    CVNCommonUINcHandler(const CVNCommonUINcHandler&) = delete;
    CVNCommonUINcHandler& operator=(const CVNCommonUINcHandler&) = delete;

    void NcHandlerAttach(CMiniFrameWnd* window) { window_ = window; }
    CMiniFrameWnd* NcHandlerGetWindow() const { return window_; }

    int GetCaptionHeight() const { return captionHeight_; }
    int GetFrameWidth() const { return frameWidth_; }
    int GetOptions() const { return options_; }

    virtual COLORREF Get3DFaceColor() const;
    virtual COLORREF Get3DHilightColor() const;
    virtual COLORREF Get3DShadowColor() const;
    virtual COLORREF GetCaptionTextColor() const;
    virtual COLORREF GetButtonsImageColor() const;
    virtual COLORREF GetButtonsFrameColor() const;
    virtual FontRequest CreateCaptionTextFont() const;
    // The caption text: the window's.
    virtual std::u16string NcHandlerGetCaption() const;
    // The caption band's background.
    virtual void DrawCaptionBitmap(QPainter& dc, const Rect& rect);

    // Border and caption band; with no painter, asks the window for a non-client repaint.
    virtual void DrawNcFrame(QPainter* dc);
    // The caption buttons the window's style has; with no painter, as DrawNcFrame.
    virtual void DrawNcButtons(QPainter* dc);

    // Border widths: max(SM_CXFRAME, frame width) and max(SM_CYFRAME, frame width).
    int BorderX() const;
    int BorderY() const;
    // (frame width, frame width, window width - frame width, caption height + BorderY()).
    virtual Rect GetNcCaptionRect() const;
    // Side of a caption button: the caption height rounded down to even, less 5, kept to 9..13.
    int GetNcButtonSize() const;
    // The button of a kind, empty when the window has none: close with WS_SYSMENU, maximize
    // (restore when maximized or minimized) with WS_MAXIMIZEBOX, minimize with WS_MINIMIZEBOX,
    // from the right (window width - frame width - 3) leftward, 2 pixels apart.
    Rect GetNcButtonRect(int kind) const;
    // All buttons; without any, an empty rectangle at the right end of the caption.
    virtual Rect GetNcButtonsRect() const;

    // The window's non-client messages: WM_NCCALCSIZE (client inset by the border and caption),
    // WM_NCPAINT, WM_NCACTIVATE (repaint, TRUE), WM_NCHITTEST (buttons, caption, border),
    // WM_NCLBUTTONDOWN and WM_NCLBUTTONUP on a caption button (the command on a release over the
    // button pressed). True when taken, with its result; the rest goes on to the window.
    bool NcHandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The client rectangle of window (screen or window coordinates alike).
    RECT NcCalcClient(const RECT& window) const;
    LRESULT NcHitTest(POINT screen) const;

protected:
    // The band's pieces for the derived looks.
    void DrawNcBorder(QPainter& dc, int width, int height);
    // The caption text from left (window coordinates) in rect, one pixel higher; returns where
    // the text ends.
    int DrawCaptionText(QPainter& dc, const Rect& rect, int left);
    // The kind of the maximize button now: restore while maximized or minimized.
    int MaximizeKind() const;

private:
    CMiniFrameWnd* window_ = nullptr;
    int captionHeight_;
    int frameWidth_;
    int options_;
    LRESULT pressedButton_ = HTNOWHERE;
};

// The common mini frame: a CMiniFrameWnd painted and hit-tested by its handler. Default caption
// height 17 (SM_CYSMCAPTION), frame width 3.
class CVNCommonUIMiniFrameWnd : public CMiniFrameWnd, public CVNCommonUINcHandler {
public:
    CVNCommonUIMiniFrameWnd();
    CVNCommonUIMiniFrameWnd(int captionHeight, int frameWidth, int options);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Scroll-bar types.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;

// The common scroll bar: a Qt scroll bar that paints its arrows, track and thumb itself in the
// colours and background its derived classes give, where the style places them.
class CVNCommonUIScrollBar : public QScrollBar {
public:
    // type SB_HORZ or SB_VERT; width and height of the bar, then its line and page steps;
    // position in the parent; options kept for the derived classes.
    CVNCommonUIScrollBar(QWidget* parent, UINT id, int type, int width, int height, int lineStep,
                         int pageStep, POINT position, int options);

    UINT GetDlgCtrlID() const { return id_; }
    int GetOptions() const { return options_; }

    virtual COLORREF Get3DFaceColor() const;
    virtual COLORREF Get3DHilightColor() const;
    virtual COLORREF Get3DShadowColor() const;
    // The track behind the thumb.
    virtual void DrawBackground(QPainter& dc, const Rect& rect);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The part at a point of the bar.
    unsigned PartAt(QPoint point) const;

    UINT id_;
    int options_;
    unsigned pressed_ = 0;  // QStyle::SubControl
    unsigned hovered_ = 0;
};

}  // namespace platform::ui
