/*
 * Declares the part of the manager that hands the host its property pages and answers the calls
 * those pages make back. ShowPropertySheet enters the call guard, creates the sheet frame, gets
 * the pages from CreatePropertyPageSet and passes them to that frame. The pages come back through
 * IManagerPageServices, where a board is reached by a lease and not by a kept handler pointer. The
 * edit count, two words kept for the pages and the page lock live here; the call guard and the
 * fallback parent window are reached through m_state.
 */
#pragma once
// The manager's control-panel facet: ITarnPropertyPages (the page set, the host's property-page
// sinks and its two strings) and the services the pages ask of the manager
// (IManagerPageServices). The pages themselves come from the UI layer's page factory
// (tarn/kernel/board_pages.h); without one no page is made.

#include <atomic>

#include "tarn/com/pages/page_lock.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"

namespace tarn::com {

inline constexpr ULONG kMaxPropertyPages = 46;

class CManagerPages : public ManagerFacet<ITarnPropertyPages, IManagerPageServices> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnPropertyPages
    // manager_pages_property_sheet.cpp
    HRESULT ShowPropertySheet(ULONG uValue, ULONG uSelection, HWND hParentWnd) override;
    // ShowPropertySheet calls this with the call guard already entered and passes its uSelection
    // as uFlags. The caller owns the result: it releases each non-null page and frees the array
    // with CoTaskMemFree, so the array must be task memory.
    HRESULT CreatePropertyPageSet(ULONG uFlags, HWND hParentWnd, IPropertyPage*** pppPages,
                                  ULONG* puCount) override;
    HRESULT AdvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) override;
    HRESULT UnadvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) override;
    HRESULT SetPropertyString1(const WCHAR* wcsValue) override;
    HRESULT GetPropertyString1(LPWSTR* pwcsValue) override;
    HRESULT SetPropertyString2(const WCHAR* wcsValue) override;
    HRESULT GetPropertyString2(LPWSTR* pwcsValue) override;

    // IManagerPageServices
    CPropertyPageSinks& PageSinks() override;
    HRESULT BeginPageEdit() override;
    HRESULT EndPageEdit() override;
    HRESULT LockPages() override;
    HRESULT UnlockPages() override;
    // CBoardLease has no public way to be filled, hence its friendship with this class. A lease
    // left with a null state or a zero back-end serial refuses every use.
    HRESULT LeaseBoard(ULONG board, CBoardLease* lease) override;
    HRESULT LeaseBoardOf(const kernel::CKernelHandler* handler, CBoardLease* lease) override;
    HRESULT GetBoardName(ULONG board, LPWSTR* name) override;
    HRESULT GetBoardDCTypeName(ULONG board, LPWSTR* name) override;
    HRESULT GetLTCLock(LONG* lock) override;
    HRESULT SetLTCLock(LONG lock) override;
    HRESULT GetMicPreRecallOptions(LONG* options) override;
    HRESULT SetMicPreRecallOptions(LONG options) override;
    HRESULT GetExternalTimeCodeSource(ULONG* index) override;
    HRESULT SetExternalTimeCodeSource(ULONG index) override;
    HRESULT ListExternalTimeCodeSources(LPWSTR** names, ULONG* count) override;
    HRESULT GetHostInsertBufferSize(ULONG* size) override;
    HRESULT SetHostInsertBufferSize(ULONG size) override;
    HRESULT GetVirtualASIOBufferSize(ULONG* size) override;
    HRESULT SetVirtualASIOBufferSize(ULONG size) override;
    HRESULT IsVirtualASIOEnabled(LONG* enabled) override;
    HRESULT GetKernelBlockSize(ULONG* block) override;
    HRESULT GetHostInsertThreadCount(ULONG* count) override;
    HRESULT AreProcessorsReserved(LONG* reserved) override;
    HRESULT GetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column,
                            ULONG* value) override;
    HRESULT SetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column, ULONG value) override;
    HRESULT GetInternalBusCount(ULONG set, ULONG* count) override;
    HRESULT SetInternalBusCount(ULONG set, ULONG count) override;
    HRESULT GetBusMode(LONG* eightSlots) override;
    HRESULT ApplyRouting() override;
    HRESULT GetNameSetSize(ULONG set, ULONG* inputs, ULONG* outputs) override;
    HRESULT GetLiveName(ULONG set, LONG input, ULONG id, CLiveName* record) override;
    HRESULT SetLiveName(ULONG set, LONG input, ULONG id, const CLiveName& record) override;
    HRESULT ClearNameSet(ULONG set) override;

    // For the tests.
    const CPageLock& PageLock() const { return m_pageLock; }

private:
    // Nesting depth of the page edits. Two overlapping edits take it through 0, 1, 2, 1, 0, and
    // the sinks are told only at the first and last step. It must not fall below 0, or the next
    // begin would not count as the first.
    std::atomic<LONG> m_pageEdits{0};
    std::atomic<LONG> m_ltcLock{0};
    std::atomic<LONG> m_micPreRecallOptions{0};
    // Counted per holder: two locks on one thread need two unlocks before another thread gets in.
    CPageLock m_pageLock;
};

}  // namespace tarn::com
