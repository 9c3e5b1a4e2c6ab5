/*
 * Gives Qt widgets the message-driven behaviour of Win32 windows. Qt events become window
 * messages: CClientWnd hands its own to ClientMessage, the nested Client forwards those to the
 * frame, and the frame's Dispatch passes them to WindowProc and on to DefWindowProc. Dispatch
 * answers 0 unless created_ is set, so messages flow from CreateEx to DestroyWindow and not
 * outside. The insets derived from style_ carry layout, hit testing and default painting, and a
 * left press on the frame leaves pressed_, pressGlobal_ and pressGeometry_ for a drag that may
 * follow.
 */
#include "platform/ui/frame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

#include "platform/ui/gdi.h"
#include "platform/ui/keys.h"

namespace platform::ui {
namespace {

LPARAM PointParam(QPoint p) {
    return MakePointLParam(p.x(), p.y());
}

// A double click wins over down, since Qt reports the second press of a double click as an event
// of its own. The 0 for other buttons makes Mouse drop the event.
UINT ButtonMessage(Qt::MouseButton button, bool down, bool doubleClick) {
    switch (button) {
        case Qt::LeftButton:
            return doubleClick ? WM_LBUTTONDBLCLK : down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        case Qt::RightButton:
            return doubleClick ? WM_RBUTTONDBLCLK : down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        default:
            return 0;
    }
}

// The default caption's close box in window coordinates; empty without WS_SYSMENU.
QRect DefaultCloseBox(DWORD style, int width) {
    const RECT insets = NonClientInsets(style);
    const int caption = GetSystemMetrics(SM_CYSMCAPTION);
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a bare
    // border would pass a simple nonzero test.
    if ((style & WS_SYSMENU) == 0 || (style & WS_CAPTION) != WS_CAPTION) return {};
    const int size = caption - 4;
    // insets.left is the bare frame width, while insets.top also holds the caption. For a thick
    // frame with caption and a width of 200, the box is 13 pixels square at x = 200 - 4 - 2 - 13 =
    // 181, y = 4 + 2 = 6.
    return QRect(width - insets.right - 2 - size, insets.left + 2, size, size);
}

}  // namespace

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CYCAPTION:
            return 19;
        case SM_CYSMCAPTION:
            return 17;
        case SM_CXSMSIZE:
        case SM_CYSMSIZE:
            return 15;
        default:
            return 0;
    }
}

SHORT GetKeyState(int virtualKey) {
    const Qt::KeyboardModifiers held = QGuiApplication::keyboardModifiers();
    Qt::KeyboardModifier modifier;
    switch (virtualKey) {
        case VK_SHIFT:
            modifier = Qt::ShiftModifier;
            break;
        case VK_CONTROL:
            modifier = Qt::ControlModifier;
            break;
        case VK_MENU:
            modifier = Qt::AltModifier;
            break;
        default:
            return 0;
    }
    // The high bit marks a held key and makes the SHORT negative, so tests for < 0 and for &
    // 0x8000 both work.
    return held.testFlag(modifier) ? static_cast<SHORT>(0x8000) : 0;
}

RECT NonClientInsets(DWORD style) {
    // The widest frame wins. WS_CAPTION contains WS_DLGFRAME, so a captioned window without
    // WS_THICKFRAME has insets of 3 pixels left, right and bottom and 3 + 17 = 20 on top.
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = GetSystemMetrics(SM_CXFRAME);
    else if (style & WS_DLGFRAME)
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        frame = GetSystemMetrics(SM_CXBORDER);
    const int caption = (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYSMCAPTION) : 0;
    return RECT{frame, frame + caption, frame, frame};
}

CClientWnd::CClientWnd(QWidget* parent) : CWnd(parent) {
    // Qt no longer clears the widget before a paint, so the handling of WM_ERASEBKGND has to fill
    // the whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

void CClientWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The painter travels in wParam in place of a device context and dies with this call, so a
    // handler must not keep it. The background goes first, or it would cover what WM_PAINT draws.
    const auto dc = reinterpret_cast<WPARAM>(&painter);
    ClientMessage(WM_ERASEBKGND, dc, 0);
    ClientMessage(WM_PAINT, dc, 0);
}

