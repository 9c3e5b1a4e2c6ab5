#include "tarn/ui/kit/open_place.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "tarn/ui/windows/model/place_clear.h"

namespace tarn::ui {

namespace {

RECT FromQRect(const QRect& r) {
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The open windows but `self` as the placement sees them.
std::vector<windows::OpenWindow> OpenWindows(const QWidget* self) {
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
            if (main->menuWidget() != nullptr)
                window.titleBottom = std::max<LONG>(
                    window.titleBottom,
                    main->menuWidget()->mapToGlobal(QPoint(0, 0)).y() + main->menuWidget()->height());
        }
        window.onTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        open.push_back(window);
    }
    return open;
}

}  // namespace

RECT OpenPlace(SIZE size, const QWidget* self, bool mayShrink) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return RECT{0, 0, size.cx, size.cy};
    return windows::PlaceAmong(size, FromQRect(primary->availableGeometry()), OpenWindows(self),
                               {}, 16, mayShrink);
}

void MoveToOpenPlace(QWidget* window) {
    if (window == nullptr) return;
    const QRect frame = window->frameGeometry();
    // Before it first shows, a decorated window's frame is its client area: the window
    // manager's title comes on top.
    LONG height = frame.height();
    if (frame == window->geometry() && !window->windowFlags().testFlag(Qt::FramelessWindowHint))
        height += windows::kTitleBand;
    const RECT place = OpenPlace(SIZE{frame.width(), height}, window);
    // move() places the frame's top left.
    window->move(place.left, place.top);
}

}  // namespace tarn::ui
