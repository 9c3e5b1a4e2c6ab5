#pragma once
// The manager's preamp facet: the host's preamp sinks and the preamps it sets (IPreamp), the
// manager's own sink through which the network node's preamps and the back-end's converters
// tell of changes (posted to the notification dispatcher, whose thread fans them out to the
// host's sinks), and the converters' live I/O sink.

#include <atomic>

#include <atomic>

#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"

namespace tarn::com {

class CManagerPreamps : public ManagerFacet<IPreamp, IPreampAdviseSink, IRavennaASIOAdviseSink> {
public:
    using ManagerFacet::ManagerFacet;

    // IPreamp: the host's preamp sinks
    HRESULT AdvisePreampSink(IPreampAdviseSink* pSink) override;
    HRESULT UnadvisePreampSink(IPreampAdviseSink* pSink) override;
    // IPreamp: the preamps, in simulation, through the network node or through the back-end
    HRESULT Preamp_IsChannelAvailable(ULONG uChannel, LONG* pbAvailable) override;
    HRESULT Preamp_ActionA() override;
    HRESULT Preamp_ActionB() override;
    HRESULT Preamp_SetInputMode(ULONG uChannel, ULONG uValue) override;
    HRESULT Preamp_SetGain(ULONG uChannel, ULONG uLevel) override;  // not guarded
    HRESULT Preamp_SetPhase(ULONG uChannel, ULONG uValue) override;
    HRESULT Preamp_SetLowCut(ULONG uChannel, ULONG uValue) override;
    HRESULT Preamp_Set48V(ULONG uChannel, ULONG uValue) override;
    HRESULT Preamp_SetPad(ULONG uChannel, ULONG uValue) override;
    HRESULT Preamp_SetInsert(ULONG uChannel, ULONG uValue) override;
    HRESULT Preamp_ResetChannel(ULONG uChannel) override;
    HRESULT Preamp_ActionC() override;

    // IPreampAdviseSink: posts the change to the dispatcher (not guarded, any thread)
    HRESULT OnInputMode(ULONG uChannel, ULONG uValue) override;
    HRESULT OnGain(ULONG uChannel, ULONG uLevel) override;
    HRESULT OnPhase(ULONG uChannel, ULONG uValue) override;
    HRESULT OnLowCut(ULONG uChannel, ULONG uValue) override;
    HRESULT On48V(ULONG uChannel, ULONG uValue) override;
    HRESULT OnPad(ULONG uChannel, ULONG uValue) override;
    HRESULT OnInsert(ULONG uChannel, ULONG uValue) override;

    // On the dispatcher's thread: every host sink hears of the change, under the list's lock.
    void FirePreampOnInputMode(ULONG first, ULONG second);
    void FirePreampOnGain(ULONG first, ULONG second);
    void FirePreampOnPhase(ULONG first, ULONG second);
    void FirePreampOnLowCut(ULONG first, ULONG second);
    void FirePreampOn48V(ULONG first, ULONG second);
    void FirePreampOnPad(ULONG first, ULONG second);
    void FirePreampOnInsert(ULONG first, ULONG second);

    // IRavennaASIOAdviseSink (not guarded)
    HRESULT OnLiveIOChanged() override {
        SetLiveIOChangedPending();
        return S_OK;
    }
    // The live inputs and outputs changed: the hardware-status poll tells the host.
    void SetLiveIOChangedPending() { m_liveIOChangedPending.store(true); }
    bool IsLiveIOChangedPending() const { return m_liveIOChangedPending.load(); }
    // Reads and clears the flag.
    bool TakeLiveIOChangedPending() { return m_liveIOChangedPending.exchange(false); }

private:
    // Set on the node's threads, cleared on the hardware-status thread.
    std::atomic<bool> m_liveIOChangedPending{false};
};

}  // namespace tarn::com
