#pragma once
// A property page's view in the UI module: a child widget of the page's dialog size that the
// page re-parents into its frame, moves, shows and hides, and that tells the page's model when it
// is shown, hidden and deleted. It holds the widgets of the page's dialog controls, built from
// the page's template (page_controls.h). Window handles are QWidget pointers.

#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

#include "tarn/com/server/page_views.h"
#include "tarn/ui/pages/page_controls.h"

namespace tarn::ui::pages {

class CPageWidget final : public QWidget, public IPageView {
public:
    // Hidden, a child of args.parent, with the model's controls; keeps a reference to the model.
    CPageWidget(IPageViewModel* model, const PageViewArgs& args);
    ~CPageWidget() override;

    bool IsOnViewThread() override;
    HWND Window() override { return static_cast<QWidget*>(this); }
    HWND Parent() override { return parentWidget(); }
    void SetParent(HWND parent) override;
    void Move(const RECT& rect) override;
    void Show(UINT command) override;
    SIZE ClientSize() override;
    void SetTitle(const std::u16string& title) override;
    void Destroy() override;
    void SetTimer(UINT id, UINT elapse) override;
    void KillTimer(UINT id) override;

    CPageControls& Controls() { return *controls_; }
    // What a custom control of the page reads its state from and reports to.
    IPageViewModel* Model() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    IPageViewModel* model_;
    std::unique_ptr<CPageControls> controls_;
    std::map<UINT, std::unique_ptr<QTimer>> timers_;
};

// Builds a CPageWidget for any page; the caller has checked that views can be made here.
IPageViewFactory& PageWidgetFactory();

}  // namespace tarn::ui::pages
