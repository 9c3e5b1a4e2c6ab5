/*
 * Holds the studio operations of the manager as a facet without state of its own. The create, run
 * and stop bodies return NotYet() at once and leave their parameters unnamed, so they read no
 * argument and write no out pointer.
 */
#pragma once
// The manager's studios facet: creating, running and stopping studios. No interface of its own:
// ITarnManager's studio operations come here.

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

// Derives from ManagerFacetBase, not ManagerFacet, because there is no interface to list. No
// method is marked override, so the compiler will not point out a signature that drifts from its
// ITarnManager counterpart.
class CManagerStudios : public ManagerFacetBase {
public:
    using ManagerFacetBase::ManagerFacetBase;

    HRESULT CreateStudio(ULONG, ULONG, ITarnStudio**) { return NotYet(); }
    HRESULT RunStudio(ITarnStudio*) { return NotYet(); }
    HRESULT StopStudio(ITarnStudio*) { return NotYet(); }
    HRESULT CreateStudioEx(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ITarnStudio**) {
        return NotYet();
    }
    HRESULT CreateStudioSingleBoard(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ITarnStudio**) {
        return NotYet();
    }
    HRESULT CreateStudioWithStripOptions(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ULONG, ULONG*,
                                         ITarnStudio**) {
        return NotYet();
    }
    HRESULT GetMaxChannelCount(ULONG*, ULONG*) { return NotYet(); }
    HRESULT CreateStudioEx3(ULONG, ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ULONG, ULONG*, ULONG,
                            ITarnStudio**) {
        return NotYet();
    }
};

}  // namespace tarn::com
