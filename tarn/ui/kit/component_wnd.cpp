/*
 * Joins a control's model to a Qt widget. The factory creates the window under the parent's
 * widget, Qt events are turned into window messages that go through CComponentWnd::WindowProc to
 * the control, and painting goes to the control's painter. Window and control point at one another
 * and either may go first: the destructor tells a control that is still attached, while Detach
 * cuts the link from the control's side. The handler depth decides whether Detach may delete the
 * window at once.
 */
#include "tarn/ui/kit/component_wnd.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/ui/keys.h"
#include "tarn/ui/kit/model/custom_pos.h"
#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

// Looks for the parent widget in three steps: the client area of a CWnd, a parent that is itself a
// QWidget, then the window of a parent control. A null parent fails all three casts and gives no
// window.
IComponentWindow* MakeComponentWindow(CTarnUIEffectAdvComponentBase& control, CMsgTarget* parent) {
    auto* parentWindow = dynamic_cast<CWnd*>(parent);
    QWidget* parentWidget =
        parentWindow != nullptr ? parentWindow->ClientArea() : dynamic_cast<QWidget*>(parent);
    if (parentWidget == nullptr) {
        if (auto* above = dynamic_cast<CTarnUIEffectAdvComponentBase*>(parent))
            parentWidget = dynamic_cast<QWidget*>(above->GetWindow());
    }
    if (parentWidget == nullptr) return nullptr;
    // The parent widget owns the new window through Qt and deletes it with itself, unless Detach
    // removes it earlier.
    return new CComponentWnd(control, parentWidget);
}

// Counts the handlers running, so that a control deleted from inside one of them (an owner
// that deletes a control on its notification) leaves its window to the event loop.
class DepthScope {
public:
    explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& depth_;
};

// Gives 0 for buttons without a message, such as the side buttons; the mouse handlers then drop
// the event.
UINT ButtonMessage(Qt::MouseButton button, bool down) {
    switch (button) {
        case Qt::LeftButton:
            return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        case Qt::RightButton:
            return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        case Qt::MiddleButton:
            return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        default:
            return 0;
    }
}

LPARAM PointOf(const QMouseEvent& event) {
    const QPoint p = event.position().toPoint();
    return MakePointLParam(p.x(), p.y());
}

}  // namespace

void InstallKitWindows() {
    InstallEventLoopPoster();
    SetComponentWindowFactory(&MakeComponentWindow);
}

CComponentWnd::CComponentWnd(CTarnUIEffectAdvComponentBase& control, QWidget* parent)
    : CWnd(parent), control_(&control) {
    setObjectName(ToQString(control.GetComponentName()));
    // Qt does not clear the area before a paint, so the pixels come from the paint cycle alone.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Neither a click nor Tab moves the focus here by itself; TakeFocus sets it explicitly.
    setFocusPolicy(Qt::NoFocus);
    // Hover needs the moves without a button held.
    setMouseTracking(true);
    setGeometry(control.GetLeft(), control.GetTop(), control.GetWidth(), control.GetHeight());
    show();
}

CComponentWnd::~CComponentWnd() {
    // Still set when the window goes first, for instance with its parent widget. After Detach it
    // is null, so a control being destroyed is not called back.
    if (control_ != nullptr) control_->OnWindowDestroyed();
}

void CComponentWnd::Detach() {
    // Cleared before anything else, because hiding or deleting the window can send further events,
    // and WindowProc must find no control by then.
    control_ = nullptr;
    if (prompt_ != nullptr) prompt_->Destroy();
    // A depth above 0 means WindowProc of this window is still on the stack and its DepthScope
    // will write to depth_ on return. If an owner deletes the control during WM_LBUTTONUP, depth_
    // is 1 and the deletion waits for the event loop; from outside a message it is 0 and the
    // window is gone when Detach returns.
    if (depth_ > 0) {
        hide();
        deleteLater();
    } else {
        delete this;
    }
}

LRESULT CComponentWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (control_ == nullptr) return 0;
    // Messages can nest: a control that resizes its window while handling a click gets WM_SIZE
    // inside it, and depth_ goes to 2 and back to 1. The control may have detached when the call
    // below returns, so nothing after it may use control_.
    const DepthScope scope(depth_);
    return control_->WindowProc(message, wParam, lParam);
}

void CComponentWnd::Place(int left, int top, int width, int height, bool repaint) {
    (void)repaint;  // Qt repaints what a resize uncovers either way
    setGeometry(left, top, width, height);
}

void CComponentWnd::OpenValuePrompt(const KitRect& rect, float value, int decimals) {
    // One prompt at a time. The QPointer turns null when the prompt is deleted elsewhere, so a new
    // one can open then.
    if (prompt_ != nullptr) return;
    prompt_ = new CValuePrompt(paint::ToRect(rect), this, value, decimals, false);
}

// The press already gives this window every move until the release: nothing to grab.
void CComponentWnd::CaptureMouse() {}

void CComponentWnd::ReleaseMouse() {
    // Lets go of a grab held by this window and leaves another widget's alone.
    if (mouseGrabber() == this) releaseMouse();
}

