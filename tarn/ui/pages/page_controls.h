#pragma once
// The widgets of a page's dialog controls: one per item of the page's template, at its place,
// following every change the page makes to the controls' state and handing the page what the
// user does. A user's change is written into the controls first (the User* operations) and then
// reported once as a command; the page's own changes come back as no command. The page's model
// may go at any time: from then on nothing reaches it.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "tarn/com/server/page_views.h"

namespace tarn::ui::pages {

// Makes the widget of a Custom item of a page's template (a kit control, a list ...), a child of
// `parent`; the binding places it at the item's place and follows its enabled and visible states.
// Null leaves the place empty.
using CustomControlMaker =
    std::function<QWidget*(const platform::ui::DialogItem& item, QWidget* parent)>;

// The maker for the Custom items of templates with this id, used by every view built from now
// on; an empty maker removes it. On the user interface thread.
void SetCustomControlMaker(UINT dialogTemplate, CustomControlMaker maker);

class CPageControls final : public platform::ui::IControlsObserver {
public:
    // Builds the widgets of the model's controls into `parent` and observes the controls. The
    // model must outlive the binding or call OnModelGone first.
    CPageControls(IPageViewModel* model, QWidget* parent);
    ~CPageControls();
    CPageControls(const CPageControls&) = delete;
    CPageControls& operator=(const CPageControls&) = delete;

    // The widget of control `id` (the last item with that id); null without one.
    QWidget* Widget(int id) const;
    // The model is going: the binding stops observing and never calls it again.
    void OnModelGone();

    void OnControlChanged(int id) override;

private:
    struct Bound {
        platform::ui::ControlKind kind;
        QPointer<QWidget> widget;
    };

    platform::ui::CDialogControls* Controls() const;
    void Build(const platform::ui::DialogTemplate& dialogTemplate);
    QWidget* Make(const platform::ui::DialogItem& item, UINT templateId);
    void Connect(int id, const Bound& bound);
    // Shows control `id` as the controls hold it, telling nothing.
    void Sync(int id);
    void SyncAll();
    // After a user's change of `id`: the others it changed are shown, then the page is told.
    void Report(int id, UINT notification);

    IPageViewModel* model_;
    QPointer<QWidget> parent_;
    std::map<int, Bound> bound_;
    std::vector<QPointer<QWidget>> made_;
    // Calls queued to the widgets' thread go with the binding.
    QObject context_;
};

}  // namespace tarn::ui::pages
