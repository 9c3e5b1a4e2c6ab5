#pragma once
// The framework's mini frame: a frameless top-level tool window that paints its own border and
// caption. Everything it does goes through its window procedure with the system's messages, so a
// derived frame overrides WindowProc, handles what it wants and passes the rest to the base's
// WindowProc (which ends in DefWindowProc).
//
// Coordinates: the window rectangle is the whole window (border and caption included) in screen
// coordinates; the client area is the window less the inset WM_NCCALCSIZE gives. Child windows
// (kit controls, any CWnd made with the frame as parent) are placed in the client area at client
// coordinates: ClientArea() is the widget they live in.
//
// Messages the frame sends itself (wParam / lParam):
//   WM_CREATE      from Create, before the window shows. 0 / 0. Return -1 to refuse: Create then
//                  destroys the window and answers false.
//   WM_NCCALCSIZE  after WM_CREATE and whenever the window's size or style changes. TRUE /
//                  NCCALCSIZE_PARAMS*: rgrc[0] holds the window rectangle (screen); the handler
//                  shrinks it to the client rectangle. The default takes off the border and, with
//                  WS_CAPTION, a small caption (NonClientInsets).
//   WM_SIZE        after the client area changed. SIZE_RESTORED / client width and height packed
//                  as MakePointLParam.
//   WM_NCPAINT     whenever the window paints. QPainter* (PainterOf) / 0. The painter covers the
//                  whole window, origin at its top left; the handler paints border and caption
//                  (the default paints them in the system's classic look). RedrawNonClient()
//                  asks for one outside a paint.
//   WM_ERASEBKGND, WM_PAINT   when the client area paints, in this order. QPainter* / 0, the
//                  painter on the client area (origin at its top left). The default erase fills
//                  with the face colour; the default paint does nothing.
//   WM_NCACTIVATE  when the window is activated (wParam TRUE) or deactivated (FALSE). The
//                  default repaints the non-client area and answers TRUE.
//   WM_ACTIVATE    after it: WA_ACTIVE or WA_INACTIVE / 0.
//   WM_SETFOCUS, WM_KILLFOCUS  when the window (with everything in it) gains or loses the
//                  keyboard focus to another window, after WM_ACTIVATE. 0 / 0.
//   WM_NCHITTEST   before each press or release outside the client area. 0 / screen point
//                  (MakePointLParam). Answers an HT* code; the default knows the border, the
//                  caption and the close box of the default caption.
//   WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, WM_NCLBUTTONDBLCLK, WM_NCRBUTTONDOWN, WM_NCRBUTTONUP
//                  presses outside the client area. The hit-test code / screen point. The
//                  default moves the window on a caption press, sizes it on a border press when it
//                  has WS_THICKFRAME, and on a release over the button pressed sends WM_SYSCOMMAND
//                  (HTCLOSE: SC_CLOSE, HTMINBUTTON: SC_MINIMIZE, HTMAXBUTTON: SC_MAXIMIZE or
//                  SC_RESTORE).
//   WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK,
//   WM_MOUSEMOVE
//                  input in the client area (not over a child window). MK_* flags / client point.
//   WM_KEYDOWN, WM_KEYUP  keys while the client area has the focus, and keys its child windows
//                  pass on. Virtual key / key lParam.
//   WM_SETTEXT     from SetWindowText. 0 / const char16_t* (null-terminated). The default stores
//                  the caption, repaints the non-client area and answers TRUE.
//   WM_SYSCOMMAND  SC_* / 0. The default closes (WM_CLOSE), minimizes, maximizes or restores.
//   WM_CLOSE       from SC_CLOSE or a close request of the desktop. The default destroys. The
//                  desktop's request (the application's quit among them) is accepted when the
//                  window is gone afterwards, refused when it stays.
//   WM_DESTROY     from DestroyWindow, while the child windows still exist. 0 / 0.
//
// Lifetime: DestroyWindow sends WM_DESTROY, hides the window (it gets no more messages) and
// calls PostNcDestroy, whose default deletes the object from the event loop (deleteLater): the
// frame deletes itself after its window is gone, and a handler of the frame or of one of its
// child windows that destroys it returns safely. Drop every pointer to the frame in WM_DESTROY
// or PostNcDestroy. A WM_CREATE that answers -1 ends the same way. The owner's destruction
// destroys the frame; the owner is partly gone by then, so WM_DESTROY must not call into it.
// Deleting a frame whose window exists takes the window down without messages; frames on the
// stack or held by value override PostNcDestroy to do nothing.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "platform/ui/messages.h"
#include "platform/ui/styles.h"
#include "platform/ui/window.h"

class QPainter;

