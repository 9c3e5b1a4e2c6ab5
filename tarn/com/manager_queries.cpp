// The manager's studio-wide questions: effect creation by class, whether any studio patches a
// source or target, the hardware-status collection and the memory-usage window.

#include <vector>

#include "tarn/com/manager.h"
#include "tarn/studio/studio.h"

namespace tarn::com {

// ---- effects ----

HRESULT CManagerEffects::CreateEffect(GUID uidEffectUID, ITarnEffect** ppEffect) {
    // The guard is asked before the pointer is checked, so a refused call answers E_FAIL and
    // leaves the caller's pointer unwritten.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (ppEffect == nullptr) return E_INVALIDARG;
    *ppEffect = nullptr;
    CEffectFactoryExList& factories = m_state.m_lstEffectFactories;
    for (std::size_t i = 0; i < factories.size(); ++i) {
        ITarnEffectFactoryEx* factory = factories.at(i);
        GUID uid{};
        // A factory that cannot tell its class is passed over, not treated as an error, and the
        // first one that matches decides the result even if its CreateEffect fails.
        if (FAILED(factory->GetUID(&uid)) || !(uid == uidEffectUID)) continue;
        return factory->CreateEffect(ppEffect);
    }
    // S_FALSE passes SUCCEEDED, so a caller must test the returned pointer, which is null here, to
    // learn that no factory has this class.
    return S_FALSE;
}

// ---- studio-wide patch questions ----

HRESULT CManagerStorage::AskStudios(ULONG_PTR handle, LONG* used, bool second) {
    if (used == nullptr) return E_INVALIDARG;
    // The records as they are now: each question checks that its record is still there.
    std::vector<const CStudioData*> studios;
    {
        std::shared_lock lock(m_state.m_lockStudioList);
        for (const auto& record : m_state.m_lstStudios) studios.push_back(record.get());
    }
    if (studios.empty()) return E_FAIL;
    *used = 0;
    HRESULT hr = E_FAIL;
    // Stops at the first studio that reports 1. With three studios where the second does, the
    // third is not asked and the caller gets 1; if none does, the caller gets 0 and the result of
    // the last question.
    for (const CStudioData* studio : studios) {
        hr = m_patchQuery ? m_patchQuery(studio, handle, used, second)
             : second     ? m_facets.resources.StudioIsResourcePatched2(studio, handle, used)
                          : m_facets.resources.StudioIsResourcePatched(studio, handle, used);
        if (SUCCEEDED(hr) && *used == 1) break;
        *used = 0;
    }
    return hr;
}

HRESULT CManagerStorage::IsResourceUsedByStudios(ULONG_PTR vshResource, LONG* pbUsed) {
    return AskStudios(vshResource, pbUsed, false);
}

HRESULT CManagerStorage::IsResourceUsedByStudios2(ULONG_PTR vshResource, LONG* pbUsed) {
    return AskStudios(vshResource, pbUsed, true);
}

// ---- the memory-usage window ----

HRESULT CManagerMonitoring::ShowMemoryUsageWindow(LONG bShow, HWND hParent) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // The kernel window is optional and its result is dropped; the caller gets the result of the
    // manager's own window.
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        tessel->ShowMemoryUsageWindow(bShow, hParent);
    return ShowMemoryManagerWindow(bShow, hParent);
}

// ---- hardware status ----

HRESULT CManager::CollectHardwareStatus(ULONG* status) {
    if (status == nullptr) return E_INVALIDARG;
    *status = 0;
    HRESULT hr = S_OK;
    // While a studio is busy the pending flag is left alone, so a later call can still report the
    // change.
    if (m_preamps.IsLiveIOChangedPending()) {
        bool anyBusy = false;
        {
            std::shared_lock lock(m_state.m_lockStudioList);
            for (const auto& record : m_state.m_lstStudios) {
                const auto handle = reinterpret_cast<ULONG_PTR>(record.get());
                // Starts as a value other than stopped, so a studio whose mode cannot be read
                // counts as busy.
                tagTarnSyncMode mode = TarnSM_ERROR;
                if (m_studioModeReader) {
                    m_studioModeReader(handle, &mode);
                } else {
                    studio::CStudio* object = m_studios.FindStudioObject(handle);
                    if (object == nullptr) continue;
                    object->GetMode(&mode);
                }
                if (mode != TarnSM_STOP) {
                    anyBusy = true;
                    break;
                }
            }
        }
        // Reported once, and only once nothing plays: the host rebuilds its I/O then.
        if (!anyBusy && m_preamps.TakeLiveIOChangedPending()) *status |= TarnHS_LIVEIOCHANGED;
    }
    for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
        kernel::CKernelHandler* handler = m_state.m_pBoardHandlers[i].get();
        if (handler == nullptr) continue;
        // Preset to zero so that a handler which writes nothing adds no bits; a board's result
        // code is dropped.
        ULONG bits = 0;
        handler->GetHardwareStatus(&bits);
        *status |= bits;
    }
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler()) {
        ULONG bits = 0;
        // Only this handler's result becomes the method's result; on failure the bits gathered so
        // far are still in the caller's status.
        hr = tessel->GetHardwareStatus(&bits);
        *status |= bits;
    }
    m_monitoring.AddStickyHardwareStatus(*status);
    return hr;
}

}  // namespace tarn::com
