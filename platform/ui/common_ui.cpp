/*
 * Paints and hit-tests window frames and paints a scroll bar, taking colours from GetSysColor
 * unless a derived class overrides the getters. A frame's messages enter at WindowProc, which
 * offers them to NcHandleMessage before the base window sees them. Painting and hit testing both
 * work from GetNcCaptionRect and GetNcButtonRect, so a change there moves the picture and the
 * clickable area together. The handler paints and hit-tests nothing until NcHandlerAttach has
 * given it a window. The scroll bar leaves layout and scrolling to Qt and itself tracks the
 * hovered and pressed parts, which paintEvent turns into highlights and sunken edges.
 */
#include "platform/ui/common_ui.h"

#include <QHoverEvent>
#include <QImage>
#include <QMouseEvent>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace platform::ui {
namespace {

COLORREF Scale(COLORREF colour, double factor) {
    auto channel = [factor](BYTE c) {
        // Factors like 1.15 are not exact in binary: 100 x 1.15 is 115, not 114.
        const double v = std::floor(c * factor + 1e-9);
        // The clamp has to come before the cast, because converting a double outside BYTE's range
        // is undefined: 200 x 1.5 is 300 and ends as 255.
        return static_cast<BYTE>(std::clamp(v, 0.0, 255.0));
    };
    return RGB(channel(GetRValue(colour)), channel(GetGValue(colour)), channel(GetBValue(colour)));
}

// The colour of one step of a gradient: step 0 is exactly from and step steps - 1 exactly to. A
// channel going from 0 to 100 in 5 steps runs 0, 25, 50, 75, 100.
COLORREF Blend(COLORREF from, COLORREF to, int step, int steps) {
    // A single step would divide by zero below, so a gradient one pixel long is just from.
    if (steps < 2) return from;
    auto channel = [step, steps](int a, int b) {
        // The channels come in as int so that b - a may be negative: from 100 to 0 in 4 steps,
        // step 1 is 100 + -100 / 3 = 67.
        return static_cast<BYTE>(a + (b - a) * step / (steps - 1));
    };
    return RGB(channel(GetRValue(from), GetRValue(to)), channel(GetGValue(from), GetGValue(to)),
               channel(GetBValue(from), GetBValue(to)));
}

QRect ToQ(const Rect& r) {
    return r.ToQRect();
}

}  // namespace

COLORREF VNCommonUIDarker(COLORREF colour, double factor) {
    return Scale(colour, factor);
}

COLORREF VNCommonUILighter(COLORREF colour, double factor) {
    return Scale(colour, factor);
}

void VNCommonUIDrawGradientRectEx(QPainter& dc, const Rect& rect, COLORREF from, COLORREF to,
                                  int direction) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    // Every direction other than 1 runs left to right.
    const bool vertical = direction == 1;
    const int steps = vertical ? rect.Height() : rect.Width();
    // One strip per pixel along the gradient, so the last strip gets exactly the colour to.
    for (int i = 0; i < steps; ++i) {
        const QColor c = ToQColor(Blend(from, to, i, steps));
        if (vertical)
            dc.fillRect(rect.left, rect.top + i, rect.Width(), 1, c);
        else
            dc.fillRect(rect.left + i, rect.top, 1, rect.Height(), c);
    }
}

