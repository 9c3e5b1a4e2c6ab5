#pragma once
// The page factory the library registers when it loads (library_pages.cpp): it makes the
// control panel's pages for the kernel handlers' and the manager's page builders, with or
// without a display. A page is made by the maker listed for its kind; a kind with no maker
// gets no page.

#include <map>

#include "tarn/kernel/board_pages.h"

namespace tarn::ui::pages {

// A new page holding one reference, or null.
using BoardPageMaker = IPropertyPage* (*)(const kernel::BoardPageArgs& args);
using ManagerPageMaker = IPropertyPage* (*)(const kernel::ManagerPageArgs& args);

struct PageMakers {
    std::map<kernel::BoardPageKind, BoardPageMaker> board;
    std::map<kernel::ManagerPageKind, ManagerPageMaker> manager;
};

class CPageFactory final : public kernel::IBoardPageFactory {
public:
    explicit CPageFactory(PageMakers makers) : makers_(std::move(makers)) {}

    IPropertyPage* CreatePage(const kernel::BoardPageArgs& args) override;
    IPropertyPage* CreateManagerPage(const kernel::ManagerPageArgs& args) override;

private:
    PageMakers makers_;
};

// The library's pages.
CPageFactory& LibraryPageFactory();

}  // namespace tarn::ui::pages
