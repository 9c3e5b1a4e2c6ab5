#pragma once
// Sources, targets and patches over a board's resource list and its studios' lists: what the
// kernel handler does for the manager and for each studio. Handles with kStudioResourceBit name
// a studio record's own list.

#include "platform/core/types.h"
#include "tarn/typelib/tarnlib.h"
#include "tarn/kernel/manager_operations.h"
#include "tarn/kernel/resource_list.h"
#include "tarn/kernel/studio_kernel.h"

namespace tarn::kernel::routing {

// Every call that takes a studio record holds the studio table's lock while it uses it.
struct Lists {
    CResourceList* board = nullptr;
    const CStudioTable* studios = nullptr;
};

HRESULT AcquireSource(const Lists& lists, const tagTarnSOURCE* source, LONG* handle);
HRESULT AcquireTarget(const Lists& lists, const tagTarnTARGET* target, LONG* handle);
HRESULT ReleaseResource(const Lists& lists, LONG handle);
// The board list first; else the studio's list, whose handle carries the studio bit. On failure
// the handle is left as it was.
HRESULT AcquireStudioSource(const Lists& lists, CStudioKernel* record, const tagTarnSOURCE* source,
                            LONG* handle);
HRESULT AcquireStudioTarget(const Lists& lists, CStudioKernel* record, const tagTarnTARGET* target,
                            LONG* handle);
HRESULT ReleaseStudioResource(const Lists& lists, CStudioKernel* record, LONG handle);
// The engine word of the board-list record at `handle`; E_INVALIDARG outside the list.
HRESULT GetResourceState(const Lists& lists, LONG handle, ULONG* state);
HRESULT ListResources(const Lists& lists, void* resources, SourceAdder onSource,
                      TargetAdder onTarget, LONG listFree, LONG listUsed, bool filterOn,
                      LONG sourceType);
HRESULT ListStudioResources(CStudioKernel* record, void* resources, SourceAdder onSource,
                            TargetAdder onTarget, LONG listFree, LONG listUsed);
HRESULT Patch(const Lists& lists, CStudioKernel* record1, CStudioKernel* record2, LONG handle1,
              LONG handle2);
HRESULT UnPatch(const Lists& lists, CStudioKernel* record1, CStudioKernel* record2, LONG handle1,
                LONG handle2);
HRESULT UnPatchByHandle(const Lists& lists, CStudioKernel* record, LONG handle);
// Disconnects every end of the record's patches and empties its list.
HRESULT ResetPatches(const Lists& lists, CStudioKernel* record);
// Whether a patch of `record` has an end at `handle`; E_INVALIDARG for a record not in the
// table.
HRESULT IsResourcePatched(const Lists& lists, CStudioKernel* record, LONG handle, LONG* patched);
// Undoes every patch, in any record of the table, that has an end in `record`'s list.
void UnPatchEndsIn(const Lists& lists, CStudioKernel* record);

}  // namespace tarn::kernel::routing