void VNCommonUIDrawStdButton(QPainter& dc, const Rect& rect, int kind, COLORREF image,
                             COLORREF frame, COLORREF face) {
    const PainterStateGuard saved(dc);
    const QRect r = ToQ(rect);
    dc.fillRect(r, ToQColor(face));
    dc.setPen(Qt::NoPen);
    const QColor edge = ToQColor(frame);
    dc.fillRect(r.left(), r.top(), r.width(), 1, edge);
    // QRect's bottom() and right() are the last row and column inside the rectangle, so all four
    // edges stay within it.
    dc.fillRect(r.left(), r.bottom(), r.width(), 1, edge);
    dc.fillRect(r.left(), r.top(), 1, r.height(), edge);
    dc.fillRect(r.right(), r.top(), 1, r.height(), edge);
    // The glyph keeps 3 pixels from each side.
    const QRect g = r.adjusted(3, 3, -3, -3);
    // A button under 7 pixels on a side has no room left after the margins and stays a plain
    // framed box.
    if (g.width() < 1 || g.height() < 1) return;
    const QColor ink = ToQColor(image);
    const Pen pen{image, 1, PenStyle::Solid};
    switch (kind) {
        case kNcButtonClose:
            // Each diagonal is drawn a second time one pixel over, the falling one to the right
            // and the rising one to the left, to thicken the cross. A glyph one pixel wide gets a
            // single pass.
            for (int dx = 0; dx < 2 && dx < g.width(); ++dx) {
                DrawLine(dc, pen, g.left() + dx, g.top(), g.right() + 1 + dx, g.bottom() + 1);
                DrawLine(dc, pen, g.right() - dx, g.top(), g.left() - 1 - dx, g.bottom() + 1);
            }
            break;
        case kNcButtonMaximize:
            // The top edge is two pixels thick and the others one, like a small window with its
            // caption.
            dc.fillRect(g.left(), g.top(), g.width(), 2, ink);
            dc.fillRect(g.left(), g.bottom(), g.width(), 1, ink);
            dc.fillRect(g.left(), g.top(), 1, g.height(), ink);
            dc.fillRect(g.right(), g.top(), 1, g.height(), ink);
            break;
        case kNcButtonMinimize:
            dc.fillRect(g.left(), g.bottom() - 1, g.width(), 2, ink);
            break;
        case kNcButtonRestore: {
            // Side of the two squares: two thirds of the glyph, but at least 3 so that each keeps
            // an inside. A 13-pixel button has a 7-pixel glyph, giving 7 * 2 / 3 = 4.
            const int s = std::max(3, g.width() * 2 / 3);
            const QRect back(g.right() + 1 - s, g.top(), s, s);
            const QRect front(g.left(), g.bottom() + 1 - s, s, s);
            for (const QRect& b : {back, front}) {
                dc.fillRect(b.left(), b.top(), b.width(), 1, ink);
                dc.fillRect(b.left(), b.bottom(), b.width(), 1, ink);
                dc.fillRect(b.left(), b.top(), 1, b.height(), ink);
                dc.fillRect(b.right(), b.top(), 1, b.height(), ink);
            }
            // Filling the front square's inside last wipes out whatever part of the back outline
            // runs through it, so the front one appears on top.
            dc.fillRect(front.adjusted(1, 1, -1, -1), ToQColor(face));
            break;
        }
        default:
            break;
    }
}

int PointsToHeight(int points) {
    // Adding 36, half of 72, before the division rounds to the nearest pixel for points of zero or
    // more: 8 points is (768 + 36) / 72 = 11, returned as -11.
    return -((points * 96 + 36) / 72);
}

CVNCommonUINcHandler::CVNCommonUINcHandler(int captionHeight, int frameWidth, int options)
    : captionHeight_(captionHeight), frameWidth_(frameWidth), options_(options) {}

COLORREF CVNCommonUINcHandler::Get3DFaceColor() const {
    return GetSysColor(COLOR_BTNFACE);
}
COLORREF CVNCommonUINcHandler::Get3DHilightColor() const {
    return GetSysColor(COLOR_BTNHIGHLIGHT);
}
COLORREF CVNCommonUINcHandler::Get3DShadowColor() const {
    return GetSysColor(COLOR_BTNSHADOW);
}
COLORREF CVNCommonUINcHandler::GetCaptionTextColor() const {
    return GetSysColor(COLOR_CAPTIONTEXT);
}
COLORREF CVNCommonUINcHandler::GetButtonsImageColor() const {
    return GetSysColor(COLOR_BTNTEXT);
}
COLORREF CVNCommonUINcHandler::GetButtonsFrameColor() const {
    return GetSysColor(COLOR_3DDKSHADOW);
}

FontRequest CVNCommonUINcHandler::CreateCaptionTextFont() const {
    return FontRequest{u"Tahoma", PointsToHeight(8), 700};
}

std::u16string CVNCommonUINcHandler::NcHandlerGetCaption() const {
    return window_ != nullptr ? window_->GetWindowText() : std::u16string();
}

// The band has the active caption colours whether or not the window is active; a look that tells
// the two apart has to override this.
void CVNCommonUINcHandler::DrawCaptionBitmap(QPainter& dc, const Rect& rect) {
    VNCommonUIDrawGradientRectEx(dc, rect, GetSysColor(COLOR_ACTIVECAPTION),
                                 GetSysColor(COLOR_GRADIENTACTIVECAPTION), 0);
}

