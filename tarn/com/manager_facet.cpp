/*
 * Forwards a facet's unimplemented operations to the manager, whose full type is needed here.
 */
#include "tarn/com/manager_facet.h"

#include "tarn/com/manager.h"

namespace tarn::com {

HRESULT ManagerFacetBase::NotYet() {
    return m_manager.NotYet();
}

}  // namespace tarn::com
