#pragma once
// CVNPropertyPage: the base of every page of the control panel. A page is one counted object
// that a frame drives through IPropertyPage and IVNPropertyPage (one pointer, also the object's
// IUnknown) and that the settings documents reach through IVNPersistXML (another pointer on the
// same count). It works without a window: a headless host loads and saves settings documents
// through it. Its window, the view, is the UI module's; the page asks for it when a frame first
// activates it, where views can be made (tarn/com/server/page_views.h), and drives it from then
// on, on the view's thread only. Without a view, the operations that would need one answer
// E_NOT_VALID_STATE and draw nothing.
//
// A concrete page is made with platform::com::MakeObject. It gives the base its dialog template,
// parent window and design size, sets its title and kind, keeps its values, and overrides the
// XML hooks and the operations of its own kind. A page that declares its own FinalRelease calls
// the base's first.

#include <map>
#include <string>

#include "platform/com/object.h"
#include "platform/ui/dialog_controls.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/com/server/page_views.h"
#include "tarn/com/storage/property_sheet_interfaces.h"
#include "tarn/ui/pages/model/custom_windows.h"

namespace tarn::ui::pages {

using platform::ui::CComboModel;
using platform::ui::CDataExchange;
using platform::ui::CDialogControls;

class CPageViewLink;

class CVNPropertyPage : public platform::com::ObjectRoot,
                        public IVNPropertyPage,
                        public IVNPersistXML {
public:
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<IVNPropertyPage>,
        platform::com::InterfaceEntry<IVNPropertyPage, IID_IPropertyPage>,
        platform::com::InterfaceEntry<IVNPersistXML>>;

    // ---- IPropertyPage ----
    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT Activate(void* parentWindow, const tagRECT* rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(tagPROPPAGEINFO* info) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(UINT command) override;
    HRESULT Move(const tagRECT* rect) override;
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Help(const WCHAR* helpDir) override;
    HRESULT TranslateAccelerator(tagMSG* message) override;

    // ---- IVNPropertyPage ----
    HRESULT GetCategory(WCHAR** category) override;
    HRESULT ReservedOperation(void* reserved) override;
    HRESULT RestoreParent() override;
    HRESULT Reapply() override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT Validate() override;
    HRESULT KeepsKeyMessage(tagMSG* message, LONG* keep) override;
    HRESULT GetPageId(GUID* id) override;

    // ---- IVNPersistXML: the page's element below the node (a settings document's sheet) ----
    HRESULT HasNode(IUnknown* node, LONG* present) override;
    HRESULT Load(IUnknown* node) override;
    HRESULT Save(IUnknown* contentHandler) override;

    // ---- what the page's XML and its view hooks are made of ----
    // Reads the page's settings from its element; default E_NOTIMPL.
    virtual HRESULT ReadXML(const platform::xml::Node& element);
    // Writes the page's settings as children of its element, already open; default E_NOTIMPL.
    // Save ignores the result.
    virtual HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                             platform::xml::SaxAttributes* attributes);
    // The name of the page's element; default "RootNodeName_Unknown".
    virtual std::u16string GetRootNodeName();
    // After the view was shown or hidden; default nothing.
    virtual void OnPageShown();
    virtual void OnPageHidden();
    // The user changed control `id` in the view; default nothing.
    virtual void OnCommand(int id, UINT notification);
    // Timer `id` elapsed (SetTimer); default nothing.
    virtual void OnTimer(UINT id);
    // The view made the window of custom item `id` (IPageCustomWindows); default nothing.
    virtual void OnCustomWindow(int /*id*/, platform::ui::CMsgTarget* /*window*/,
                                ICustomWindowKit& /*kit*/) {}

    // ---- state ----
    const std::u16string& Title() const { return m_title; }
    UINT DialogTemplate() const { return m_templateId; }
    SIZE DesignSize() const { return m_designSize; }
    // The window the last Activate made the parent, and the one the view had before it.
    HWND SiteParent() const { return m_siteParent; }
    HWND PreviousParent() const { return m_previousParent; }
    bool HasView() const;
    CDialogControls& Controls() { return m_controls; }

    // The view's show and hide (its WM_SHOWWINDOW): runs OnPageShown or OnPageHidden.
    void OnShowWindow(BOOL shown);
    // The base's part of the last release: the view is let go, deleted on its own thread.
    void FinalRelease();

protected:
    // `designSize` in pixels: the view's size until it has one of its own.
    CVNPropertyPage(UINT templateId, HWND parent, SIZE designSize);
    ~CVNPropertyPage();

    // The window text: GetPageInfo's title and the view's.
    void SetTitle(std::u16string title);
    // Timer `id` ticks OnTimer every `elapse` ms while the page has a view (one made later
    // starts it), until killed.
    void SetTimer(UINT id, UINT elapse);
    void KillTimer(UINT id);
    // GetPageId's answer (page_kinds.h); the all-zero GUID until set.
    void SetPageId(const GUID& id) { m_pageId = id; }

private:
    // Runs `use` with the view; E_NOT_VALID_STATE without one (made here when `make` is set and
    // views can be made) or off its thread.
    template <typename Use>
    HRESULT WithView(bool make, Use&& use);
    // The page's element below the node given as IUnknown, or a null node; E_INVALIDARG for a
    // null node, E_NOINTERFACE for an object that stands for no node.
    HRESULT FindElement(IUnknown* node, platform::xml::Node& element);

    UINT m_templateId;
    HWND m_parent;
    SIZE m_designSize;
    std::u16string m_title;
    GUID m_pageId = GUID_NULL;
    HWND m_siteParent = nullptr;
    HWND m_previousParent = nullptr;
    CDialogControls m_controls;
    std::map<UINT, UINT> m_timers;
    // Shared with the view; null when it could not be made (no view then).
    CPageViewLink* m_link = nullptr;
};

}  // namespace tarn::ui::pages