int CVNCommonUINcHandler::BorderX() const {
    return std::max(GetSystemMetrics(SM_CXFRAME), frameWidth_);
}

int CVNCommonUINcHandler::BorderY() const {
    return std::max(GetSystemMetrics(SM_CYFRAME), frameWidth_);
}

Rect CVNCommonUINcHandler::GetNcCaptionRect() const {
    const int width = window_ != nullptr ? window_->width() : 0;
    // The bottom edge equals the top of the client area in NcCalcClient, so band and client meet
    // without a gap. The other sides start at the frame width, which can be less than BorderX()
    // and BorderY(); the band then covers the inner part of the border.
    return Rect{frameWidth_, frameWidth_, width - frameWidth_, captionHeight_ + BorderY()};
}

int CVNCommonUINcHandler::GetNcButtonSize() const {
    // An even number less 5 is odd, and so are both limits, so a button has a middle pixel. A
    // caption height of 17 gives 16 - 5 = 11; one of 30 gives 25, cut to 13.
    return std::clamp((captionHeight_ & ~1) - 5, 9, 13);
}

int CVNCommonUINcHandler::MaximizeKind() const {
    if (window_ != nullptr && (window_->isMaximized() || window_->isMinimized()))
        return kNcButtonRestore;
    return kNcButtonMaximize;
}

Rect CVNCommonUINcHandler::GetNcButtonRect(int kind) const {
    if (window_ == nullptr) return {};
    const DWORD style = window_->GetStyle();
    // Indexed by the kind constants, so close, maximize and minimize must stay 0, 1 and 2. The
    // same order is the buttons' order from the right edge.
    const bool has[3] = {(style & WS_SYSMENU) != 0, (style & WS_MAXIMIZEBOX) != 0,
                         (style & WS_MINIMIZEBOX) != 0};
    // Restore is another glyph for the maximize button and shares its place.
    const int wanted = kind == kNcButtonRestore ? kNcButtonMaximize : kind;
    if (wanted < 0 || wanted > 2 || !has[wanted]) return {};
    const int size = GetNcButtonSize();
    const Rect caption = GetNcCaptionRect();
    const int top = caption.top + (caption.Height() - size) / 2;
    int right = window_->width() - frameWidth_ - 3;
    // Buttons the style lacks take no room. In a window 200 wide with frame width 3 and 11-pixel
    // buttons, right starts at 194; minimize ends at 168 beside both others, or at 181 when there
    // is no maximize button.
    for (int k = 0; k < wanted; ++k)
        if (has[k]) right -= size + 2;
    return Rect{right - size, top, right, top + size};
}

Rect CVNCommonUINcHandler::GetNcButtonsRect() const {
    const int right = (window_ != nullptr ? window_->width() : 0) - frameWidth_ - 3;
    Rect all{right, 0, right, 0};
    // The first button found replaces the placeholder instead of being joined with it, since the
    // placeholder's top of 0 would stretch the union up to the window's edge.
    bool any = false;
    for (int kind : {kNcButtonClose, kNcButtonMaximize, kNcButtonMinimize}) {
        const Rect r = GetNcButtonRect(kind);
        // An absent button's empty rectangle must stay out of the union, or its coordinates would
        // enlarge it.
        if (r.Width() <= 0) continue;
        all = any ? Rect{std::min(all.left, r.left), std::min(all.top, r.top),
                         std::max(all.right, r.right), std::max(all.bottom, r.bottom)}
                  : r;
        any = true;
    }
    return all;
}

void CVNCommonUINcHandler::DrawNcBorder(QPainter& dc, int width, int height) {
    const int bx = BorderX();
    const int by = BorderY();
    const QColor face = ToQColor(Get3DFaceColor());
    // The face strips go down first because the one-pixel highlight and shadow lines lie on their
    // outermost pixels. Light at the left and top with shadow at the right and bottom makes the
    // frame look raised.
    dc.fillRect(0, 0, bx, height, face);
    dc.fillRect(width - bx, 0, bx, height, face);
    dc.fillRect(0, 0, width, by, face);
    dc.fillRect(0, height - by, width, by, face);
    const Pen hilight{Get3DHilightColor(), 1, PenStyle::Solid};
    const Pen shadow{Get3DShadowColor(), 1, PenStyle::Solid};
    DrawLine(dc, hilight, 0, height - 1, 0, 0);
    DrawLine(dc, hilight, 0, 0, width - 1, 0);
    DrawLine(dc, shadow, width - 1, 0, width - 1, height - 1);
    DrawLine(dc, shadow, width - 1, height - 1, 0, height - 1);
}

