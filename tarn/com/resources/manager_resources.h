#pragma once
// The manager's resources facet: the sources and targets that ITarnManager lists, acquires and
// releases for the host, and those that the studios acquire, patch and ask about (the studio
// holds the guard). No interface of its own.

#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/state/studio_data.h"

namespace tarn::com {

class CManagerResources : public ManagerFacetBase {
public:
    using ManagerFacetBase::ManagerFacetBase;

    // ITarnManager9: the host's sources and targets
    HRESULT GetSources(ITarnSources** ppSources);
    HRESULT GetTargets(ITarnTargets** ppTargets);
    HRESULT GetFreeSources(ITarnSources** ppSources);
    HRESULT GetFreeTargets(ITarnTargets** ppTargets);
    HRESULT GetUsedSources(ITarnSources** ppSources);
    HRESULT GetUsedTargets(ITarnTargets** ppTargets);
    HRESULT AcquireSource(tagTarnSOURCE* pSource, ULONG_PTR* pvsshSource);
    HRESULT AcquireTarget(tagTarnTARGET* pTarget, ULONG_PTR* pvsthTarget);
    HRESULT ReleaseSource(ULONG_PTR vsshSource);
    HRESULT ReleaseTarget(ULONG_PTR vsthTarget);
    HRESULT GetResourceAudioDataFormat(ULONG_PTR vshResource, tagTarnAudioDataFormat* pnFormat);
    ULONG AcquiredResourceCount() const;
    ULONG AcquiredStudioResourceCount() const;

    // ---- studio-level sources and targets ----
    HRESULT StudioAcquireSource(const CStudioData* studio, const tagTarnSOURCE* source,
                                ULONG_PTR* handle);
    HRESULT StudioAcquireTarget(const CStudioData* studio, const tagTarnTARGET* target,
                                ULONG_PTR* handle);
    HRESULT StudioReleaseResource(const CStudioData* studio, ULONG_PTR handle);
    HRESULT StudioPatch(const CStudioData* studio, ULONG_PTR source, ULONG_PTR target);
    HRESULT StudioUnPatch(const CStudioData* studio, ULONG_PTR source, ULONG_PTR target);
    // Every connection of one acquired source or target in the studio: a studio-level handle on
    // its board, a manager-level one on each of the studio's boards that holds it (S_OK).
    // E_FAIL for a handle never acquired.
    HRESULT StudioUnPatchSource(const CStudioData* studio, ULONG_PTR handle);
    HRESULT StudioUnPatchTarget(const CStudioData* studio, ULONG_PTR handle) {
        return StudioUnPatchSource(studio, handle);
    }
    // Every patch of the studio's kernels, board by board; the last board's answer.
    HRESULT StudioResetPatches(const CStudioData* studio);
    HRESULT StudioPlaybackRecordPrePatch(const CStudioData* studio, ULONG_PTR a, ULONG_PTR b,
                                         LONG connect);
    HRESULT GetResourceState(const CStudioData* studio, ULONG_PTR handle, ULONG* state);
    HRESULT GetResourceState2(const CStudioData* studio, ULONG_PTR handle, ULONG* state);
    HRESULT StudioIsResourcePatched(const CStudioData* studio, ULONG_PTR handle, LONG* patched);
    HRESULT StudioIsResourcePatched2(const CStudioData* studio, ULONG_PTR handle, LONG* patched) {
        return StudioIsResourcePatched(studio, handle, patched);
    }

private:
    enum class Listing { All, Free, Used };
    HRESULT ListResourcesInto(Listing listing, bool sources, REFIID iid, void** out);
    HRESULT ReleaseResourceData(ULONG_PTR handle);
    ResourceData* FindResourceData(ULONG_PTR handle) const;
    ResourceStudioData* FindResourceStudioData(ULONG_PTR handle) const;
    struct Pairing {
        LONG board = 0;
        LONG sourceHandle = -1;
        LONG targetHandle = -1;
        kernel::CStudioKernel* sourceKernel = nullptr;
        kernel::CStudioKernel* targetKernel = nullptr;
        ResourceData* managerRecord = nullptr;
        ResourceStudioData* studioRecord = nullptr;
    };
    HRESULT Pair(ULONG_PTR a, ULONG_PTR b, Pairing& pairing) const;
    HRESULT StudioPatchOrUnPatch(const CStudioData* studio, ULONG_PTR a, ULONG_PTR b, bool patch);
    HRESULT StudioResourceState(const CStudioData* studio, ULONG_PTR handle, ULONG* state,
                                bool second);
};

}  // namespace tarn::com
