/*
 * A scriptable back-end for tests. Most operations go through Record, which logs the call, runs
 * the test's hook and then picks an answer. Init hands the prepared control to the base, and
 * timecode is simulated with a stored record and an event that the test sets.
 */
#include "tarn/kernel/tests/fake_factory.h"

#include <utility>

namespace tarn::kernel::testing {

FakeFactory::FakeFactory(LONG platform) : platform_(platform) {}

FakeFactory::~FakeFactory() {
    if (onDestroy) onDestroy();
}

LONG FakeFactory::GetPlatformType() { return platform_; }

HRESULT FakeFactory::Init(const FactoryInitArgs& args) {
    initArgs = args;
    StoreInitArgs(args);
    // A failing initResult leaves the control here; after a successful hand-over the member is
    // empty.
    if (initResult >= 0 && withControl) SetControl(std::move(control));
    return initResult;
}

// The hook runs before the lookup, so it can still change the answer to the call it is given.
HRESULT FakeFactory::Record(const char* name, std::vector<std::uint64_t> args) {
    Call call{name, std::move(args)};
    calls.push_back(call);
    if (onCall) onCall(call);
    if (auto it = answers.find(name); it != answers.end()) return it->second;
    return AnswerFor(name);
}

// The args parameter carries its own parentheses, which turns std::make_tuple args into a call.
#define TARN_FAKE_RECORD(base, name, params, args) \
    HRESULT FakeFactory::name params { return Record(#name, std::make_tuple args); }
TARN_FACTORY_FORWARDERS(TARN_FAKE_RECORD)
TARN_FACTORY_DSP_OPERATIONS(TARN_FAKE_RECORD)
TARN_FACTORY_DIRECT_IO_OPERATIONS(TARN_FAKE_RECORD)
TARN_FACTORY_MANAGER_OPERATIONS(TARN_FAKE_RECORD)
#undef TARN_FAKE_RECORD

HRESULT FakeFactory::GetSyncSource(tagTarnSyncSource*) { return E_NOTIMPL; }
// Answers without Record, so calls does not list it.
HRESULT FakeFactory::IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) {
    return E_NOTIMPL;
}
HRESULT FakeFactory::GetSyncSourceName(tagTarnSyncSource, LPWSTR*) { return E_NOTIMPL; }
HRESULT FakeFactory::GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) { return E_NOTIMPL; }
HRESULT FakeFactory::GetDCName(LPWSTR*) { return E_NOTIMPL; }

HRESULT FakeFactory::SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                                     tagTarnAudioDataFormat in, tagTarnAudioDataFormat out) {
    return Record("SetSamplingRate", std::make_tuple(rate, mode, in, out));
}

HRESULT FakeFactory::EnumerateResources(ULONG inputs, ULONG outputs, ULONG a, ULONG b, ULONG c,
                                        ULONG d, LONG studioType) {
    return Record("EnumerateResources", std::make_tuple(inputs, outputs, a, b, c, d, studioType));
}

HRESULT FakeFactory::ReadTimeCode(TimeCodeRecord* record) {
    // Plain S_OK means nothing was read and leaves the record untouched.
    if (!fillTimeCode) return S_OK;
    *record = timeCode;
    return kTimeCodeRecordFilled;
}

void FakeFactory::SignalTimeCode() { TimeCodeEvent()->Set(); }

}  // namespace tarn::kernel::testing
