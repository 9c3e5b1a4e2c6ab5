/*
 * Stands in for a property page so that a test can check which operations its host calls and in
 * what order. Operations such as Activate or Apply pass through Log into a PageLog that several
 * pages can share, while queries such as GetPageInfo and IsPageDirty answer from PageSetup without
 * leaving an entry. The page counts its own references and deletes itself at zero, and it writes
 * to the log even then, so the log must outlive its pages.
 */
#pragma once
// A page that logs what its frame asks of it ("Name.Operation" into a shared log) and answers
// as the test sets it up. Qt-free: a view test gives it a window through onActivate.

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/ui/messages.h"
#include "tarn/com/storage/property_sheet_interfaces.h"

namespace tarn::ui::pages::testing {

struct PageLog {
    std::vector<std::string> calls;
    // Raised by the page's constructor and lowered by its destructor, so a value above zero after
    // the host is gone means a reference is still held.
    int live = 0;
    // Only the calls of these operations (all when empty).
    std::vector<std::string> only;

    // The filter compares the bare operation, not the page's name: with only = {"Apply"},
    // "Page.Apply" is kept and "Page.BeginApply" is dropped.
    void Add(const std::string& name, const std::string& op) {
        if (!only.empty() && std::find(only.begin(), only.end(), op) == only.end()) return;
        calls.push_back(name + "." + op);
    }
};

struct PageSetup {
    std::string title = "Page";
    std::string category;  // empty: GetCategory answers E_NOTIMPL
    LONG width = 200;
    LONG height = 120;
    bool dirty = false;
    HRESULT validate = S_OK;
    bool keepsEnter = false;
    GUID id{};
    bool vn = true;  // false: answers IPropertyPage only
};

class FakePage final : public IVNPropertyPage {
public:
    FakePage(PageLog& log, PageSetup setup) : m_log(log), m_setup(std::move(setup)) {
        ++m_log.live;
    }

    // The window the sheet made the page's parent, and where it was put.
    std::function<void(void* area, const RECT& rect)> onActivate;
    std::function<void(bool shown)> onShow;
    std::function<void()> onRestoreParent;
    // Kept without a reference, so it serves for comparing with the expected site, not for calling
    // it.
    void* site = nullptr;
    tagMSG lastKey{};

    PageSetup& Setup() { return m_setup; }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // With vn false a request for IVNPropertyPage fails with the pointer already null, so a
        // test can see how the host copes with a plain page.
        if (iid == IID_IUnknown || iid == IID_IPropertyPage ||
            (m_setup.vn && iid == IID_IVNPropertyPage))
            *out = static_cast<IVNPropertyPage*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is copied first because m_refs is gone once the page has deleted itself.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    ULONG Refs() const { return m_refs; }

    HRESULT SetPageSite(IPropertyPageSite* s) override {
        site = s;
        Log(s != nullptr ? "SetPageSite" : "SetPageSite(null)");
        return S_OK;
    }
    HRESULT Activate(void* area, const tagRECT* rect, BOOL) override {
        Log("Activate");
        // Logged before the callback runs, so entries the callback causes come after Activate.
        if (onActivate && rect != nullptr) onActivate(area, *rect);
        return S_OK;
    }
    HRESULT Deactivate() override {
        Log("Deactivate");
        return S_OK;
    }
    HRESULT GetPageInfo(tagPROPPAGEINFO* info) override {
        if (info == nullptr) return E_INVALIDARG;
        *info = {};
        info->cb = 28;
        // The title goes out as a task-memory string, which the caller frees under COM's rules.
        info->pszTitle = platform::com::TaskString(platform::Utf8ToUtf16(m_setup.title));
        info->size = {m_setup.width, m_setup.height};
        return S_OK;
    }
    HRESULT Show(UINT command) override {
        const bool shown = command != platform::ui::SW_HIDE;
        Log(shown ? "Show" : "Hide");
        if (onShow) onShow(shown);
        return S_OK;
    }
    HRESULT Move(const tagRECT*) override {
        Log("Move");
        return S_OK;
    }
    // Both answers are success codes, so a caller must compare with S_OK; SUCCEEDED would be true
    // for an unchanged page too. Apply doesn't clear the flag, a test does that through Setup().
    HRESULT IsPageDirty() override { return m_setup.dirty ? S_OK : S_FALSE; }
    HRESULT Apply() override {
        Log("Apply");
        return S_OK;
    }

    HRESULT GetCategory(WCHAR** category) override {
        if (category == nullptr) return E_INVALIDARG;
        *category = nullptr;
        if (m_setup.category.empty()) return E_NOTIMPL;
        *category = platform::com::TaskString(platform::Utf8ToUtf16(m_setup.category));
        return S_OK;
    }
    HRESULT ReservedOperation(void*) override { return E_NOTIMPL; }
    HRESULT RestoreParent() override {
        Log("RestoreParent");
        if (onRestoreParent) onRestoreParent();
        return S_OK;
    }
    HRESULT Reapply() override {
        Log("Reapply");
        return S_OK;
    }
    HRESULT BeginApply() override {
        Log("BeginApply");
        return S_OK;
    }
    HRESULT EndApply() override {
        Log("EndApply");
        return S_OK;
    }
    HRESULT Validate() override {
        Log("Validate");
        return m_setup.validate;
    }
    HRESULT KeepsKeyMessage(tagMSG* message, LONG* keep) override {
        Log("KeepsKeyMessage");
        if (message != nullptr) lastKey = *message;
        if (keep != nullptr) *keep = m_setup.keepsEnter ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT GetPageId(GUID* id) override {
        if (id == nullptr) return E_INVALIDARG;
        *id = m_setup.id;
        return S_OK;
    }

private:
    // Private, so a page can only be made with new and ended through Release.
    ~FakePage() { --m_log.live; }
    void Log(const char* op) { m_log.Add(m_setup.title, op); }

    PageLog& m_log;
    PageSetup m_setup;
    std::atomic<ULONG> m_refs{1};
};

// The master board and ASIO pages share a kind.
inline constexpr GUID kSharedKind{0x00000001, 0x0009, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace tarn::ui::pages::testing