void CClientWnd::mousePressEvent(QMouseEvent* event) {
    Mouse(event, true, false);
}
void CClientWnd::mouseReleaseEvent(QMouseEvent* event) {
    Mouse(event, false, false);
}
void CClientWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    Mouse(event, true, true);
}
void CClientWnd::mouseMoveEvent(QMouseEvent* event) {
    ClientMessage(WM_MOUSEMOVE, MouseKeyFlags(event->buttons(), event->modifiers()),
                  PointParam(event->position().toPoint()));
}
void CClientWnd::keyPressEvent(QKeyEvent* event) {
    Key(event, false);
}
void CClientWnd::keyReleaseEvent(QKeyEvent* event) {
    // The system repeats key downs alone while a key is held.
    if (!event->isAutoRepeat()) Key(event, true);
}
void CClientWnd::focusInEvent(QFocusEvent*) {
    ClientMessage(WM_SETFOCUS, 0, 0);
}
void CClientWnd::focusOutEvent(QFocusEvent*) {
    ClientMessage(WM_KILLFOCUS, 0, 0);
}

void CClientWnd::Mouse(QMouseEvent* event, bool down, bool doubleClick) {
    const UINT message = ButtonMessage(event->button(), down, doubleClick);
    if (message == 0) return;
    ClientMessage(message, MouseKeyFlags(event->buttons(), event->modifiers()),
                  PointParam(event->position().toPoint()));
}

void CClientWnd::Key(QKeyEvent* event, bool up) {
    const KeyStroke stroke = KeyFromQt(event->key(), event->modifiers());
    if (stroke.virtualKey == 0) {
        // An ignored key goes on to the parent widget, so keys without a virtual key code are not
        // swallowed here.
        event->ignore();
        return;
    }
    ClientMessage(up ? WM_KEYUP : WM_KEYDOWN, stroke.virtualKey,
                  MakeKeyLParam(stroke.scanCode, 1, up));
}

// The frame's client area: its messages go to the frame while the window exists. Focus moves
// inside the window are not the frame's focus changes.
class CMiniFrameWnd::Client final : public CClientWnd {
public:
    explicit Client(CMiniFrameWnd& frame) : CClientWnd(&frame), frame_(frame) {}

protected:
    LRESULT ClientMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_SETFOCUS || message == WM_KILLFOCUS) return 0;
        return frame_.Dispatch(message, wParam, lParam);
    }

private:
    CMiniFrameWnd& frame_;
};

// The desktop draws no title bar or border for a frameless window; the frame paints its own on
// WM_NCPAINT and handles the mouse on them.
CMiniFrameWnd::CMiniFrameWnd() : CWnd(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    client_ = new Client(*this);
}

CMiniFrameWnd::~CMiniFrameWnd() = default;

// False leaves the object in one of two states: when the window already exists nothing changes,
// but when WM_CREATE answers -1 DestroyWindow has run, and the default PostNcDestroy has scheduled
// the object's deletion.
bool CMiniFrameWnd::CreateEx(DWORD exStyle, std::u16string_view title, DWORD style,
                             const RECT& rect, QWidget* owner) {
    if (created_) return false;
    title_ = title;
    // Visibility is left to Qt, so the bit is taken out here and in ModifyStyle and just decides
    // the ShowWindow call at the end.
    style_ = style & ~WS_VISIBLE;
    exStyle_ = exStyle;
    // Set before the window is shown: the desktop reads the hint when it maps the window.
    setWindowFlag(Qt::WindowStaysOnTopHint, (exStyle & WS_EX_TOPMOST) != 0);
    owner_ = owner;
    setWindowTitle(ToQString(title_));
    setGeometry(rect.left, rect.top, std::max<LONG>(rect.right - rect.left, 1),
                std::max<LONG>(rect.bottom - rect.top, 1));
    if (owner != nullptr) {
        connect(owner, &QObject::destroyed, this, [this] { DestroyWindow(); });
        // Stays above the owner's window, as an owned window does.
        if (QWidget* top = owner->window(); top->windowHandle() != nullptr) {
            // winId() forces the native window into being; before that windowHandle() may be null.
            winId();
            windowHandle()->setTransientParent(top->windowHandle());
        }
    }
    // Must be set before WM_CREATE, which Dispatch would drop otherwise. Layout and showing follow
    // once the handler has agreed.
    created_ = true;
    if (Dispatch(WM_CREATE, 0, 0) == -1) {
        DestroyWindow();
        return false;
    }
    RecalcNonClient();
    if (style & WS_VISIBLE) ShowWindow(SW_SHOW);
    return true;
}