int CVNCommonUINcHandler::DrawCaptionText(QPainter& dc, const Rect& rect, int left) {
    const std::u16string caption = NcHandlerGetCaption();
    const TextStyle style{CreateCaptionTextFont().ToQFont(), GetCaptionTextColor(), TRANSPARENT};
    DrawText(dc, style, caption, Rect{left, rect.top - 1, rect.right, rect.bottom - 1},
             DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // The end comes from the measured width of the whole caption, not from what fits, so for a
    // long caption it can lie beyond rect.right.
    return left + (caption.empty() ? 0 : TextExtent(style.font, caption).width());
}

void CVNCommonUINcHandler::DrawNcFrame(QPainter* dc) {
    if (window_ == nullptr) return;
    if (dc == nullptr) {
        window_->RedrawNonClient();
        return;
    }
    DrawNcBorder(*dc, window_->width(), window_->height());
    const Rect caption = GetNcCaptionRect();
    // A window too small for a band still gets its border; a QImage without a positive size could
    // not be painted on.
    if (caption.Width() <= 0 || caption.Height() <= 0) return;
    QImage band(caption.Width(), caption.Height(), QImage::Format_RGB32);
    {
        // The inner block destroys this painter, and so finishes its work on band, before band is
        // drawn to the window.
        QPainter memory(&band);
        const Rect local{0, 0, caption.Width(), caption.Height()};
        // An override of DrawCaptionBitmap must cover the whole rectangle, because a new QImage
        // starts with uninitialised pixels. Coordinates here count from the band's own corner, not
        // the window's.
        DrawCaptionBitmap(memory, local);
        DrawCaptionText(memory, local, 3);
    }
    dc->drawImage(caption.left, caption.top, band);
}

void CVNCommonUINcHandler::DrawNcButtons(QPainter* dc) {
    if (window_ == nullptr) return;
    if (dc == nullptr) {
        window_->RedrawNonClient();
        return;
    }
    for (int kind : {kNcButtonClose, kNcButtonMaximize, kNcButtonMinimize}) {
        const Rect r = GetNcButtonRect(kind);
        if (r.Width() <= 0) continue;
        VNCommonUIDrawStdButton(*dc, r, kind == kNcButtonMaximize ? MaximizeKind() : kind,
                                GetButtonsImageColor(), GetButtonsFrameColor(), Get3DFaceColor());
    }
}

RECT CVNCommonUINcHandler::NcCalcClient(const RECT& window) const {
    const int bx = BorderX();
    const int by = BorderY();
    // With borders of 4 and a caption height of 17, a 200 by 100 window at the origin gets the
    // client (4, 21, 196, 96).
    RECT client{window.left + bx, window.top + captionHeight_ + by, window.right - bx,
                window.bottom - by};
    // A window smaller than its borders gets an empty client rather than an inverted one: 6 wide
    // with borders of 4 would put right at 2, so it is raised to left, 4.
    client.right = std::max(client.right, client.left);
    client.bottom = std::max(client.bottom, client.top);
    return client;
}

LRESULT CVNCommonUINcHandler::NcHitTest(POINT screen) const {
    if (window_ == nullptr) return HTNOWHERE;
    const QPoint p = window_->mapFromGlobal(QPoint(screen.x, screen.y));
    if (!window_->rect().contains(p)) return HTNOWHERE;
    // Taking the window at the origin puts the client rectangle in the same coordinates as p.
    const RECT client = NcCalcClient(RECT{0, 0, window_->width(), window_->height()});
    if (p.x() >= client.left && p.x() < client.right && p.y() >= client.top &&
        p.y() < client.bottom)
        return HTCLIENT;
    const std::pair<int, LRESULT> buttons[] = {{kNcButtonClose, HTCLOSE},
                                               {kNcButtonMaximize, HTMAXBUTTON},
                                               {kNcButtonMinimize, HTMINBUTTON}};
    // The buttons lie inside the caption band, so they must be tried before it or they would
    // answer as caption. An absent button's rectangle is empty and matches no point.
    for (const auto& [kind, hit] : buttons)
        if (ToQ(GetNcButtonRect(kind)).contains(p)) return hit;
    const Rect caption = GetNcCaptionRect();
    const bool left = p.x() < BorderX();
    const bool right = p.x() >= window_->width() - BorderX();
    const bool top = p.y() < BorderY();
    const bool bottom = p.y() >= window_->height() - BorderY();
    // Where the band reaches into the border, the border wins, which keeps the full strips at the
    // left, right and top for sizing.
    if (ToQ(caption).contains(p) && !left && !right && !top) return HTCAPTION;
    // Without WS_THICKFRAME the sizing codes below are not reached, so the border offers no
    // resizing.
    if ((window_->GetStyle() & WS_THICKFRAME) == 0) return HTBORDER;
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    // The caption rectangle of this class already covers every point that gets this far; an
    // override of GetNcCaptionRect that leaves out part of the band makes this line answer for the
    // rest.
    return HTCAPTION;
}

bool CVNCommonUINcHandler::NcHandleMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                           LRESULT* result) {
    *result = 0;
    // wParam is a hit-test code for the two button messages; the other cases do not use hit or
    // onButton.
    const auto hit = static_cast<LRESULT>(wParam);
    const bool onButton = hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON;
    switch (message) {
        case WM_NCCALCSIZE:
            if (lParam == 0) return false;
            {
                // The window rectangle is replaced in place by the client's. In Win32 lParam
                // points to a lone RECT when wParam is FALSE; rgrc[0] sits at the start of the
                // structure, so one cast serves both forms.
                RECT& r = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0];
                r = NcCalcClient(r);
            }
            return true;
        case WM_NCPAINT:
            // The buttons lie on the caption band, so the frame has to be painted first or it
            // would cover them.
            DrawNcFrame(PainterOf(wParam));
            DrawNcButtons(PainterOf(wParam));
            return true;
        case WM_NCACTIVATE:
            DrawNcFrame(nullptr);
            *result = TRUE;
            return true;
        case WM_NCHITTEST:
            *result = NcHitTest(POINT{PointX(lParam), PointY(lParam)});
            return true;
        case WM_NCLBUTTONDOWN:
            if (!onButton) return false;
            // A press just remembers its button; the command waits for the release. Taking the
            // message here also keeps it from the base window.
            pressedButton_ = hit;
            return true;
        case WM_NCLBUTTONUP: {
            const LRESULT pressed = pressedButton_;
            // The press is forgotten on every release that arrives here, whether or not it leads
            // to a command.
            pressedButton_ = HTNOWHERE;
            if (pressed == HTNOWHERE) return false;
            // A press on close released over maximize, say, is taken without sending anything. A
            // release with no remembered press went on to the base window above.
            if (pressed != hit || window_ == nullptr) return true;
            // hit equals the remembered press here and so is one of the three button codes; what
            // is neither minimize nor maximize is close.
            UINT command = SC_CLOSE;
            if (hit == HTMINBUTTON)
                command = SC_MINIMIZE;
            else if (hit == HTMAXBUTTON)
                command = MaximizeKind() == kNcButtonRestore ? SC_RESTORE : SC_MAXIMIZE;
            // No member is used after this call, and none should be: a close command can end in
            // the window's destruction.
            SendMessage(window_, WM_SYSCOMMAND, command, lParam);
            return true;
        }
        default:
            return false;
    }
}

