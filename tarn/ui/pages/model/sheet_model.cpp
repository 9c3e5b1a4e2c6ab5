/*
 * Drives a set of COM property pages through one sheet session. Open hands out the site and caches
 * each page's title, category and size, which Groups and PageAreaSize then read; Select, Apply,
 * Cancel and RouteEnter call the pages directly. The shown page is kept as an index into the page
 * list, which stays valid because pages are added only while the sheet is closed and cleared only
 * after Close.
 */
#include "tarn/ui/pages/model/sheet_model.h"

#include <algorithm>

#include "platform/com/object.h"
#include "platform/com/task_memory.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;

// Pages answer their own sizes; one that answers nonsense must not make the sheet unusable.
constexpr LONG kLargestPageSide = 4096;

// The sheet as its pages see it. Pages of this system ignore it; it answers what a frame must.
class CSheetSite : public platform::com::ObjectRoot, public IPropertyPageSite {
public:
    using Interfaces =
        platform::com::InterfaceMap<platform::com::InterfaceEntry<IPropertyPageSite>>;

    HRESULT OnStatusChange(DWORD) override { return S_OK; }
    HRESULT GetLocaleID(DWORD* id) override {
        if (id == nullptr) return E_POINTER;
        *id = kUserDefaultLocale;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown** container) override {
        if (container != nullptr) *container = nullptr;
        return E_NOTIMPL;
    }
    // The sheet takes its keys itself (RouteEnter): nothing translated here.
    HRESULT TranslateAccelerator(tagMSG*) override { return S_FALSE; }

private:
    static constexpr DWORD kUserDefaultLocale = 0x0400;
};

// Takes ownership of the text: it is freed once copied. Null gives an empty string, and
// CoTaskMemFree accepts null.
std::u16string TakeTaskString(WCHAR* text) {
    std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
    CoTaskMemFree(text);
    return copy;
}

SheetPageInfo ReadInfo(IPropertyPage& page, IVNPropertyPage* vn) {
    SheetPageInfo out;
    PROPPAGEINFO info{};
    info.cb = 28;
    if (SUCCEEDED(page.GetPageInfo(&info))) {
        out.title = TakeTaskString(info.pszTitle);
        // Keeps PageAreaSize bounded: a width of -5 becomes 0 and one of 10000 becomes 4096.
        out.width = std::clamp<LONG>(info.size.cx, 0, kLargestPageSide);
        out.height = std::clamp<LONG>(info.size.cy, 0, kLargestPageSide);
        // The sheet has no use for these two strings, but the caller of GetPageInfo owns them and
        // they would leak here.
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }
    WCHAR* category = nullptr;
    if (vn != nullptr && SUCCEEDED(vn->GetCategory(&category)))
        out.category = TakeTaskString(category);
    else
        CoTaskMemFree(category);
    return out;
}

}  // namespace

CSheetModel::~CSheetModel() {
    ReleasePages();
}

HRESULT CSheetModel::AddPages(IPropertyPage* const* pages, ULONG count) {
    if (count == 0) return S_OK;
    if (pages == nullptr) return E_INVALIDARG;
    // The view lists the pages it was opened with.
    if (m_open) return E_UNEXPECTED;
    // Entries gather here first, so an early return releases the references taken so far and
    // leaves m_pages untouched.
    std::vector<Page> added;
    added.reserve(count);
    for (ULONG i = 0; i < count; ++i) {
        if (pages[i] == nullptr) return E_INVALIDARG;
        Page entry;
        const HRESULT hr =
            pages[i]->QueryInterface(IID_IPropertyPage, entry.page.ReleaseAndGetVoidAddressOf());
        if (FAILED(hr) || !entry.page) return FAILED(hr) ? hr : E_NOINTERFACE;
        entry.page.As(&entry.vn);
        added.push_back(std::move(entry));
    }
    m_pages.insert(m_pages.end(), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    return S_OK;
}

void CSheetModel::Open() {
    if (m_open) return;
    ComPtr<platform::com::Object<CSheetSite>> site;
    if (SUCCEEDED(platform::com::MakeObject<CSheetSite>(site))) m_site = site;
    for (Page& p : m_pages) {
        p.page->SetPageSite(m_site.Get());
        // Read once per opening; a page that changes its title or size later is not noticed until
        // the sheet is opened again.
        p.info = ReadInfo(*p.page, p.vn.Get());
    }
    m_open = true;
}

std::vector<SheetGroup> CSheetModel::Groups() const {
    std::vector<SheetGroup> groups;
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        const std::u16string& category = m_pages[i].info.category;
        // An empty category never matches, so such pages are not merged with each other.
        // Categories A, none, A, none give the groups {0, 2}, {1} and {3}.
        auto group = category.empty()
                         ? groups.end()
                         : std::find_if(groups.begin(), groups.end(), [&](const SheetGroup& g) {
                               return g.category == category;
                           });
        if (group == groups.end()) {
            groups.push_back({category, {i}});
        } else {
            group->pages.push_back(i);
        }
    }
    return groups;
}