int CComponentWnd::TextWidth(std::u16string_view text) const {
    if (control_ == nullptr) return 0;
    return QFontMetrics(paint::FontOf(*control_)).horizontalAdvance(ToQString(text));
}

void CComponentWnd::leaveEvent(QEvent*) {
    if (!leaveTracked_) return;
    // One request gives one WM_MOUSELEAVE. The flag is cleared before the message goes out, so a
    // TrackMouseLeave call made while handling it still counts.
    leaveTracked_ = false;
    WindowProc(WM_MOUSELEAVE, 0, 0);
}

void CComponentWnd::CloseValuePrompt() {
    if (prompt_ == nullptr) return;
    prompt_->Destroy();
    // Cleared at once, so that OpenValuePrompt can open a new prompt without waiting for the old
    // object to be deleted.
    prompt_ = nullptr;
}

bool CComponentWnd::event(QEvent* event) {
    // Keys the value controls take before the window's shortcuts; the keypad's are not theirs.
    if (event->type() == QEvent::ShortcutOverride && control_ != nullptr) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto* value = dynamic_cast<const CTarnUIAdvCustomPos*>(control_);
        const KeyStroke stroke = KeyFromQt(key->key(), key->modifiers());
        if (value != nullptr && control_->GetKeyboardEnabled() &&
            value->PreTranslateMessage(WM_KEYDOWN, stroke.virtualKey,
                                       MakeKeyLParam(stroke.scanCode, 1, false))) {
            // Nothing is sent to the control yet: accepting the override makes Qt deliver the key
            // as an ordinary press instead of firing a shortcut, and keyPressEvent then sends
            // WM_KEYDOWN.
            event->accept();
            return true;
        }
    }
    return CWnd::event(event);
}

void CComponentWnd::paintEvent(QPaintEvent*) {
    if (control_ == nullptr) return;
    QPainter painter(this);
    PaintComponent(*control_, painter);
}

void CComponentWnd::resizeEvent(QResizeEvent*) {
    WindowProc(WM_SIZE, 0, MakePointLParam(width(), height()));
}

void CComponentWnd::mousePressEvent(QMouseEvent* event) {
    const UINT message = ButtonMessage(event->button(), true);
    if (message == 0) return;
    WindowProc(message, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

void CComponentWnd::mouseReleaseEvent(QMouseEvent* event) {
    const UINT message = ButtonMessage(event->button(), false);
    if (message == 0) return;
    // On a release Qt's buttons() no longer holds the button let go, so the flags name those still
    // down.
    WindowProc(message, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

// The second press of a double click is the double click alone, as the system sends it.
void CComponentWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    // A left double click arrives as down, up, double click, up; for the right and middle buttons
    // the second press is a plain down again.
    const UINT message =
        event->button() == Qt::LeftButton ? WM_LBUTTONDBLCLK : ButtonMessage(event->button(), true);
    if (message == 0) return;
    WindowProc(message, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

void CComponentWnd::mouseMoveEvent(QMouseEvent* event) {
    WindowProc(WM_MOUSEMOVE, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

void CComponentWnd::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely horizontal scroll has no vertical part and goes on to the parent.
    if (delta == 0) {
        event->ignore();
        return;
    }
    const QPoint p = event->position().toPoint();
    // The point is relative to this window, as in the other mouse messages.
    WindowProc(WM_MOUSEWHEEL,
               MakeWheelWParam(MouseKeyFlags(event->buttons(), event->modifiers()), delta),
               MakePointLParam(p.x(), p.y()));
    // The default processing passes the wheel on to the parent window.
    event->ignore();
}

void CComponentWnd::keyPressEvent(QKeyEvent* event) {
    if (control_ == nullptr || !control_->GetKeyboardEnabled()) {
        // Qt offers an ignored key to the parent widget, so a control without keyboard input does
        // not swallow it.
        event->ignore();
        return;
    }
    const KeyStroke stroke = KeyFromQt(event->key(), event->modifiers());
    WindowProc(WM_KEYDOWN, stroke.virtualKey, MakeKeyLParam(stroke.scanCode, 1, false));
}

void CComponentWnd::keyReleaseEvent(QKeyEvent* event) {
    // The system repeats key downs alone while a key is held.
    if (event->isAutoRepeat()) return;
    if (control_ == nullptr || !control_->GetKeyboardEnabled()) {
        event->ignore();
        return;
    }
    const KeyStroke stroke = KeyFromQt(event->key(), event->modifiers());
    WindowProc(WM_KEYUP, stroke.virtualKey, MakeKeyLParam(stroke.scanCode, 1, true));
}

void CComponentWnd::focusInEvent(QFocusEvent*) {
    WindowProc(WM_SETFOCUS, 0, 0);
}
void CComponentWnd::focusOutEvent(QFocusEvent*) {
    WindowProc(WM_KILLFOCUS, 0, 0);
}

void PaintComponent(CTarnUIEffectAdvComponentBase& control, QPainter& painter) {
    PainterFor(control).Draw(control, painter);
}

}  // namespace tarn::ui
