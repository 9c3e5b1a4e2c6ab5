// The "Tarn Properties" sheet with four pages: one of its own, two of one group and one of
// another, the first of the group shown.

#include <QTreeWidget>

#include <memory>
#include <vector>

#include "tarn/ui/pages/property_sheet.h"
#include "tarn/ui/pages/tests/page_window.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

bool Sheet(const QDir& folder) {
    using pages::testing::FakePage;
    using pages::testing::PageWindow;
    struct Shown {
        const char* title;
        const char* category;
        PageWindow::Rows rows;
    };
    const std::vector<Shown> shown{
        {"Formats & Sync", "", {{"Sampling rate", "48000 Hz"}, {"Sync source", "Internal"}}},
        {"Master Board", "I/O Interfaces", {{"Clock", "Word clock"}, {"Output level", "+4 dBu"}}},
        {"ADAT", "I/O Interfaces", {{"Optical format", "ADAT"}}},
        {"PCM 1FS", "Routing", {{"Inputs", "1-16"}, {"Outputs", "1-16"}}},
    };
    // The pages are all made with this log, so it is declared ahead of them and outlives them.
    pages::testing::PageLog log;
    // Holds the reference each page starts with, in sheet order; the Release calls at the end give
    // them back.
    std::vector<IPropertyPage*> list;
    std::vector<std::unique_ptr<PageWindow>> windows;
    for (const Shown& page : shown) {
        pages::testing::PageSetup setup;
        setup.title = page.title;
        setup.category = page.category;
        setup.width = 280;
        setup.height = 150;
        auto* made = new FakePage(log, setup);
        windows.push_back(std::make_unique<PageWindow>(*made, page.rows));
        list.push_back(made);
    }
    bool ok = false;
    {
        // The inner block ends the view and then the model, in that order, while the pages they
        // use are still alive.
        pages::CSheetModel model;
        model.AddPages(list.data(), static_cast<ULONG>(list.size()));
        model.Open();
        pages::CPropertySheetView sheet(model, QStringLiteral("Tarn Properties"), nullptr);
        // Indexes start at 0, so this is "Master Board", the first of the two "I/O Interfaces"
        // pages.
        sheet.SelectPage(1);
        ok = Widget(folder, "property-sheet", sheet, 1);
    }
    // Each window was built on a reference to its page, so the windows go before the pages are
    // released.
    windows.clear();
    for (IPropertyPage* page : list) page->Release();
    return ok;
}

}  // namespace tarn::ui::screens
