// The control panel: the manager's page set shown in the property-sheet frame, a class outside
// this library found through the registry.

#include <new>

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/com/task_memory.h"
#include "tarn/com/pages/manager_pages.h"
#include "tarn/com/state/api_guard.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/storage/property_sheet_interfaces.h"

namespace tarn::com {
namespace {

constexpr const WCHAR* kCaption = u"Tarn Properties";

// The page set of one call. The frame keeps its own references to the pages; ours go with the
// array, whatever happened.
struct PageList {
    PageList() = default;
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;
    ~PageList() {
        if (array == nullptr) return;
        for (ULONG i = 0; i < count; ++i)
            if (array[i] != nullptr) array[i]->Release();
        CoTaskMemFree(array);
    }

    IPropertyPage** array = nullptr;
    ULONG count = 0;
};

}  // namespace

HRESULT CManagerPages::ShowPropertySheet(ULONG uValue, ULONG uSelection, HWND hParentWnd) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    try {
        HWND parent = hParentWnd;
        if (parent == nullptr && m_state.m_hHiddenParentWnd != nullptr)
            parent = m_state.m_hHiddenParentWnd;

        void* p = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_PropertySheetFrame, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IPropertySheetFrame, &p);
        if (FAILED(hr)) return hr;
        if (p == nullptr) return E_NOINTERFACE;
        platform::com::ComPtr<IPropertySheetFrame> frame;
        frame.Attach(static_cast<IPropertySheetFrame*>(p));

        PageList pages;
        hr = CreatePropertyPageSet(uSelection, parent, &pages.array, &pages.count);
        if (SUCCEEDED(hr) && pages.count > 0 && pages.array != nullptr) {
            frame->AddPages(pages.array, pages.count, kCaption, 1, 1, 1, 0, 0);
            // The frame's other answers mean nothing here; a sheet that could not be drawn on
            // this thread must not look shown to the host.
            if (frame->Show(uValue, parent, 0, 0, kCaption) == E_NOT_VALID_STATE)
                return E_NOT_VALID_STATE;
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace tarn::com
