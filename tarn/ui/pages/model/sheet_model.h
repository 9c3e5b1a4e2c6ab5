#pragma once
// What the property sheet decides, without a display: the pages it keeps and how they are
// grouped, which page is shown in the page area, what OK, Apply and Cancel ask of the pages,
// and who receives Enter. Pages are driven only through IPropertyPage and IVNPropertyPage and
// are told apart by their place in the sheet, never by kind: two pages of one kind are two
// pages. A page that answers only IPropertyPage has no group, nothing to validate, reapply or
// bracket, and keeps no key.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/ui/messages.h"
#include "tarn/com/storage/property_sheet_interfaces.h"

namespace tarn::ui::pages {

// A page as the sheet lists it, read from the page when the sheet opens.
struct SheetPageInfo {
    std::u16string title;
    std::u16string category;  // empty: the page stands on its own
    LONG width = 0;
    LONG height = 0;
};

// One entry of the page list: a category with its pages, or a page of its own (no category).
struct SheetGroup {
    std::u16string category;
    std::vector<std::size_t> pages;
};

enum class EnterGoesTo { ShownPage, SheetOk };

class CSheetModel {
public:
    CSheetModel() = default;
    CSheetModel(const CSheetModel&) = delete;
    CSheetModel& operator=(const CSheetModel&) = delete;
    // Closes the sheet if it is still open and releases the pages.
    ~CSheetModel();

    // Keeps its own reference to each page, after those added before. All or nothing: a null
    // entry, or an object that is no page, adds none (E_INVALIDARG, E_NOINTERFACE).
    HRESULT AddPages(IPropertyPage* const* pages, ULONG count);
    std::size_t Count() const { return m_pages.size(); }

    // Gives every page the sheet's site and reads its title, size and category.
    void Open();
    bool IsOpen() const { return m_open; }
    const SheetPageInfo& Info(std::size_t page) const { return m_pages[page].info; }
    // Groups in the order their first page was added; pages without a category at their place.
    std::vector<SheetGroup> Groups() const;
    // The largest page, which the page area must hold.
    SIZE PageAreaSize() const;

    // Shows `page` in the area: the shown page is hidden and deactivated first, the new one
    // activated (the area becomes its parent) and shown. Nothing happens for the shown page
    // or a page out of range.
    void Select(std::size_t page, void* area, const RECT& rect);
    std::optional<std::size_t> Shown() const { return m_shown; }
    // The area was resized: the shown page follows.
    void MoveShown(const RECT& rect);

    // OK and Apply: Validate on the dirty pages, in order; the first refusal stops there and
    // is returned (the sheet stays open, the refusing page should be shown). Then BeginApply on
    // every page, Apply on every page, EndApply on every page.
    struct ApplyResult {
        bool applied = false;
        std::optional<std::size_t> refusedBy;
    };
    ApplyResult Apply();
    // Cancel: Reapply on the pages that are dirty.
    void Cancel();

    // Enter (`key`) goes to the shown page when its KeepsKeyMessage keeps it, else to the
    // sheet's OK.
    EnterGoesTo RouteEnter(tagMSG key) const;

    // Before the page area goes: hides and deactivates the shown page, gives every page the
    // area was made the parent of its old parent back, and takes the site away.
    void Close();
    // Releases the pages (closing first when open).
    void ReleasePages();

private:
    struct Page {
        platform::com::ComPtr<IPropertyPage> page;
        platform::com::ComPtr<IVNPropertyPage> vn;  // null: IPropertyPage only
        SheetPageInfo info;
        bool activated = false;  // the area became its parent
    };

    bool IsDirty(const Page& page) const;

    std::vector<Page> m_pages;
    platform::com::ComPtr<IPropertyPageSite> m_site;
    std::optional<std::size_t> m_shown;
    bool m_open = false;
};

// A key pressed once, as the window message a page is asked about.
tagMSG KeyDownMessage(void* window, UINT virtualKey, UINT scanCode);

}  // namespace tarn::ui::pages
