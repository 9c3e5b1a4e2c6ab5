#include "tarn/ui/pages/page_view.h"

#include <QThread>

#include "platform/ui/gdi.h"
#include "platform/ui/messages.h"
#include "platform/ui/window.h"

namespace tarn::ui::pages {

CPageWidget::CPageWidget(IPageViewModel* model, const PageViewArgs& args)
    : QWidget(platform::ui::WidgetFromHandle(args.parent)), model_(model) {
    model_->AddRef();
    hide();
    resize(args.size.cx, args.size.cy);
    setWindowTitle(platform::ui::ToQString(args.title));
    // The face and size the pages' dialogs were laid out for.
    setFont(platform::ui::MakeFont(u"MS Sans Serif", -11));
    controls_ = std::make_unique<CPageControls>(model_, this);
}

CPageWidget::~CPageWidget() {
    timers_.clear();
    // First, while the widget is whole: the page stops calling it before anything of it goes.
    controls_.reset();
    model_->OnViewDestroyed();
    model_->Release();
}

bool CPageWidget::IsOnViewThread() {
    return QThread::currentThread() == thread();
}

void CPageWidget::SetParent(HWND parent) {
    QWidget* widget = platform::ui::WidgetFromHandle(parent);
    if (parent != nullptr && widget == nullptr) return;
    // A new parent hides a widget; a page keeps its visibility across frames.
    const bool shown = !isHidden();
    setParent(widget);
    if (shown) show();
}

void CPageWidget::Move(const RECT& rect) {
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    update();
}

void CPageWidget::Show(UINT command) {
    setVisible(command != platform::ui::SW_HIDE);
}

SIZE CPageWidget::ClientSize() {
    return SIZE{width(), height()};
}

void CPageWidget::SetTitle(const std::u16string& title) {
    setWindowTitle(platform::ui::ToQString(title));
}

void CPageWidget::Destroy() {
    if (IsOnViewThread()) {
        delete this;
        return;
    }
    // Dropped by Qt if the widget's parent deletes it first.
    QMetaObject::invokeMethod(this, [this] { delete this; }, Qt::QueuedConnection);
}

void CPageWidget::SetTimer(UINT id, UINT elapse) {
    std::unique_ptr<QTimer>& timer = timers_[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, this,
                         [this, id] { model_->OnTimer(id); });
    }
    timer->start(static_cast<int>(elapse));
}

void CPageWidget::KillTimer(UINT id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The page may kill its timer from its own tick.
    it->second->stop();
    it->second.release()->deleteLater();
    timers_.erase(it);
}

void CPageWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->OnViewShown(TRUE);
}

void CPageWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->OnViewShown(FALSE);
}

namespace {

class CPageWidgetFactory final : public IPageViewFactory {
public:
    IPageView* CreatePageView(IPageViewModel* model, const PageViewArgs& args) override {
        return model != nullptr ? new CPageWidget(model, args) : nullptr;
    }
};

}  // namespace

IPageViewFactory& PageWidgetFactory() {
    static CPageWidgetFactory factory;
    return factory;
}

}  // namespace tarn::ui::pages
