// The control panel's settings as XML: the manager builds the same page set the panel shows,
// lets every page write its element into one "VNPropertySheet" element or read it back, and
// applies what the pages read as the panel's apply button does.

#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/xml/com_bridge.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "platform/xml/text_file.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/storage/manager_storage.h"
#include "tarn/com/storage/property_sheet_interfaces.h"
#include "tarn/com/storage/xml_objects.h"

namespace tarn::com {
namespace {

constexpr std::u16string_view kSheetElement = u"VNPropertySheet";
constexpr std::u16string_view kVersionElement = u"Version";

// No exception leaves a component method.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

template <typename Interface>
Interface* Query(IUnknown* object) {
    void* p = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(InterfaceId<Interface>::value, &p)))
        return nullptr;
    return static_cast<Interface*>(p);
}

// The page set of one call; every page is released and the array freed on every path.
class PageSet {
public:
    PageSet() = default;
    PageSet(const PageSet&) = delete;
    PageSet& operator=(const PageSet&) = delete;
    ~PageSet() {
        if (m_pages == nullptr) return;
        for (ULONG i = 0; i < m_count; ++i)
            if (m_pages[i] != nullptr) m_pages[i]->Release();
        CoTaskMemFree(m_pages);
    }

    HRESULT Build(IUnknown* manager, ULONG selection, HWND parent) {
        ITarnPropertyPages* set = Query<ITarnPropertyPages>(manager);
        if (set == nullptr) return E_NOINTERFACE;
        const HRESULT hr = set->CreatePropertyPageSet(selection, parent, &m_pages, &m_count);
        set->Release();
        if (m_pages == nullptr) m_count = 0;
        return hr;
    }

    ULONG Count() const { return m_count; }
    IPropertyPage* operator[](ULONG i) const { return m_pages[i]; }

    // Calls `call` with each page that answers Interface, in set order.
    template <typename Interface, typename Call>
    void ForEach(Call&& call) const {
        for (ULONG i = 0; i < m_count; ++i) {
            platform::com::ComPtr<Interface> face;
            face.Attach(Query<Interface>(m_pages[i]));
            if (face) call(face.Get());
        }
    }

private:
    IPropertyPage** m_pages = nullptr;
    ULONG m_count = 0;
};

// Keeps a component object alive as long as something derived from it needs it.
std::shared_ptr<const void> Hold(IUnknown* object) {
    object->AddRef();
    return std::shared_ptr<const void>(object, [](const void* p) {
        static_cast<IUnknown*>(const_cast<void*>(p))->Release();
    });
}

}  // namespace

HWND CManagerStorage::PageParent() const {
    return m_state.m_hParentWnd != nullptr ? m_state.m_hParentWnd : m_state.m_hHiddenParentWnd;
}

HRESULT CManagerStorage::LoadFromNode(ULONG uSelection, IUnknown* pNode) {
    return Guarded([&] { return LoadPages(uSelection, pNode); });
}

HRESULT CManagerStorage::SaveToContentHandler(ULONG uSelection, IUnknown* pContentHandler) {
    return Guarded([&] { return SavePages(uSelection, pContentHandler, nullptr); });
}

HRESULT CManagerStorage::LoadPages(ULONG uSelection, IUnknown* pNode) {
    if (pNode == nullptr) return E_INVALIDARG;
    PageSet pages;
    const HRESULT result = pages.Build(Owner(), uSelection, PageParent());
    if (FAILED(result) || pages.Count() == 0) return result;

    platform::xml::Node context;
    {
        IXmlDomNodeAccess* access = Query<IXmlDomNodeAccess>(pNode);
        if (access == nullptr) return E_NOINTERFACE;
        const HRESULT hr = access->GetDomNode(&context);
        access->Release();
        if (FAILED(hr)) return hr;
    }
    std::vector<platform::xml::Node> sheets;
    HRESULT hr = context.SelectNodes(kSheetElement, sheets);
    if (FAILED(hr)) return hr;

    // Every sheet is read by every page in turn; a later sheet's values win.
    const std::shared_ptr<const void> document = Hold(pNode);
    for (const platform::xml::Node& sheet : sheets) {
        IUnknown* made = nullptr;
        hr = MakeDomNodeObject(sheet, document, &made);
        if (FAILED(hr)) return hr;
        platform::com::ComPtr<IUnknown> node;
        node.Attach(made);
        pages.ForEach<IVNPersistXML>([&](IVNPersistXML* page) { page->Load(node.Get()); });
    }

    pages.ForEach<IVNPropertyPage>([](IVNPropertyPage* page) { page->BeginApply(); });
    for (ULONG i = 0; i < pages.Count(); ++i)
        if (pages[i] != nullptr) pages[i]->Apply();
    pages.ForEach<IVNPropertyPage>([](IVNPropertyPage* page) { page->EndApply(); });
    return result;
}

