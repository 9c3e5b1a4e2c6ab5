#pragma once
// The manager's control-panel facet: ITarnPropertyPages (the page set, the host's property-page
// sinks and its two strings). The pages themselves come from the UI layer's page factory
// (tarn/kernel/board_pages.h); without one no page is made.

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

inline constexpr ULONG kMaxPropertyPages = 46;

class CManagerPages : public ManagerFacet<ITarnPropertyPages> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnPropertyPages
    // manager_pages_property_sheet.cpp
    HRESULT ShowPropertySheet(ULONG uValue, ULONG uSelection, HWND hParentWnd) override;
    HRESULT CreatePropertyPageSet(ULONG uFlags, HWND hParentWnd, IPropertyPage*** pppPages,
                                  ULONG* puCount) override;
    HRESULT AdvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) override;
    HRESULT UnadvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) override;
    HRESULT SetPropertyString1(const WCHAR* wcsValue) override;
    HRESULT GetPropertyString1(LPWSTR* pwcsValue) override;
    HRESULT SetPropertyString2(const WCHAR* wcsValue) override;
    HRESULT GetPropertyString2(LPWSTR* pwcsValue) override;
};

}  // namespace tarn::com