CVNCommonUIMiniFrameWnd::CVNCommonUIMiniFrameWnd()
    : CVNCommonUIMiniFrameWnd(GetSystemMetrics(SM_CYSMCAPTION), 3, 0) {}

CVNCommonUIMiniFrameWnd::CVNCommonUIMiniFrameWnd(int captionHeight, int frameWidth, int options)
    : CVNCommonUINcHandler(captionHeight, frameWidth, options) {
    // Window and handler are the same object. Until this runs window_ is null, and the handler
    // reports HTNOWHERE, empty button rectangles and an empty caption.
    NcHandlerAttach(this);
}

LRESULT CVNCommonUIMiniFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // When the handler takes a message its result is final, and the base window does not see it.
    if (NcHandleMessage(message, wParam, lParam, &result)) return result;
    return CMiniFrameWnd::WindowProc(message, wParam, lParam);
}

namespace {

// A rounded rectangle's pixels: the corner rows inset to follow a circle of radius.
QRegion RoundShape(const QRect& r, int radius) {
    if (r.width() <= 0 || r.height() <= 0) return {};
    // Callers may pass a negative radius, as VNCommonUIDrawRoundRect does with radius - 2, which
    // becomes 0 and square corners. The upper limit keeps the top and bottom corner rows from
    // meeting.
    radius = std::clamp(radius, 0, std::min(r.width(), r.height()) / 2);
    // The rows between the corners at full width; this is empty when the radius is half the
    // height, and the loop then supplies the whole shape.
    QRegion shape(r.adjusted(0, radius, 0, -radius));
    for (int row = 0; row < radius; ++row) {
        // The circle is measured at the middle of each pixel row, hence the half. With radius 4
        // the rows' insets are 2, 1, 0 and 0, from the outer edge inward.
        const double dy = radius - row - 0.5;
        const int inset =
            radius - static_cast<int>(std::lround(std::sqrt(radius * radius - dy * dy)));
        const int width = r.width() - 2 * inset;
        shape += QRect(r.left() + inset, r.top() + row, width, 1);
        shape += QRect(r.left() + inset, r.bottom() - row, width, 1);
    }
    return shape;
}

void FillRegion(QPainter& dc, const QRegion& region, COLORREF colour) {
    const QColor c = ToQColor(colour);
    for (const QRect& r : region) dc.fillRect(r, c);
}

Rect FromQ(const QRect& r) {
    // QRect's right() is left + width - 1, while Rect's right and bottom lie one past the last
    // pixel, so they are computed from the size.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// A triangle pointing toward the arrow's direction, centred in box.
void DrawArrowGlyph(QPainter& dc, const QRect& box, QStyle::SubControl part, bool vertical,
                    COLORREF colour) {
    // The number of rows in the triangle, a quarter of the box's smaller side: a 17-pixel box
    // gives 4 rows, of lengths 1, 3, 5 and 7.
    const int half = std::max(1, std::min(box.width(), box.height()) / 4);
    const QPoint c = box.center();
    const QColor ink = ToQColor(colour);
    const bool back = part == QStyle::SC_ScrollBarSubLine;
    for (int i = 0; i < half; ++i) {
        const int length = 2 * i + 1;
        // Row 0 is the tip. With half 4 the back arrow's rows lie at -2, -1, 0, 1 from the centre,
        // tip first, and the other arrow's at 1, 0, -1, -2, which turns it round.
        const int offset = (back ? i : half - 1 - i) - half / 2;
        if (vertical)
            dc.fillRect(c.x() - i, c.y() + offset, length, 1, ink);
        else
            dc.fillRect(c.x() + offset, c.y() - i, 1, length, ink);
    }
}

}  // namespace

QRegion VNCommonUIRoundRectRegion(const Rect& rect, int radius) {
    return RoundShape(ToQ(rect), radius);
}

void VNCommonUIDrawRoundRect(QPainter& dc, const Rect& rect, COLORREF frame, COLORREF face,
                             COLORREF fill, int radius) {
    const QRect r = ToQ(rect);
    // Three nested shapes, each a pixel further in with a radius one smaller, so the corners share
    // a centre.
    const QRegion outer = RoundShape(r, radius);
    const QRegion edge = RoundShape(r.adjusted(1, 1, -1, -1), radius - 1);
    const QRegion inside = RoundShape(r.adjusted(2, 2, -2, -2), radius - 2);
    // Subtracting the next shape leaves a ring, so no pixel is painted twice. A rectangle 2 pixels
    // wide has empty inner shapes and is all frame.
    FillRegion(dc, outer - edge, frame);
    FillRegion(dc, edge - inside, face);
    FillRegion(dc, inside, fill);
}

CVNCommonUIScrollBar::CVNCommonUIScrollBar(QWidget* parent, UINT id, int type, int width,
                                           int height, int lineStep, int pageStep,
                                           POINT position, int options)
    : QScrollBar(type == SB_VERT ? Qt::Vertical : Qt::Horizontal, parent), id_(id),
      options_(options) {
    setGeometry(position.x, position.y, width, height);
    setSingleStep(lineStep);
    setPageStep(pageStep);
    // Qt sends the hover events that event() handles to widgets with this attribute.
    setAttribute(Qt::WA_Hover);
}

COLORREF CVNCommonUIScrollBar::Get3DFaceColor() const {
    return GetSysColor(COLOR_BTNFACE);
}

COLORREF CVNCommonUIScrollBar::Get3DHilightColor() const {
    return GetSysColor(COLOR_BTNHIGHLIGHT);
}

COLORREF CVNCommonUIScrollBar::Get3DShadowColor() const {
    return GetSysColor(COLOR_BTNSHADOW);
}

void CVNCommonUIScrollBar::DrawBackground(QPainter& dc, const Rect& rect) {
    dc.fillRect(ToQ(rect), ToQColor(Get3DFaceColor()));
    FillChecker(dc, ToQ(rect), Get3DHilightColor());
}

// Asks the style with the same kind of option that paintEvent uses to place the parts, so the part
// found under the mouse matches the one drawn there.
unsigned CVNCommonUIScrollBar::PartAt(QPoint point) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, point, this);
}