HRESULT CManagerStorage::SavePages(ULONG uSelection, IUnknown* pContentHandler, bool* wrote) {
    if (wrote != nullptr) *wrote = false;
    if (pContentHandler == nullptr) return E_INVALIDARG;
    PageSet pages;
    const HRESULT result = pages.Build(Owner(), uSelection, PageParent());
    if (FAILED(result) || pages.Count() == 0) return result;

    platform::xml::SaxContentHandler* handler = nullptr;
    {
        ISaxContentHandlerAccess* access = Query<ISaxContentHandlerAccess>(pContentHandler);
        if (access == nullptr) return E_NOINTERFACE;
        const HRESULT hr = access->GetContentHandler(&handler);
        access->Release();
        if (FAILED(hr)) return hr;
        if (handler == nullptr) return E_POINTER;
    }
    platform::xml::SaxAttributes none;
    HRESULT hr = handler->StartElement(kSheetElement, &none);
    if (SUCCEEDED(hr)) hr = handler->StartElement(kVersionElement, &none);
    if (SUCCEEDED(hr)) hr = handler->Characters(u"1");
    if (SUCCEEDED(hr)) hr = handler->EndElement(kVersionElement);
    if (FAILED(hr)) return hr;

    pages.ForEach<IVNPersistXML>([&](IVNPersistXML* page) { page->Save(pContentHandler); });

    hr = handler->EndElement(kSheetElement);
    if (FAILED(hr)) return hr;
    // A host that writes the sheet inside a document of its own may refuse the end of the
    // document; the sheet itself is complete.
    const HRESULT ended = handler->EndDocument();
    if (wrote != nullptr) *wrote = SUCCEEDED(ended);
    return hr;
}

HRESULT CManagerStorage::SaveToFile(ULONG uSelection, const WCHAR* wcsPath) {
    return Guarded([&]() -> HRESULT {
        if (!m_state.m_bInitialised) return E_FAIL;
        if (wcsPath == nullptr || *wcsPath == 0) return E_INVALIDARG;
        const std::filesystem::path path(platform::Utf16ToUtf8(wcsPath));

        auto writer = std::make_shared<platform::xml::SaxWriter>();
        HRESULT hr = writer->SetVersion(u"1.0");
        if (SUCCEEDED(hr)) hr = writer->SetEncoding(u"UTF-16");
        if (FAILED(hr)) return hr;
        writer->SetStandalone(true);
        writer->SetIndent(true);
        hr = writer->StartDocument();
        if (FAILED(hr)) return hr;

        platform::com::ComPtr<IUnknown> handler;
        IUnknown* made = nullptr;
        hr = MakeContentHandlerObject(writer, &made);
        if (FAILED(hr)) return hr;
        handler.Attach(made);
        bool whole = false;
        hr = SavePages(uSelection, handler.Get(), &whole);
        if (FAILED(hr)) return hr;
        // The old file stays as it was unless the new document is complete.
        if (!whole) return E_FAIL;
        if (FAILED(platform::xml::WriteTextFile(path, writer->Output(),
                                                platform::xml::TextEncoding::Utf16)))
            return E_FAIL;
        return hr;
    });
}

HRESULT CManagerStorage::LoadFromFile(ULONG uSelection, const WCHAR* wcsPath) {
    return Guarded([&]() -> HRESULT {
        if (wcsPath == nullptr || *wcsPath == 0) return E_INVALIDARG;
        auto document = std::make_shared<platform::xml::Document>();
        // Parsed with the document's own settings: no DTD, no external entity, no network,
        // bounded size.
        if (FAILED(document->LoadFile(std::filesystem::path(platform::Utf16ToUtf8(wcsPath)))))
            return E_FAIL;
        IUnknown* made = nullptr;
        const HRESULT hr = MakeDomNodeObject(document->AsNode(), document, &made);
        if (FAILED(hr)) return hr;
        platform::com::ComPtr<IUnknown> node;
        node.Attach(made);
        return LoadPages(uSelection, node.Get());
    });
}

}  // namespace tarn::com
