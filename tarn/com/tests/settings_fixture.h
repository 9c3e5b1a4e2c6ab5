/*
 * Gives the settings tests a real manager, a page factory of their own and a scratch folder, so
 * that they can check what the manager asks of its pages. When the manager wants a page, the
 * factory builds one that keeps a reference back to it; the page appends its calls to the
 * factory's log and looks up in the factory's behaviour map how its Save should go. Log and
 * behaviour live in the factory, so a test can set them before a page exists and read them after
 * it is gone. The factory must therefore outlive the pages.
 */
#pragma once
// A manager with no board whose page factory makes logging pages: the formats and sync page
// and the timecode page persist an element of their own and bracket a settings-wide apply; the
// Tessel page (made when the manager runs the Tessel engine) does neither. Every page logs its
// calls into the factory and counts itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/xml/com_bridge.h"
#include "tarn/com/manager.h"
#include "tarn/com/storage/property_sheet_interfaces.h"
#include "tarn/kernel/board_pages.h"

namespace tarn::com::testing {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

struct PageBehaviour {
    std::u16string value;    // what Save writes as the element's text
    bool breakSave = false;  // Save leaves its element open and fails
    bool throwOnSave = false;
};

class LoggingPageFactory;

class LoggingPage final : public IVNPropertyPage, public IVNPersistXML {
public:
    LoggingPage(LoggingPageFactory& factory, std::string name, bool persists);

    // A page made with persists false answers just IUnknown and IID_IPropertyPage. A caller that
    // asks it for IID_IVNPropertyPage or IID_IVNPersistXML gets E_NOINTERFACE and has to leave it
    // out of begin, end, load and save. IUnknown goes through the IVNPropertyPage base because the
    // class has two interface bases and COM wants one identity pointer.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IPropertyPage)
            *out = static_cast<IVNPropertyPage*>(this);
        else if (m_persists && iid == IID_IVNPropertyPage)
            *out = static_cast<IVNPropertyPage*>(this);
        else if (m_persists && iid == IID_IVNPersistXML)
            *out = static_cast<IVNPersistXML*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    // The count is copied to a local first, because m_refs is gone once the object deletes itself.
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT Apply() override;
    HRESULT GetCategory(WCHAR**) override { return E_NOTIMPL; }
    HRESULT ReservedOperation(void*) override { return E_NOTIMPL; }
    HRESULT RestoreParent() override { return S_OK; }
    HRESULT Reapply() override { return S_OK; }
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT Validate() override { return S_OK; }
    HRESULT KeepsKeyMessage(tagMSG*, LONG* keep) override {
        if (keep != nullptr) *keep = 0;
        return S_OK;
    }
    HRESULT GetPageId(GUID* id) override {
        if (id == nullptr) return E_INVALIDARG;
        *id = GUID{};
        return S_OK;
    }

    HRESULT HasNode(IUnknown*, LONG* present) override {
        *present = 0;
        return E_NOTIMPL;
    }
    HRESULT Load(IUnknown* node) override;
    HRESULT Save(IUnknown* handler) override;

    std::u16string Element() const { return u"Tarn_" + platform::Utf8ToUtf16(m_name); }

private:
    // Private, so that a page can't live on the stack or be deleted from outside: it ends in
    // Release, and the live count drops there.
    ~LoggingPage();

    LoggingPageFactory& m_factory;
    std::string m_name;
    bool m_persists;
    // Starts at 1: the pointer CreateManagerPage returns carries a reference that the caller must
    // release, and the factory keeps none.
    ULONG m_refs = 1;
};

class LoggingPageFactory : public kernel::IBoardPageFactory {
public:
    IPropertyPage* CreatePage(const kernel::BoardPageArgs&) override { return nullptr; }
    IPropertyPage* CreateManagerPage(const kernel::ManagerPageArgs& args) override {
        LoggingPage* page = nullptr;
        switch (args.kind) {
            case kernel::ManagerPageKind::FormatsAndSync:
                page = new LoggingPage(*this, "Formats", true);
                break;
            case kernel::ManagerPageKind::Tessel:
                page = new LoggingPage(*this, "Tessel", false);
                break;
            case kernel::ManagerPageKind::TimeCode:
                // Returns before the two lists are touched, so parents and made get entries just
                // for pages that were created.
                if (!makeTimeCode) return nullptr;
                page = new LoggingPage(*this, "TimeCode", true);
                break;
            default:
                return nullptr;
        }
        parents.push_back(args.parentWindow);
        made.push_back(page);
        return page;
    }