bool CMiniFrameWnd::DestroyWindow() {
    if (!created_) return false;
    // WM_DESTROY goes out while created_ is still true, or Dispatch would drop it. Clearing the
    // flag before hide() then keeps the events that hiding causes from reaching the handlers.
    Dispatch(WM_DESTROY, 0, 0);
    created_ = false;
    pressed_ = HTNOWHERE;
    if (owner_ != nullptr) disconnect(owner_, nullptr, this, nullptr);
    hide();
    PostNcDestroy();
    return true;
}

void CMiniFrameWnd::PostNcDestroy() {
    // Deletion waits for the event loop, so callers further up the stack, such as closeEvent, can
    // still read members after the window is destroyed. The object must therefore come from new.
    deleteLater();
}

LRESULT CMiniFrameWnd::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!created_) return 0;
    return WindowProc(message, wParam, lParam);
}

LRESULT CMiniFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CMiniFrameWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // rgrc[0] enters as the window rectangle in screen coordinates and leaves as the client
        // rectangle. With a thick frame and caption, (100, 100, 300, 250) becomes (104, 121, 296,
        // 246).
        case WM_NCCALCSIZE: {
            if (lParam == 0) return 0;
            RECT& r = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0];
            const RECT insets = NonClientInsets(style_);
            r.left += insets.left;
            r.top += insets.top;
            r.right -= insets.right;
            r.bottom -= insets.bottom;
            return 0;
        }
        case WM_NCPAINT:
            if (QPainter* painter = PainterOf(wParam)) PaintDefaultNonClient(*painter);
            return 0;
        case WM_ERASEBKGND:
            if (QPainter* painter = PainterOf(wParam)) {
                painter->fillRect(client_->rect(), ToQColor(GetSysColor(COLOR_BTNFACE)));
                return TRUE;
            }
            return FALSE;
        case WM_NCACTIVATE:
            RedrawNonClient();
            return TRUE;
        case WM_NCHITTEST:
            return DefaultHitTest(mapFromGlobal(QPoint(PointX(lParam), PointY(lParam))));
        case WM_NCLBUTTONDOWN:
            pressed_ = static_cast<LRESULT>(wParam);
            pressGlobal_ = QPoint(PointX(lParam), PointY(lParam));
            pressGeometry_ = geometry();
            return 0;
        case WM_NCLBUTTONUP: {
            // A command needs press and release on the same hit code, so sliding off the close box
            // before letting go cancels it. DefaultHitTest does not yield the minimize and
            // maximize codes; they take a WindowProc that answers WM_NCHITTEST itself.
            const LRESULT pressed = pressed_;
            pressed_ = HTNOWHERE;
            if (pressed != static_cast<LRESULT>(wParam)) return 0;
            if (pressed == HTCLOSE)
                Dispatch(WM_SYSCOMMAND, SC_CLOSE, lParam);
            else if (pressed == HTMINBUTTON)
                Dispatch(WM_SYSCOMMAND, SC_MINIMIZE, lParam);
            else if (pressed == HTMAXBUTTON)
                Dispatch(WM_SYSCOMMAND, isMaximized() ? SC_RESTORE : SC_MAXIMIZE, lParam);
            return 0;
        }
        case WM_SETTEXT:
            title_ = lParam != 0 ? reinterpret_cast<const char16_t*>(lParam) : u"";
            setWindowTitle(ToQString(title_));
            RedrawNonClient();
            return TRUE;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are reserved for the system and must be masked
            // off before comparing.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    Dispatch(WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    showMinimized();
                    break;
                case SC_MAXIMIZE:
                    showMaximized();
                    break;
                case SC_RESTORE:
                    showNormal();
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow();
            return 0;
        default:
            return 0;
    }
}

