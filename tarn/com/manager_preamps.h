#pragma once
// The manager's preamp facet: the host's preamp sinks (IPreamp) and the sinks through which
// the network node's preamp and converters call the manager back.

#include <atomic>

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

class CManagerPreamps : public ManagerFacet<IPreamp, IPreampAdviseSink, IRavennaASIOAdviseSink> {
public:
    using ManagerFacet::ManagerFacet;

    // IPreamp: the host's preamp sinks
    HRESULT AdvisePreampSink(IPreampAdviseSink* pSink) override;  // manager_pages.cpp
    HRESULT UnadvisePreampSink(IPreampAdviseSink* pSink) override;
    // IPreampAdviseSink: the notification window passes them on (not guarded)
    HRESULT OnInputMode(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnGain(ULONG uChannel, ULONG uLevel) override;
    HRESULT OnPhase(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnLowCut(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT On48V(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnPad(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT OnInsert(ULONG, ULONG) override { return E_NOTIMPL; }
    // IRavennaASIOAdviseSink (not guarded)
    HRESULT OnLiveIOChanged() override {
        m_liveIOChangedPending = true;
        return S_OK;
    }
    bool IsLiveIOChangedPending() const { return m_liveIOChangedPending; }
    void ClearLiveIOChangedPending() { m_liveIOChangedPending = false; }

private:
    // Set on the node's threads, cleared on the hardware-status thread.
    std::atomic<bool> m_liveIOChangedPending{false};
};

}  // namespace tarn::com