// Width and height are maximised separately: pages of 700x100 and 300x650 need 700x650. Before the
// first Open the cached sizes are zero.
SIZE CSheetModel::PageAreaSize() const {
    SIZE size{0, 0};
    for (const Page& p : m_pages) {
        size.cx = std::max(size.cx, p.info.width);
        size.cy = std::max(size.cy, p.info.height);
    }
    return size;
}

void CSheetModel::Select(std::size_t page, void* area, const RECT& rect) {
    if (!m_open || page >= m_pages.size() || m_shown == page) return;
    if (m_shown) {
        Page& old = m_pages[*m_shown];
        old.page->Show(platform::ui::SW_HIDE);
        old.page->Deactivate();
    }
    Page& shown = m_pages[page];
    shown.page->Activate(area, &rect, TRUE);
    // Stays set after the page is hidden again, so that Close restores the parent of every page
    // visited and not just the last one.
    shown.activated = true;
    shown.page->Show(platform::ui::SW_SHOW);
    m_shown = page;
}

void CSheetModel::MoveShown(const RECT& rect) {
    if (m_shown) m_pages[*m_shown].page->Move(&rect);
}

// Compared with S_OK because S_FALSE, a success code too, means clean. A failing call also counts
// as clean.
bool CSheetModel::IsDirty(const Page& page) const {
    return page.page->IsPageDirty() == S_OK;
}

CSheetModel::ApplyResult CSheetModel::Apply() {
    // Validation finishes before any page is bracketed or applied, so a refusal leaves nothing
    // half applied. With page 0 clean, 1 accepting and 2 refusing, the result is {false, 2}. Any
    // answer but S_OK refuses.
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        const Page& p = m_pages[i];
        if (p.vn && IsDirty(p) && p.vn->Validate() != S_OK) return {false, i};
    }
    // Separate loops, so that every bracket is open before the first Apply and none closes until
    // the last has returned.
    for (const Page& p : m_pages)
        if (p.vn) p.vn->BeginApply();
    for (const Page& p : m_pages) p.page->Apply();
    for (const Page& p : m_pages)
        if (p.vn) p.vn->EndApply();
    return {true, std::nullopt};
}

void CSheetModel::Cancel() {
    for (const Page& p : m_pages)
        if (p.vn && IsDirty(p)) p.vn->Reapply();
}

// The key is taken by value: the page gets a pointer to this copy and cannot alter the caller's
// message.
EnterGoesTo CSheetModel::RouteEnter(tagMSG key) const {
    if (!m_shown) return EnterGoesTo::SheetOk;
    const Page& shown = m_pages[*m_shown];
    LONG keep = FALSE;
    if (shown.vn && SUCCEEDED(shown.vn->KeepsKeyMessage(&key, &keep)) && keep != FALSE)
        return EnterGoesTo::ShownPage;
    return EnterGoesTo::SheetOk;
}

void CSheetModel::Close() {
    if (!m_open) return;
    if (m_shown) {
        Page& shown = m_pages[*m_shown];
        shown.page->Show(platform::ui::SW_HIDE);
        shown.page->Deactivate();
        // Without this, Select after reopening would take the same page for already shown and
        // return early.
        m_shown.reset();
    }
    for (Page& p : m_pages) {
        if (p.activated && p.vn) p.vn->RestoreParent();
        p.activated = false;
        p.page->SetPageSite(nullptr);
    }
    m_site.Reset();
    m_open = false;
}

void CSheetModel::ReleasePages() {
    // Must come before the clear, since Close still calls into the pages. It does nothing on a
    // closed sheet, so releasing twice is harmless.
    Close();
    m_pages.clear();
}

tagMSG KeyDownMessage(void* window, UINT virtualKey, UINT scanCode) {
    tagMSG message{};
    message.hwnd = window;
    message.message = platform::ui::WM_KEYDOWN;
    message.wParam = virtualKey;
    message.lParam = platform::ui::MakeKeyLParam(scanCode, 1, false);
    return message;
}

}  // namespace tarn::ui::pages
