/*
 * Runs a control panel page whose COM object and window can each go away on a thread of its own.
 * Frame calls that need the window go through WithView, which takes the link's lock, makes the
 * view when asked and checks the thread. Calls from the view come the other way, through the link
 * and the same lock, into the page's hooks. Title, timers and design size stay in the page, so
 * they can be set before a view exists and are handed to one made later. Loading and saving XML
 * needs no view: the base finds or opens the page's element and leaves its contents to ReadXML and
 * WriteXML.
 */
#include "tarn/ui/pages/model/property_page.h"

#include <mutex>
#include <utility>

#include "platform/com/task_memory.h"
#include "platform/xml/com_bridge.h"
#include "tarn/com/server/ui_seam.h"
#include "tarn/com/state/manager_boundary.h"

namespace tarn::ui::pages {

// What the page and its view share. The view may be deleted on its thread (by its parent) while
// the page is released on another: both sides go through the link's lock, so the page never
// calls a view that is gone and the view never calls a page that is gone.
class CPageViewLink : public platform::com::ObjectRoot,
                      public IPageViewModel,
                      public IPageCustomWindows {
public:
    using Interfaces =
        platform::com::InterfaceMap<platform::com::InterfaceEntry<IPageViewModel>,
                                    platform::com::InterfaceEntry<IPageCustomWindows>>;

    explicit CPageViewLink(CVNPropertyPage* page) : page_(page) {}

    UINT DialogTemplate() override {
        std::lock_guard hold(ObjectLock());
        return page_ != nullptr ? page_->DialogTemplate() : 0;
    }
    void OnViewShown(BOOL shown) override {
        std::lock_guard hold(ObjectLock());
        if (page_ != nullptr) page_->OnShowWindow(shown);
    }
    platform::ui::CDialogControls* Controls() override {
        std::lock_guard hold(ObjectLock());
        return page_ != nullptr ? &page_->Controls() : nullptr;
    }
    void OnCommand(int id, UINT notification) override {
        std::lock_guard hold(ObjectLock());
        if (page_ != nullptr) page_->OnCommand(id, notification);
    }
    void OnTimer(UINT id) override {
        std::lock_guard hold(ObjectLock());
        if (page_ != nullptr) page_->OnTimer(id);
    }
    void OnCustomWindow(int id, platform::ui::CMsgTarget* window,
                        ICustomWindowKit& kit) override {
        std::lock_guard hold(ObjectLock());
        if (page_ != nullptr) page_->OnCustomWindow(id, window, kit);
    }
    // The view reports its own end here. With the pointer cleared, Detach does not destroy it
    // again and the next Activate makes a new one.
    void OnViewDestroyed() override {
        std::lock_guard hold(ObjectLock());
        view_ = nullptr;
    }

    // The page's side, under the lock.
    IPageView* View() const { return view_; }
    void SetView(IPageView* view) { view_ = view; }
    // The page goes: no call reaches it from now on, and its view is deleted on its thread.
    void Detach() {
        std::lock_guard hold(ObjectLock());
        // What the page still does to its controls on its way out reaches no view.
        if (page_ != nullptr) page_->Controls().SetObserver(nullptr);
        // Cleared before Destroy, so a call the view makes from then on finds no page and gets 0,
        // null or nothing.
        page_ = nullptr;
        // The pointer is emptied before Destroy runs. A second Detach, which the page's destructor
        // causes after a normal last release, then has nothing left to do.
        if (view_ != nullptr) std::exchange(view_, nullptr)->Destroy();
    }

private:
    // Not counted: the page holds a reference on the link, and one back would keep both alive for
    // good. Null after Detach.
    CVNPropertyPage* page_;
    IPageView* view_ = nullptr;
};

namespace {

// The record's size in the layout the frames were written against.
constexpr ULONG kPropPageInfoSize = 28;

}  // namespace

CVNPropertyPage::CVNPropertyPage(UINT templateId, HWND parent, SIZE designSize)
    : m_templateId(templateId), m_parent(parent), m_designSize(designSize) {
    // When the link cannot be made, m_link stays null and the page still loads and saves XML;
    // WithView then answers E_NOT_VALID_STATE.
    platform::com::ComPtr<platform::com::Object<CPageViewLink>> link;
    if (SUCCEEDED(platform::com::MakeObject<CPageViewLink>(link, this))) m_link = link.Detach();
}

// FinalRelease runs here too, which covers a page destroyed without a last release. The cast picks
// one of the link's two interface bases for the Release that gives back the constructor's
// reference.
CVNPropertyPage::~CVNPropertyPage() {
    FinalRelease();
    if (m_link != nullptr) static_cast<IPageViewModel*>(m_link)->Release();
}

void CVNPropertyPage::FinalRelease() {
    if (m_link != nullptr) m_link->Detach();
}

// The link's lock is held until `use` returns, so the view can be neither detached nor cleared
// while it is being driven. A view made here is stored before the thread check, so it is kept even
// if this call then answers E_NOT_VALID_STATE.
template <typename Use>
HRESULT CVNPropertyPage::WithView(bool make, Use&& use) {
    if (m_link == nullptr) return E_NOT_VALID_STATE;
    std::lock_guard hold(m_link->ObjectLock());
    IPageView* view = m_link->View();
    if (view == nullptr) {
        // Only S_OK itself lets a view be made; another success code such as S_FALSE counts as no.
        if (!make || tarn::com::CanMakeViews() != S_OK) return E_NOT_VALID_STATE;
        view = tarn::com::PageViewSeam().CreatePageView(m_link,
                                                        {m_parent, m_title, m_designSize});
        if (view == nullptr) return E_NOT_VALID_STATE;
        m_link->SetView(view);
        // A new view starts under the page's parent: a site the last view had is not its own.
        m_siteParent = nullptr;
        if (view->IsOnViewThread())
            for (const auto& [id, elapse] : m_timers) view->SetTimer(id, elapse);
    }
    if (!view->IsOnViewThread()) return E_NOT_VALID_STATE;
    return use(*view);
}

// The answer holds only until the lock is let go, so callers still pass through WithView, which
// looks again.
bool CVNPropertyPage::HasView() const {
    if (m_link == nullptr) return false;
    std::lock_guard hold(m_link->ObjectLock());
    return m_link->View() != nullptr;
}

// The page's copy is set first: GetPageInfo reads it without a view, and a view made later
// receives it on creation.
void CVNPropertyPage::SetTitle(std::u16string title) {
    m_title = std::move(title);
    if (HasView()) WithView(false, [this](IPageView& view) {
        view.SetTitle(m_title);
        return S_OK;
    });
}

// One entry per id: setting timer 1 to 500 and then to 200 leaves a single entry of 200, which a
// later view starts with.
void CVNPropertyPage::SetTimer(UINT id, UINT elapse) {
    m_timers[id] = elapse;
    if (HasView()) WithView(false, [&](IPageView& view) {
        view.SetTimer(id, elapse);
        return S_OK;
    });
}

// Erased even without a view, so that one made later does not start the timer again.
void CVNPropertyPage::KillTimer(UINT id) {
    m_timers.erase(id);
    if (HasView()) WithView(false, [&](IPageView& view) {
        view.KillTimer(id);
        return S_OK;
    });
}

void CVNPropertyPage::OnShowWindow(BOOL shown) {
    if (shown)
        OnPageShown();
    else
        OnPageHidden();
}

// ---- IPropertyPage ----

HRESULT CVNPropertyPage::SetPageSite(IPropertyPageSite*) {
    return S_OK;
}

// The one operation here that may make the view. With parents A, A, B in turn, the first call
// re-parents to A, the second only moves, and the third records the view's parent at that time as
// the previous one and re-parents to B. A null parent on a new view leaves it where it was
// created.
HRESULT CVNPropertyPage::Activate(void* parentWindow, const tagRECT* rect, BOOL) {
    if (rect == nullptr) return E_INVALIDARG;
    return WithView(true, [&](IPageView& view) {
        // A frame activates its page again on every visit; only a new site re-parents.
        if (parentWindow != m_siteParent) {
            m_siteParent = parentWindow;
            m_previousParent = view.Parent();
            view.SetParent(parentWindow);
        }
        view.Move(*rect);
        return S_OK;
    });
}

HRESULT CVNPropertyPage::Deactivate() {
    return S_OK;
}

HRESULT CVNPropertyPage::GetPageInfo(tagPROPPAGEINFO* info) {
    if (info == nullptr) return E_INVALIDARG;
    *info = tagPROPPAGEINFO{};
    // The design size serves until there is a view; after that its client size is used. Off the
    // view's thread the call fails with `info` already zeroed.
    SIZE size = m_designSize;
    if (HasView()) {
        const HRESULT hr = WithView(false, [&](IPageView& view) {
            size = view.ClientSize();
            return S_OK;
        });
        if (FAILED(hr)) return hr;
    }
    info->cb = kPropPageInfoSize;
    info->size = size;
    // The caller owns this copy and frees it with the COM task allocator, as IPropertyPage
    // requires.
    info->pszTitle = platform::com::TaskString(m_title);
    return info->pszTitle != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVNPropertyPage::SetObjects(ULONG, IUnknown**) {
    return S_OK;
}

HRESULT CVNPropertyPage::Show(UINT command) {
    return WithView(false, [&](IPageView& view) {
        view.Show(command);
        return S_OK;
    });
}

HRESULT CVNPropertyPage::Move(const tagRECT* rect) {
    if (rect == nullptr) return E_INVALIDARG;
    return WithView(false, [&](IPageView& view) {
        view.Move(*rect);
        return S_OK;
    });
}

// In IPropertyPage S_OK means changed and S_FALSE unchanged, so the base reports itself as changed
// on each call.
HRESULT CVNPropertyPage::IsPageDirty() {
    return S_OK;
}

HRESULT CVNPropertyPage::Apply() {
    IsPageDirty();
    return S_OK;
}

HRESULT CVNPropertyPage::Help(const WCHAR*) {
    return S_OK;
}

HRESULT CVNPropertyPage::TranslateAccelerator(tagMSG*) {
    return S_OK;
}

// ---- IVNPropertyPage ----

HRESULT CVNPropertyPage::GetCategory(WCHAR** category) {
    if (category == nullptr) return E_INVALIDARG;
    *category = nullptr;
    return E_NOTIMPL;
}

HRESULT CVNPropertyPage::ReservedOperation(void*) {
    return E_NOTIMPL;
}

// Without a view only the record changes. m_previousParent is kept, so a second call gives the
// same result, and a later Activate with the site just left re-parents again.
HRESULT CVNPropertyPage::RestoreParent() {
    if (!HasView()) {
        m_siteParent = m_previousParent;
        return S_OK;
    }
    return WithView(false, [&](IPageView& view) {
        m_siteParent = m_previousParent;
        view.SetParent(m_previousParent);
        return S_OK;
    });
}

HRESULT CVNPropertyPage::Reapply() {
    return RestoreParent();
}

HRESULT CVNPropertyPage::BeginApply() {
    return E_NOTIMPL;
}

HRESULT CVNPropertyPage::EndApply() {
    return E_NOTIMPL;
}

HRESULT CVNPropertyPage::Validate() {
    return S_OK;
}

// `keep` may be null; the base never claims the key message.
HRESULT CVNPropertyPage::KeepsKeyMessage(tagMSG*, LONG* keep) {
    if (keep != nullptr) *keep = FALSE;
    return S_OK;
}

HRESULT CVNPropertyPage::GetPageId(GUID* id) {
    if (id == nullptr) return E_INVALIDARG;
    *id = m_pageId;
    return S_OK;
}

// ---- IVNPersistXML ----

HRESULT CVNPropertyPage::FindElement(IUnknown* node, platform::xml::Node& element) {
    if (node == nullptr) return E_INVALIDARG;
    platform::com::ComPtr<IXmlDomNodeAccess> access;
    HRESULT hr = platform::com::ComPtr<IUnknown>(node).As(&access);
    if (FAILED(hr)) return hr;
    platform::xml::Node context;
    hr = access->GetDomNode(&context);
    if (FAILED(hr)) return hr;
    // The children are compared by name: the name is never made into an XPath expression.
    const std::u16string name = GetRootNodeName();
    element = platform::xml::Node();
    for (platform::xml::Node child = context.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() == platform::xml::NodeType::Element && child.Name() == name) {
            element = child;
            break;
        }
    }
    return S_OK;
}

HRESULT CVNPropertyPage::HasNode(IUnknown* node, LONG* present) {
    if (present == nullptr) return E_INVALIDARG;
    *present = FALSE;
    return com::Boundary([&] {
        platform::xml::Node element;
        const HRESULT hr = FindElement(node, element);
        if (FAILED(hr)) return hr;
        *present = element ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT CVNPropertyPage::Load(IUnknown* node) {
    return com::Boundary([&] {
        platform::xml::Node element;
        const HRESULT hr = FindElement(node, element);
        if (FAILED(hr)) return hr;
        return element ? ReadXML(element) : E_FAIL;
    });
}

// The handler must already be inside the parent element, since only the page's own element is
// opened and closed here. A failed StartElement ends the call before anything is written into it.
HRESULT CVNPropertyPage::Save(IUnknown* contentHandler) {
    if (contentHandler == nullptr) return E_INVALIDARG;
    return com::Boundary([&] {
        platform::com::ComPtr<ISaxContentHandlerAccess> access;
        HRESULT hr = platform::com::ComPtr<IUnknown>(contentHandler).As(&access);
        if (FAILED(hr)) return hr;
        platform::xml::SaxContentHandler* handler = nullptr;
        hr = access->GetContentHandler(&handler);
        if (FAILED(hr)) return hr;
        if (handler == nullptr) return E_POINTER;
        const std::u16string name = GetRootNodeName();
        platform::xml::SaxAttributes attributes;
        hr = handler->StartElement(name, &attributes);
        if (FAILED(hr)) return hr;
        attributes.Clear();
        // A page that keeps the default WriteXML still saves an empty element, and EndElement
        // follows whatever the answer, so the document stays balanced.
        WriteXML(handler, &attributes);
        return handler->EndElement(name);
    });
}

HRESULT CVNPropertyPage::ReadXML(const platform::xml::Node&) {
    return E_NOTIMPL;
}

HRESULT CVNPropertyPage::WriteXML(platform::xml::SaxContentHandler*,
                                  platform::xml::SaxAttributes*) {
    return E_NOTIMPL;
}

std::u16string CVNPropertyPage::GetRootNodeName() {
    return u"RootNodeName_Unknown";
}

void CVNPropertyPage::OnPageShown() {}

void CVNPropertyPage::OnCommand(int, UINT) {}

void CVNPropertyPage::OnTimer(UINT) {}

void CVNPropertyPage::OnPageHidden() {}

}  // namespace tarn::ui::pages
