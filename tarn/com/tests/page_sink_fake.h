/*
 * A property-page sink that a test advises on a manager and then inspects. Calls fall into two
 * main kinds: questions, which go through Answer and can be refused or given a reason, and
 * notices, which go through Heard and may run a callback. Both append to one list, so a test can
 * check the order of questions and notices together. The test sets the public fields first and
 * reads the log afterwards. Nothing here locks, so calls and checks must not overlap between
 * threads.
 */
#pragma once
// A host's property-page sink for the tests: answers questions as told, logs what it hears, and
// may run a callback from inside a notification.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "tarn/com/state/property_page_interfaces.h"

namespace tarn::com::testing {

class FakeSink final : public ITarnPropertyPageAdviseSink2 {
public:
    explicit FakeSink(std::string name, bool extended = true)
        : name(std::move(name)), extended(extended) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // With extended false the sink denies IID_ITarnPropertyPageAdviseSink2, so a caller that
        // asks for it has to cope with the refusal.
        if (iid == IID_IUnknown || (extended && iid == IID_ITarnPropertyPageAdviseSink2)) {
            *out = static_cast<ITarnPropertyPageAdviseSink2*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Counts but never deletes, since the sink belongs to whoever declared it; refs starts at 1
    // for that owner, and a value above 1 shows references still held by others.
    ULONG Release() override { return --refs; }

    // Writes allowed just to refuse: on a yes the caller's own preset value stands, so the caller
    // must set it before asking. The reason is filled whenever reasonText is set, even when the
    // answer is yes.
    HRESULT Answer(const std::string& what, LONG* allowed, LPWSTR* reason) {
        heard.push_back(what);
        if (reason != nullptr && reasonText != nullptr)
            *reason = platform::com::TaskString(reasonText);
        // The match is on the whole logged text: with "CanChangeSamplingRate 48000" in refused,
        // 44100 is still allowed.
        if (!allow || refused.count(what) != 0) *allowed = 0;
        return S_OK;
    }
    HRESULT Heard(const std::string& what) {
        heard.push_back(what);
        // Runs after the notice is logged, so notices the callback sets off come after this one in
        // heard.
        if (onNotice) onNotice();
        return S_OK;
    }
    HRESULT PageEditBegin() override { return Heard("PageEditBegin"); }
    HRESULT PageEditEnd() override { return Heard("PageEditEnd"); }
    HRESULT CanChangeSamplingRate(LONG r, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeSamplingRate " + std::to_string(r), a, t);
    }
    HRESULT Reserved6(LONG, LONG* a, LPWSTR* t) override { return Answer("Reserved6", a, t); }
    HRESULT SamplingRateChanged(LONG r) override {
        return Heard("SamplingRateChanged " + std::to_string(r));
    }
    // The arguments are not logged, so a refusal by name covers whatever values are asked about.
    HRESULT CanChangeVarispeed(LONG, FLOAT, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeVarispeed", a, t);
    }
    HRESULT Reserved9(LONG, FLOAT, LONG* a, LPWSTR* t) override {
        return Answer("Reserved9", a, t);
    }
    HRESULT VarispeedChanged(LONG, FLOAT) override { return Heard("VarispeedChanged"); }
    HRESULT CanEditSyncSource(LONG, ULONG, LONG* a, LPWSTR* t) override {
        return Answer("CanEditSyncSource", a, t);
    }
    HRESULT CanChangeSyncSource(LONG, ULONG, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeSyncSource", a, t);
    }
    HRESULT SyncSourceChanged(LONG, ULONG) override { return Heard("SyncSourceChanged"); }
    HRESULT IsLTCSyncAvailable(LONG* available) override {
        // Bypasses Answer, so allow and refused have no say; the reply is ltc alone.
        heard.push_back("IsLTCSyncAvailable");
        *available = ltc;
        return S_OK;
    }
    HRESULT ManagerOptionChanged(LONG v) override {
        return Heard("ManagerOptionChanged " + std::to_string(v));
    }
    HRESULT CanEditWordClock2FS(LONG* a, LPWSTR* t) override {
        return Answer("CanEditWordClock2FS", a, t);
    }
    HRESULT CanChangeWordClock2FS(LONG* a, LPWSTR* t) override {
        return Answer("CanChangeWordClock2FS", a, t);
    }
    HRESULT WordClock2FSChanged() override { return Heard("WordClock2FSChanged"); }
    HRESULT CanEditFrameRate(LONG r, LONG* a, LPWSTR* t) override {
        return Answer("CanEditFrameRate " + std::to_string(r), a, t);
    }
    HRESULT CanChangeFrameRate(LONG r, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeFrameRate " + std::to_string(r), a, t);
    }
    HRESULT FrameRateChanged(LONG r) override {
        return Heard("FrameRateChanged " + std::to_string(r));
    }
    HRESULT CanEditVideoFormat(LONG, LONG* a, LPWSTR* t) override {
        return Answer("CanEditVideoFormat", a, t);
    }
    HRESULT CanChangeVideoFormat(LONG, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeVideoFormat", a, t);
    }
    HRESULT VideoFormatChanged(LONG) override { return Heard("VideoFormatChanged"); }
    HRESULT CanEditReferenceSource(LONG, LONG* a, LPWSTR* t) override {
        return Answer("CanEditReferenceSource", a, t);
    }
    HRESULT CanChangeReferenceSource(LONG, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeReferenceSource", a, t);
    }
    HRESULT ReferenceSourceChanged(LONG) override { return Heard("ReferenceSourceChanged"); }
    HRESULT CanChangeDCInputSelection(ULONG, LONG, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeDCInputSelection", a, t);
    }
    HRESULT Reserved29(ULONG, LONG, LONG* a, LPWSTR* t) override {
        return Answer("Reserved29", a, t);
    }
    HRESULT DCInputSelectionChanged(ULONG, LONG) override {
        return Heard("DCInputSelectionChanged");
    }
    HRESULT CanChangeDCOutputSelection(ULONG, LONG, LONG* a, LPWSTR* t) override {
        return Answer("CanChangeDCOutputSelection", a, t);
    }
    HRESULT Reserved32(ULONG, LONG, LONG* a, LPWSTR* t) override {
        return Answer("Reserved32", a, t);
    }
    HRESULT DCOutputSelectionChanged(ULONG, LONG) override {
        return Heard("DCOutputSelectionChanged");
    }
    HRESULT CanEditMicPreRecallOption(LONG, LONG* a, LPWSTR* t) override {
        return Answer("CanEditMicPreRecallOption", a, t);
    }
    HRESULT CanChangeMicPreRecallOption(LONG o, LONG* a, LPWSTR* t) override {
        // The word goes into its own list while heard keeps the bare name, so a refusal by name
        // matches whatever the word is. The change notice adds to the same list.
        recallWords.push_back(o);
        return Answer("CanChangeMicPreRecallOption", a, t);
    }
    HRESULT MicPreRecallOptionChanged(LONG o) override {
        recallWords.push_back(o);
        return Heard("MicPreRecallOptionChanged");
    }

    std::string name;
    bool extended;
    ULONG refs = 1;
    // False refuses every question put through Answer, whatever refused holds.
    bool allow = true;
    // Questions refused by name while `allow` holds.
    std::set<std::string> refused;
    const char16_t* reasonText = nullptr;
    LONG ltc = 0;
    std::vector<std::string> heard;
    // The recall words asked about and told of, in order.
    std::vector<LONG> recallWords;
    // Runs inside the notifying call; left empty, notices are just logged.
    std::function<void()> onNotice;
};

}  // namespace tarn::com::testing
