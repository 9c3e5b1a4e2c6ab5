#pragma once
// The control panel's interfaces on the manager side: ITarnPropertyPages (the page set, the
// host's advise sinks and two host strings) and the advise sinks the host implements, through
// which it is asked before a setting changes and told after. A question receives the value(s)
// in question, a 32-bit allowed word (1 on entry; 0 refuses) and a reason pointer for a text the
// sink allocates with the task allocator (the pointer itself may be null).

#include "platform/com/unknown.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/typelib/tarnlib.h"

using HWND = void*;

class ITarnPropertyPageAdviseSink : public IUnknown {
public:
    virtual HRESULT PageEditBegin() = 0;
    virtual HRESULT PageEditEnd() = 0;
    virtual HRESULT CanChangeSamplingRate(LONG nRate, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT Reserved6(LONG nValue, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT SamplingRateChanged(LONG nRate) = 0;
    virtual HRESULT CanChangeVarispeed(LONG nMode, FLOAT fRatio, LONG* pbAllowed,
                                       LPWSTR* pwcsReason) = 0;
    virtual HRESULT Reserved9(LONG nMode, FLOAT fRatio, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT VarispeedChanged(LONG nMode, FLOAT fRatio) = 0;
    virtual HRESULT CanEditSyncSource(LONG nSource, ULONG uBoard, LONG* pbAllowed,
                                      LPWSTR* pwcsReason) = 0;
    virtual HRESULT CanChangeSyncSource(LONG nSourceFlags, ULONG uMasterBoard, LONG* pbAllowed,
                                        LPWSTR* pwcsReason) = 0;
    virtual HRESULT SyncSourceChanged(LONG nSourceFlags, ULONG uMasterBoard) = 0;
    virtual HRESULT IsLTCSyncAvailable(LONG* pbAvailable) = 0;
    virtual HRESULT ManagerOptionChanged(LONG nValue) = 0;
    virtual HRESULT CanEditWordClock2FS(LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT CanChangeWordClock2FS(LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT WordClock2FSChanged() = 0;
    virtual HRESULT CanEditFrameRate(LONG nFrameRate, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT CanChangeFrameRate(LONG nFrameRate, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT FrameRateChanged(LONG nFrameRate) = 0;
    virtual HRESULT CanEditVideoFormat(LONG nFormat, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT CanChangeVideoFormat(LONG nFormat, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT VideoFormatChanged(LONG nFormat) = 0;
    virtual HRESULT CanEditReferenceSource(LONG nSource, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT CanChangeReferenceSource(LONG nSource, LONG* pbAllowed, LPWSTR* pwcsReason) = 0;
    virtual HRESULT ReferenceSourceChanged(LONG nSource) = 0;
    virtual HRESULT CanChangeDCInputSelection(ULONG uBoard, LONG nSelection, LONG* pbAllowed,
                                              LPWSTR* pwcsReason) = 0;
    virtual HRESULT Reserved29(ULONG uBoard, LONG nSelection, LONG* pbAllowed,
                               LPWSTR* pwcsReason) = 0;
    virtual HRESULT DCInputSelectionChanged(ULONG uBoard, LONG nSelection) = 0;
    virtual HRESULT CanChangeDCOutputSelection(ULONG uBoard, LONG nSelection, LONG* pbAllowed,
                                               LPWSTR* pwcsReason) = 0;
    virtual HRESULT Reserved32(ULONG uBoard, LONG nSelection, LONG* pbAllowed,
                               LPWSTR* pwcsReason) = 0;
    virtual HRESULT DCOutputSelectionChanged(ULONG uBoard, LONG nSelection) = 0;

protected:
    ~ITarnPropertyPageAdviseSink() = default;
};

// The mic-preamp recall option; the manager asks it of the sinks that answer it.
class ITarnPropertyPageAdviseSink2 : public ITarnPropertyPageAdviseSink {
public:
    virtual HRESULT CanEditMicPreRecallOption(LONG nOption, LONG* pbAllowed,
                                              LPWSTR* pwcsReason) = 0;
    virtual HRESULT CanChangeMicPreRecallOption(LONG nOption, LONG* pbAllowed,
                                                LPWSTR* pwcsReason) = 0;
    virtual HRESULT MicPreRecallOptionChanged(LONG nOption) = 0;

protected:
    ~ITarnPropertyPageAdviseSink2() = default;
};

// {6E82154F-BB02-4DD3-B49A-BDD04A70049E}
inline constexpr IID IID_ITarnPropertyPageAdviseSink2{
    0x6E82154F, 0xBB02, 0x4DD3, {0xB4, 0x9A, 0xBD, 0xD0, 0x4A, 0x70, 0x04, 0x9E}};
TARN_DECLARE_IID(ITarnPropertyPageAdviseSink2, IID_ITarnPropertyPageAdviseSink2);

class ITarnPropertyPages : public IUnknown {
public:
    virtual HRESULT ShowPropertySheet(ULONG uValue, ULONG uSelection, HWND hParentWnd) = 0;
    // A task-memory block of at most 46 pages, each holding one reference for the caller; the
    // caller frees the block whatever the result.
    virtual HRESULT CreatePropertyPageSet(ULONG uFlags, HWND hParentWnd, IPropertyPage*** pppPages,
                                          ULONG* puCount) = 0;
    virtual HRESULT AdvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) = 0;
    virtual HRESULT UnadvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) = 0;
    virtual HRESULT SetPropertyString1(const WCHAR* wcsValue) = 0;
    virtual HRESULT GetPropertyString1(LPWSTR* pwcsValue) = 0;
    virtual HRESULT SetPropertyString2(const WCHAR* wcsValue) = 0;
    virtual HRESULT GetPropertyString2(LPWSTR* pwcsValue) = 0;

protected:
    ~ITarnPropertyPages() = default;
};