    std::vector<std::string> log;
    std::map<std::string, PageBehaviour> behaviour;
    std::vector<void*> parents;
    std::vector<IPropertyPage*> made;  // no references
    // Goes up in the page's constructor and down in its destructor; TearDown expects 0, so a
    // leaked reference fails the test.
    int live = 0;
    bool makeTimeCode = true;
};

inline LoggingPage::LoggingPage(LoggingPageFactory& factory, std::string name, bool persists)
    : m_factory(factory), m_name(std::move(name)), m_persists(persists) {
    ++m_factory.live;
}

inline LoggingPage::~LoggingPage() { --m_factory.live; }

inline HRESULT LoggingPage::Apply() {
    m_factory.log.push_back(m_name + ".Apply");
    return S_OK;
}
inline HRESULT LoggingPage::BeginApply() {
    m_factory.log.push_back(m_name + ".Begin");
    return S_OK;
}
inline HRESULT LoggingPage::EndApply() {
    m_factory.log.push_back(m_name + ".End");
    return S_OK;
}

// Logs the text of the page's element below the node, or <none>.
inline HRESULT LoggingPage::Load(IUnknown* node) {
    void* p = nullptr;
    if (node == nullptr || FAILED(node->QueryInterface(IID_IXmlDomNodeAccess, &p))) return E_FAIL;
    auto* access = static_cast<IXmlDomNodeAccess*>(p);
    platform::xml::Node context;
    const HRESULT hr = access->GetDomNode(&context);
    access->Release();
    if (FAILED(hr)) return hr;
    // The lookup is relative to the node handed in: the page Formats looks for Tarn_Formats there.
    // Without that element the page still logs its load, but returns E_FAIL.
    const platform::xml::Node mine = context.SelectSingleNode(Element());
    m_factory.log.push_back(m_name + ".Load:" +
                            (mine ? platform::Utf16ToUtf8(mine.Text()) : std::string("<none>")));
    return mine ? S_OK : E_FAIL;
}

inline HRESULT LoggingPage::Save(IUnknown* handlerObject) {
    // Indexing the map adds a default entry for a page the test said nothing about: empty text, no
    // failure.
    const PageBehaviour& how = m_factory.behaviour[m_name];
    // Thrown ahead of the log line, so a page that throws leaves no Save entry.
    if (how.throwOnSave) throw std::bad_alloc();
    void* p = nullptr;
    if (handlerObject == nullptr ||
        FAILED(handlerObject->QueryInterface(IID_ISaxContentHandlerAccess, &p)))
        return E_FAIL;
    auto* access = static_cast<ISaxContentHandlerAccess*>(p);
    platform::xml::SaxContentHandler* handler = nullptr;
    HRESULT hr = access->GetContentHandler(&handler);
    access->Release();
    if (FAILED(hr)) return hr;
    m_factory.log.push_back(m_name + ".Save");
    hr = handler->StartElement(Element(), nullptr);
    // The element is already started and stays open, which leaves the handler with unbalanced
    // output for the caller to deal with.
    if (how.breakSave) return E_FAIL;
    if (SUCCEEDED(hr) && !how.value.empty()) hr = handler->Characters(how.value);
    if (SUCCEEDED(hr)) hr = handler->EndElement(Element());
    return hr;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TARN_IPC_PREFIX", ("tarn-settings-" + std::to_string(::getpid())).c_str(), 1);
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        previousPages_ = kernel::SetBoardPageFactory(&pages_);
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
        // literal.
        char pattern[] = "/tmp/tarn-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The manager goes first, so that pages it still holds are released while the factory they
        // point to is in place; the live count is checked after that.
        manager_.Reset();
        kernel::SetBoardPageFactory(previousPages_);
        EXPECT_EQ(pages_.live, 0) << "a page was left behind";
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    CManagerState& State() { return manager_->State(); }
    // The manager on the Tessel engine, so that the set is Formats, Tessel (then TimeCode).
    void Initialise() {
        // Setting the flags by hand takes the place of a real start; without m_bInitialised a save
        // ends in E_FAIL and no page is asked to save.
        State().m_bInitialised = true;
        State().m_bTesselEngine = true;
        State().m_nRunningMode = TarnRM_REALTIME;
    }
    template <typename I>
    ComPtr<I> Query() {
        ComPtr<I> out;
        void* p = nullptr;
        EXPECT_EQ(manager_->QueryInterface(InterfaceId<I>::value, &p), S_OK);
        out.Attach(static_cast<I*>(p));
        return out;
    }

    // Members are destroyed in reverse order, so the registry and the factory outlive the manager.
    platform::testing::TempRegistry registry_;
    LoggingPageFactory pages_;
    kernel::IBoardPageFactory* previousPages_ = nullptr;
    ComPtr<Object<CManager>> manager_;
    std::filesystem::path dir_;
};

}  // namespace tarn::com::testing
