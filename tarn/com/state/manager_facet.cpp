/*
 * Gives the facets one shared answer for operations they lack, behind the call guard.
 */
#include "tarn/com/state/manager_facet.h"

#include "tarn/com/state/manager_state.h"

namespace tarn::com {

HRESULT ManagerFacetBase::NotImplemented() {
    CManagerCallGuard guard(m_state.m_guard);
    return guard.Entered() ? E_NOTIMPL : E_FAIL;
}

}  // namespace tarn::com
