/*
 * Passes each question or notice about a setting to the registered sinks and keeps the host's
 * strings under a lock. Questions go through Ask, which starts from consent and lets a sink
 * withdraw it; notices go through Tell, which collects no answer. The Fire methods are thin
 * wrappers that choose the sink method and its arguments. They return S_OK whatever the sinks
 * return, so a refusal shows only in the allowed word.
 */
#include "tarn/com/state/property_page_sinks.h"

#include "platform/com/task_memory.h"

namespace tarn::com {

using Sink = ITarnPropertyPageAdviseSink;
using Sink2 = ITarnPropertyPageAdviseSink2;

// With no sinks the answer stays 1. The word is set once before the loop, not for each sink, and a
// sink's HRESULT is ignored, so one that fails without writing the word has consented.
template <typename Call>
HRESULT CPropertyPageSinks::Ask(LONG* allowed, LPWSTR* reason, Call call) {
    LONG own = 1;
    // A caller may pass null; the sinks still get a valid word to write to.
    if (allowed == nullptr) allowed = &own;
    *allowed = 1;
    if (reason != nullptr) *reason = nullptr;
    m_sinks.ForEach([&](Sink* sink) {
        // Only the text of the last sink asked goes back to the caller.
        if (reason != nullptr && *reason != nullptr) {
            // A sink may leave a text even when it consents, and the next one could overwrite the
            // pointer and leak it. For the same reason the caller may receive a text along with a
            // 1 and has to free it.
            CoTaskMemFree(*reason);
            *reason = nullptr;
        }
        call(sink, allowed, reason);
        return *allowed != 0;
    });
    return S_OK;
}

// A sink without the second interface leaves the word alone and so consents. Ask has already freed
// the text of the sink before it: if the first sink consents with a text and the second lacks the
// interface, the caller gets no text.
template <typename Call>
HRESULT CPropertyPageSinks::AskExtended(LONG* allowed, LPWSTR* reason, Call call) {
    return Ask(allowed, reason, [&](Sink* sink, LONG* a, LPWSTR* r) {
        void* p = nullptr;
        if (FAILED(sink->QueryInterface(IID_ITarnPropertyPageAdviseSink2, &p)) || p == nullptr)
            return;
        // The pointer from QueryInterface is already of the requested interface, so it is cast
        // straight to that type. Release gives back the reference the query added.
        auto* extended = static_cast<Sink2*>(p);
        call(extended, a, r);
        extended->Release();
    });
}

// Returns true to ForEach for each sink, as a notice cannot be refused.
template <typename Call>
HRESULT CPropertyPageSinks::Tell(Call call) {
    m_sinks.ForEach([&](Sink* sink) {
        call(sink);
        return true;
    });
    return S_OK;
}

// ---- questions ----

#define TARN_ASK(Name, Params, Args)                                                     \
    HRESULT CPropertyPageSinks::Fire##Name Params {                                      \
        return Ask(allowed, reason, [&](Sink* s, LONG* a, LPWSTR* r) { s->Name Args; }); \
    }
// Args must use a and r, not allowed and reason, because Ask may have replaced a null word.
// FireCanEditFrameRate(25, nullptr, nullptr) hands the sink 25, the address of Ask's own word and
// a null reason pointer.
TARN_ASK(CanChangeSamplingRate, (LONG rate, LONG* allowed, LPWSTR* reason), (rate, a, r))
TARN_ASK(Reserved6, (LONG value, LONG* allowed, LPWSTR* reason), (value, a, r))
TARN_ASK(CanChangeVarispeed, (LONG mode, FLOAT ratio, LONG* allowed, LPWSTR* reason),
         (mode, ratio, a, r))
TARN_ASK(Reserved9, (LONG mode, FLOAT ratio, LONG* allowed, LPWSTR* reason), (mode, ratio, a, r))
TARN_ASK(CanEditSyncSource, (LONG source, ULONG board, LONG* allowed, LPWSTR* reason),
         (source, board, a, r))
TARN_ASK(CanChangeSyncSource, (LONG flags, ULONG masterBoard, LONG* allowed, LPWSTR* reason),
         (flags, masterBoard, a, r))
