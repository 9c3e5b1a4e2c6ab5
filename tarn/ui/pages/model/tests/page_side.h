#pragma once
// A page object's side of its view without the page's own link, for pictures and view tests:
// the view reaches the page's controls, commands and custom windows straight.

#include "tarn/ui/pages/model/property_page.h"

namespace tarn::ui::pages::testing {

// The view's side of a page object: the page's controls, its commands and its custom windows.
class PageSide final : public IPageViewModel, public IPageCustomWindows {
public:
    explicit PageSide(CVNPropertyPage& page) : page_(page) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IPageCustomWindows) return E_NOINTERFACE;
        *out = static_cast<IPageCustomWindows*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    UINT DialogTemplate() override { return page_.DialogTemplate(); }
    platform::ui::CDialogControls* Controls() override { return &page_.Controls(); }
    void OnCommand(int id, UINT notification) override { page_.OnCommand(id, notification); }
    void OnViewShown(BOOL shown) override { page_.OnShowWindow(shown); }
    void OnViewDestroyed() override {}
    void OnCustomWindow(int id, platform::ui::CMsgTarget* window, ICustomWindowKit& kit) override {
        page_.OnCustomWindow(id, window, kit);
    }

private:
    CVNPropertyPage& page_;
};

}  // namespace tarn::ui::pages::testing
