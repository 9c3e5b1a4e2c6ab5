// A second program with a timecode generator of its own, started by the generator's tests in
// the same named-object scope. Its generator must find both events of the test's generator and
// signal neither; then it watches the test's generator alternate them, first one tick at a time
// ("TimecodePeerGo" per tick, "TimecodePeerAck" per answer), then on its timer.
//
// Exit code 0 when everything was seen; otherwise the step that failed.

#include <chrono>

#include "platform/ipc/named_event.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/streaming/timecode_generator.h"

namespace {

using namespace std::chrono_literals;
using tarn::studio::CTarnTimeCode;

constexpr auto kLongWait = 20s;

class CountingClient : public ITarnSyncClient {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnSyncInterrupt(LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override {
        if (++calls == 3) done.Set();
        return S_OK;
    }
    HRESULT OnIdle() override { return S_OK; }

    int calls = 0;
    platform::Event done{platform::ResetMode::Manual};
};

bool Signaled(platform::Waitable& w) {
    return platform::WaitOne(w, kLongWait).status == platform::WaitStatus::Signaled;
}

int Run() {
    platform::com::ComPtr<ITarnTimeCode> tc;
    if (FAILED(tarn::studio::CreateTimeCodeInstance(nullptr, IID_ITarnTimeCode,
                                                    tc.ReleaseAndGetVoidAddressOf())))
        return 10;
    auto* generator = static_cast<CTarnTimeCode*>(tc.Get());
    if (generator->OwnsFrameEvent() || generator->OwnsMidFrameEvent()) return 11;
    auto frame = platform::NamedEvent::Open(tarn::studio::kFrameTimeCodeEventName);
    auto mid = platform::NamedEvent::Open(tarn::studio::kMidFrameTimeCodeEventName);
    if (!frame || !mid) return 12;
    auto go = platform::NamedEvent::Open(u"TimecodePeerGo");
    auto ack = platform::NamedEvent::Open(u"TimecodePeerAck");
    if (!go || !ack) return 13;

    // Our own generator runs and calls its client, and touches neither event.
    CountingClient client;
    if (generator->RegisterClient(&client) != S_OK || tc->Start() != S_OK) return 14;
    if (!Signaled(client.done)) return 15;
    tc->Stop();
    generator->RevokeClient(&client);
    if (frame->IsSet() || mid->IsSet()) return 16;
    ack->Set();

    // One tick of the first generator per go: frame, mid-frame, frame, ...
    for (int i = 0; i < 6; ++i) {
        if (!Signaled(*go)) return 17;
        const bool frameTick = i % 2 == 0;
        if (frame->IsSet() != frameTick || mid->IsSet() == frameTick) return 18;
        ack->Set();
    }
    // Then its timer: each event comes up after the other.
    for (int i = 0; i < 3; ++i) {
        if (!Signaled(*frame)) return 19;
        if (!Signaled(*mid)) return 20;
    }
    return 0;
}

}  // namespace

int main() {
    return Run();
}