void CMiniFrameWnd::ModifyStyle(DWORD remove, DWORD add) {
    style_ = (style_ & ~remove) | (add & ~WS_VISIBLE);
    if (created_) {
        RecalcNonClient();
        RedrawNonClient();
    }
}

void CMiniFrameWnd::SetWindowText(std::u16string_view text) {
    // WM_SETTEXT carries a bare pointer, so the text must end in a null character, which a view
    // does not promise.
    const std::u16string terminated(text);
    if (created_)
        Dispatch(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(terminated.c_str()));
    else
        title_ = terminated;
}

RECT CMiniFrameWnd::GetWindowRect() const {
    const QRect g = geometry();
    // Right and bottom are exclusive as in Win32, while QRect::right() is the last pixel inside:
    // left 10 and width 100 give 110, not 109.
    return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

RECT CMiniFrameWnd::GetClientRect() const {
    return RECT{0, 0, client_->width(), client_->height()};
}

RECT CMiniFrameWnd::GetClientRectInWindow() const {
    const QRect g = client_->geometry();
    return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void CMiniFrameWnd::MoveWindow(const RECT& rect) {
    setGeometry(rect.left, rect.top, std::max<LONG>(rect.right - rect.left, 1),
                std::max<LONG>(rect.bottom - rect.top, 1));
    // A hidden window gets its resize only when shown; the client area follows now.
    if (!isVisible()) RecalcNonClient();
}

void CMiniFrameWnd::ShowWindow(UINT command) {
    if (command == SW_HIDE) {
        hide();
        return;
    }
    if (!created_) return;
    if (command == SW_SHOWNORMAL)
        showNormal();
    else
        show();
}

POINT CMiniFrameWnd::ClientToScreen(POINT p) const {
    const QPoint g = client_->mapToGlobal(QPoint(p.x, p.y));
    return POINT{g.x(), g.y()};
}

POINT CMiniFrameWnd::ScreenToClient(POINT p) const {
    const QPoint c = client_->mapFromGlobal(QPoint(p.x, p.y));
    return POINT{c.x(), c.y()};
}

void CMiniFrameWnd::RedrawNonClient() {
    update(QRegion(rect()).subtracted(QRegion(client_->geometry())));
}

// Asks the window procedure for the client rectangle and places the client widget there. The
// answer is in screen coordinates, so the window's corner is subtracted: a window at (100, 100)
// with a client area from (104, 121) puts the widget at (4, 21).
void CMiniFrameWnd::RecalcNonClient() {
    if (!created_) return;
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = GetWindowRect();
    Dispatch(WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    const RECT window = GetWindowRect();
    const RECT& c = params.rgrc[0];
    // The client area stays inside the window, whatever a handler answered.
    const int left = std::clamp<LONG>(c.left - window.left, 0, width());
    const int top = std::clamp<LONG>(c.top - window.top, 0, height());
    const int right = std::clamp<LONG>(c.right - window.left, left, width());
    const int bottom = std::clamp<LONG>(c.bottom - window.top, top, height());
    const QRect area(left, top, right - left, bottom - top);
    // Compared before the client widget moves and reported after, so WM_SIZE is sent for a real
    // change and its handler already finds the new size.
    const bool resized = area.size() != client_->size();
    client_->setGeometry(area);
    if (resized) Dispatch(WM_SIZE, SIZE_RESTORED, MakePointLParam(area.width(), area.height()));
    update();
}

QImage CMiniFrameWnd::GrabWindow() {
    return grab().toImage();
}

QWidget* CMiniFrameWnd::ClientArea() {
    return client_;
}

bool CMiniFrameWnd::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            Dispatch(WM_NCACTIVATE, TRUE, 0);
            Dispatch(WM_ACTIVATE, WA_ACTIVE, 0);
            Dispatch(WM_SETFOCUS, 0, 0);
            break;
        case QEvent::WindowDeactivate:
            Dispatch(WM_NCACTIVATE, FALSE, 0);
            Dispatch(WM_ACTIVATE, WA_INACTIVE, 0);
            Dispatch(WM_KILLFOCUS, 0, 0);
            break;
        default:
            break;
    }
    return CWnd::event(event);
}

void CMiniFrameWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Dispatch(WM_NCPAINT, reinterpret_cast<WPARAM>(&painter), 0);
}