namespace platform::ui {

// Messages of windows with a frame.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;

// WM_ACTIVATE's states.
inline constexpr UINT WA_INACTIVE = 0;
inline constexpr UINT WA_ACTIVE = 1;
// WM_SIZE's kinds.
inline constexpr UINT SIZE_RESTORED = 0;
inline constexpr UINT SIZE_MINIMIZED = 1;
inline constexpr UINT SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND's commands.
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

// Hit-test codes.
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTSYSMENU = 3;
inline constexpr LRESULT HTMINBUTTON = 8;
inline constexpr LRESULT HTMAXBUTTON = 9;
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
inline constexpr LRESULT HTBORDER = 18;
inline constexpr LRESULT HTCLOSE = 20;

// System metrics: the sizes of the system's frames, in one place.
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CYSMCAPTION = 51;
inline constexpr int SM_CXSMSIZE = 52;
inline constexpr int SM_CYSMSIZE = 53;
// Frame 4, edge 2, border 1, dialog frame 3, caption 19, small caption 17, small button 15;
// 0 for an index this layer does not know.
int GetSystemMetrics(int index);

// Whether a key is held during the input being handled: the high bit (0x8000) set when held,
// else 0. Knows VK_SHIFT, VK_CONTROL and VK_MENU (Alt); other keys read as up.
SHORT GetKeyState(int virtualKey);

struct NCCALCSIZE_PARAMS {
    RECT rgrc[3];
    void* lppos;
};

// The painter WM_NCPAINT, WM_ERASEBKGND and WM_PAINT carry.
inline QPainter* PainterOf(WPARAM wParam) {
    return reinterpret_cast<QPainter*>(wParam);
}

// The border and caption DefWindowProc gives a window of these styles: left, top, right and
// bottom insets of the client area.
RECT NonClientInsets(DWORD style);

// A child window whose painting and input become messages to ClientMessage (by default its own
// window procedure): WM_ERASEBKGND then WM_PAINT with a QPainter* on it (PainterOf), the mouse
// messages in its coordinates with MK_* flags, WM_KEYDOWN and WM_KEYUP for the keys the table
// knows, WM_SETFOCUS and WM_KILLFOCUS. Takes the focus on a click.
class CClientWnd : public CWnd {
public:
    explicit CClientWnd(QWidget* parent);

protected:
    virtual LRESULT ClientMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        return WindowProc(message, wParam, lParam);
    }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Mouse(QMouseEvent* event, bool down, bool doubleClick);
    void Key(QKeyEvent* event, bool up);
};

class CMiniFrameWnd : public CWnd {
public:
    CMiniFrameWnd();
    ~CMiniFrameWnd() override;
    CMiniFrameWnd(const CMiniFrameWnd&) = delete;
    CMiniFrameWnd& operator=(const CMiniFrameWnd&) = delete;

    // Makes the window: caption title, WS_* style, rect the whole window in screen coordinates,
    // owner the window it stays above and dies with (may be null). Shows it when style has
    // WS_VISIBLE, else ShowWindow shows it. False when it exists already or WM_CREATE refused.
    bool Create(std::u16string_view title, DWORD style, const RECT& rect, QWidget* owner) {
        return CreateEx(0, title, style, rect, owner);
    }
    // The same with WS_EX_* extended styles: WS_EX_TOPMOST keeps the window above every window
    // that is not top-most itself, the host's included.
    bool CreateEx(DWORD exStyle, std::u16string_view title, DWORD style, const RECT& rect,
                  QWidget* owner);
    // Sends WM_DESTROY, hides the window and calls PostNcDestroy (see the header comment).
    // False when there is no window.
    virtual bool DestroyWindow();
    bool HasWindow() const { return created_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // What the system does with a message no handler took.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    DWORD GetStyle() const { return style_; }
    DWORD GetExStyle() const { return exStyle_; }
    // Adds and removes WS_* bits and renews the client area.
    void ModifyStyle(DWORD remove, DWORD add);
    QWidget* GetOwner() const { return owner_; }

    // Sends WM_SETTEXT.
    void SetWindowText(std::u16string_view text);
    const std::u16string& GetWindowText() const { return title_; }

    RECT GetWindowRect() const;          // screen coordinates
    RECT GetClientRect() const;          // (0, 0, client width, client height)
    RECT GetClientRectInWindow() const;  // the client area in window coordinates
    // Moves and sizes the whole window (screen coordinates).
    void MoveWindow(const RECT& rect);
    void ShowWindow(UINT command);  // SW_HIDE, SW_SHOW, SW_SHOWNORMAL
    POINT ClientToScreen(POINT p) const;
    POINT ScreenToClient(POINT p) const;

    // Repaints border and caption (WM_NCPAINT) on the next paint.
    void RedrawNonClient();
    // Asks WM_NCCALCSIZE again and places the client area (after a change of what it answers).
    void RecalcNonClient();
    // The whole window painted now, as WM_NCPAINT and the client area draw it.
    QImage GrabWindow();

    QWidget* ClientArea() override;

protected:
    // The last call for the object, after its window is gone; the default deletes it.
    virtual void PostNcDestroy();

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class Client;
    friend class Client;

    // Sends message while the window exists; 0 after it is gone.
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void NonClientMouse(QMouseEvent* event, UINT message);
    void DragTo(QPoint global);
    void PaintDefaultNonClient(QPainter& painter);
    LRESULT DefaultHitTest(QPoint window) const;

    Client* client_ = nullptr;
    QPointer<QWidget> owner_;
    std::u16string title_;
    DWORD style_ = 0;
    DWORD exStyle_ = 0;
    bool created_ = false;
    // A press on the border or caption being followed: its hit-test code and where it started.
    LRESULT pressed_ = HTNOWHERE;
    QPoint pressGlobal_;
    QRect pressGeometry_;
};

}  // namespace platform::ui
