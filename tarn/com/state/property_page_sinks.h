#pragma once
// The host's property-page advise sinks and the manager's fan-outs to them: questions before a
// setting changes (the first refusal ends the question and the change is not made),
// notifications after it, and the two host strings kept beside them. Every fan-out answers
// S_OK; what counts is the allowed word. Callers pass a null reason pointer when they do not
// want the text; a text handed back belongs to the caller.

#include <mutex>
#include <string>

#include "tarn/com/state/advise_sinks.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/state/property_page_interfaces.h"

namespace tarn::com {

class CPropertyPageSinks {
public:
    HRESULT Advise(ITarnPropertyPageAdviseSink* sink) { return m_sinks.Advise(sink); }
    HRESULT Unadvise(ITarnPropertyPageAdviseSink* sink) { return m_sinks.Unadvise(sink); }
    size_t Count() { return m_sinks.Count(); }
    void Clear() { m_sinks.Clear(); }

    // ---- questions ----
    HRESULT FireCanChangeSamplingRate(LONG rate, LONG* allowed, LPWSTR* reason);
    HRESULT FireReserved6(LONG value, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeVarispeed(LONG mode, FLOAT ratio, LONG* allowed, LPWSTR* reason);
    HRESULT FireReserved9(LONG mode, FLOAT ratio, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanEditSyncSource(LONG source, ULONG board, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeSyncSource(LONG flags, ULONG masterBoard, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanEditWordClock2FS(LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeWordClock2FS(LONG* allowed, LPWSTR* reason);
    HRESULT FireCanEditFrameRate(LONG rate, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeFrameRate(LONG rate, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanEditVideoFormat(LONG format, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeVideoFormat(LONG format, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanEditReferenceSource(LONG source, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeReferenceSource(LONG source, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeDCInputSelection(ULONG board, LONG selection, LONG* allowed,
                                          LPWSTR* reason);
    HRESULT FireReserved29(ULONG board, LONG selection, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeDCOutputSelection(ULONG board, LONG selection, LONG* allowed,
                                           LPWSTR* reason);
    HRESULT FireReserved32(ULONG board, LONG selection, LONG* allowed, LPWSTR* reason);
    // Asked only of the sinks that answer ITarnPropertyPageAdviseSink2.
    HRESULT FireCanEditMicPreRecallOption(LONG option, LONG* allowed, LPWSTR* reason);
    HRESULT FireCanChangeMicPreRecallOption(LONG option, LONG* allowed, LPWSTR* reason);

    // ---- notifications ----
    HRESULT FirePageEditBegin();
    HRESULT FirePageEditEnd();
    HRESULT FireSamplingRateChanged(LONG rate);
    HRESULT FireVarispeedChanged(LONG mode, FLOAT ratio);
    HRESULT FireSyncSourceChanged(LONG flags, ULONG masterBoard);
    HRESULT FireManagerOptionChanged(LONG value);
    HRESULT FireWordClock2FSChanged();
    HRESULT FireFrameRateChanged(LONG rate);
    HRESULT FireVideoFormatChanged(LONG format);
    HRESULT FireReferenceSourceChanged(LONG source);
    HRESULT FireDCInputSelectionChanged(ULONG board, LONG selection);
    HRESULT FireDCOutputSelectionChanged(ULONG board, LONG selection);
    HRESULT FireMicPreRecallOptionChanged(LONG option);

    // Each sink in turn until one sets *available to exactly 1; 0 when none does.
    HRESULT FireIsLTCSyncAvailable(LONG* available);

    // ---- the two host strings (null stores the empty string) ----
    void SetString1(const WCHAR* text) { Store(m_string1, text); }
    void SetString2(const WCHAR* text) { Store(m_string2, text); }
    std::u16string String1() const { return Load(m_string1); }
    std::u16string String2() const { return Load(m_string2); }

private:
    template <typename Call>
    HRESULT Ask(LONG* allowed, LPWSTR* reason, Call call);
    template <typename Call>
    HRESULT AskExtended(LONG* allowed, LPWSTR* reason, Call call);
    template <typename Call>
    HRESULT Tell(Call call);
    void Store(std::u16string& target, const WCHAR* text);
    std::u16string Load(const std::u16string& source) const;

    CAdviseSinkList<ITarnPropertyPageAdviseSink> m_sinks;
    // Other threads copy the strings while the host sets them.
    mutable std::mutex m_csStrings;
    std::u16string m_string1;
    std::u16string m_string2;
};

}  // namespace tarn::com
