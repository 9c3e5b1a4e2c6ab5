// Whether any studio patches a source or target: each studio record is asked in turn, the
// first that uses the resource answers.

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "tarn/com/resources/manager_resources.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/storage/manager_storage.h"

namespace tarn::com {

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

}  // namespace tarn::com