void CMiniFrameWnd::resizeEvent(QResizeEvent*) {
    RecalcNonClient();
}

void CMiniFrameWnd::moveEvent(QMoveEvent*) {
    // WM_MOVE reports the client area's corner on the screen, not the frame's.
    const QPoint origin = client_->mapToGlobal(QPoint(0, 0));
    Dispatch(WM_MOVE, 0, PointParam(origin));
}

void CMiniFrameWnd::NonClientMouse(QMouseEvent* event, UINT message) {
    const QPoint global = event->globalPosition().toPoint();
    // The hit test goes through WindowProc too, so an answer given there decides which part of the
    // frame the button message names in wParam.
    const LRESULT hit = Dispatch(WM_NCHITTEST, 0, PointParam(global));
    Dispatch(message, static_cast<WPARAM>(hit), PointParam(global));
}

void CMiniFrameWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        NonClientMouse(event, WM_NCLBUTTONDOWN);
    else if (event->button() == Qt::RightButton)
        NonClientMouse(event, WM_NCRBUTTONDOWN);
}

// The default procedure does nothing for WM_NCLBUTTONDBLCLK, so the second press records no start
// for a drag. A right double click is reported as another press.
void CMiniFrameWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        NonClientMouse(event, WM_NCLBUTTONDBLCLK);
    else if (event->button() == Qt::RightButton)
        NonClientMouse(event, WM_NCRBUTTONDOWN);
}

void CMiniFrameWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        NonClientMouse(event, WM_NCLBUTTONUP);
        pressed_ = HTNOWHERE;
    } else if (event->button() == Qt::RightButton) {
        NonClientMouse(event, WM_NCRBUTTONUP);
    }
}

void CMiniFrameWnd::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ != HTNOWHERE && event->buttons().testFlag(Qt::LeftButton))
        DragTo(event->globalPosition().toPoint());
}

void CMiniFrameWnd::DragTo(QPoint global) {
    // The offset counts from the press, not from the last move, so moves cut short by the minimum
    // size do not add up to a drift between pointer and edge.
    const QPoint delta = global - pressGlobal_;
    QRect g = pressGeometry_;
    if (pressed_ == HTCAPTION) {
        g.moveTopLeft(g.topLeft() + delta);
        setGeometry(g);
        return;
    }
    if ((style_ & WS_THICKFRAME) == 0) return;
    const RECT insets = NonClientInsets(style_);
    // Leaves at least one client pixel: with a thick frame and caption 4 + 4 + 1 = 9 wide and 21 +
    // 4 + 1 = 26 high.
    const int minWidth = insets.left + insets.right + 1;
    const int minHeight = insets.top + insets.bottom + 1;
    const LRESULT h = pressed_;
    // A pulled edge is limited against the opposite one, which stays put. QRect's right() is the
    // last pixel inside, hence the + 1: for 100 to 299 and a minimum of 9, the left edge stops at
    // 300 - 9 = 291, leaving 291 to 299.
    if (h == HTLEFT || h == HTTOPLEFT || h == HTBOTTOMLEFT)
        g.setLeft(std::min(g.left() + delta.x(), g.right() + 1 - minWidth));
    if (h == HTRIGHT || h == HTTOPRIGHT || h == HTBOTTOMRIGHT)
        g.setRight(std::max(g.right() + delta.x(), g.left() + minWidth - 1));
    if (h == HTTOP || h == HTTOPLEFT || h == HTTOPRIGHT)
        g.setTop(std::min(g.top() + delta.y(), g.bottom() + 1 - minHeight));
    if (h == HTBOTTOM || h == HTBOTTOMLEFT || h == HTBOTTOMRIGHT)
        g.setBottom(std::max(g.bottom() + delta.y(), g.top() + minHeight - 1));
    setGeometry(g);
}

