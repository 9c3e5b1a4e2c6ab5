/*
 * Gathers the application's visible top-level windows as frames, title bottoms and flags, and
 * passes them with the primary screen's available area to windows::PlaceAmong, which picks the
 * rectangle for a new window. MoveToOpenPlace tags the window with the current group before
 * asking, so windows opened in one go later find each other as siblings. The group number travels
 * as a dynamic property on the widget, and the counter behind it is unlocked static state, meant
 * for the GUI thread.
 */
#include "tarn/ui/kit/open_place.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "tarn/ui/windows/model/place_clear.h"

namespace tarn::ui {

namespace {

constexpr char kGroupProperty[] = "tarnOpenGroup";

// QRect::right() is left + width - 1 while RECT's right and bottom are exclusive, so the edges
// come from the size: left 10 and width 100 give right 110, not 109.
RECT FromQRect(const QRect& r) {
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The open windows but `self` as the placement sees them; those of `group` opened with it.
std::vector<windows::OpenWindow> OpenWindows(const QWidget* self, int group) {
    std::vector<windows::OpenWindow> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == self || !w->isVisible() || w->windowType() == Qt::ToolTip ||
            w->windowType() == Qt::Popup || w->inherits("QMenu"))
            continue;
        windows::OpenWindow window;
        window.frame = FromQRect(w->frameGeometry());
        window.titleBottom = w->geometry().top();
        if (auto* main = qobject_cast<QMainWindow*>(w); main != nullptr) {
            window.main = true;
            // The title area ends at the menu's lower edge; the menu's position is relative to its
            // parent, hence mapToGlobal.
            if (main->menuWidget() != nullptr)
                window.titleBottom = std::max<LONG>(
                    window.titleBottom,
                    main->menuWidget()->mapToGlobal(QPoint(0, 0)).y() + main->menuWidget()->height());
        }
        window.onTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        // Windows outside a group read 0, so without the first test they would all count as
        // siblings.
        window.sibling = group != 0 && OpenGroupOf(w) == group;
        open.push_back(window);
    }
    return open;
}

}  // namespace

int OpenGroup() {
    static int group = 0;
    static bool open = false;
    if (!open) {
        ++group;
        // The call that opens windows returns before the loop runs again.
        if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr) {
            // Set only when a timer can clear it again; with no application each call starts a new
            // group.
            open = true;
            QTimer::singleShot(0, app, [] { open = false; });
        }
    }
    return group;
}

void JoinOpenGroup(QWidget* window, int group) {
    if (window != nullptr) window->setProperty(kGroupProperty, group);
}

int OpenGroupOf(const QWidget* window) {
    return window != nullptr ? window->property(kGroupProperty).toInt() : 0;
}

RECT OpenPlace(SIZE size, const QWidget* self, LONG minHeight, int group,
               windows::PlaceCost* cost) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        if (cost != nullptr) *cost = windows::PlaceCost{};
        return RECT{0, 0, size.cx, size.cy};
    }
    return windows::PlaceAmong(size, FromQRect(primary->availableGeometry()),
                               OpenWindows(self, group), {}, 16, minHeight, cost);
}

void MoveToOpenPlace(QWidget* window) {
    if (window == nullptr) return;
    const QRect frame = window->frameGeometry();
    // Before it first shows, a decorated window's frame is its client area: the window
    // manager's title comes on top.
    LONG height = frame.height();
    // Equal rectangles mean the frame has no decoration in it yet, so a client height of 300 asks
    // for 300 + kTitleBand.
    if (frame == window->geometry() && !window->windowFlags().testFlag(Qt::FramelessWindowHint))
        height += windows::kTitleBand;
    const int group = OpenGroup();
    JoinOpenGroup(window, group);
    const RECT place = OpenPlace(SIZE{frame.width(), height}, window, 0, group);
    // move() places the frame's top left.
    window->move(place.left, place.top);
}

}  // namespace tarn::ui
