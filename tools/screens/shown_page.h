#pragma once
// A page's side of its view for a picture: the page's controls built from its template and
// filled by the picture, reacting to nothing.

#include <string>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "tarn/com/server/page_views.h"
#include "tarn/ui/pages/model/tests/page_side.h"
#include "tarn/ui/pages/page_view.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

class ShownPage final : public IPageViewModel {
public:
    explicit ShownPage(const platform::ui::DialogTemplate& dialogTemplate) {
        controls.Build(dialogTemplate);
    }
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    UINT DialogTemplate() override { return controls.Template()->id; }
    platform::ui::CDialogControls* Controls() override { return &controls; }
    void OnCommand(int, UINT) override {}
    void OnViewShown(BOOL) override {}
    void OnViewDestroyed() override {}

    platform::ui::CDialogControls controls;
};

using pages::testing::PageSide;

// Fills combo `id` with entries, their indexes as item data, and selects one.
inline void Fill(platform::ui::CDialogControls& c, int id,
                 const std::vector<std::u16string>& entries, int selected) {
    platform::ui::CComboModel* combo = c.Combo(id);
    if (combo == nullptr) return;
    for (size_t i = 0; i < entries.size(); ++i) combo->AddString(entries[i], i);
    combo->SetCurSel(selected);
}

// Saves the page of `dialog`, its controls filled by `fill`, as its view draws it: NAME.png.
inline bool Draw(const QDir& folder, const char* name, const platform::ui::DialogTemplate& dialog,
                 const char16_t* title, void (*fill)(platform::ui::CDialogControls&)) {
    ShownPage page(dialog);
    fill(page.controls);
    pages::CPageWidget view(&page, {nullptr, title, dialog.size});
    view.setAutoFillBackground(true);
    return Widget(folder, name, view, 1);
}

// Saves a page model as its view draws it under `title`: NAME.png.
inline bool Draw(const QDir& folder, const char* name, pages::CVNPropertyPage& page,
                 const std::u16string& title) {
    PageSide side(page);
    pages::CPageWidget view(&side, {nullptr, title, page.DesignSize()});
    view.setAutoFillBackground(true);
    return Widget(folder, name, view, 1);
}
inline bool Draw(const QDir& folder, const char* name, pages::CVNPropertyPage& page) {
    return Draw(folder, name, page, page.Title());
}

}  // namespace tarn::ui::screens
