/*
 * Turns the platform's events and questions into calls on the manager's other facets, reached
 * through m_facets, or on the shared state in m_state. The methods hold no data of their own and
 * mostly forward one call, so the order of events is up to the caller. Start and stop events come
 * in pairs, for the playback-interrupt thread and for time code. Answers travel back as plain
 * return values.
 */
#include "tarn/com/manager_platform_listener.h"

#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/pages/routing_pages.h"
#include "tarn/com/preamps/manager_preamps.h"
#include "tarn/com/resources/manager_resources.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/storage/manager_storage.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/timecode/manager_timecode.h"

namespace tarn::com {

void CManagerPlatformListener::OnInitialising() { m_facets.studios.EnsureMemoryManager(); }

void CManagerPlatformListener::OnSystemStart() { m_facets.monitoring.ReadSystemStartOptions(); }

void CManagerPlatformListener::OnHandlersListed() { m_facets.studios.ResetStreamTables(); }

void CManagerPlatformListener::OnPlaybackInterruptWanted() {
    m_facets.timeCode.StartPlaybackInterruptThread();
}

void CManagerPlatformListener::ApplySavedRouting(IUnknown* manager, void* parentWindow,
                                                 const RoutingTables& tables) {
    ApplySavedRoutingThroughPages(m_state, manager, parentWindow, tables);
}

// Master sync is enabled whether or not the DUA interface is there; only the settings load depends
// on it.
void CManagerPlatformListener::OnStandardRoutingApplied(IUnknown* manager) {
    m_facets.cards.EnableMasterSync(1);
    // The DUA's settings only where the manager answers its interface.
    void* dua = nullptr;
    if (SUCCEEDED(manager->QueryInterface(IID_ITarnDua, &dua)) && dua != nullptr) {
        // The query only tests for the interface, so the reference it added is given back at once;
        // dua is not used afterwards.
        static_cast<IUnknown*>(dua)->Release();
        m_facets.cards.LoadDuaSettings();
    }
}

void CManagerPlatformListener::SetReWireTransport(ReWireTransport transport, void* context) {
    m_facets.studios.Tracks().SetReWireTransport(transport, context);
}

void CManagerPlatformListener::OnHostInsertBlock(bool present) {
    // The pool is destroyed only when the block is absent and a pool object exists; the pointer
    // itself is left set. Monitoring is told in both cases, after the destruction.
    if (!present && m_state.m_pHostInsert != nullptr) m_state.m_pHostInsert->Destroy();
    m_facets.monitoring.SetHostInsertEnabled(present);
}

void CManagerPlatformListener::OnRoutingApplied() {
    m_facets.storage.UpdateResourcesName();
    m_facets.storage.UpdateChannelInfo();
}

bool CManagerPlatformListener::HostInsertEnabled() {
    // Starts at 0 because the call's HRESULT is ignored: if it fails without writing, the answer
    // is false.
    LONG hostInsert = 0;
    m_facets.monitoring.IsHostInsertEnabled(&hostInsert);
    return hostInsert != 0;
}

// m_pHostInsert must already be set when this is called; the rebuild's HRESULT goes back
// unchanged.
HRESULT CManagerPlatformListener::RebuildHostInsertPool(kernel::CKernelHandler& tessel, ULONG slots,
                                                        ULONG rateHz) {
    return m_state.m_pHostInsert->Rebuild(tessel, slots, rateHz);
}

HRESULT CManagerPlatformListener::SetDsdMode(LONG mode) {
    // Monitoring gets the state's DSD mode together with the requested one, and its result is the
    // answer.
    return m_facets.monitoring.ApplyDsdMode(m_state.m_nDsdMode, mode);
}

void CManagerPlatformListener::OnEngineReleasing() { m_facets.monitoring.CloseOwnWindows(); }

void CManagerPlatformListener::OnPlaybackInterruptEnded() {
    m_facets.timeCode.StopPlaybackInterruptThread();
}

void CManagerPlatformListener::StopTimeCode() { m_facets.timeCode.Stop(); }

void CManagerPlatformListener::StartTimeCode() { m_facets.timeCode.Start(); }

ULONG CManagerPlatformListener::StudioCount() { return m_facets.studios.StudioCount(); }

bool CManagerPlatformListener::HoldsAcquisitions() {
    // Either kind of acquisition is enough: 0 resources and 1 studio resource give true. The
    // second count is read only when the first is 0.
    return m_facets.resources.AcquiredResourceCount() != 0 ||
           m_facets.resources.AcquiredStudioResourceCount() != 0;
}

ULONG CManagerPlatformListener::EngineFrameSize() { return m_facets.studios.GetEngineFrameSize(); }

// Fans one preamp notification out to the matching Fire method of the preamps facet, with both
// values unchanged. A new preamp message needs its own case here, or it is dropped silently.
void CManagerPlatformListener::OnPreampChange(NotificationMessage message, ULONG first,
                                              ULONG second) {
    CManagerPreamps& preamps = m_facets.preamps;
    switch (message) {
        case NotificationMessage::PreampInputMode:
            preamps.FirePreampOnInputMode(first, second);
            break;
        case NotificationMessage::PreampGain:
            preamps.FirePreampOnGain(first, second);
            break;
        case NotificationMessage::PreampPhase:
            preamps.FirePreampOnPhase(first, second);
            break;
        case NotificationMessage::PreampLowCut:
            preamps.FirePreampOnLowCut(first, second);
            break;
        case NotificationMessage::Preamp48V:
            preamps.FirePreampOn48V(first, second);
            break;
        case NotificationMessage::PreampPad:
            preamps.FirePreampOnPad(first, second);
            break;
        case NotificationMessage::PreampInsert:
            preamps.FirePreampOnInsert(first, second);
            break;
        // Messages that are not preamp changes, such as SetSamplingRate, do nothing here.
        default:
            break;
    }
}

// This sink and the ASIO one below are the same preamps facet seen through two interfaces. No
// reference is added here, so the pointer is borrowed and must not be used after the facet is
// gone.
IPreampAdviseSink* CManagerPlatformListener::PreampSink() { return &m_facets.preamps; }

IRavennaASIOAdviseSink* CManagerPlatformListener::RavennaASIOSink() { return &m_facets.preamps; }

}  // namespace tarn::com
