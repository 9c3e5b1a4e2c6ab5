#include "tarn/ui/windows/dialog_frame.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>

#include "platform/ui/common_ui.h"
#include "platform/ui/gdi.h"
#include "tarn/ui/kit/open_place.h"
#include "tarn/ui/pages/page_controls.h"

namespace tarn::ui::windows {

// Counts the frame's handlers that run, so that one that ends the dialog returns into it whole.
struct CDialogFrameHandling {
    int& depth;
    explicit CDialogFrameHandling(int& d) : depth(d) { ++depth; }
    ~CDialogFrameHandling() { --depth; }
};

// The dialog as the pages' control binding sees a page.
class CDialogFrame::PageModel final : public IPageViewModel {
public:
    PageModel(CDialogFrame& frame, monitoring::IWindowDialog& dialog)
        : frame_(frame), dialog_(dialog) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the frame.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    UINT DialogTemplate() override {
        const platform::ui::DialogTemplate* t = dialog_.DialogControls().Template();
        return t != nullptr ? t->id : 0;
    }
    platform::ui::CDialogControls* Controls() override { return &dialog_.DialogControls(); }
    void OnCommand(int id, UINT notification) override {
        const CDialogFrameHandling handling(frame_.handling_);
        dialog_.OnDialogCommand(id, notification);
    }
    void OnViewShown(BOOL) override {}
    void OnViewDestroyed() override {}

    CDialogFrame& frame_;
    monitoring::IWindowDialog& dialog_;
};

CDialogFrame::CDialogFrame(monitoring::IWindowViewModel* model,
                           const monitoring::WindowViewArgs& args)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      model_(model),
      dialog_(model->Dialog()) {
    model_->AddRef();
    hide();
    setWindowTitle(platform::ui::ToQString(args.title));
    setFont(platform::ui::MakeFont(u"MS Sans Serif", -platform::ui::PointsToHeight(8)));
    const platform::ui::DialogTemplate* dialogTemplate = dialog_->DialogControls().Template();
    if (dialogTemplate != nullptr) {
        setFixedSize(dialogTemplate->size.cx, dialogTemplate->size.cy);
        // The trackbars are the template's custom items; the binding places them.
        pages::SetCustomControlMaker(
            dialogTemplate->id,
            [](const platform::ui::DialogItem& item, QWidget* parent) -> QWidget* {
                auto* frame = dynamic_cast<CDialogFrame*>(parent);
                return frame != nullptr ? frame->MakeTrackbar(item.id, parent) : nullptr;
            });
    }
    controlsModel_ = std::make_unique<PageModel>(*this, *dialog_);
    controls_ = std::make_unique<pages::CPageControls>(controlsModel_.get(), this);
    UpdateSliders();
    // Where it covers no other window's title and lies under no window that stays on top, not
    // where the window manager would centre it.
    if (!args.placed) MoveToOpenPlace(this);
}

CDialogFrame::~CDialogFrame() {
    // The binding stops first, while the widgets it follows are whole.
    controls_.reset();
    model_->OnViewDestroyed();
    model_->Release();
}

QWidget* CDialogFrame::MakeTrackbar(int id, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setTickPosition(QSlider::NoTicks);
    QObject::connect(slider, &QSlider::valueChanged, this, [this, id, slider](int position) {
        const CDialogFrameHandling handling(handling_);
        // A drag reports on release; a click or a key is a release of its own.
        if (slider->isSliderDown())
            model_->OnSlider(id, position);
        else
            dialog_->OnTrackbarReleased(id, position);
    });
    QObject::connect(slider, &QSlider::sliderReleased, this,
                     [this, id, slider] {
                         const CDialogFrameHandling handling(handling_);
                         dialog_->OnTrackbarReleased(id, slider->value());
                     });
    trackbars_[id] = slider;
    return slider;
}

bool CDialogFrame::IsOnViewThread() {
    return QThread::currentThread() == thread();
}

void CDialogFrame::Show() {
    show();
}

void CDialogFrame::UpdateSliders() {
    for (const monitoring::WindowSlider& s : model_->Sliders()) {
        auto found = trackbars_.find(s.id);
        if (found == trackbars_.end() || found->second == nullptr) continue;
        QSlider* slider = found->second;
        // The window's own moves are not the user's.
        const QSignalBlocker quiet(slider);
        slider->setRange(s.minimum, s.maximum);
        slider->setValue(s.position);
    }
}

QWidget* CDialogFrame::Control(int id) const {
    auto found = trackbars_.find(id);
    if (found != trackbars_.end()) return found->second.data();
    return controls_ ? controls_->Widget(id) : nullptr;
}

void CDialogFrame::Destroy() {
    if (IsOnViewThread()) {
        destroyed_ = true;
        if (handling_ == 0) {
            delete this;
            return;
        }
        hide();
        deleteLater();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { delete this; }, Qt::QueuedConnection);
}

void CDialogFrame::keyPressEvent(QKeyEvent* event) {
    const CDialogFrameHandling handling(handling_);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        dialog_->OnOk();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDialogFrame::closeEvent(QCloseEvent* event) {
    // The window decides: it ends itself (and this view) or stays. A dialog that went is a
    // close accepted: the application's quit, which closes every window first, goes on.
    const CDialogFrameHandling handling(handling_);
    event->ignore();
    model_->OnCloseBox();
    if (destroyed_) event->accept();
}

}  // namespace tarn::ui::windows