void CMiniFrameWnd::closeEvent(QCloseEvent* event) {
    // The window procedure decides; its default destroys. A window that went is a close
    // accepted: the application's quit, which closes every window first, goes on.
    event->ignore();
    Dispatch(WM_CLOSE, 0, 0);
    if (!created_) event->accept();
}

LRESULT CMiniFrameWnd::DefaultHitTest(QPoint p) const {
    if (!rect().contains(p)) return HTNOWHERE;
    if (client_->geometry().contains(p)) return HTCLIENT;
    if (DefaultCloseBox(style_, width()).contains(p)) return HTCLOSE;
    const RECT insets = NonClientInsets(style_);
    const bool left = p.x() < insets.left;
    const bool right = p.x() >= width() - insets.right;
    // The top band is as thick as the left one; insets.top would take the caption in and make it a
    // sizing edge.
    const bool top = p.y() < insets.left;
    const bool bottom = p.y() >= height() - insets.bottom;
    if (!left && !right && !top && !bottom) return HTCAPTION;
    if ((style_ & WS_THICKFRAME) == 0) return HTBORDER;
    // Corners are where two bands meet: with a 4 pixel frame (2, 2) is HTTOPLEFT, while (2, 10) is
    // HTLEFT.
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    return left ? HTLEFT : HTRIGHT;
}

void CMiniFrameWnd::PaintDefaultNonClient(QPainter& painter) {
    const RECT insets = NonClientInsets(style_);
    const QRegion band = QRegion(rect()).subtracted(QRegion(client_->geometry()));
    for (const QRect& r : band) painter.fillRect(r, ToQColor(GetSysColor(COLOR_BTNFACE)));
    if ((style_ & WS_CAPTION) != WS_CAPTION) return;
    const QRect caption(insets.left, insets.left, width() - insets.left - insets.right,
                        insets.top - insets.left);
    painter.fillRect(caption, ToQColor(GetSysColor(isActiveWindow() ? COLOR_ACTIVECAPTION
                                                                    : COLOR_INACTIVECAPTION)));
    const TextStyle text{MakeFont(u"Tahoma", -11, 700), GetSysColor(COLOR_CAPTIONTEXT),
                         TRANSPARENT};
    // The text stops 20 pixels short of the caption's right end, which keeps it clear of the close
    // box: that takes 13 pixels and a gap of 2.
    DrawText(
        painter, text, title_,
        Rect{caption.left() + 3, caption.top(), caption.right() + 1 - 20, caption.bottom() + 1},
        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    const QRect box = DefaultCloseBox(style_, width());
    if (box.isEmpty()) return;
    painter.fillRect(box, ToQColor(GetSysColor(COLOR_BTNFACE)));
    const Pen cross{0, 1, PenStyle::Solid};
    DrawLine(painter, cross, box.left() + 3, box.top() + 3, box.right() - 2, box.bottom() - 2);
    DrawLine(painter, cross, box.right() - 3, box.top() + 3, box.left() + 2, box.bottom() - 2);
}

}  // namespace platform::ui
