/*
 * Declares the one object through which platform code calls back into the manager without knowing
 * its facets. Some calls only report an event, others ask for a value or request work and hand
 * back an HRESULT, so the caller may depend on the answer before it goes on. The object keeps no
 * data of its own: what it reads or changes is reached through the facets and the shared state
 * given at construction.
 */
#pragma once
// The manager's answer to its platform facet: passes what the platform announces to the facets
// that act on it, in the order the platform announces it.

#include "tarn/com/platform/platform_listener.h"
#include "tarn/com/state/manager_facet.h"

namespace tarn::com {

class CManagerPlatformListener final : public IPlatformListener {
public:
    CManagerPlatformListener(const CManagerFacets& facets, CManagerState& state)
        : m_facets(facets), m_state(state) {}
    CManagerPlatformListener(const CManagerPlatformListener&) = delete;
    CManagerPlatformListener& operator=(const CManagerPlatformListener&) = delete;

    void OnInitialising() override;
    void OnSystemStart() override;
    void OnHandlersListed() override;
    void OnPlaybackInterruptWanted() override;
    void ApplySavedRouting(IUnknown* manager, void* parentWindow,
                           const RoutingTables& tables) override;
    void OnStandardRoutingApplied(IUnknown* manager) override;
    void SetReWireTransport(ReWireTransport transport, void* context) override;
    void OnHostInsertBlock(bool present) override;
    void OnRoutingApplied() override;
    bool HostInsertEnabled() override;
    HRESULT RebuildHostInsertPool(kernel::CKernelHandler& tessel, ULONG slots,
                                  ULONG rateHz) override;
    HRESULT SetDsdMode(LONG mode) override;
    void OnEngineReleasing() override;
    void OnPlaybackInterruptEnded() override;
    void StopTimeCode() override;
    void StartTimeCode() override;
    ULONG StudioCount() override;
    bool HoldsAcquisitions() override;
    ULONG EngineFrameSize() override;
    void OnPreampChange(NotificationMessage message, ULONG first, ULONG second) override;
    IPreampAdviseSink* PreampSink() override;
    IRavennaASIOAdviseSink* RavennaASIOSink() override;

private:
    // Both are plain references that are not owned here, so the facets and the state must outlive
    // this listener.
    const CManagerFacets& m_facets;
    CManagerState& m_state;
};

}  // namespace tarn::com