TARN_ASK(CanEditWordClock2FS, (LONG * allowed, LPWSTR* reason), (a, r))
TARN_ASK(CanChangeWordClock2FS, (LONG * allowed, LPWSTR* reason), (a, r))
TARN_ASK(CanEditFrameRate, (LONG rate, LONG* allowed, LPWSTR* reason), (rate, a, r))
TARN_ASK(CanChangeFrameRate, (LONG rate, LONG* allowed, LPWSTR* reason), (rate, a, r))
TARN_ASK(CanEditVideoFormat, (LONG format, LONG* allowed, LPWSTR* reason), (format, a, r))
TARN_ASK(CanChangeVideoFormat, (LONG format, LONG* allowed, LPWSTR* reason), (format, a, r))
TARN_ASK(CanEditReferenceSource, (LONG source, LONG* allowed, LPWSTR* reason), (source, a, r))
TARN_ASK(CanChangeReferenceSource, (LONG source, LONG* allowed, LPWSTR* reason), (source, a, r))
TARN_ASK(CanChangeDCInputSelection, (ULONG board, LONG selection, LONG* allowed, LPWSTR* reason),
         (board, selection, a, r))
TARN_ASK(Reserved29, (ULONG board, LONG selection, LONG* allowed, LPWSTR* reason),
         (board, selection, a, r))
TARN_ASK(CanChangeDCOutputSelection, (ULONG board, LONG selection, LONG* allowed, LPWSTR* reason),
         (board, selection, a, r))
TARN_ASK(Reserved32, (ULONG board, LONG selection, LONG* allowed, LPWSTR* reason),
         (board, selection, a, r))
#undef TARN_ASK

HRESULT CPropertyPageSinks::FireCanEditMicPreRecallOption(LONG option, LONG* allowed,
                                                          LPWSTR* reason) {
    return AskExtended(allowed, reason, [&](Sink2* s, LONG* a, LPWSTR* r) {
        s->CanEditMicPreRecallOption(option, a, r);
    });
}

HRESULT CPropertyPageSinks::FireCanChangeMicPreRecallOption(LONG option, LONG* allowed,
                                                            LPWSTR* reason) {
    return AskExtended(allowed, reason, [&](Sink2* s, LONG* a, LPWSTR* r) {
        s->CanChangeMicPreRecallOption(option, a, r);
    });
}

// ---- notifications ----

#define TARN_TELL(Name, Params, Args)                \
    HRESULT CPropertyPageSinks::Fire##Name Params {  \
        return Tell([&](Sink* s) { s->Name Args; }); \
    }
// The lambdas capture the parameters by reference, so the sink calls have to be over before the
// method returns.
TARN_TELL(PageEditBegin, (), ())
TARN_TELL(PageEditEnd, (), ())
TARN_TELL(SamplingRateChanged, (LONG rate), (rate))
TARN_TELL(VarispeedChanged, (LONG mode, FLOAT ratio), (mode, ratio))
TARN_TELL(SyncSourceChanged, (LONG flags, ULONG masterBoard), (flags, masterBoard))
TARN_TELL(ManagerOptionChanged, (LONG value), (value))
TARN_TELL(WordClock2FSChanged, (), ())
TARN_TELL(FrameRateChanged, (LONG rate), (rate))
TARN_TELL(VideoFormatChanged, (LONG format), (format))
TARN_TELL(ReferenceSourceChanged, (LONG source), (source))
TARN_TELL(DCInputSelectionChanged, (ULONG board, LONG selection), (board, selection))
TARN_TELL(DCOutputSelectionChanged, (ULONG board, LONG selection), (board, selection))
#undef TARN_TELL

HRESULT CPropertyPageSinks::FireMicPreRecallOptionChanged(LONG option) {
    // Tell has no extended form, so the query for the second interface is made here; sinks that
    // lack it are passed over.
    return Tell([&](Sink* s) {
        void* p = nullptr;
        if (FAILED(s->QueryInterface(IID_ITarnPropertyPageAdviseSink2, &p)) || p == nullptr) return;
        auto* extended = static_cast<Sink2*>(p);
        extended->MicPreRecallOptionChanged(option);
        extended->Release();
    });
}

// The reverse of Ask: the word starts at 0 and a single 1 settles it. Only exactly 1 counts; after
// a 2 the callback still returns true. Without sinks the answer is 0.
HRESULT CPropertyPageSinks::FireIsLTCSyncAvailable(LONG* available) {
    LONG own = 0;
    if (available == nullptr) available = &own;
    *available = 0;
    m_sinks.ForEach([&](Sink* sink) {
        sink->IsLTCSyncAvailable(available);
        return *available != 1;
    });
    return S_OK;
}

// ---- strings ----

void CPropertyPageSinks::Store(std::u16string& target, const WCHAR* text) {
    // Null is stored as an empty string. The copy is made before locking, and being declared
    // before the lock it also frees the old text after the unlock.
    std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
    std::lock_guard lock(m_csStrings);
    target.swap(copy);
}

// Returns a copy made while the lock is held; a reference would let the caller read the string
// during a Store.
std::u16string CPropertyPageSinks::Load(const std::u16string& source) const {
    std::lock_guard lock(m_csStrings);
    return source;
}

}  // namespace tarn::com