bool CVNCommonUIScrollBar::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            hovered_ = PartAt(static_cast<QHoverEvent*>(event)->position().toPoint());
            update();
            break;
        case QEvent::HoverLeave:
            hovered_ = QStyle::SC_None;
            update();
            break;
        default:
            break;
    }
    // Hover events go on to QScrollBar as well; the switch just records the part and asks for a
    // repaint.
    return QScrollBar::event(event);
}

void CVNCommonUIScrollBar::mousePressEvent(QMouseEvent* event) {
    // The part is recorded before QScrollBar handles the press, so a repaint during that handling
    // already shows it pressed. Other mouse buttons leave it alone.
    if (event->button() == Qt::LeftButton) pressed_ = PartAt(event->position().toPoint());
    QScrollBar::mousePressEvent(event);
}

void CVNCommonUIScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = QStyle::SC_None;
    QScrollBar::mouseReleaseEvent(event);
}

// QScrollBar's own painting is not called, so everything visible is drawn here, the background
// first and the parts over it.
void CVNCommonUIScrollBar::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    auto area = [&](QStyle::SubControl part) {
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
    };
    DrawBackground(dc, FromQ(rect()));
    const COLORREF face = Get3DFaceColor();
    const COLORREF light = Get3DHilightColor();
    const COLORREF shadow = Get3DShadowColor();
    const bool enabled = isEnabled();
    const bool vertical = orientation() == Qt::Vertical;
    auto part = [&](QStyle::SubControl which) {
        const QRect r = area(which);
        if (r.isEmpty()) return;
        const bool pressed = enabled && pressed_ == which;
        // While some part is held, hovering lights no other one. A press on the track counts too:
        // it makes pressed_ non-zero, though the track is not drawn as a part.
        const bool hot = enabled && (pressed || (pressed_ == 0 && hovered_ == which));
        dc.fillRect(r, ToQColor(hot ? light : face));
        // Swapping the two edge colours makes a pressed part look sunken instead of raised.
        const QColor topLeft = ToQColor(pressed ? shadow : light);
        const QColor bottomRight = ToQColor(pressed ? light : shadow);
        dc.fillRect(r.left(), r.top(), r.width(), 1, topLeft);
        dc.fillRect(r.left(), r.top(), 1, r.height(), topLeft);
        dc.fillRect(r.left(), r.bottom(), r.width(), 1, bottomRight);
        dc.fillRect(r.right(), r.top(), 1, r.height(), bottomRight);
        // The thumb has no glyph. A disabled bar draws its arrows in the highlight colour, which
        // makes them faint.
        if (which != QStyle::SC_ScrollBarSlider)
            DrawArrowGlyph(dc, r, which, vertical, enabled ? shadow : light);
    };
    part(QStyle::SC_ScrollBarSubLine);
    part(QStyle::SC_ScrollBarAddLine);
    // With nothing to scroll, or when disabled, the bar shows its arrows and track without a
    // thumb.
    if (enabled && maximum() > minimum()) part(QStyle::SC_ScrollBarSlider);
}

}  // namespace platform::ui
